#!/usr/bin/env python3
"""What names a release: the build's version from its commit (one version, one
build), the released sections of CHANGELOG.md as they were at their version
commits, and the zip's time from SOURCE_DATE_EPOCH or one clear line.

  release_test.py SOURCE_DIR BUILD_VERSION
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "release"))
import bundle  # noqa: E402

SOURCE = None
BUILT = None  # the version this build tree was configured with


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True, text=True).stdout.strip()


class BuildVersion(unittest.TestCase):
    """cmake/build_version.sh on a small history of its own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="morquill-version-")
        self.repo = os.path.join(self.tmp, "repo")
        os.makedirs(os.path.join(self.repo, "cmake"))
        shutil.copy(os.path.join(SOURCE, "cmake", "build_version.sh"), os.path.join(self.repo, "cmake"))
        git(self.tmp, "init", "-q", self.repo)
        for key, value in [("user.name", "t"), ("user.email", "t@example.org")]:
            git(self.repo, "config", key, value)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def commit(self, number, comment="", file="cmake/version.cmake"):
        with open(os.path.join(self.repo, file), "w") as f:
            f.write(f"# {comment}\nset(MORQUILL_VERSION {number})\n")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", f"{number} {comment}")
        return git(self.repo, "rev-parse", "HEAD")

    def version(self, folder=None):
        return subprocess.run(["sh", os.path.join(folder or self.repo, "cmake", "build_version.sh"),
                               folder or self.repo], capture_output=True, text=True)

    def test_commits(self):
        # (what the history's last commit does, the version a build from it carries)
        cases = [
            ("sets the number", lambda: self.commit("2.0.0"), lambda head: "2.0.0"),
            ("changes another line of version.cmake", lambda: self.commit("2.0.0", "a comment"),
             lambda head: f"2.0.0-dev+g{head[:10]}"),
            ("changes another file", lambda: self.commit("x", file="other.txt"), lambda head: f"2.0.0-dev+g{head[:10]}"),
            ("sets the next number", lambda: self.commit("2.1.0", "a comment"), lambda head: "2.1.0"),
        ]
        for name, step, expected in cases:
            with self.subTest(name):
                head = step()
                got = self.version()
                self.assertEqual((got.returncode, got.stdout.strip()), (0, expected(head)), got.stderr)

    def test_trees_that_cannot_tell(self):
        self.commit("2.0.0")
        self.commit("x", file="other.txt")
        shallow = os.path.join(self.tmp, "shallow")
        git(self.tmp, "clone", "-q", "--depth", "1", "file://" + self.repo, shallow)
        exported = os.path.join(self.tmp, "exported")
        shutil.copytree(self.repo, exported, ignore=shutil.ignore_patterns(".git"))
        for name, folder, says in [("a shallow clone", shallow, "shallow clone"),
                                   ("a tree without git", exported, "not a git clone")]:
            with self.subTest(name):
                got = self.version(folder)
                self.assertEqual(got.returncode, 1)
                self.assertEqual(got.stdout, "")
                self.assertEqual(len(got.stderr.splitlines()), 1, got.stderr)
                self.assertIn(says, got.stderr)


class ThisBuild(unittest.TestCase):
    def test_carries_the_version_of_its_commit(self):
        # Worked out here again from the history, not by build_version.sh.
        with open(os.path.join(SOURCE, "cmake", "version.cmake"), encoding="utf-8") as f:
            number = re.search(r"^set\(MORQUILL_VERSION ([0-9.]+)\)$", f.read(), flags=re.M).group(1)
        head = git(SOURCE, "rev-parse", "HEAD")
        version_commit = git(SOURCE, "log", "-1", "--format=%H", "-G^set.MORQUILL_VERSION ", "--",
                             "cmake/version.cmake")
        expected = number if head == version_commit else f"{number}-dev+g{head[:10]}"
        self.assertEqual(BUILT, expected, "the tree was configured at another commit, or names this one wrongly")


def sections(text):
    """{version: body} of a changelog, in this form or the one before it ("## 1.2.0 (DATE)")."""
    found = {}
    for m in re.finditer(r"^## \[?(\d+\.\d+\.\d+)\]?[^\n]*\n(.*?)(?=^## |\Z)", text, flags=re.S | re.M):
        found[m.group(1)] = m.group(2).strip("\n")
    return found


class Changelog(unittest.TestCase):
    def test_released_sections_are_as_at_their_version_commit(self):
        with open(os.path.join(SOURCE, "CHANGELOG.md"), encoding="utf-8") as f:
            text = f.read()
        self.assertRegex(text, r"\n## \[Unreleased\]\n\n### Added\n")
        for number, body in sections(text).items():
            with self.subTest(number):
                self.assertRegex(text, rf"\n## \[{re.escape(number)}\] - \d{{4}}-\d{{2}}-\d{{2}}\n")
                # Its text at the first commit, from its version commit on, that holds the section.
                setting = git(SOURCE, "log", "--reverse", "--format=%H", f"-G^set.MORQUILL_VERSION {number}\\)",
                              "--", "cmake/version.cmake").split()
                since = f"{setting[0]}^.." if setting else "HEAD"
                for commit in git(SOURCE, "log", "--reverse", "--format=%H", since, "--", "CHANGELOG.md").split():
                    then = sections(git(SOURCE, "show", f"{commit}:CHANGELOG.md"))
                    if number in then:
                        self.assertEqual(body, then[number], f"{number}'s section was edited after {commit[:10]}")
                        break


class SourceDateEpoch(unittest.TestCase):
    def test_values(self):
        cases = [("0", 0), ("1766620800", 1766620800), (str(bundle.LAST_ZIP_TIME), bundle.LAST_ZIP_TIME),
                 (str(bundle.LAST_ZIP_TIME + 1), None), ("99999999999999999999", None), ("soon", None),
                 ("-1", None), ("1.5", None)]
        saved = os.environ.get("SOURCE_DATE_EPOCH")
        try:
            for given, expected in cases:
                with self.subTest(given):
                    os.environ["SOURCE_DATE_EPOCH"] = given
                    if expected is None:
                        with self.assertRaises(SystemExit) as caught:
                            bundle.source_date_epoch()
                        self.assertRegex(str(caught.exception), r"^bundle: SOURCE_DATE_EPOCH [^\n]*$")
                    else:
                        self.assertEqual(bundle.source_date_epoch(), expected)
        finally:
            if saved is None:
                os.environ.pop("SOURCE_DATE_EPOCH", None)
            else:
                os.environ["SOURCE_DATE_EPOCH"] = saved


if __name__ == "__main__":
    SOURCE, BUILT = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
