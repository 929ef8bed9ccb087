#!/usr/bin/python3
"""The check kit as someone runs it on Windows, here under Wine: unzipped into a fresh folder and
run.cmd started by cmd, in a Wine prefix of its own. It passes and writes its report; against a
launcher that does the wrong thing it fails, saying so in its exit status and its last line; and
it leaves the prefix as it found it. With --installers (a release's kit, InstallerKit) it
installs and removes Velmora in the prefix, per user and per machine, and leaves the prefix's
programs, shortcuts and Apps and Features as it found them.

Usage: test_check_kit.py KIT_ZIP BAD_LAUNCHER RUN_AS_ADMINISTRATOR [unittest options]
  BAD_LAUNCHER is a program the kit must fail: the benchmark's floor, which starts cmd with
  nothing for it to do.
  RUN_AS_ADMINISTRATOR starts its command line as "Run as administrator" does, as docs/check-kit.md
  asks for run.cmd --installers: Wine 10, like Windows, gives the full token only when asked.
Each run has folders of its own, so that two can run side by side.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from run_captured import run_captured  # noqa: E402  (tests/, beside this folder)

KIT = Path(sys.argv[1]).resolve() if len(sys.argv) > 3 else None
BAD_LAUNCHER = Path(sys.argv[2]).resolve() if len(sys.argv) > 3 else None
RUN_AS_ADMINISTRATOR = str(Path(sys.argv[3]).resolve()) if len(sys.argv) > 3 else None
# cmd from a Command Prompt opened with "Run as administrator".
ELEVATED_CMD = (RUN_AS_ADMINISTRATOR, "cmd", "/c")
SOURCE = Path(__file__).resolve().parents[2]
WINE = str(SOURCE / "scripts" / "wine")
NEW_PREFIX = SOURCE / "scripts" / "new-wineprefix"
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed, (\d+) skipped$")
# What the kit may touch in the prefix: the web associations (under Wine it makes a stand-in the
# https handler for its default-browser cases and puts the old one back), besides its folder
# under TEMP.
ASSOCIATIONS = [r"HKCR\http", r"HKCR\https", r"HKCU\Software\Classes\http", r"HKCU\Software\Classes\https",
                r"HKCU\Software\Microsoft\Windows\Shell\Associations\UrlAssociations"]


class Machine:
    """A fresh Wine prefix with the kit unzipped into a folder of its own."""

    def __init__(self, root):
        self.root = root
        self.kit = root / "kit"
        (root / "home").mkdir(parents=True)
        self.unzip(self.kit)
        self.env = dict(os.environ, WINEPREFIX=str(root / "prefix"), HOME=str(root / "home"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        subprocess.run([NEW_PREFIX, root / "prefix", root / "home"], check=True)
        # The user's TEMP as the kit finds it: HKCU\Environment's, expanded (under Wine 8 that is
        # C:\users\NAME\Temp, not AppData\Local\Temp).
        self.user = next(p for p in (root / "prefix/drive_c/users").iterdir() if p.name.lower() != "public")
        temp = self.wine("cmd", "/c", "echo %TEMP%").stdout.strip()
        self.temp = Path(self.wine("winepath", "-u", temp).stdout.strip())
        assert self.temp.is_dir(), temp

    @staticmethod
    def unzip(folder):
        with zipfile.ZipFile(KIT) as archive:
            archive.extractall(folder)

    def wine(self, *args, cwd=None):
        # No console input: the kit must never wait for a key it was not asked for.
        return run_captured([WINE, *map(str, args)], env=self.env, cwd=cwd or self.kit, errors="replace",
                            stdin=subprocess.DEVNULL)

    def wait(self):
        subprocess.run(["/usr/lib/wine/wineserver", "--wait"], env=self.env, check=True)

    def run_kit(self, *args, kit=None, cmd=("cmd", "/c")):
        result = self.wine(*cmd, "run.cmd", *args, cwd=kit)
        self.wait()
        return result

    def state(self):
        """Everything the kit may change: the associations' keys and values, and every file and
        folder under the user's TEMP."""
        keys = {key: self.wine("reg", "query", key, "/s").stdout for key in ASSOCIATIONS}
        files = sorted(str(p.relative_to(self.temp)) for p in self.temp.rglob("*"))
        return keys, files

    def installed(self):
        """Everything the installer cases may change: Apps and Features, Windows Installer's
        products, the folders that hold programs and shortcuts, and the user's TEMP, where the
        uninstaller runs a copy of itself and Windows Installer writes its log."""
        keys = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                r"HKLM\Software\Classes\Installer", r"HKCU\Software\Microsoft\Installer"]
        user = self.user
        folders = [user / "AppData/Local/Programs", user / "AppData/Roaming/Microsoft/Windows/Start Menu",
                   user / "Desktop", self.root / "prefix/drive_c/Program Files",
                   self.root / "prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu", self.temp]
        # A file to delete at the next restart makes Windows report a restart pending.
        pending = values(self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Control\Session Manager", "/v",
                                   "PendingFileRenameOperations"))
        return ({key: values(self.wine("reg", "query", key, "/s")) for key in keys} | {"pending renames": pending},
                {str(folder): sorted(str(p.relative_to(folder)) for p in folder.rglob("*")) for folder in folders})


def values(query):
    """The values in the listing of a `reg query /s` (none when the key is not there), each under its key. Keys that hold none are left
    out: Windows has the containers (Uninstall, Installer\\Products) from the start, where a fresh
    Wine prefix makes them on first use, and nothing removes them."""
    found, key = [], None
    for line in query.stdout.splitlines() if query.returncode == 0 else []:
        if line.startswith("HKEY_"):
            key = line
        elif line.strip():
            found.append(f"{key}: {line.strip()}")
    return found


def last_lines(output, count):
    return [line for line in output.splitlines() if line.strip()][-count:]


def counts(result):
    """The counts on the run's last line, (passed, failed, skipped)."""
    return tuple(map(int, SUMMARY.match(last_lines(result.stdout, 1)[0]).groups()))


def listed(report):
    """What a report lists, counted as its last line counts: (passed, failed, skipped)."""
    verdicts = re.findall(r"^(passed|FAILED|skipped)  \S", report, re.M)
    return tuple(verdicts.count(verdict) for verdict in ("passed", "FAILED", "skipped"))


class CheckKit(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(Path(tempfile.mkdtemp(prefix="velmora-check-kit-")) / "machine")
        self.addCleanup(shutil.rmtree, self.machine.root.parent, ignore_errors=True)

    def test_passes_writes_its_report_and_leaves_the_machine_as_found(self):
        before = self.machine.state()

        result = self.machine.run_kit()

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        report_line, summary = last_lines(result.stdout, 2)
        passed, failed, skipped = map(int, SUMMARY.match(summary).groups())
        self.assertEqual((failed, skipped), (0, 0), output)  # under Wine the default browser is a stand-in
        self.assertGreaterEqual(passed, 10)
        self.assertEqual(report_line, r"report, to send back: " + "Z:" + str(self.machine.root / "kit").replace(
            "/", "\\") + r"\velmora-check-report.txt")
        report = (self.machine.root / "kit" / "velmora-check-report.txt").read_bytes()
        self.assertLess(len(report), 100_000)
        self.assertNotIn(b"MZ\x90\x00", report)  # no program inside
        text = report.decode("utf-8")
        self.assertEqual(listed(text), (passed, failed, skipped), "the report lists other cases than it counts")
        launcher_sum = hashlib.sha256((self.machine.root / "kit" / "velmora.exe").read_bytes()).hexdigest()
        for expected in (r"^Velmora check kit \d+\.\d+\.\d+, under Wine \S+$", r"^Windows: .*, build \d+\.",
                         r"^Processor: x64$", rf"^Launcher: .*velmora\.exe, SHA-256 {launcher_sum}, (unsigned|signed by \S.*)$",
                         r"^passed  Launcher\.OpensEdgeAndIgnoresItsOwnArguments$",
                         r"^passed  DefaultBrowser\.OpensTheStartPageWhenNeitherBrowserIsInstalled$",
                         rf"^{passed} passed, 0 failed, 0 skipped$"):
            self.assertRegex(text, re.compile(expected, re.M))

        self.assertEqual(self.machine.state(), before, "the kit left the prefix changed")

        # The same comparison sees a folder left in the user's TEMP, which --keep leaves.
        kept = self.machine.run_kit("--keep")
        self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
        self.assertNotEqual(self.machine.state(), before, "a folder left under TEMP went unseen")

    def test_passes_alike_in_folders_of_any_name_and_under_delayed_expansion(self):
        # Accented letters, which the ANSI code page of another language lacks; Persian, which
        # none has; and what cmd reads as syntax, in a cmd that DelayedExpansion=1 in the
        # registry would start, as /v:on does. Every case passes, as in an ASCII folder.
        for folder in ("José Ünï/Downloads/kit", "پوشه/kit", "a!b & (c)/kit"):
            with self.subTest(folder):
                kit = self.machine.root / folder
                self.machine.unzip(kit)

                result = self.machine.run_kit(kit=kit, cmd=("cmd", "/v:on", "/c"))

                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                passed, failed, skipped = counts(result)
                self.assertEqual((failed, skipped), (0, 0), result.stdout + result.stderr)
                self.assertGreaterEqual(passed, 10)
                self.assertTrue((kit / "velmora-check-report.txt").is_file())

    def test_fails_a_launcher_that_does_the_wrong_thing(self):
        bad = self.machine.root / "bad" / "velmora.exe"
        bad.parent.mkdir()
        shutil.copy(BAD_LAUNCHER, bad)

        result = self.machine.run_kit("Z:" + str(bad).replace("/", "\\"))

        output = result.stdout + result.stderr
        self.assertNotEqual(result.returncode, 0, output)
        passed, failed, skipped = map(int, SUMMARY.match(last_lines(result.stdout, 1)[0]).groups())
        self.assertGreaterEqual(failed, 8, output)
        # What each failure says: how many processes the launcher started, and what cmd got.
        self.assertRegex(output, r"the launcher's job saw \d+ process\(es\), the launcher included, and the \d+ record")
        report = (self.machine.root / "kit" / "velmora-check-report.txt").read_text(encoding="utf-8")
        self.assertIn("FAILED  Launcher.OpensEdgeAndIgnoresItsOwnArguments\n", report)
        self.assertIn(f"{passed} passed, {failed} failed, {skipped} skipped\n", report)
        self.assertEqual(listed(report), (passed, failed, skipped), "the report lists other cases than it counts")


class InstallerKit(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(Path(tempfile.mkdtemp(prefix="velmora-installer-kit-")) / "machine")
        self.addCleanup(shutil.rmtree, self.machine.root.parent, ignore_errors=True)

    def test_installers_pass_and_leave_the_machine_as_found(self):
        # In a folder with accented and Persian letters, where a narrow main's ANSI arguments
        # fail, in a cmd that the registry's DelayedExpansion=1 would start, as /v:on does; the
        # launcher's cases try each kind of name on its own (CheckKit).
        self.maxDiff = None
        kit = self.machine.root / "José Ünï/Downloads/پوشه/kit"
        self.machine.unzip(kit)
        before = self.machine.installed()

        result = self.machine.run_kit("--installers", kit=kit, cmd=(RUN_AS_ADMINISTRATOR, "cmd", "/v:on", "/c"))

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        passed, failed, skipped = map(int, SUMMARY.match(last_lines(result.stdout, 1)[0]).groups())
        # Run as administrator, so the MSI's cases run too.
        self.assertEqual((failed, skipped), (0, 0), output)
        self.assertGreaterEqual(passed, 8)
        report = (kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        for expected in (r"^Elevated: yes$", r"^Installer: velmora-setup-\d+\.\d+\.\d+\.exe, SHA-256 [0-9a-f]{64}, ",
                         r"^Installer: velmora-0\.0\.1\.msi, ", r"^passed  PerUserInstaller\.",
                         r"^passed  PerMachineMsi\.AnOlderVersionOverANewerIsRefusedWithItsMessage$"):
            self.assertRegex(report, re.compile(expected, re.M))

        self.assertEqual(listed(report), (passed, failed, skipped), "the report lists other cases than it counts")

        self.assertEqual(self.machine.installed(), before, "the installer cases left the prefix changed")

    def test_fails_an_installer_that_installs_nothing(self):
        # The release's installer swapped for a program that ends well and installs nothing; one
        # case is enough (GoogleTest reads GTEST_FILTER) to show that run.cmd --installers passes
        # its failure on.
        setup = next(self.machine.kit.glob("velmora-setup-1.*.exe"))
        shutil.copy(BAD_LAUNCHER, setup)
        case = "PerUserInstaller.InstallsSilentlyWithItsStartMenuShortcutAndAppsAndFeaturesEntry"
        self.machine.env["GTEST_FILTER"] = case

        result = self.machine.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertNotEqual(result.returncode, 0, output)
        self.assertEqual(counts(result), (0, 1, 0), output)
        report = (self.machine.kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        self.assertIn(f"FAILED  {case}\n", report)
        self.assertEqual(listed(report), (0, 1, 0))

    def test_skips_the_msi_without_administrator_rights_and_says_how(self):
        # From a Command Prompt opened as usual: Windows with UAC, and Wine 10, give cmd the
        # limited token, and the MSI's cases skip, saying how to run them.
        case = "PerMachineMsi.InstallsSilentlyForEveryUserWithItsAppsAndFeaturesEntry"
        self.machine.env["GTEST_FILTER"] = case

        result = self.machine.run_kit("--installers")

        output = result.stdout + result.stderr
        report = (self.machine.kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        if re.search(r"^Elevated: yes$", report, re.M):
            self.skipTest("this Wine gives every program the full token (Wine 8 does), as UAC turned off would")
        self.assertEqual(result.returncode, 0, output)
        self.assertEqual(counts(result), (0, 0, 1), output)
        self.assertIn(f'{case}: the MSI installs for every user of this machine, which needs administrator rights: '
                      'run run.cmd --installers from a Command Prompt opened with "Run as administrator"', output)

    def test_a_run_stopped_after_installing_is_undone_by_the_next(self):
        before = self.machine.installed()
        installed = self.machine.user / "AppData/Local/Programs/Velmora/velmora.exe"
        stopped = subprocess.Popen([WINE, *ELEVATED_CMD, "run.cmd", "--installers"], env=self.machine.env,
                                   cwd=self.machine.kit, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        # As a machine switched off, or a console closed, stops it: every process at once, here as
        # soon as the first case has installed. Ten minutes only a hang reaches.
        give_up = time.monotonic() + 600
        while not installed.exists() and stopped.poll() is None and time.monotonic() < give_up:
            time.sleep(0.05)
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.machine.env, check=False)
        stopped.wait()
        self.machine.wait()
        self.assertTrue(installed.exists() or self.machine.installed() != before, "the run ended before it installed")

        result = self.machine.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("A run stopped half-way had left its folder under TEMP: removed it first\n"
                      "A run stopped half-way had left Velmora installed (per-user): removed it first\n", result.stdout)
        self.assertEqual(counts(result), (8, 0, 0), output)
        self.assertEqual(self.machine.installed(), before, "the stopped run's install is still there")
        self.assertFalse((self.machine.user / "AppData/Local/velmora-check-installing.txt").exists())

    def test_leaves_a_copy_the_user_has_installed_alone(self):
        setup = next(self.machine.kit.glob("velmora-setup-0.*.exe"))
        self.machine.wine(setup.name, "/S")
        self.machine.wait()
        before = self.machine.installed()

        result = self.machine.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        # Under Wine the MSI's all-users Start menu is the user's, where the user's copy has its
        # shortcut: the MSI's cases would replace it, so they skip too.
        self.assertEqual(SUMMARY.match(last_lines(result.stdout, 1)[0]).groups(), ("0", "0", "8"), output)
        self.assertEqual(len(re.findall(r"^PerUserInstaller\.\w+: Velmora is installed for this user already",
                                        output, re.M)), 4, output)
        self.assertEqual(len(re.findall(r"^PerMachineMsi\.\w+: .*Velmora\.lnk is there already", output, re.M)), 4,
                         output)
        self.assertEqual(self.machine.installed(), before, "the user's own copy was changed")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
