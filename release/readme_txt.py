#!/usr/bin/env python3
"""README.txt of the release bundle, made from the guides in SOURCES: the parts
between "<!-- README.txt begin -->" and "<!-- README.txt end -->", file by file
and in their order within each, as plain text for Notepad (CRLF line ends),
with "<version>" replaced. Inside a part, a comment "<!-- README.txt only" ...
"-->" holds text for README.txt alone (where the guide's own words name sources
or Linux): README.txt shows it, a Markdown reader does not. A link to another
guide keeps only its text, since README.txt holds what it points to.

  readme_txt.py SOURCE_ROOT VERSION OUT
"""
import os
import re
import sys
import textwrap

BEGIN = "<!-- README.txt begin -->"
END = "<!-- README.txt end -->"
ONLY = re.compile(r"^<!-- README\.txt only\n(.*?)^-->\n?", flags=re.S | re.M)
WIDTH = 78

# The guides README.txt is made of, relative to the source root, in README.txt's
# order: the one list of them (dist.readme_txt checks that no other guide marks a part).
SOURCES = ["docs/windows.md", "docs/hardware.md"]


def marked_parts(markdown, name="the guide"):
    parts = re.findall(re.escape(BEGIN) + r"\n(.*?)" + re.escape(END), markdown, flags=re.S)
    if not parts:
        raise SystemExit(f"readme_txt: {name} marks no part for README.txt")
    return [ONLY.sub(r"\1", part) for part in parts]


def inline(text):
    # A link into the guides (no scheme: another .md, an anchor) keeps its text alone.
    text = re.sub(r"\[([^\]]+)\]\((?![a-z]+:)[^)]*\)", r"\1", text)
    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    return text.replace("`", "")


def table(rows):
    """A Markdown table as text: aligned columns with the last one wrapped, or,
    when that leaves it too narrow or a two-column table would wrap, each row's
    first cell with the others below it."""
    cells = [[inline(c.strip()) for c in row.strip().strip("|").split("|")] for row in rows]
    cells = [c for c in cells if not all(re.fullmatch(r":?-+:?", x) for x in c)]
    widths = [max(len(row[k]) for row in cells) for k in range(len(cells[0]) - 1)]
    last_width = WIDTH - 2 - sum(w + 2 for w in widths)
    out = []
    fits = max(len(row[-1]) for row in cells) <= last_width
    if last_width >= 24 and (len(cells[0]) > 2 or fits):
        for n, row in enumerate(cells):
            lead = "  " + "".join(c.ljust(w + 2) for c, w in zip(row, widths))
            wrapped = textwrap.wrap(row[-1], last_width) or [""]
            out.append(lead + wrapped[0])
            out += [" " * len(lead) + more for more in wrapped[1:]]
            if n == 0:
                out.append("  " + "".join(("-" * w).ljust(w + 2) for w in widths) + "-" * len(wrapped[0]))
        return out
    for row in cells[1:]:
        out.append("  " + row[0])
        for cell in row[1:]:
            out += textwrap.wrap(cell, WIDTH, initial_indent="      ", subsequent_indent="      ")
    return out


def plain_text(markdown):
    out = []
    lines = markdown.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.lstrip().startswith("```"):
            indent = len(line) - len(line.lstrip())
            i += 1
            while i < len(lines) and not lines[i].lstrip().startswith("```"):
                out.append(" " * (indent + 4) + lines[i][indent:])
                i += 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out += table(rows)
            continue
        elif m := re.match(r"(#+) (.*)", line):
            title = inline(m.group(2))
            out += [title, ("=" if len(m.group(1)) <= 2 else "-") * len(title)]
        else:
            out.append(inline(line))
        i += 1
    return out


def write(root, version, target):
    title = f"morquill {version} for Windows"
    lines = [title, "=" * len(title), ""]
    for source in SOURCES:
        with open(os.path.join(root, source), encoding="utf-8") as f:
            markdown = f.read().replace("<version>", version)
        for part in marked_parts(markdown, source):
            lines += plain_text(part.strip("\n")) + [""]
    lines += ["More: morquill-send --help lists its options; CHANGELOG.txt says what each",
              "version brought."]
    # A byte order mark, so that every Notepad reads the UTF-8 (the write notice is Cyrillic).
    text = "\ufeff" + "\r\n".join(line.rstrip() for line in lines) + "\r\n"
    with open(target, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    write(*sys.argv[1:4])


if __name__ == "__main__":
    main()
