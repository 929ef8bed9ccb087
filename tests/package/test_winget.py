#!/usr/bin/python3
"""The winget manifests: the schema's fields, and the files as released.

Usage: test_winget.py BUILD_DIR [unittest options]   (see releases.py)
"""
import hashlib
import os
import re
import time
import unittest
from pathlib import Path

import yaml

from releases import SOURCE, cache_value, main, make_release, msi_name, setup_name, suite
from release import msi_property


# The fields of winget's manifest schema 1.12.0, by manifest type, as Microsoft documents them
# (https://learn.microsoft.com/en-us/windows/package-manager/package/manifest): the schema
# itself lets unknown keys through, and the community repository does not.
LOCALE_FIELDS = {
    "PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PublisherUrl", "PublisherSupportUrl",
    "PrivacyUrl", "Author", "PackageName", "PackageUrl", "License", "LicenseUrl", "Copyright", "CopyrightUrl",
    "ShortDescription", "Description", "Tags", "Agreements", "ReleaseNotes", "ReleaseNotesUrl", "PurchaseUrl",
    "InstallationNotes", "Documentations", "Icons", "ManifestType", "ManifestVersion"}
INSTALLER_FIELDS = {  # at the root and in each installer alike
    "InstallerLocale", "Platform", "MinimumOSVersion", "InstallerType", "NestedInstallerType", "NestedInstallerFiles",
    "Scope", "InstallModes", "InstallerSwitches", "InstallerSuccessCodes", "ExpectedReturnCodes", "UpgradeBehavior",
    "Commands", "Protocols", "FileExtensions", "Dependencies", "PackageFamilyName", "ProductCode", "Capabilities",
    "RestrictedCapabilities", "Markets", "InstallerAbortsTerminal", "ReleaseDate", "InstallLocationRequired",
    "RequireExplicitUpgrade", "DisplayInstallWarnings", "UnsupportedOSArchitectures", "UnsupportedArguments",
    "AppsAndFeaturesEntries", "ElevationRequirement", "InstallationMetadata", "DownloadCommandProhibited",
    "RepairBehavior", "ArchiveBinariesDependOnPath", "Authentication"}
MANIFESTS = {  # file: (type, allowed fields, required fields)
    "Velmora.Velmora.yaml": ("version", {
        "PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"}, {
        "PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"}),
    "Velmora.Velmora.installer.yaml": ("installer", INSTALLER_FIELDS | {
        "PackageIdentifier", "PackageVersion", "Channel", "Installers", "ManifestType", "ManifestVersion"}, {
        "PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"}),
    "Velmora.Velmora.locale.en-US.yaml": ("defaultLocale", LOCALE_FIELDS | {"Moniker"}, {
        "PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
        "ShortDescription", "ManifestType", "ManifestVersion"}),
    "Velmora.Velmora.locale.fa-IR.yaml": ("locale", LOCALE_FIELDS, {
        "PackageIdentifier", "PackageVersion", "PackageLocale", "ManifestType", "ManifestVersion"}),
}
INSTALLER_ITEM_FIELDS = INSTALLER_FIELDS | {"Architecture", "InstallerUrl", "InstallerSha256", "SignatureSha256"}
APPS_AND_FEATURES_FIELDS = {"DisplayName", "Publisher", "DisplayVersion", "ProductCode", "UpgradeCode", "InstallerType"}
LIST_FIELDS = {"Tags", "Installers", "AppsAndFeaturesEntries", "ExpectedReturnCodes"}
URL = re.compile(r"^[Hh][Tt][Tt][Pp][Ss]?://.+$")


class WingetManifests(unittest.TestCase):
    def manifests(self, dist, version=None):
        folder = Path("manifests/v/Velmora/Velmora") / (version or suite.version)  # as in the community repository
        self.assertEqual(sorted(p.relative_to(dist / "winget") for p in (dist / "winget").rglob("*") if p.is_file()),
                         sorted(folder / name for name in MANIFESTS))
        folder = dist / "winget" / folder
        return {name: yaml.safe_load((folder / name).read_text(encoding="utf-8")) for name in MANIFESTS}

    def assert_fields(self, mapping, allowed, where):
        self.assertFalse(set(mapping) - allowed, f"fields the schema does not define, in {where}")
        for key, value in mapping.items():
            # Every field used here is text in the schema, but for the lists; a YAML reader
            # would make an unquoted date a date and an unquoted {GUID} a mapping.
            self.assertIsInstance(value, list if key in LIST_FIELDS else str, f"{where}: {key}")

    def test_follow_the_schema(self):
        for release, version in (("signed", suite.version), ("newer", suite.newer)):
            for name, manifest in self.manifests(suite.releases / release, version).items():
                with self.subTest(release=release, manifest=name):
                    kind, allowed, required = MANIFESTS[name]
                    self.assert_fields(manifest, allowed, name)
                    self.assertFalse(required - set(manifest), "required fields missing")
                    self.assertEqual((manifest["ManifestType"], manifest["ManifestVersion"]), (kind, "1.12.0"))
                    self.assertEqual((manifest["PackageIdentifier"], manifest["PackageVersion"]),
                                     ("Velmora.Velmora", version))
                    for key in ("ShortDescription", "Publisher", "PackageName", "License"):
                        if key in manifest:
                            self.assertTrue(2 <= len(manifest[key]) <= 256, key)
                    for url in (v for k, v in manifest.items() if k.endswith("Url")):
                        self.assertRegex(url, URL)

    def test_name_the_files_as_released(self):
        dist = suite.releases / "signed"
        manifests = self.manifests(dist)
        self.assertEqual(manifests["Velmora.Velmora.yaml"]["DefaultLocale"], "en-US")
        self.assertEqual(manifests["Velmora.Velmora.locale.fa-IR.yaml"]["PackageLocale"], "fa-IR")
        installers = manifests["Velmora.Velmora.installer.yaml"]
        self.assertEqual(installers["ReleaseDate"],
                         time.strftime("%Y-%m-%d", time.gmtime(int(suite.signing_time))))
        nsis, msi = installers["Installers"]
        for installer in (nsis, msi):
            self.assert_fields(installer, INSTALLER_ITEM_FIELDS, "an installer")
        host = cache_value("VELMORA_HOST")
        # The setup's own exit codes, as its script defines them, in winget's words for them.
        script = (SOURCE / "packaging" / "velmora.nsi").read_text(encoding="utf-8")
        codes = {name: int(code) for name, code in re.findall(r"^!define (EXIT_\w+) (\d+)$", script, re.M)}
        self.assertEqual(nsis, {
            "Architecture": "x64", "InstallerType": "nullsoft", "Scope": "user", "ProductCode": "Velmora",
            "ExpectedReturnCodes": [
                {"InstallerReturnCode": codes["EXIT_NEWER_INSTALLED"], "ReturnResponse": "downgrade"},
                {"InstallerReturnCode": codes["EXIT_INSTALLED_FOR_MACHINE"], "ReturnResponse": "alreadyInstalled"}],
            "InstallerUrl": f"https://{host}/download/{suite.version}/{setup_name()}",
            "InstallerSha256": hashlib.sha256((dist / setup_name()).read_bytes()).hexdigest().upper()})
        entries = msi.pop("AppsAndFeaturesEntries")
        self.assertEqual(msi, {
            "Architecture": "x64", "InstallerType": "msi", "Scope": "machine",
            "ProductCode": msi_property(dist / msi_name(), "ProductCode"),
            "InstallerUrl": f"https://{host}/download/{suite.version}/{msi_name()}",
            "InstallerSha256": hashlib.sha256((dist / msi_name()).read_bytes()).hexdigest().upper()})
        self.assertEqual(entries, [{"UpgradeCode": msi_property(dist / msi_name(), "UpgradeCode")}])
        for entry in entries:
            self.assert_fields(entry, APPS_AND_FEATURES_FIELDS, "an Apps and Features entry")

    def test_download_addresses_from_the_release_folder(self):
        for given in (f"https://downloads.example.com/velmora/{suite.version}", f"https://downloads.example.com/velmora/{suite.version}/"):
            with self.subTest(given):
                dist = suite.scratch / "published"
                result = make_release(dist, dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time, VELMORA_RELEASE_URL=given))
                self.assertEqual(result.returncode, 0, result.stderr)
                urls = [i["InstallerUrl"] for i in self.manifests(dist)["Velmora.Velmora.installer.yaml"]["Installers"]]
                self.assertEqual(urls, [f"https://downloads.example.com/velmora/{suite.version}/{setup_name()}",
                                        f"https://downloads.example.com/velmora/{suite.version}/{msi_name()}"])
        made = (suite.scratch / "published" / "SHA256SUMS").read_bytes()
        result = make_release(suite.scratch / "published", dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time,
                                                       VELMORA_RELEASE_URL="ftp://downloads.example.com/"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("VELMORA_RELEASE_URL is not an http(s) address", result.stderr)
        self.assertEqual((suite.scratch / "published" / "SHA256SUMS").read_bytes(), made)  # the release made before


if __name__ == "__main__":
    main()
