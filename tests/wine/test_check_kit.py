#!/usr/bin/python3
"""The check kit's launcher cases as someone runs them on Windows, here under Wine: the kit
unzipped into a fresh folder and run.cmd started by cmd, in a Wine prefix of its own. It passes
and writes its report; against a launcher that does the wrong thing it fails, saying so in its
exit status and its last line; and it leaves the prefix as it found it.
"""
import fcntl
import hashlib
import os
import pty
import re
import shutil
import struct
import subprocess
import termios
import unittest
from pathlib import Path

from kit_prefix import WINE, KitCase, arguments, counts, last_lines, listed, read_records, report_line, windows_path

ARGS, UNITTEST_ARGS = arguments("kit", "floor", options=("signer",))
# The one case Wine cannot give what it needs (it makes no symbolic link), as the kit lists its skip.
NO_LINKS = "Launcher.FollowsASymbolicLinkAtTheProbePath: this system made no symbolic link"
# What the kit may touch in the prefix: the web associations (under Wine it makes a stand-in the
# https handler for its default-browser cases and puts the old one back), besides its folder
# under TEMP.
ASSOCIATIONS = [r"HKCR\http", r"HKCR\https", r"HKCU\Software\Classes\http", r"HKCU\Software\Classes\https",
                r"HKCU\Software\Microsoft\Windows\Shell\Associations\UrlAssociations"]


def state(prefix):
    """Everything the kit may change: the associations' keys and values, and every file and
    folder under the user's TEMP."""
    keys = {key: prefix.wine("reg", "query", key, "/s").stdout for key in ASSOCIATIONS}
    files = sorted(str(p.relative_to(prefix.temp)) for p in prefix.temp.rglob("*"))
    return keys, files


def in_console(prefix, folder, line):
    """Runs cmd /c LINE in FOLDER in a console of Wine's own, on a terminal, and gives what the
    console showed, as text with the terminal's controls taken out."""
    controller, terminal = pty.openpty()
    # Wide enough that the console wraps no line of the kit's.
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
    env = dict(prefix.env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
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
    prefix.wait()
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", "", shown.decode("utf-8", "replace"))
    return text


class CheckKit(KitCase):
    KIT = ARGS.kit

    def test_passes_writes_its_report_and_leaves_the_machine_as_found(self):
        before = state(self.prefix)

        result = self.prefix.run_kit()

        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        said = last_lines(result.stdout, 2)[0]
        passed, failed, skipped = counts(result)
        # Under Wine the default browser is a stand-in: no skip but the symbolic link's.
        self.assertEqual((failed, skipped), (0, output.count(NO_LINKS)), output)
        self.assertGreaterEqual(passed, 10)
        self.assertEqual(said, report_line(self.prefix.kit, "velmora-check-report.txt"))
        report = (self.prefix.root / "kit" / "velmora-check-report.txt").read_bytes()
        self.assertLess(len(report), 100_000)
        self.assertNotIn(b"MZ\x90\x00", report)  # no program inside
        text = report.decode("utf-8")
        self.assertEqual(listed(text), (passed, failed, skipped), "the report lists other cases than it counts")
        launcher_sum = hashlib.sha256((self.prefix.root / "kit" / "velmora.exe").read_bytes()).hexdigest()
        # A release's kit names its signer (Wine trusts any signer); a build's is unsigned.
        signature = f"signed by {re.escape(ARGS.signer)}; .*" if ARGS.signer else "unsigned"
        for expected in (r"^Velmora check kit \d+\.\d+\.\d+, under Wine \S+$", r"^Windows: .*, build \d+\.",
                         r"^Processor: x64$", rf"^Launcher: .*velmora\.exe, SHA-256 {launcher_sum}, {signature}$",
                         r"^passed  Launcher\.OpensEdgeAndIgnoresItsOwnArguments$",
                         r"^passed  DefaultBrowser\.OpensTheStartPageWhenNeitherBrowserIsInstalled$",
                         rf"^{passed} passed, 0 failed, {skipped} skipped$"):
            self.assertRegex(text, re.compile(expected, re.M))

        self.assertEqual(state(self.prefix), before, "the kit left the prefix changed")

        # The same comparison sees a folder left in the user's TEMP, which --keep leaves; the one
        # case whose record is read below is enough for it.
        self.prefix.env["GTEST_FILTER"] = "Launcher.FindsTheInterpreterOnALongPath"
        kept = self.prefix.run_kit("--keep")
        self.assertEqual(kept.returncode, 0, kept.stdout + kept.stderr)
        self.assertNotEqual(state(self.prefix), before, "a folder left under TEMP went unseen")

        # The long PATH as cmd received it, apart from the case's own reckoning: under the 8,191
        # characters cmd reads of a variable (Wine's cmd reads more, so only this shows it).
        folder = re.search(r"^kept, with every case's record\.txt: (.+)$", kept.stdout, re.M).group(1).strip()
        records = Path(self.prefix.wine("winepath", "-u", folder).stdout.strip())
        cmd = read_records((records / "FindsTheInterpreterOnALongPath" / "record.txt").read_text(encoding="utf-8"))[0]
        self.assertEqual(cmd["role"], "cmd")
        length = int(cmd["pathLength"])
        self.assertGreater(length, 7000)
        self.assertLess(length, 8191, "the long PATH is longer than cmd reads")

    def test_passes_alike_in_folders_of_any_name_and_under_delayed_expansion(self):
        # Accented letters, which the ANSI code page of another language lacks; Persian, which
        # none has; and what cmd reads as syntax, in a cmd that DelayedExpansion=1 in the
        # registry would start, as /v:on does: all three in one path. Every case passes, as in
        # an ASCII folder.
        kit = self.prefix.root / "José Ünï/پوشه/a!b & (c)/kit"
        self.prefix.unzip(kit)

        result = self.prefix.run_kit(kit=kit, cmd=("cmd", "/v:on", "/c"))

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
        (self.prefix.root / "prefix/drive_c/users/Public/Zoë Ünïcödé Åçcéntš/Temp").mkdir(parents=True)
        setting = self.prefix.root / "temp.reg"
        value = temp.replace("\\", "\\\\")  # a .reg file's strings double their backslashes
        setting.write_text("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Environment]\r\n"
                           f'"TEMP"="{value}"\r\n"TMP"="{value}"\r\n', encoding="utf-16")
        self.prefix.wine("regedit", "/s", windows_path(setting))
        self.prefix.wait()
        self.prefix.env["GTEST_FILTER"] = "Launcher.PassesATemporaryDirectoryNearMaxPath"

        result = self.prefix.run_kit("--keep")

        output = result.stdout + result.stderr
        self.assertIn("kept, with every case's record.txt: " + temp + "\\velmora-check-", output)
        self.assertEqual(counts(result), (1, 0, 0), output)

    def test_shows_names_as_they_are_in_a_console(self):
        # A console, as a person's: Wine makes one on a terminal. Its code page is the OEM one,
        # in which a Persian folder's name would come out garbled. (That the console gets its
        # own code page back afterwards shows only on Windows: a program's change of it does
        # not outlive the program under Wine.)
        kit = self.prefix.root / "پوشه" / "José"
        self.prefix.unzip(kit)
        self.prefix.env["GTEST_FILTER"] = "Launcher.OpensChromeWhenOnlyChromeIsInstalled"

        try:
            output = in_console(self.prefix, kit, "chcp & run.cmd")
        except OSError as error:  # a root without /dev/pts, as a bare chroot
            self.skipTest(f"this system opens no terminal for Wine's console: {error}")

        self.assertIn("velmora end-to-end checks of " + windows_path(kit) + r"\velmora.exe, under Wine", output)
        self.assertIn(report_line(kit, "velmora-check-report.txt"), output)
        self.assertIn("\n1 passed, 0 failed, 0 skipped", output)
        self.assertNotIn("Active code page: 65001", output, "the console was in UTF-8 already: this shows nothing")

    def test_fails_a_launcher_that_does_the_wrong_thing(self):
        bad = self.prefix.root / "bad" / "velmora.exe"
        bad.parent.mkdir()
        shutil.copy(ARGS.floor, bad)

        result = self.prefix.run_kit(windows_path(bad))

        output = result.stdout + result.stderr
        self.assertNotEqual(result.returncode, 0, output)
        passed, failed, skipped = counts(result)
        self.assertGreaterEqual(failed, 8, output)
        # What each failure says: how many processes the launcher started, and what cmd got.
        self.assertRegex(output, r"the launcher's job saw \d+ process\(es\), the launcher included, and the \d+ record")
        report = (self.prefix.root / "kit" / "velmora-check-report.txt").read_text(encoding="utf-8")
        self.assertIn("FAILED  Launcher.OpensEdgeAndIgnoresItsOwnArguments\n", report)
        self.assertIn(f"{passed} passed, {failed} failed, {skipped} skipped\n", report)
        self.assertEqual(listed(report), (passed, failed, skipped), "the report lists other cases than it counts")


if __name__ == "__main__":
    unittest.main(argv=[__file__] + UNITTEST_ARGS, verbosity=2)
