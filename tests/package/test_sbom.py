#!/usr/bin/python3
"""The release's software bill of materials (packaging/sbom.py): valid SPDX 2.3, against SPDX's
own JSON schema (spdx-schema-2.3.json beside this file: schemas/spdx-schema.json of the
spdx/spdx-spec repository at tag v2.3, less its descriptions, which validate nothing, and less
one relationship type that these documents never use, which only makes it stricter); every
other file that SHA256SUMS lists, with the same
digest; the programs inside each file and the third-party components each links; the build's
tools; and Velmora's own licence as NOASSERTION, since its source states none.

Usage: test_sbom.py BUILD_DIR [unittest options]   (see releases.py)
"""
import datetime
import hashlib
import json
import unittest
from pathlib import Path

import jsonschema

from releases import main, suite
import release  # noqa: E402  (packaging/, which releases puts on the path)

SCHEMA = json.loads((Path(__file__).resolve().parent / "spdx-schema-2.3.json").read_text())


def document(name="signed"):
    return json.loads((suite.releases / name / release.sbom_name(suite.version)).read_text(encoding="utf-8"))


class BillOfMaterials(unittest.TestCase):
    def test_is_valid_spdx_2_3(self):
        for name in ("unsigned", "signed"):
            with self.subTest(name):
                jsonschema.validate(document(name), SCHEMA)

    def test_lists_every_other_file_of_the_sums_with_its_digest(self):
        for name in ("unsigned", "signed"):
            with self.subTest(name):
                listed = dict(reversed(line.split("  ", 1)) for line in
                              (suite.releases / name / release.SUMS).read_text().splitlines())
                del listed[release.sbom_name(suite.version)]
                files = {file["fileName"][2:]: {c["algorithm"]: c["checksumValue"] for c in file["checksums"]}
                         for file in document(name)["files"]}
                self.assertEqual(sorted(files), sorted(listed))
                for file, digest in listed.items():
                    self.assertEqual(files[file]["SHA256"], digest, file)

    def test_names_what_each_program_holds_and_links_and_what_built_it(self):
        doc = document()
        names = {package["SPDXID"]: package["name"] for package in doc["packages"]}
        relations = {(names.get(r["spdxElementId"], r["spdxElementId"]), r["relationshipType"],
                      names.get(r["relatedSpdxElement"])) for r in doc["relationships"]}
        setup, msi, kit = (release.setup_name(suite.version), release.msi_name(suite.version),
                           release.kit_name(suite.version))
        for expected in [("SPDXRef-DOCUMENT", "DESCRIBES", "velmora.exe"), (setup, "CONTAINS", "velmora.exe"),
                         (setup, "CONTAINS", "uninstall.exe"), (msi, "CONTAINS", "velmora.exe"),
                         (kit, "CONTAINS", "installer_tests.exe"), ("e2e_tests.exe", "STATIC_LINK", "GoogleTest"),
                         ("plain_parent.exe", "STATIC_LINK", "mingw-w64 winpthreads"),
                         (setup, "STATIC_LINK", "NSIS installer stub"), ("nsis", "BUILD_TOOL_OF", setup),
                         ("velmora.exe", "GENERATED_FROM", "Velmora source")]:
            with self.subTest(expected):
                self.assertIn(expected, relations)
        self.assertNotIn(("velmora.exe", "STATIC_LINK", "GoogleTest"), relations)
        packages = {package["name"]: package for package in doc["packages"]}
        self.assertEqual(packages["GoogleTest"]["licenseConcluded"], "BSD-3-Clause")
        launcher = packages["velmora.exe"]
        self.assertEqual((launcher["licenseDeclared"], launcher["checksums"][0]["checksumValue"]),
                         ("NOASSERTION", release_sha256("velmora.exe")))
        info = release.read_buildinfo((suite.releases / "signed" / release.buildinfo_name(suite.version)).read_text())
        info = info[1]
        self.assertLessEqual(set(info), set(packages))  # every tool, by its package
        # Every LicenseRef it uses is given, with its text.
        given = {licence["licenseId"] for licence in doc["hasExtractedLicensingInfos"]}
        used = {word for package in doc["packages"] for word in package["licenseConcluded"].split()
                if word.startswith("LicenseRef-")}
        self.assertEqual(used, given)
        created = datetime.datetime.fromtimestamp(int(suite.signing_time), datetime.timezone.utc)
        self.assertEqual(doc["creationInfo"]["created"], created.strftime("%Y-%m-%dT%H:%M:%SZ"))  # the release's


def release_sha256(name):
    return hashlib.sha256((suite.releases / "signed" / name).read_bytes()).hexdigest()


if __name__ == "__main__":
    main()
