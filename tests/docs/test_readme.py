#!/usr/bin/python3
"""The pages a reader follows (README.md, docs/, the check kit's READMEs), followed literally:
what a reader copies from them must work as written, and every link must lead somewhere.

Usage: test_readme.py [unittest options]
"""
import re
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
PAGES = [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md")), SOURCE / "check-kit" / "README.md",
         SOURCE / "check-kit" / "README.txt"]


def links(text):
    """The targets of a page's Markdown links that are paths in this repository, without any
    #fragment: not web addresses, not mail."""
    targets = re.findall(r"\]\(([^)\s]+)\)", text)
    return [target.split("#")[0] for target in targets if not re.match(r"[a-z]+:", target) and target.split("#")[0]]


class Pages(unittest.TestCase):
    def test_every_page_is_there(self):
        for page in PAGES:
            self.assertTrue(page.is_file(), page)

    def test_hold_no_control_character_but_the_line_end(self):
        # A "\b" written for a path's "\builds" once became a backspace that shows as nothing.
        for page in PAGES:
            for number, line in enumerate(page.read_text(encoding="utf-8").split("\n"), start=1):
                with self.subTest(f"{page.relative_to(SOURCE)}:{number}"):
                    self.assertIsNone(re.search(r"[\x00-\x1f\x7f]", line), repr(line))

    def test_cmd_lines_carry_no_comment_after_the_command(self):
        # cmd has no end-of-line comment: "run.cmd  :: checks" hands "::" and the words on as
        # arguments.
        for page in PAGES:
            for block in re.findall(r"^```bat\n(.*?)^```$", page.read_text(encoding="utf-8"), re.S | re.M):
                for line in block.splitlines():
                    with self.subTest(f"{page.relative_to(SOURCE)}: {line}"):
                        self.assertNotRegex(line, r"^(?!\s*(::|rem\b)).*\s(::|&\s*rem\b)", "a comment after a command")

    def test_every_relative_link_leads_to_a_file_or_folder(self):
        for page in PAGES:
            for target in links(page.read_text(encoding="utf-8")):
                with self.subTest(f"{page.relative_to(SOURCE)} -> {target}"):
                    self.assertTrue((page.parent / target).exists())

    def test_a_link_that_leads_nowhere_is_found(self):
        text = "See [the guide](docs/releasing.md), [it](https://example.com/x) and [gone](docs/gone.md#top)."
        self.assertEqual(links(text), ["docs/releasing.md", "docs/gone.md"])
        self.assertFalse((SOURCE / "docs/gone.md").exists())

    def test_the_readme_is_a_front_page_that_leads_to_each_guide(self):
        readme = (SOURCE / "README.md").read_text(encoding="utf-8")
        for guide in ("docs/releasing.md", "docs/check-kit.md", "docs/ci.md", "docs/testing.md"):
            self.assertIn(f"]({guide})", readme)


if __name__ == "__main__":
    unittest.main(verbosity=2)
