#!/usr/bin/python3
"""The third-party notices (packaging/notices.py), as the release, its kit and the build's own
kit hold them: the same text in each, and in it every component that a shipped program's bytes
show it carries, with that component's licence text.

Usage: test_notices.py BUILD_DIR [unittest options]   (see releases.py)
"""
import re
import unittest
import zipfile

from releases import kit_name, main, suite
import release  # noqa: E402  (packaging/, which releases puts on the path)

NOTICES = release.NOTICES
# What a program's bytes show of a component it links, and a line of that component's licence.
LINKED = [  # component, a mark in the program, a line of its licence text
    ("GoogleTest", b"gtest_filter", "Redistributions in binary form must reproduce the above"),
    ("mingw-w64 winpthreads", b"winpthreads", "Permission is hereby granted, free of charge"),
    ("GCC runtime libraries (libstdc++, libgcc)", b"std::", "GCC RUNTIME LIBRARY EXCEPTION"),
]


def section(text, component):
    """The part of the notices that gives COMPONENT: its header, licence and text."""
    found = re.search(rf"^{re.escape(component)}: Debian package .*?(?=^={{78}}\n[^=\n]+: Debian package |\Z)", text,
                      re.M | re.S)
    return found.group(0) if found else ""


class Notices(unittest.TestCase):
    def test_the_release_and_both_kits_hold_the_same(self):
        released = (suite.releases / "signed" / NOTICES).read_text(encoding="utf-8")
        for kit in (suite.releases / "signed" / kit_name(), suite.build / kit_name()):
            with self.subTest(kit.parent.name), zipfile.ZipFile(kit) as opened:
                self.assertEqual(opened.read(NOTICES).decode("utf-8").replace("\r\n", "\n"), released)
                self.assertIn(NOTICES, opened.read("README.txt").decode("utf-8"))
        self.assertEqual((suite.releases / "unsigned" / NOTICES).read_text(encoding="utf-8"), released)
        listed = (suite.releases / "signed" / "SHA256SUMS").read_text()
        self.assertRegex(listed, rf"\n[0-9a-f]{{64}}  {re.escape(NOTICES)}\n")

    def test_each_component_a_program_links_is_named_with_its_licence(self):
        text = (suite.releases / "signed" / NOTICES).read_text(encoding="utf-8")
        summary = dict(re.findall(r"^- (\S+): (.*)$", text, re.M))
        with zipfile.ZipFile(suite.releases / "signed" / kit_name()) as kit:
            for program in release.KIT_PROGRAMS:
                data = kit.read(program)
                for component, mark, licence_line in LINKED:
                    if mark not in data:
                        continue
                    with self.subTest(program=program, component=component):
                        self.assertIn(component, summary.get(program, ""))
                        given = section(text, component)
                        self.assertRegex(given, rf"\nCarried by: .*{re.escape(program)}")
                        self.assertIn(licence_line, given)
                        self.assertRegex(given, r"\nLicense: \S")
        self.assertTrue(all(any(mark in kit_program for kit_program in self.programs()) for _, mark, _ in LINKED),
                        "a mark that no program holds finds nothing")
        self.assertIn("- velmora.exe, also inside both installers and the check kit: no third-party component.", text)
        self.assertIn("NSIS installer stub: Debian package nsis-common ", text)

    def programs(self):
        with zipfile.ZipFile(suite.releases / "signed" / kit_name()) as kit:
            return [kit.read(program) for program in release.KIT_PROGRAMS]


if __name__ == "__main__":
    main()
