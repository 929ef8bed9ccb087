#!/usr/bin/python3
"""The check kit as someone runs it on Windows, here under Wine: unzipped into a fresh folder and
run.cmd started by cmd, in a Wine prefix of its own. It passes and writes its report; against a
launcher that does the wrong thing it fails, saying so in its exit status and its last line; and
it leaves the prefix as it found it. With --installers (a release's kit, InstallerKit) it
installs and removes Velmora in the prefix, per user and per machine, and leaves the prefix's
programs, shortcuts and Apps and Features as it found them.

Usage: test_check_kit.py KIT_ZIP BAD_LAUNCHER RUN_AS_ADMINISTRATOR MSIEXEC_STAND_IN [unittest options]
  BAD_LAUNCHER is a program the kit must fail: the benchmark's floor, which starts cmd with
  nothing for it to do.
  RUN_AS_ADMINISTRATOR starts its command line as "Run as administrator" does, as docs/check-kit.md
  asks for run.cmd --installers: Wine 10, like Windows, gives the full token only when asked.
  MSIEXEC_STAND_IN replaces the prefix's msiexec where a case needs Windows Installer busy.
Each run has folders of its own, so that two can run side by side.
"""
import fcntl
import hashlib
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from run_captured import run_captured  # noqa: E402  (tests/, beside this folder)

KIT = Path(sys.argv[1]).resolve() if len(sys.argv) > 4 else None
BAD_LAUNCHER = Path(sys.argv[2]).resolve() if len(sys.argv) > 4 else None
RUN_AS_ADMINISTRATOR = str(Path(sys.argv[3]).resolve()) if len(sys.argv) > 4 else None
MSIEXEC_STAND_IN = Path(sys.argv[4]).resolve() if len(sys.argv) > 4 else None
# Beside it, built alike: holds a file as an antivirus scanner may (tests/wine/hold_file.cpp).
HOLD_FILE = MSIEXEC_STAND_IN.parent / "hold_file.exe" if MSIEXEC_STAND_IN else None
# cmd from a Command Prompt opened with "Run as administrator".
ELEVATED_CMD = (RUN_AS_ADMINISTRATOR, "cmd", "/c")
SOURCE = Path(__file__).resolve().parents[2]
WINE = str(SOURCE / "scripts" / "wine")
NEW_PREFIX = SOURCE / "scripts" / "new-wineprefix"
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed, (\d+) skipped$")
# The one case Wine cannot give what it needs (it makes no symbolic link), as the kit lists its skip.
NO_LINKS = "Launcher.FollowsASymbolicLinkAtTheProbePath: this system made no symbolic link"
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


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def report_line(kit, name):
    return "report, to send back: " + windows_path(kit) + "\\" + name


def in_console(machine, folder, line):
    """Runs cmd /c LINE in FOLDER in a console of Wine's own, on a terminal, and gives what the
    console showed, as text with the terminal's controls taken out."""
    controller, terminal = pty.openpty()
    # Wide enough that the console wraps no line of the kit's.
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    env = dict(machine.env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    process = subprocess.Popen([WINE, "cmd", "/c", line], env=env, cwd=folder, stdin=terminal, stdout=terminal,
                               stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            data = os.read(controller, 65536)
        except OSError:  # the terminal's other end closed: the run ended
            break
        if not data:
            break
        shown += data
    process.wait()
    os.close(controller)
    machine.wait()
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", "", shown.decode("utf-8", "replace"))
    return text


def reg_file(values):
    """A .reg file, as regedit imports it, that sets each REG_MULTI_SZ value (a list of strings,
    empty ones included) under Session Manager."""
    lines = ["Windows Registry Editor Version 5.00", "",
             r"[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager]"]
    for name, strings in values.items():
        data = "".join(s + "\0" for s in strings) + "\0"
        lines.append(f'"{name}"=hex(7):' + ",".join(f"{b:02x}" for b in data.encode("utf-16-le")))
    return "\r\n".join(lines) + "\r\n"


def reg_values(exported):
    """The two pending-rename values in regedit's export, as lists of strings; a value that is not
    there is left out."""
    text = re.sub(r"\\\r?\n\s*", "", exported)
    found = {}
    for name in ("PendingFileRenameOperations", "PendingFileRenameOperations2"):
        match = re.search(rf'^"{name}"=hex\(7\):([0-9a-f,]*)', text, re.M)
        if match:
            data = bytes.fromhex(match.group(1).replace(",", "")).decode("utf-16-le")
            found[name] = data[:-1].split("\0")[:-1] if data.endswith("\0\0") else data.split("\0")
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
        said, summary = last_lines(result.stdout, 2)
        passed, failed, skipped = map(int, SUMMARY.match(summary).groups())
        # Under Wine the default browser is a stand-in: no skip but the symbolic link's.
        self.assertEqual((failed, skipped), (0, output.count(NO_LINKS)), output)
        self.assertGreaterEqual(passed, 10)
        self.assertEqual(said, report_line(self.machine.kit, "velmora-check-report.txt"))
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
                         rf"^{passed} passed, 0 failed, {skipped} skipped$"):
            self.assertRegex(text, re.compile(expected, re.M))

        self.assertEqual(self.machine.state(), before, "the kit left the prefix changed")

        # The same comparison sees a folder left in the user's TEMP, which --keep leaves.
        kept = self.machine.run_kit("--keep")
        self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
        self.assertNotEqual(self.machine.state(), before, "a folder left under TEMP went unseen")

        # The long PATH as cmd received it, apart from the case's own reckoning: under the 8,191
        # characters cmd reads of a variable (Wine's cmd reads more, so only this shows it).
        folder = re.search(r"^kept, with every case's record\.txt: (.+)$", kept.stdout, re.M).group(1).strip()
        records = Path(self.machine.wine("winepath", "-u", folder).stdout.strip())
        record = (records / "FindsTheInterpreterOnALongPath" / "record.txt").read_text(encoding="utf-8")
        cmd = record.split("\nend\n")[0]
        self.assertIn("role=cmd\n", cmd)
        length = int(re.search(r"^pathLength=(\d+)$", cmd, re.M).group(1))
        self.assertGreater(length, 7000)
        self.assertLess(length, 8191, "the long PATH is longer than cmd reads")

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
                self.assertEqual((failed, skipped), (0, result.stdout.count(NO_LINKS)), result.stdout + result.stderr)
                self.assertGreaterEqual(passed, 10)
                self.assertTrue((kit / "velmora-check-report.txt").is_file())
                self.assertEqual(last_lines(result.stdout, 2)[0], report_line(kit, "velmora-check-report.txt"))

    def test_counts_max_path_in_utf16_units_under_an_accented_temp(self):
        # A user named Zoë has a TEMP with letters that take two bytes in UTF-8 and one unit in
        # UTF-16, as Windows counts MAX_PATH: the near-MAX_PATH case must still hand the browser
        # a profile path of 259 units. The user's TEMP comes from the registry, as on Windows.
        temp = r"C:\users\Public\Zoë Ünïcödé Åçcéntš\Temp"
        (self.machine.root / "prefix/drive_c/users/Public/Zoë Ünïcödé Åçcéntš/Temp").mkdir(parents=True)
        setting = self.machine.root / "temp.reg"
        value = temp.replace("\\", "\\\\")  # a .reg file's strings double their backslashes
        setting.write_text("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Environment]\r\n"
                           f'"TEMP"="{value}"\r\n"TMP"="{value}"\r\n', encoding="utf-16")
        self.machine.wine("regedit", "/s", windows_path(setting))
        self.machine.wait()
        self.machine.env["GTEST_FILTER"] = "Launcher.PassesATemporaryDirectoryNearMaxPath"

        result = self.machine.run_kit("--keep")

        output = result.stdout + result.stderr
        self.assertIn("kept, with every case's record.txt: " + temp + "\\velmora-check-", output)
        self.assertEqual(counts(result), (1, 0, 0), output)

    def test_shows_names_as_they_are_in_a_console(self):
        # A console, as a person's: Wine makes one on a terminal. Its code page is the OEM one,
        # in which a Persian folder's name would come out garbled. (That the console gets its
        # own code page back afterwards shows only on Windows: a program's change of it does
        # not outlive the program under Wine.)
        kit = self.machine.root / "پوشه" / "José"
        self.machine.unzip(kit)
        self.machine.env["GTEST_FILTER"] = "Launcher.OpensChromeWhenOnlyChromeIsInstalled"

        try:
            output = in_console(self.machine, kit, "chcp & run.cmd")
        except OSError as error:  # a root without /dev/pts, as a bare chroot
            self.skipTest(f"this system opens no terminal for Wine's console: {error}")

        self.assertIn("velmora end-to-end checks of " + windows_path(kit) + r"\velmora.exe, under Wine", output)
        self.assertIn(report_line(kit, "velmora-check-report.txt"), output)
        self.assertIn("\n1 passed, 0 failed, 0 skipped", output)
        self.assertNotIn("Active code page: 65001", output, "the console was in UTF-8 already: this shows nothing")

    def test_fails_a_launcher_that_does_the_wrong_thing(self):
        bad = self.machine.root / "bad" / "velmora.exe"
        bad.parent.mkdir()
        shutil.copy(BAD_LAUNCHER, bad)

        result = self.machine.run_kit(windows_path(bad))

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

    def test_removes_restart_time_renames_in_its_temp_in_every_form_and_touches_no_other(self):
        # What a stopped run left: its marker, naming its TEMP, and restart-time deletions there in
        # each form Windows writes, in both values; beside them entries of others, one in a
        # folder whose name only begins alike. Read back while the same Wine server runs: Wine
        # clears every pending rename when its server starts again. A folder in that TEMP that
        # cannot be removed must be named.
        temp = r"C:\users\Public\velmora-check-installers-4242"
        mine = [rf"\??\{temp}\Un_A.exe", "", rf"*1\??\{temp}\sub\a.exe", ""]
        others = [r"\??\C:\other\keep.exe", "", rf"*1\??\{temp}0\b.exe", r"!\??\C:\other\b.exe",
                  r"\??\C:\other\c.tmp", r"\??\C:\other\c.exe"]
        seeded = {"PendingFileRenameOperations": mine[:2] + others[:4] + mine[2:] + others[4:],
                  "PendingFileRenameOperations2": others[:2] + mine}
        left = {"PendingFileRenameOperations": others, "PendingFileRenameOperations2": others[:2]}
        (self.machine.user / "AppData/Local/velmora-check-installing.txt").write_text(f"temp {temp}\n")
        held = self.machine.root / "prefix/drive_c/users/Public/velmora-check-installers-4242/sub/held.txt"
        held.parent.mkdir(parents=True)
        held.write_text("in use")
        holder = subprocess.Popen([WINE, HOLD_FILE, windows_path(held)], env=self.machine.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(Path(str(held) + ".release").touch)
        give_up = time.monotonic() + 600  # only a hang reaches it
        while not Path(str(held) + ".held").exists() and holder.poll() is None and time.monotonic() < give_up:
            time.sleep(0.05)
        self.assertTrue(Path(str(held) + ".held").exists(), "the file could not be held")
        seed, found = self.machine.root / "seed.reg", self.machine.root / "found.reg"
        seed.write_text(reg_file(seeded), encoding="utf-16")
        self.machine.env["GTEST_FILTER"] = "-*"  # no case: what the run does before and after them

        # One cmd from seeding to reading back, in a script: quotes in a command line reach cmd
        # escaped the C way, which cmd does not read.
        script = self.machine.kit / "seed-run-read.cmd"
        key = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager"
        script.write_text(f'@regedit /s "{windows_path(seed)}"\r\n@call run.cmd --installers\r\n'
                          f'@regedit /e "{windows_path(found)}" "{key}"\r\n')
        result = self.machine.wine(RUN_AS_ADMINISTRATOR, "cmd", "/c", script.name)
        Path(str(held) + ".release").touch()
        holder.wait()
        self.machine.wait()

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertTrue(found.exists(), output)
        self.assertEqual(reg_values(found.read_text(encoding="utf-16")), left)
        self.assertRegex(result.stdout, r"A run stopped half-way had left its folder under TEMP, and it cannot remove "
                         + re.escape(temp) + r" \(.+\): remove it by hand\n")
        report = (self.machine.kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        self.assertIn("cannot remove " + temp, report)

    def test_msiexec_runs_without_restore_points_and_again_while_another_installation_is_under_way(self):
        # Windows Installer busy with another installation (Windows Update's) answers 1618; the
        # case waits and tries again. A stand-in msiexec, which installs nothing, answers so twice
        # and records each command line; one case that ends with nothing installed is enough.
        system = self.machine.root / "prefix/drive_c/windows/system32"
        shutil.copy(MSIEXEC_STAND_IN, system / "msiexec.exe")
        record = self.machine.root / "msiexec.txt"
        self.machine.env |= {"WINEDLLOVERRIDES": self.machine.env["WINEDLLOVERRIDES"] + ";msiexec.exe=n",
                             "VELMORA_TEST_MSIEXEC_RECORD": windows_path(record),
                             "GTEST_FILTER": "PerMachineMsi.UninstallRemovesTheProgramItsShortcutAndItsEntry"}

        result = self.machine.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertEqual(counts(result), (1, 0, 0), output)
        lines = record.read_text(encoding="utf-8").splitlines()
        self.assertEqual(len(lines), 4, lines)  # install, refused twice, then uninstall
        self.assertEqual(lines[0], lines[1])
        self.assertEqual(lines[1], lines[2])
        self.assertRegex(lines[0], r' /i ".*\\velmora-1\.\d+\.\d+\.msi" /qn MSIFASTINSTALL=1$')
        self.assertRegex(lines[3], r" /x \{[0-9A-F-]{36}\} /qn MSIFASTINSTALL=1$")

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
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
