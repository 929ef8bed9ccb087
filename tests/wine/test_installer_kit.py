#!/usr/bin/python3
"""The check kit's installer cases, run.cmd --installers, as someone runs them on Windows, here
under Wine in a Wine prefix of its own, on a release's kit, which holds the installers: they
install and remove Velmora in the prefix, per user and per machine, and leave the prefix's
programs, shortcuts and Apps and Features as they found them; they fail an installer that
installs nothing and an uninstaller that fails; and the run undoes what a stopped run left.
"""
import os
import re
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path

from kit_prefix import WINE, KitCase, arguments, counts, listed, values, windows_path
import release  # noqa: E402  (packaging/, which kit_prefix puts on the path)
from wine_prefix import held_open, programs

ARGS, UNITTEST_ARGS = arguments("kit", "floor", "run-as-administrator", "msiexec-stand-in", "hold-file")
# A per-user setup program like the release's in what it installs and registers, whose uninstaller
# removes it all and then ends with 3, a failure.
FAILING_UNINSTALLER = r"""
Unicode true
Target amd64-unicode
Name "Velmora"
OutFile "{out}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Velmora"
!define entry "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
Section
  SetOutPath "$INSTDIR"
  File "/oname=velmora.exe" "{launcher}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${{entry}}" "DisplayName" "Velmora"
SectionEnd
Section "Uninstall"
  Delete "$INSTDIR\velmora.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${{entry}}"
  SetErrorLevel 3
SectionEnd
"""
# cmd from a Command Prompt opened with "Run as administrator".
ELEVATED_CMD = (ARGS.run_as_administrator, "cmd", "/c")
# Wine 8 gives every program the full token, as Windows with UAC turned off does; Wine 10 gives
# it only to a program whose manifest asks for it, as Windows does.
WINE_VERSION = subprocess.run(["/usr/lib/wine/wine64", "--version"], capture_output=True, text=True,
                              check=True).stdout.strip()
FULL_TOKEN_FOR_ALL = int(re.match(r"wine-(\d+)", WINE_VERSION).group(1)) < 10


def install_state(prefix):
    """Everything the installer cases may change: Apps and Features, Windows Installer's
    products, the folders that hold programs and shortcuts, and the user's TEMP, where the
    uninstaller runs a copy of itself and Windows Installer writes its log."""
    keys = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
            r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
            r"HKLM\Software\Classes\Installer", r"HKCU\Software\Microsoft\Installer"]
    user = prefix.user
    folders = [user / "AppData/Local/Programs", user / "AppData/Roaming/Microsoft/Windows/Start Menu",
               user / "Desktop", prefix.root / "prefix/drive_c/Program Files",
               prefix.root / "prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu", prefix.temp]
    # A file to delete at the next restart makes Windows report a restart pending.
    pending = values(prefix.wine("reg", "query", r"HKLM\System\CurrentControlSet\Control\Session Manager", "/v",
                               "PendingFileRenameOperations"))
    return ({key: values(prefix.wine("reg", "query", key, "/s")) for key in keys} | {"pending renames": pending},
            {str(folder): sorted(str(p.relative_to(folder)) for p in folder.rglob("*")) for folder in folders})


def reg_file(settings):
    """A .reg file, as regedit imports it, that sets each REG_MULTI_SZ value (a list of strings,
    empty ones included) under Session Manager."""
    lines = ["Windows Registry Editor Version 5.00", "",
             r"[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager]"]
    for name, strings in settings.items():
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



class InstallerKit(KitCase):
    KIT = ARGS.kit

    def test_installers_pass_and_leave_the_machine_as_found(self):
        # In a folder with accented and Persian letters, where a narrow main's ANSI arguments
        # fail, in a cmd that the registry's DelayedExpansion=1 would start, as /v:on does; the
        # launcher's cases try each kind of name on its own (CheckKit).
        self.maxDiff = None
        kit = self.prefix.root / "José Ünï/Downloads/پوشه/kit"
        self.prefix.unzip(kit)
        before = install_state(self.prefix)

        result = self.prefix.run_kit("--installers", kit=kit, cmd=(ARGS.run_as_administrator, "cmd", "/v:on", "/c"))

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        passed, failed, skipped = counts(result)
        # Run as administrator, so the MSI's cases run too.
        self.assertEqual((failed, skipped), (0, 0), output)
        self.assertGreaterEqual(passed, 8)
        report = (kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        for expected in (r"^Elevated: yes$", r"^Installer: velmora-setup-\d+\.\d+\.\d+\.exe, SHA-256 [0-9a-f]{64}, ",
                         r"^Installer: velmora-0\.0\.1\.msi, ", r"^passed  PerUserInstaller\.",
                         r"^passed  PerMachineMsi\.AnOlderVersionOverANewerIsRefusedWithItsMessage$"):
            self.assertRegex(report, re.compile(expected, re.M))

        self.assertEqual(listed(report), (passed, failed, skipped), "the report lists other cases than it counts")

        self.assertEqual(install_state(self.prefix), before, "the installer cases left the prefix changed")

    def test_fails_an_installer_that_installs_nothing(self):
        # The release's installer swapped for a program that ends well and installs nothing; one
        # case is enough (GoogleTest reads GTEST_FILTER) to show that run.cmd --installers passes
        # its failure on.
        setup = self.prefix.release_setup()
        shutil.copy(ARGS.floor, setup)
        case = "PerUserInstaller.InstallsSilentlyWithItsStartMenuShortcutAndAppsAndFeaturesEntry"
        self.prefix.env["GTEST_FILTER"] = case

        result = self.prefix.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertNotEqual(result.returncode, 0, output)
        self.assertEqual(counts(result), (0, 1, 0), output)
        report = (self.prefix.kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        self.assertIn(f"FAILED  {case}\n", report)
        self.assertEqual(listed(report), (0, 1, 0))

    def test_fails_an_uninstaller_that_fails(self):
        # The release's newer setup program swapped for one whose uninstaller removes what it
        # installed and then ends with 3. Started as Apps and Features starts it, an NSIS
        # uninstaller hands itself to a copy and ends with 0 whatever the copy does: only the
        # uninstall case's real status, which _?= gives, shows the failure.
        setup = self.prefix.release_setup()
        script = self.prefix.root / "failing-uninstaller.nsi"
        script.write_text(FAILING_UNINSTALLER.format(out=setup, launcher=self.prefix.kit / "velmora.exe"),
                          encoding="utf-8")
        subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", script], check=True)
        case = "PerUserInstaller.UninstallRemovesWhatItMadeAndKeepsTheUsersOwnFile"
        self.prefix.env["GTEST_FILTER"] = case

        result = self.prefix.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertEqual(counts(result), (0, 1, 0), output)
        self.assertRegex(output, r'uninstall\(installFolder, L"/S"\)\s+Which is: \(3\)')

    @unittest.skipIf(FULL_TOKEN_FOR_ALL, f"{WINE_VERSION} gives every program the full token, as UAC turned off would")
    def test_skips_the_msi_without_administrator_rights_and_says_how(self):
        # From a Command Prompt opened as usual: Windows with UAC, and Wine 10, give cmd the
        # limited token, and the MSI's cases skip, saying how to run them.
        case = "PerMachineMsi.InstallsSilentlyForEveryUserWithItsAppsAndFeaturesEntry"
        self.prefix.env["GTEST_FILTER"] = case

        result = self.prefix.run_kit("--installers")

        output = result.stdout + result.stderr
        report = (self.prefix.kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        self.assertNotRegex(report, re.compile(r"^Elevated: yes$", re.M))
        self.assertEqual(result.returncode, 0, output)
        self.assertEqual(counts(result), (0, 0, 1), output)
        self.assertIn(f'{case}: the MSI installs for every user of this machine, which needs administrator rights: '
                      'run run.cmd --installers from a Command Prompt opened with "Run as administrator"', output)

    def test_a_run_stopped_after_installing_is_undone_by_the_next(self):
        before = install_state(self.prefix)
        launcher = self.prefix.user / "AppData/Local/Programs/Velmora/velmora.exe"
        stopped = subprocess.Popen([WINE, *ELEVATED_CMD, "run.cmd", "--installers"], env=self.prefix.env,
                                   cwd=self.prefix.kit, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        # As a machine switched off, or a console closed, stops it: every process at once, here as
        # soon as the first case has installed. Ten minutes only a hang reaches.
        give_up = time.monotonic() + 600
        while not launcher.exists() and stopped.poll() is None and time.monotonic() < give_up:
            time.sleep(0.05)
        # The run's session first, then the server. A program still being started (forked, not yet
        # known to the server) outlives wineserver --kill: it then starts a server of its own and
        # runs on into the next run, where it waits for ever (seen: 2 runs in 8, with eight side
        # by side). Every Windows program of the run is a Linux process of its session.
        os.killpg(stopped.pid, signal.SIGKILL)
        stopped.wait()
        self.prefix.end()
        self.assertEqual(programs(self.prefix.env), [], "the stopped run's programs outlived it")
        self.assertTrue(launcher.exists() or install_state(self.prefix) != before, "the run ended before it installed")

        result = self.prefix.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("A run stopped half-way had left its folder under TEMP: removed it first\n"
                      "A run stopped half-way had left Velmora installed (per-user): removed it first\n", result.stdout)
        self.assertEqual(counts(result), (11, 0, 0), output)
        self.assertEqual(install_state(self.prefix), before, "the stopped run's install is still there")
        self.assertFalse((self.prefix.user / "AppData/Local/velmora-check-installing.txt").exists())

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
        (self.prefix.user / "AppData/Local/velmora-check-installing.txt").write_text(f"temp {temp}\n")
        held = self.prefix.root / "prefix/drive_c/users/Public/velmora-check-installers-4242/sub/held.txt"
        held.parent.mkdir(parents=True)
        held.write_text("in use")
        seed, found = self.prefix.root / "seed.reg", self.prefix.root / "found.reg"
        seed.write_text(reg_file(seeded), encoding="utf-16")
        self.prefix.env["GTEST_FILTER"] = "-*"  # no case: what the run does before and after them

        # One cmd from seeding to reading back, in a script: quotes in a command line reach cmd
        # escaped the C way, which cmd does not read.
        script = self.prefix.kit / "seed-run-read.cmd"
        key = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager"
        script.write_text(f'@regedit /s "{windows_path(seed)}"\r\n@call run.cmd --installers\r\n'
                          f'@regedit /e "{windows_path(found)}" "{key}"\r\n')
        with held_open(self.prefix.env, ARGS.hold_file, held):
            result = self.prefix.wine(ARGS.run_as_administrator, "cmd", "/c", script.name)
        self.prefix.wait()

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertTrue(found.exists(), output)
        self.assertEqual(reg_values(found.read_text(encoding="utf-16")), left)
        self.assertRegex(result.stdout, r"A run stopped half-way had left its folder under TEMP, and it cannot remove "
                         + re.escape(temp) + r" \(.+\): remove it by hand\n")
        report = (self.prefix.kit / "velmora-check-installers-report.txt").read_text(encoding="utf-8")
        self.assertIn("cannot remove " + temp, report)

    def test_msiexec_runs_without_restore_points_and_again_while_another_installation_is_under_way(self):
        # Windows Installer busy with another installation (Windows Update's) answers 1618; the
        # case waits and tries again. A stand-in msiexec, which installs nothing, answers so twice
        # and records each command line; one case that ends with nothing installed is enough.
        system = self.prefix.root / "prefix/drive_c/windows/system32"
        shutil.copy(ARGS.msiexec_stand_in, system / "msiexec.exe")
        record = self.prefix.root / "msiexec.txt"
        self.prefix.env |= {"WINEDLLOVERRIDES": self.prefix.env["WINEDLLOVERRIDES"] + ";msiexec.exe=n",
                             "VELMORA_TEST_MSIEXEC_RECORD": windows_path(record),
                             "GTEST_FILTER": "PerMachineMsi.UninstallRemovesTheProgramItsShortcutAndItsEntry"}

        result = self.prefix.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertEqual(counts(result), (1, 0, 0), output)
        lines = record.read_text(encoding="utf-8").splitlines()
        self.assertEqual(len(lines), 4, lines)  # install, refused twice, then uninstall
        self.assertEqual(lines[0], lines[1])
        self.assertEqual(lines[1], lines[2])
        self.assertRegex(lines[0], r' /i ".*\\velmora-1\.\d+\.\d+\.msi" /qn MSIFASTINSTALL=1$')
        self.assertRegex(lines[3], r" /x \{[0-9A-F-]{36}\} /qn MSIFASTINSTALL=1$")

    def test_leaves_a_copy_the_user_has_installed_alone(self):
        setup = self.prefix.kit / release.setup_name(release.OLDER)
        self.prefix.wine(setup.name, "/S")
        self.prefix.wait()
        before = install_state(self.prefix)

        result = self.prefix.run_kit("--installers", cmd=ELEVATED_CMD)

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        # Under Wine the MSI's all-users Start menu is the user's, where the user's copy has its
        # shortcut: the MSI's cases would replace it, so they skip too.
        self.assertEqual(counts(result), (0, 0, 11), output)
        self.assertEqual(len(re.findall(r"^PerUserInstaller\.\w+: Velmora is installed for this user already",
                                        output, re.M)), 6, output)
        self.assertEqual(len(re.findall(r"^PerMachineMsi\.\w+: .*Velmora\.lnk is there already", output, re.M)), 5,
                         output)
        self.assertEqual(install_state(self.prefix), before, "the user's own copy was changed")


if __name__ == "__main__":
    unittest.main(argv=[__file__] + UNITTEST_ARGS, verbosity=2)
