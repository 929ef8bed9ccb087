#!/usr/bin/python3
"""A build for another host than the default, as a tester who has both meets it: a product of
its own, whose installers install beside the default host's in one Windows, each named with
its host, and each removed alone.

Usage: test_other_host.py BUILD_DIR [unittest options]   (see releases.py)
"""
import os
import unittest

from releases import build_of_its_own, fresh_prefix, main, make_release, msi_name, run, setup_name, suite
import release  # noqa: E402  (packaging/, which releases puts on the path)

HOST = "staging.velmora.app"
NAME = f"Velmora ({HOST})"
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"


def other_host_installers():
    """The installers of the suite's version for HOST, from a copy of the suite's build told
    that host: what tells two products apart is the installers', not the launcher's."""
    build = build_of_its_own(suite.scratch / "build")
    cache = build / "CMakeCache.txt"
    cache.write_text(cache.read_text().replace(f"VELMORA_HOST:STRING={release.host(suite.build)}\n",
                                               f"VELMORA_HOST:STRING={HOST}\n"))
    dist = suite.scratch / "other-host"
    for name in (release.setup_name(suite.version, HOST), release.msi_name(suite.version, HOST)):
        made = make_release(dist, dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time, VELMORA_ONLY=name),
                            build=build)
        if made.returncode != 0:
            raise RuntimeError(f"make-release ({name}) failed:\n{made.stdout}{made.stderr}")
    return dist


class BesideTheDefaultHosts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.other = other_host_installers()

    def test_its_codes_are_its_own_and_the_same_on_every_build(self):
        ours, default = self.other / release.msi_name(suite.version, HOST), suite.releases / "unsigned" / msi_name()
        for name in ("UpgradeCode", "ProductCode"):
            with self.subTest(name):
                self.assertNotEqual(release.msi_property(ours, name), release.msi_property(default, name))
        components = [run("msiinfo", "export", msi, "Component").stdout for msi in (ours, default)]
        self.assertNotEqual(*components)
        again = suite.scratch / "again"
        make_release(again, dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time,
                                 VELMORA_ONLY=ours.name), build=suite.scratch / "build")
        self.assertEqual((again / ours.name).read_bytes(), ours.read_bytes())

    def test_both_setups_install_side_by_side_and_each_uninstalls_alone(self):
        wine = fresh_prefix(suite.scratch / "wine-setup")
        self.addCleanup(wine.end)
        start_menu = wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
        programs = wine.user / "AppData/Local/Programs"
        for setup in (suite.releases / "unsigned" / setup_name(), self.other / release.setup_name(suite.version, HOST)):
            self.assertEqual(wine.run(setup, "/S").returncode, 0)
            wine.wait()
        for name in ("Velmora", NAME):
            with self.subTest(name):
                self.assertTrue((start_menu / f"{name}.lnk").is_file())
                self.assertTrue((programs / name / "velmora.exe").is_file())
                self.assertEqual(wine.registry_values(rf"HKCU\{UNINSTALL}\{name}")["DisplayName"], name)

        # The default host's first: its names are the start of the other's. Asked to remove the
        # browser's profile too, it keeps it for the other, which shares it.
        profile = wine.temp / "velmora-profile" / "Default"
        profile.mkdir(parents=True)
        (profile / "Cookies").write_text("signed in")
        uninstalled = wine.run(programs / "Velmora" / "uninstall.exe", "/S", "/removedata",
                               f"_?={wine.windows(programs / 'Velmora')}")
        wine.wait()
        self.assertEqual(uninstalled.returncode, 0)
        self.assertEqual((profile / "Cookies").read_text(), "signed in")
        self.assertIsNone(wine.registry_values(rf"HKCU\{UNINSTALL}\Velmora"))
        self.assertFalse((start_menu / "Velmora.lnk").exists())
        self.assertFalse((programs / "Velmora" / "velmora.exe").exists())
        self.assertEqual(wine.registry_values(rf"HKCU\{UNINSTALL}\{NAME}")["DisplayName"], NAME)
        self.assertTrue((start_menu / f"{NAME}.lnk").is_file())
        self.assertTrue((programs / NAME / "velmora.exe").is_file())

    def test_both_msis_install_side_by_side_and_each_uninstalls_alone(self):
        wine = fresh_prefix(suite.scratch / "wine-msi")
        self.addCleanup(wine.end)
        ours, default = self.other / release.msi_name(suite.version, HOST), suite.releases / "unsigned" / msi_name()

        def entries():
            """{DisplayName: InstallLocation} of the per-machine entries in Apps and Features."""
            listing = wine.run("reg", "query", rf"HKLM\{UNINSTALL}").stdout
            keys = [line.strip() for line in listing.splitlines() if line.startswith("HKEY")]
            found = {}
            for key in keys:
                values = wine.registry_values(key) or {}
                if values.get("DisplayName", "").startswith("Velmora"):
                    found[values["DisplayName"]] = values.get("InstallLocation")
            return found

        for msi in (default, ours):  # with the default's UpgradeCode, the second would replace the first
            self.assertEqual(wine.run("msiexec", "/i", msi, "/qn").returncode, 0)
            wine.wait()
        program_files = wine.prefix / "drive_c/Program Files"
        self.assertEqual(sorted(entries()), ["Velmora", NAME])
        for name in ("Velmora", NAME):
            with self.subTest(name):
                self.assertTrue((program_files / name / "velmora.exe").is_file())
                # Wine's Windows Installer puts per-machine shortcuts in the user's Start menu.
                self.assertTrue((wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" /
                                 f"{name}.lnk").is_file())

        self.assertEqual(wine.run("msiexec", "/x", default, "/qn").returncode, 0)
        wine.wait()
        self.assertEqual(sorted(entries()), [NAME])
        self.assertFalse((program_files / "Velmora" / "velmora.exe").exists())
        self.assertTrue((program_files / NAME / "velmora.exe").is_file())


if __name__ == "__main__":
    main()
