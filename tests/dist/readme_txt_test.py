#!/usr/bin/env python3
"""README.txt as the bundle carries it: made from the marked parts of the
guides, with the Markdown turned into text that Notepad shows as meant.

  readme_txt_test.py SOURCE_ROOT
"""
import glob
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "release"))
import readme_txt  # noqa: E402

# Markdown in, the text lines it must give.
CASES = [
    ("a heading underlined by its level", "## Install\n### Wiring", ["Install", "=======", "Wiring", "------"]),
    ("inline code and bold lose their marks", "Run `make dist` **first**.", ["Run make dist first."]),
    ("a web link keeps its address", "See [the form](https://keepachangelog.com/).",
     ["See the form (https://keepachangelog.com/)."]),
    ("a link to another guide or an anchor keeps its text alone",
     'wire as under "[Wiring](hardware.md#wiring)", see [below](#messages) and [the list](../DEVELOPERS.md).',
     ['wire as under "Wiring", see below and the list.']),
    ("a code block in a list item stays indented below the item, fences gone",
     "1. Flash:\n\n   ```\n   avrdude -P COM5\n   ```", ["1. Flash:", "", "       avrdude -P COM5"]),
    ("a narrow table in aligned columns",
     "| Pin | Meaning |\n|---|---|\n| D8 | reset |", ["  Pin  Meaning", "  ---  -------", "  D8   reset"]),
    ("a two-column table with long text: each row's cell, the other below",
     "| Message | Meaning |\n|---|---|\n| error: CreateFile | the port does not exist, is in use, or is not a "
     "serial device |",
     ["  error: CreateFile", "      the port does not exist, is in use, or is not a serial device"]),
]


# A guide in, the marked parts README.txt is made of.
PART_CASES = [
    ("parts in their order, what lies between them left out",
     f"a\n{readme_txt.BEGIN}\none\n{readme_txt.END}\nb\n{readme_txt.BEGIN}\ntwo\n{readme_txt.END}\n",
     ["one\n", "two\n"]),
    ("a README.txt-only comment shows in README.txt, and only its text",
     f"{readme_txt.BEGIN}\nboth\n<!-- README.txt only\n3. only here\n-->\nboth again\n{readme_txt.END}\n",
     ["both\n3. only here\nboth again\n"]),
]

# What README.txt must not hold: the zip has no sources, no build and no Linux.
NOT_IN_THE_ZIP = [r"README\.md", r"\.md\b", r"\bdocs/", r"\bmake \w", r"build/", r"firmware/", r"\b\w+\.(h|cpp)\b",
                  r"/dev/", r"Linux", r"\bwine\b", r"\bsources?\b", r"docs\.wiring", r"With a real display"]


class Conversion(unittest.TestCase):
    def test_cases(self):
        for name, markdown, expected in CASES:
            with self.subTest(name):
                self.assertEqual(readme_txt.plain_text(markdown), expected)

    def test_parts(self):
        for name, markdown, expected in PART_CASES:
            with self.subTest(name):
                self.assertEqual(readme_txt.marked_parts(markdown), expected)

    def test_a_source_without_parts_stops(self):
        with self.assertRaises(SystemExit) as stop:
            readme_txt.marked_parts("no marks\n", "docs/x.md")
        self.assertIn("docs/x.md", str(stop.exception))


class FromTheGuides(unittest.TestCase):
    root = None

    def test_every_marked_guide_is_a_source(self):
        # A part in a guide outside SOURCES (a section moved, or merged back into
        # README.md) would silently leave README.txt.
        guides = [os.path.relpath(p, self.root) for p in
                  glob.glob(os.path.join(self.root, "*.md")) + glob.glob(os.path.join(self.root, "docs", "*.md"))
                  + glob.glob(os.path.join(self.root, "tools", "*", "*.md"))]
        marked = set()
        for guide in guides:
            with open(os.path.join(self.root, guide), encoding="utf-8") as f:
                text = f.read()
            # A marker on a line of its own, as a part begins or ends (DEVELOPERS.md quotes them inline).
            if any(line.strip() in (readme_txt.BEGIN, readme_txt.END) for line in text.splitlines()):
                marked.add(guide.replace(os.sep, "/"))
        self.assertEqual(marked, set(readme_txt.SOURCES))

    def test_the_bundle_guide(self):
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "README.txt")
            readme_txt.write(self.root, "9.8.7", target)
            with open(target, "rb") as f:
                data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "a line without CRLF")
        text = data.decode("utf-8")
        # What a Windows user needs from it, which a lost marker in a guide would drop.
        for needed in ["morquill-display-9.8.7.hex", "morquill-flash --port COM", "--baud 57600", "Upload", "Zorvyne",
                       "error: CreateFile", "Не удалось произвести запись в порт"]:
            self.assertIn(needed, text)
        # What a Windows user needs besides: the host's bitness, the CH340 driver,
        # the backlight's polarity, what shows the board is alive, the notice in
        # English, and what a double-click on morquill-send does.
        for needed in ["32-bit program", "CH340", "CH341SER", "polarity", "RX LED", "could not write to the port",
                       "command-line program", "CHANGELOG.txt", "LICENSE.txt", "SHA256SUMS.txt", ".sha256"]:
            self.assertIn(needed, text)
        for pattern in NOT_IN_THE_ZIP:
            self.assertEqual([line for line in text.splitlines() if re.search(pattern, line)], [], pattern)
        # One example port throughout.
        self.assertEqual(set(re.findall(r"\bCOM\d+\b", text)) - {"COM3", "COM9"}, set())
        self.assertNotIn("<version>", text)
        self.assertNotIn("<!--", text)
        self.assertNotIn("`", text)


if __name__ == "__main__":
    FromTheGuides.root = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
