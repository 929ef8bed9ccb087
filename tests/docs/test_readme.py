#!/usr/bin/python3
"""README.md, followed literally: what a reader copies from it must work as written.

Usage: test_readme.py [unittest options]
"""
import re
import unittest
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


class Readme(unittest.TestCase):
    def setUp(self):
        self.text = README.read_text(encoding="utf-8")

    def test_holds_no_control_character_but_the_line_end(self):
        # A "\b" written for a path's "\builds" once became a backspace that shows as nothing.
        for number, line in enumerate(self.text.split("\n"), start=1):
            with self.subTest(line=number):
                self.assertIsNone(re.search(r"[\x00-\x1f\x7f]", line), repr(line))

    def test_cmd_lines_carry_no_comment_after_the_command(self):
        # cmd has no end-of-line comment: "run.cmd  :: checks" hands "::" and the words on as
        # arguments.
        for block in re.findall(r"^```bat\n(.*?)^```$", self.text, re.S | re.M):
            for line in block.splitlines():
                with self.subTest(line):
                    self.assertNotRegex(line, r"^(?!\s*(::|rem\b)).*\s(::|&\s*rem\b)", "a comment after a command")


if __name__ == "__main__":
    unittest.main(verbosity=2)
