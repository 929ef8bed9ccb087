#!/usr/bin/python3
"""The per-machine MSI: its codes and icon, and under Wine what the check kit's installer cases
(check-kit/msi_test.cpp, run on Windows and under Wine) cannot show: that a damaged
package installs nothing.

Usage: test_msi.py BUILD_DIR [unittest options]   (see releases.py)
"""
import re
import struct
import unittest
import zlib

from releases import SOURCE, fresh_prefix, main, msi_name, run, suite
from readers import assert_installers_icon, msi_icon
from release import msi_property
from wine_prefix import windows_path


class ADamagedPackage(unittest.TestCase):
    """Wine's Windows Installer differs from Windows' in its exit statuses, which reach Linux cut
    to 8 bits (1603 arrives as 67)."""

    UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"

    @classmethod
    def setUpClass(cls):
        cls.wine = fresh_prefix(suite.build / "package-wine-msi")
        cls.addClassCleanup(cls.wine.end)
        cls.install_dir = cls.wine.prefix / "drive_c/Program Files/Velmora"
        cls.old = suite.releases / "signed" / msi_name()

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

    def test_a_damaged_cabinet_installs_nothing(self):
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
        damaged = suite.scratch / "damaged-msi" / msi_name()
        damaged.parent.mkdir()
        damaged.write_bytes(data)

        self.assertIn(self.msiexec("/i", windows_path(damaged), "/qn"), (1603, 1603 & 0xFF))

        self.assertFalse((self.install_dir / "velmora.exe").exists())
        self.assertEqual(self.entries(), {})


class Codes(unittest.TestCase):
    def test_each_version_has_its_product_code_and_all_share_the_upgrade_code(self):
        old, new = suite.releases / "signed" / msi_name(), suite.releases / "newer" / msi_name(suite.newer)
        product_code = msi_property(old, "ProductCode")
        for code in (product_code, msi_property(old, "UpgradeCode")):
            self.assertRegex(code, r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")  # Windows Installer's form
        self.assertNotEqual(product_code, msi_property(new, "ProductCode"))
        self.assertEqual(msi_property(new, "UpgradeCode"), msi_property(old, "UpgradeCode"))

    def test_the_downgrade_is_refused_with_its_message(self):
        # What Windows shows when the older package meets a newer one installed; the check kit
        # refuses the downgrade on Windows and reads the message from Windows Installer's log.
        conditions = run("msiinfo", "export", suite.releases / "signed" / msi_name(), "LaunchCondition").stdout
        self.assertIn("NOT WIX_DOWNGRADE_DETECTED\tA newer version of Velmora is already installed.", conditions)


class Icon(unittest.TestCase):
    def test_apps_and_features_shows_the_icon_in_every_size(self):
        assert_installers_icon(self, msi_icon(suite.releases / "signed" / msi_name()))


class PublishedCodes(unittest.TestCase):
    def test_the_upgrade_code_is_the_one_the_release_guide_publishes(self):
        # Deployment tools and installed copies know the product by it: a new one would leave
        # every installed copy beside the new version instead of upgrading it.
        published = re.search(r"UpgradeCode, the same for every version: `(\{[0-9A-F-]{36}\})`",
                              (SOURCE / "docs" / "releasing.md").read_text())
        self.assertIsNotNone(published, "docs/releasing.md publishes no UpgradeCode")
        for release, version in (("signed", suite.version), ("newer", suite.newer)):
            with self.subTest(version):
                self.assertEqual(msi_property(suite.releases / release / msi_name(version), "UpgradeCode"), published[1])


if __name__ == "__main__":
    main()
