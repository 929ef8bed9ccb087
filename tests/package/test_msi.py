#!/usr/bin/python3
"""The per-machine MSI under Wine: damaged, installed, upgraded, a downgrade refused, removed.

Usage: test_msi.py BUILD_DIR [unittest options]   (see support.py)
"""
import re
import struct
import unittest
import zlib

from support import BUILD, RELEASES, SCRATCH, SOURCE, Wine, assert_installers_icon, cache_value, main, msi_icon, \
    msi_name, msi_property, packed_guid, read_shortcut, run, unix_to_wine


class InstallingTheMsi(unittest.TestCase):
    """One machine, deployed to with the MSI, in order: a damaged package, a silent install, an
    upgrade, a refused downgrade, an uninstall. Wine differs from Windows here: exit codes are
    cut to 8 bits (1603 arrives as 67), the all-users Start menu is the user's, and there is no
    elevation to ask for."""

    UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(BUILD / "package-wine-msi")
        cls.install_dir = cls.wine.prefix / "drive_c/Program Files/Velmora"
        cls.start_menu = cls.wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
        cls.old = RELEASES / "signed" / msi_name()
        cls.new = RELEASES / "newer" / msi_name("1.0.1")

    def msiexec(self, *args):
        result = self.wine.run("msiexec", *args)
        self.wine.wait()
        return result.returncode

    def entries(self):
        """The Velmora entries in Apps and Features, by product code."""
        listing = self.wine.run("reg", "query", self.UNINSTALL).stdout
        keys = [line.rsplit("\\", 1)[1] for line in listing.splitlines() if line.startswith("HKEY")]
        return {key: values for key in keys
                if (values := self.wine.registry_values(f"{self.UNINSTALL}\\{key}") or {}).get("DisplayName") == "Velmora"}

    def test_1_a_damaged_cabinet_installs_nothing(self):
        data = bytearray(self.old.read_bytes())
        # The cabinet's header, then its folder entry, whose first field is the offset of the
        # first data block: a checksum, two sizes, then "CK" and deflated data. The byte flipped
        # is one that inflating alone does not notice, so that only the checksum can: it lies
        # in the stream's first 512-byte sector, which follows the header in the file.
        cabinet = data.index(b"MSCF")
        first_block, = struct.unpack_from("<I", data, cabinet + 36)
        start = cabinet + first_block + 8
        size, = struct.unpack_from("<H", data, cabinet + first_block + 4)
        block = bytes(data[start:start + size])
        whole = zlib.decompressobj(-15).decompress(block[2:])
        for position in range(2, 512 - first_block - 8):
            changed = bytearray(block)
            changed[position] ^= 0x01
            try:
                inflated = zlib.decompressobj(-15).decompress(bytes(changed[2:]))
            except zlib.error:
                continue
            if len(inflated) == len(whole) and inflated != whole:
                break
        else:
            self.fail("no byte that only the checksum notices")
        data[start + position] ^= 0x01
        damaged = SCRATCH / "damaged-msi" / msi_name()
        damaged.parent.mkdir()
        damaged.write_bytes(data)

        self.assertIn(self.msiexec("/i", unix_to_wine(damaged), "/qn"), (1603, 1603 & 0xFF))

        self.assertFalse((self.install_dir / "velmora.exe").exists())
        self.assertEqual(self.entries(), {})

    def test_2_a_silent_per_machine_install(self):
        self.assertEqual(self.msiexec("/i", unix_to_wine(self.old), "/qn"), 0)

        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["velmora.exe"])
        self.assertEqual((self.install_dir / "velmora.exe").read_bytes(),
                         (RELEASES / "signed" / "velmora.exe").read_bytes())
        product_code = msi_property(self.old, "ProductCode")
        for code in (product_code, msi_property(self.old, "UpgradeCode")):
            self.assertRegex(code, r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")  # Windows Installer's form
        self.assertNotEqual(product_code, msi_property(self.new, "ProductCode"))
        self.assertEqual(msi_property(self.new, "UpgradeCode"), msi_property(self.old, "UpgradeCode"))
        exe = self.wine.windows(self.install_dir / "velmora.exe")
        icon = self.wine.windows(self.wine.prefix / "drive_c/windows/Installer" / product_code / "velmora.ico")
        self.assertEqual(read_shortcut(self.start_menu), {
            "target": exe, "working folder": self.wine.windows(self.install_dir) + "\\", "icon": (icon, 0)})

        entry = self.entries()[product_code]
        self.assertEqual({name: entry.get(name) for name in (
            "DisplayVersion", "Publisher", "URLInfoAbout", "InstallLocation", "NoModify", "NoRepair")}, {
            "DisplayVersion": "1.0.0", "Publisher": "Velmora", "URLInfoAbout": f"https://{cache_value('VELMORA_HOST')}/",
            "InstallLocation": self.wine.windows(self.install_dir) + "\\", "NoModify": 1, "NoRepair": 1})
        # Apps and Features takes an MSI product's icon from its advertised product key.
        product = self.wine.registry_values(rf"HKLM\Software\Classes\Installer\Products\{packed_guid(product_code)}")
        self.assertEqual(product["ProductIcon"], icon)
        self.assertEqual((self.wine.prefix / "drive_c/windows/Installer" / product_code / "velmora.ico").read_bytes(),
                         msi_icon(self.old))

    def test_3_a_newer_version_replaces_the_older(self):
        self.assertEqual(self.msiexec("/i", unix_to_wine(self.new), "/passive"), 0)

        self.assertEqual(list(self.entries()), [msi_property(self.new, "ProductCode")])
        self.assertEqual(next(iter(self.entries().values()))["DisplayVersion"], "1.0.1")
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["velmora.exe"])

    def test_4_an_older_version_over_a_newer_is_refused(self):
        before = self.entries()

        self.assertIn(self.msiexec("/i", unix_to_wine(self.old), "/qn"), (1603, 1603 & 0xFF))

        self.assertEqual(self.entries(), before)
        self.assertTrue((self.install_dir / "velmora.exe").exists())
        # What Windows shows in that case (Wine writes no message at /qn).
        conditions = run("msiinfo", "export", self.old, "LaunchCondition").stdout
        self.assertIn("NOT WIX_DOWNGRADE_DETECTED\tA newer version of Velmora is already installed.", conditions)

    def test_5_uninstall_keeps_the_users_file(self):
        (self.install_dir / "notes.txt").write_text("the user's own")

        self.assertEqual(self.msiexec("/x", msi_property(self.new, "ProductCode"), "/qn"), 0)

        self.assertEqual([p.name for p in self.install_dir.iterdir()], ["notes.txt"])
        self.assertFalse(self.start_menu.exists())
        self.assertEqual(self.entries(), {})

    def test_6_uninstall_removes_an_empty_folder(self):
        (self.install_dir / "notes.txt").unlink(missing_ok=True)
        self.assertEqual(self.msiexec("/i", unix_to_wine(self.new), "/qn"), 0)

        self.assertEqual(self.msiexec("/x", unix_to_wine(self.new), "/qn"), 0)

        self.assertFalse(self.install_dir.exists())


class Icon(unittest.TestCase):
    def test_apps_and_features_shows_the_icon_in_every_size(self):
        assert_installers_icon(self, msi_icon(RELEASES / "signed" / msi_name()))


class PublishedCodes(unittest.TestCase):
    def test_the_upgrade_code_is_the_one_the_readme_publishes(self):
        # Deployment tools and installed copies know the product by it: a new one would leave
        # every installed copy beside the new version instead of upgrading it.
        published = re.search(r"UpgradeCode, the same for every version: `(\{[0-9A-F-]{36}\})`",
                              (SOURCE / "README.md").read_text())
        self.assertIsNotNone(published, "the README publishes no UpgradeCode")
        for release, version in (("signed", "1.0.0"), ("newer", "1.0.1")):
            with self.subTest(version):
                self.assertEqual(msi_property(RELEASES / release / msi_name(version), "UpgradeCode"), published[1])


if __name__ == "__main__":
    main()
