#!/usr/bin/env python3
"""The guides' relative links lead somewhere: each names a file of the tree,
and each #anchor a heading of that file as GitHub makes its anchors; every
guide in docs/ is linked from README.md.

  links_test.py SOURCE_ROOT
"""
import glob
import os
import re
import sys
import unittest

LINK = re.compile(r"!?\[((?:[^\]`]|`[^`]*`)*)\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```.*?^\s*```[^\n]*$", flags=re.S | re.M)
HEADING = re.compile(r"^#+ (.*)$", flags=re.M)


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation but - and _ left out, spaces as -."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def links(markdown):
    """The relative links of a Markdown text, outside code blocks: (target, anchor or "")."""
    found = []
    for _, address in LINK.findall(FENCE.sub("", markdown)):
        if re.match(r"[a-z]+:", address):
            continue
        path, _, mark = address.partition("#")
        found.append((path, mark))
    return found


# Headings in, the anchors GitHub gives them.
ANCHOR_CASES = [
    ("plain words", "See it work", "see-it-work"),
    ("a colon and brackets go", "morquill-send: a host on the command line (Windows)",
     "morquill-send-a-host-on-the-command-line-windows"),
    ("code marks go, hyphens stay", "`make demo` and auto-reset", "make-demo-and-auto-reset"),
]

# Markdown in, the relative links found.
LINK_CASES = [
    ("a guide with an anchor, a picture, a web link left out",
     "[Wiring](hardware.md#wiring), ![glass](board.png), [form](https://example.org/x.md)",
     [("hardware.md", "wiring"), ("board.png", "")]),
    ("an anchor in the same file, code in the link's text", "[`tools/x.md`](../tools/x.md) and [below](#messages)",
     [("../tools/x.md", ""), ("", "messages")]),
    ("nothing inside a code block", "```\n[a](nowhere.md)\n```\n[b](b.md)", [("b.md", "")]),
]


class Rules(unittest.TestCase):
    def test_anchors(self):
        for name, heading, expected in ANCHOR_CASES:
            with self.subTest(name):
                self.assertEqual(anchor(heading), expected)

    def test_links(self):
        for name, markdown, expected in LINK_CASES:
            with self.subTest(name):
                self.assertEqual(links(markdown), expected)


class TheGuides(unittest.TestCase):
    root = None

    def guides(self):
        found = glob.glob(os.path.join(self.root, "*.md")) + glob.glob(os.path.join(self.root, "docs", "*.md"))
        found += glob.glob(os.path.join(self.root, "tools", "*", "README.md"))
        return sorted(found)

    def test_every_relative_link_leads_somewhere(self):
        for guide in self.guides():
            with open(guide, encoding="utf-8") as f:
                text = f.read()
            for path, mark in links(text):
                where = f"{os.path.relpath(guide, self.root)}: {path}#{mark}"
                with self.subTest(where):
                    target = os.path.normpath(os.path.join(os.path.dirname(guide), path)) if path else guide
                    self.assertTrue(os.path.exists(target), f"{where}: no such file")
                    if mark:
                        with open(target, encoding="utf-8") as f:
                            anchors = {anchor(h) for h in HEADING.findall(FENCE.sub("", f.read()))}
                        self.assertIn(mark, anchors, f"{where}: no such heading")

    def test_readme_links_every_guide(self):
        with open(os.path.join(self.root, "README.md"), encoding="utf-8") as f:
            linked = {os.path.normpath(path) for path, _ in links(f.read())}
        for guide in glob.glob(os.path.join(self.root, "docs", "*.md")):
            with self.subTest(guide):
                self.assertIn(os.path.relpath(guide, self.root), linked)


if __name__ == "__main__":
    TheGuides.root = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
