#!/usr/bin/python3
"""The per-user NSIS installer under Wine: damaged, installed, started, upgraded, uninstalled.

Usage: test_installer.py BUILD_DIR [unittest options]   (see support.py)
"""
import re
import shutil
import struct
import unittest

from support import BUILD, RELEASES, SCRATCH, SOURCE, Wine, assert_installers_icon, cache_value, icon_from_executable, \
    main, read_shortcut, run, setup_name, unix_to_wine, verify

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"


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


class Installing(unittest.TestCase):
    """One user's machine, in order: a damaged download, an install, an upgrade, an uninstall."""

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(BUILD / "package-wine")
        cls.install_dir = cls.wine.user / "AppData/Local/Programs/Velmora"
        cls.start_menu = cls.wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
        cls.desktop = cls.wine.user / "Desktop/Velmora.lnk"
        cls.profile = cls.wine.user / "Temp/velmora-profile"

    def install(self, release, version, *switches):
        result = self.wine.run(RELEASES / release / setup_name(version), "/S", *switches)
        self.wine.wait()
        return result

    def made_nothing(self):
        self.assertFalse((self.install_dir / "velmora.exe").exists())
        self.assertFalse(self.start_menu.exists())
        self.assertIsNone(self.wine.registry_values(UNINSTALL_KEY))

    def test_1_a_damaged_installer_installs_nothing(self):
        data = bytearray((RELEASES / "signed" / setup_name()).read_bytes())
        # NSIS's first header: flags, a signature, "NullsoftInst", then the length of the header
        # and of all the data that follows, its CRC last. A byte near the end of the compressed
        # data is one that decompressing alone does not notice.
        start = data.index(b"NullsoftInst") - 8
        data_length, = struct.unpack_from("<I", data, start + 24)
        data[start + data_length - 4 - 20] ^= 0x01
        damaged = SCRATCH / "damaged" / setup_name()
        damaged.parent.mkdir()
        damaged.write_bytes(data)
        for switches in ((), ("/NCRC",)):
            with self.subTest(switches=switches):
                result = self.install("damaged", "1.0.0", *switches)
                self.assertNotEqual(result.returncode, 0)
                self.made_nothing()

    def test_2_a_silent_install(self):
        self.assertEqual(self.install("signed", "1.0.0").returncode, 0)

        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["uninstall.exe", "velmora.exe"])
        self.assertEqual((self.install_dir / "velmora.exe").read_bytes(),
                         (RELEASES / "signed" / "velmora.exe").read_bytes())
        result = verify(self.install_dir / "uninstall.exe")
        self.assertEqual(result.returncode, 0, result.stdout)

        exe = self.wine.windows(self.install_dir / "velmora.exe")
        self.assertEqual(read_shortcut(self.start_menu), {
            "target": exe, "working folder": self.wine.windows(self.install_dir), "icon": (exe, 0)})
        self.assertFalse(self.desktop.exists())

        folder = self.wine.windows(self.install_dir)
        values = self.wine.registry_values(UNINSTALL_KEY)
        size = values.pop("EstimatedSize")
        self.assertEqual(values, {
            "DisplayName": "Velmora", "DisplayVersion": "1.0.0", "Publisher": "Velmora", "DisplayIcon": exe,
            "InstallLocation": folder, "UninstallString": f'"{folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{folder}\\uninstall.exe" /S', "NoModify": 1, "NoRepair": 1,
            "URLInfoAbout": f"https://{cache_value('VELMORA_HOST')}/"})
        files = sum(p.stat().st_size for p in self.install_dir.iterdir())
        self.assertEqual(size, (files + 1023) // 1024)

    def test_3_the_shortcut_starts_the_browser(self):
        edge = self.wine.prefix / "drive_c/Program Files (x86)/Microsoft/Edge/Application/msedge.exe"
        edge.parent.mkdir(parents=True)
        shutil.copy(BUILD / "tests/wine/recorder.exe", edge)
        self.wine.run("reg", "add", r"HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe", "/ve",
                      "/f", "/d", self.wine.windows(edge))
        record = SCRATCH / "record.txt"

        self.wine.run("start", self.wine.windows(self.start_menu), VELMORA_TEST_RECORD=unix_to_wine(record))
        self.wine.wait()

        arguments = [line[4:] for line in record.read_text().splitlines() if line.startswith("arg=")]
        self.assertEqual([a.split("=", 1)[0] for a in arguments],
                         ["--app", "--window-size", "--disable-features", "--user-data-dir"])
        self.assertEqual(arguments[1:3], ["--window-size=970,680", "--disable-features=msUndersideButton"])
        self.assertEqual(arguments[3], f"--user-data-dir={self.wine.windows(self.profile)}")

    def test_4_a_newer_version_over_the_older(self):
        self.assertEqual(self.install("newer", "1.0.1", "/desktop").returncode, 0)

        self.assertEqual(self.wine.registry_values(UNINSTALL_KEY)["DisplayVersion"], "1.0.1")
        uninstall_entries = self.wine.run("reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall")
        self.assertEqual(uninstall_entries.stdout.count("Velmora"), 1)
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["uninstall.exe", "velmora.exe"])
        self.assertEqual(read_shortcut(self.desktop)["target"], self.wine.windows(self.install_dir / "velmora.exe"))

    def test_5_uninstall_removes_what_it_made_and_nothing_else(self):
        (self.install_dir / "notes.txt").write_text("the user's own")
        (self.profile / "Default").mkdir(parents=True, exist_ok=True)  # as the browser keeps it

        self.wine.run(self.wine.windows(self.install_dir / "uninstall.exe"), "/S")
        self.wine.wait()

        self.assertEqual([p.name for p in self.install_dir.iterdir()], ["notes.txt"])
        self.assertFalse(self.desktop.exists())
        self.made_nothing()
        self.assertTrue((self.profile / "Default").is_dir())



class Icons(unittest.TestCase):
    def test_the_installer_and_the_uninstaller_show_the_icon_in_every_size(self):
        setup = RELEASES / "signed" / setup_name()
        run("7zz", "x", "-y", f"-o{SCRATCH / 'inside'}", setup, "uninstall.exe")
        for name, executable in (("installer", setup), ("uninstaller", SCRATCH / "inside" / "uninstall.exe")):
            with self.subTest(name):
                assert_installers_icon(self, icon_from_executable(executable))


if __name__ == "__main__":
    main()
