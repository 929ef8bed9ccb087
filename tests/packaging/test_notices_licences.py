#!/usr/bin/python3
"""How the third-party notices read Debian's copyright files (packaging/notices.py): a licence's
Debian name as SPDX, the stanzas and standalone licences of a machine-readable file, and a
free-text file whose markers are gone, which stops the notices rather than leaving a component
out.

Usage: test_notices_licences.py [unittest options]
"""
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
import notices  # noqa: E402

COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 2011-2016 the project
License: expat

Files: lib/threads/*.h
Copyright: 2010 Lockless Inc.
License: BSD-3-clause-Lockless
 Redistribution and use in source and binary forms.
 .
 THIS SOFTWARE IS PROVIDED AS IS.

Files: lib/threads/tests/*
Copyright: 1998 Someone
License: LGPL-2+

License: expat
 Permission is hereby granted, free of charge.
"""


class Licences(unittest.TestCase):
    def test_debian_names_as_spdx(self):
        cases = [("BSD-C3", "BSD-3-Clause"), ("expat", "MIT"), ("Expat", "MIT"), ("ZPL-2.1", "ZPL-2.1"),
                 ("Zlib", "Zlib"), ("GPL-2+", "GPL-2.0-or-later"), ("LGPL-2.1+", "LGPL-2.1-or-later"),
                 ("BSD-2-clause-NetBSD and ISC", "LicenseRef-BSD-2-clause-NetBSD AND ISC"),
                 ("GPL-2+ or Artistic", "GPL-2.0-or-later OR LicenseRef-Artistic"),
                 ("public-domain", "LicenseRef-public-domain"), ("lzma-cpl-exception", "LicenseRef-lzma-cpl-exception")]
        for debian, spdx in cases:
            with self.subTest(debian):
                self.assertEqual(notices.spdx(debian), spdx)

    def test_stanzas_take_their_text_or_the_standalone_licence(self):
        component = notices.Component("threads", "pkg", ("a.exe",), files=("*", "lib/threads/"),
                                      skip=("lib/threads/tests/",))
        expression, text, own = notices.licence_of(component, COPYRIGHT)
        self.assertEqual(expression, "MIT AND LicenseRef-BSD-3-clause-Lockless")
        self.assertIn("Copyright: 2011-2016 the project\nLicense: MIT\n\nPermission is hereby granted", text)
        self.assertIn("Redistribution and use in source and binary forms.\n\nTHIS SOFTWARE", text)  # " ." a blank line
        self.assertNotIn("Someone", text)
        self.assertEqual(own, {"LicenseRef-BSD-3-clause-Lockless":
                               "Redistribution and use in source and binary forms.\n\nTHIS SOFTWARE IS PROVIDED AS IS."})

    def test_a_file_that_no_longer_holds_what_is_taken_stops_the_notices(self):
        cases = [notices.Component("x", "pkg", ("a.exe",), files=("src/",)),
                 notices.Component("x", "pkg", ("a.exe",), licence="MIT", start="EXCEPTION", end="of GCC.")]
        for component in cases:
            with self.subTest(component.files or component.start):
                with self.assertRaisesRegex(notices.Missing, "/usr/share/doc/pkg/copyright"):
                    notices.licence_of(component, COPYRIGHT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
