#!/usr/bin/python3
"""The per-user NSIS installer: its texts and icons, and under Wine what the check kit's installer
cases (check-kit/per_user_installer_test.cpp, run on Windows and under Wine) cannot show: that a damaged
download installs nothing, and that the installed shortcut starts the browser.

Usage: test_installer.py BUILD_DIR [unittest options]   (see releases.py)
"""
import contextlib
import re
import shutil
import struct
import unittest

from releases import SOURCE, fresh_prefix, main, msi_name, run, setup_name, suite
from readers import assert_installers_icon, icon_from_executable, manifest_of
import unpack  # noqa: E402  (packaging/, which releases puts on the path)
from wine_prefix import held_open, windows_path

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
INSTALL_FOLDER = "AppData/Local/Programs/Velmora"  # under the user's folder


def install(wine, release="signed", version=None, *switches):
    """A suite release's setup run silently in WINE, until it and what it started have ended: its result."""
    result = wine.run(suite.releases / release / setup_name(version), "/S", *switches)
    wine.wait()
    return result


class InstallerTexts(unittest.TestCase):
    def test_every_text_is_there_in_english_and_persian_and_none_is_empty(self):
        # NSIS shows another language's text, or nothing, for a LangString a language lacks, and
        # an empty one leaves its page blank: makensis at most warns.
        script = (SOURCE / "packaging" / "velmora.nsi").read_text(encoding="utf-8")
        texts = {}
        for name, language, text in re.findall(r'^LangString (\w+) \$\{LANG_(\w+)\} "(.*)"$', script, re.M):
            texts.setdefault(name, {})[language] = text
        used = set(re.findall(r"\$\((\w+)\)", script))
        self.assertLessEqual(used, set(texts), "used, never defined")
        self.assertGreaterEqual(len(texts), 6)
        for name, languages in sorted(texts.items()):
            with self.subTest(name):
                self.assertEqual(sorted(languages), ["ENGLISH", "FARSI"])
                for language, text in languages.items():
                    self.assertNotRegex(text.replace("$\\r", "").replace("$\\n", ""), r"^\s*$", language)


class Scale(unittest.TestCase):
    def test_the_setup_and_its_uninstaller_are_drawn_at_the_screens_scale(self):
        # Without DPI awareness Windows draws their pages at 96 DPI and stretches them as a
        # bitmap, blurred, at 150% or 200%. The uninstaller is read out of the setup, as shipped.
        # https://learn.microsoft.com/en-us/windows/win32/hidpi/setting-the-default-dpi-awareness-for-a-process
        setup = suite.releases / "signed" / setup_name()
        uninstaller = suite.scratch / "uninstall.exe"
        uninstaller.write_bytes(unpack.nsis_programs(setup.read_bytes(), unpack.Budget())["uninstall.exe"])
        for program in (setup, uninstaller):
            with self.subTest(program.name):
                self.assertRegex(manifest_of(program), r"<dpiAware[^>]*>true</dpiAware>")


class Versions(unittest.TestCase):
    """A newer version installed for this user, then an older setup, then the same again."""

    # What a refused setup returns (velmora.nsi), as Linux sees a Windows exit status: its low byte.
    NEWER_INSTALLED = 1638 & 0xFF

    def test_an_older_setup_over_a_newer_changes_nothing_and_the_same_again_repairs(self):
        wine = fresh_prefix(suite.scratch / "versions-wine")
        self.addCleanup(wine.end)
        folder = wine.user / INSTALL_FOLDER
        shortcut = wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"

        def state():
            return ({path.name: path.read_bytes() for path in sorted(folder.iterdir())}, shortcut.read_bytes(),
                    wine.registry_values(UNINSTALL_KEY))

        self.assertEqual(install(wine, "newer", suite.newer).returncode, 0)
        installed = state()
        self.assertEqual(installed[2]["DisplayVersion"], suite.newer)

        self.assertEqual(install(wine).returncode, self.NEWER_INSTALLED)
        self.assertEqual(state(), installed)

        (folder / "velmora.exe").unlink()  # damaged: the same version again puts it back
        self.assertEqual(install(wine, "newer", suite.newer).returncode, 0)
        repaired = state()  # the shortcut made anew records the new file's time
        self.assertEqual((repaired[0], repaired[2]), (installed[0], installed[2]))


class BesideTheMsi(unittest.TestCase):
    INSTALLED_FOR_MACHINE = 3  # what a setup returns that defers to the MSI (velmora.nsi)

    def test_the_setup_changes_nothing_where_the_msi_installed_it_for_everyone(self):
        wine = fresh_prefix(suite.scratch / "beside-msi-wine")
        self.addCleanup(wine.end)
        self.assertEqual(wine.run("msiexec", "/i", suite.releases / "signed" / msi_name(), "/qn").returncode, 0)
        wine.wait()

        result = install(wine)

        self.assertEqual(result.returncode, self.INSTALLED_FOR_MACHINE)
        self.assertFalse((wine.user / INSTALL_FOLDER).exists())
        self.assertIsNone(wine.registry_values(UNINSTALL_KEY))


class BrowsingData(unittest.TestCase):
    """The browser's profile, which every Velmora of this user shares, at an uninstall: kept
    unless asked, kept while a window holds it open or another Velmora stays, else removed."""

    @classmethod
    def setUpClass(cls):
        cls.wine = fresh_prefix(suite.scratch / "browsing-data-wine")
        cls.addClassCleanup(cls.wine.end)
        cls.folder = cls.wine.user / INSTALL_FOLDER
        cls.profile = cls.wine.temp / "velmora-profile"

    def browsed(self):
        """The profile as a browser leaves it, files in folders, and its listing with each file's text."""
        (self.profile / "Default/Network").mkdir(parents=True, exist_ok=True)
        for name in ("Local State", "Default/Preferences", "Default/Network/Cookies"):
            (self.profile / name).write_text(name)
        return self.listing()

    def listing(self):
        return {str(path.relative_to(self.profile)): path.is_file() and path.read_text()
                for path in self.profile.rglob("*")}

    def install(self):
        self.assertEqual(install(self.wine).returncode, 0)

    def uninstall(self, *switches, held=None):
        holding = (held_open(self.wine.env, suite.build / "tests/wine/hold_file.exe", self.profile / held) if held
                   else contextlib.nullcontext())
        with holding:
            result = self.wine.run(self.folder / "uninstall.exe", "/S", *switches,
                                   f"_?={self.wine.windows(self.folder)}")
        self.wine.wait()
        self.assertEqual(result.returncode, 0)
        self.assertFalse((self.folder / "velmora.exe").exists())
        self.assertIsNone(self.wine.registry_values(UNINSTALL_KEY))

    def test_1_kept_unless_asked(self):
        browsed = self.browsed()
        self.install()
        self.uninstall()
        self.assertEqual(self.listing(), browsed)

    def test_2_left_whole_while_a_window_holds_a_file_of_it_open(self):
        browsed = self.browsed()
        self.install()
        self.uninstall("/removedata", held="Default/Network/Cookies")
        self.assertEqual(self.listing(), browsed)

    def test_3_kept_while_the_msi_has_installed_velmora_for_everyone(self):
        # Another host's setup beside this one keeps it as well (test_other_host.py).
        browsed = self.browsed()
        self.install()
        msi = suite.releases / "signed" / msi_name()
        self.assertEqual(self.wine.run("msiexec", "/i", msi, "/qn").returncode, 0)
        self.addCleanup(self.wine.wait)
        self.addCleanup(self.wine.run, "msiexec", "/x", msi, "/qn")
        self.wine.wait()
        self.uninstall("/removedata")
        self.assertEqual(self.listing(), browsed)

    def test_4_removed_when_asked(self):
        self.browsed()
        self.install()
        self.uninstall("/removedata")
        self.assertEqual(sorted(self.profile.parent.glob("velmora-profile*")), [])


class Installing(unittest.TestCase):
    """One user's machine, in order: a damaged download, then an install whose shortcut is used."""

    @classmethod
    def setUpClass(cls):
        cls.wine = fresh_prefix(suite.build / "package-wine")
        cls.addClassCleanup(cls.wine.end)
        cls.install_dir = cls.wine.user / INSTALL_FOLDER
        cls.start_menu = cls.wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
        cls.profile = cls.wine.temp / "velmora-profile"

    def test_1_a_damaged_installer_installs_nothing(self):
        data = bytearray((suite.releases / "signed" / setup_name()).read_bytes())
        # NSIS's first header: flags, a signature, "NullsoftInst", then the length of the header
        # and of all the data that follows, its CRC last. A byte near the end of the compressed
        # data is one that decompressing alone does not notice.
        start = data.index(b"NullsoftInst") - 8
        data_length, = struct.unpack_from("<I", data, start + 24)
        data[start + data_length - 4 - 20] ^= 0x01
        damaged = suite.scratch / "damaged" / setup_name()
        damaged.parent.mkdir()
        damaged.write_bytes(data)
        for switches in ((), ("/NCRC",)):
            with self.subTest(switches=switches):
                result = install(self.wine, "damaged", suite.version, *switches)
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse((self.install_dir / "velmora.exe").exists())
                self.assertFalse(self.start_menu.exists())
                self.assertIsNone(self.wine.registry_values(UNINSTALL_KEY))

    def test_2_the_installed_shortcut_starts_the_browser(self):
        self.assertEqual(install(self.wine).returncode, 0)
        edge = self.wine.prefix / "drive_c/Program Files (x86)/Microsoft/Edge/Application/msedge.exe"
        edge.parent.mkdir(parents=True)
        shutil.copy(suite.build / "check-kit/browser_recorder.exe", edge)
        self.wine.run("reg", "add", r"HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe", "/ve",
                      "/f", "/d", self.wine.windows(edge))
        record = suite.scratch / "record.txt"

        self.wine.run("start", self.wine.windows(self.start_menu), VELMORA_TEST_RECORD=windows_path(record))
        self.wine.wait()

        arguments = [line[4:] for line in record.read_text().splitlines() if line.startswith("arg=")]
        self.assertEqual([a.split("=", 1)[0] for a in arguments],
                         ["--app", "--window-size", "--disable-features", "--user-data-dir"])
        self.assertEqual(arguments[1:3], ["--window-size=970,680", "--disable-features=msUndersideButton"])
        self.assertEqual(arguments[3], f"--user-data-dir={self.wine.windows(self.profile)}")


class Icons(unittest.TestCase):
    def test_the_installer_and_the_uninstaller_show_the_icon_in_every_size(self):
        setup = suite.releases / "signed" / setup_name()
        run(SOURCE / "packaging" / "nsis-programs", setup, suite.scratch / "inside")
        for name, executable in (("installer", setup), ("uninstaller", suite.scratch / "inside" / "uninstall.exe")):
            with self.subTest(name):
                assert_installers_icon(self, icon_from_executable(executable))


if __name__ == "__main__":
    main()
