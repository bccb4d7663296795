#!/usr/bin/env python3
"""README.txt as the bundle carries it: made from README.md's marked parts,
with the Markdown turned into text that Notepad shows as meant.

  readme_txt_test.py README.md
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
import readme_txt  # noqa: E402

# Markdown in, the text lines it must give.
CASES = [
    ("a heading underlined by its level", "## Install\n### Wiring", ["Install", "=======", "Wiring", "------"]),
    ("inline code and bold lose their marks", "Run `make dist` **first**.", ["Run make dist first."]),
    ("a link keeps its address", "See [the guide](docs/guide.md).", ["See the guide (docs/guide.md)."]),
    ("a code block in a list item stays indented below the item, fences gone",
     "1. Flash:\n\n   ```\n   avrdude -P COM5\n   ```", ["1. Flash:", "", "       avrdude -P COM5"]),
    ("a narrow table in aligned columns",
     "| Pin | Meaning |\n|---|---|\n| D8 | reset |", ["  Pin  Meaning", "  ---  -------", "  D8   reset"]),
    ("a two-column table with long text: each row's cell, the other below",
     "| Message | Meaning |\n|---|---|\n| error: CreateFile | the port does not exist, is in use, or is not a "
     "serial device |",
     ["  error: CreateFile", "      the port does not exist, is in use, or is not a serial device"]),
]


class Conversion(unittest.TestCase):
    def test_cases(self):
        for name, markdown, expected in CASES:
            with self.subTest(name):
                self.assertEqual(readme_txt.plain_text(markdown), expected)


class FromTheReadme(unittest.TestCase):
    source = None

    def test_the_bundle_guide(self):
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "README.txt")
            readme_txt.write(self.source, "9.8.7", target)
            with open(target, "rb") as f:
                data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "a line without CRLF")
        text = data.decode("utf-8")
        # What a Windows user needs from it, which a lost marker in README.md would drop.
        for needed in ["morquill-display-9.8.7.hex", "morquill-flash --port COM", "--baud 57600", "Upload", "Zorvyne",
                       "error: CreateFile", "Не удалось произвести запись в порт"]:
            self.assertIn(needed, text)
        self.assertNotIn("<version>", text)
        self.assertNotIn("`", text)


if __name__ == "__main__":
    FromTheReadme.source = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
