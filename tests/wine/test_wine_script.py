#!/usr/bin/python3
"""scripts/wine, through which everything here starts Wine: every process it starts, and every
process those start, runs with the kernel's address-space randomization off (the personality
flag ADDR_NO_RANDOMIZE, which setarch -R sets), where the system lets setarch set it. Without it
about one Wine process start in 7,700 dies (scripts/wine says why). And scripts/new-wineprefix,
whose template of another Wine version goes when this version's is made.

Usage: test_wine_script.py [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import wine_prefix  # noqa: E402  (tests/, beside this folder)

SOURCE = Path(__file__).resolve().parents[2]
WINE = SOURCE / "scripts" / "wine"
NEW_PREFIX = SOURCE / "scripts" / "new-wineprefix"
ADDR_NO_RANDOMIZE = 0x0040000  # <linux/personality.h>


def personality(pid):
    return int(Path(f"/proc/{pid}/personality").read_text(), 16)


def cmds_naming(marker):
    """The processes whose command line holds marker, by the switch of the cmd each runs: /c or
    /k (a process read as it ends is left out)."""
    found = {}
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and marker.encode() in (arguments := (entry / "cmdline").read_bytes()):
                switch = next((a for a in arguments.split(b"\0") if a in (b"/c", b"/k") or b" /k " in a), None)
                found.setdefault({b"/c": "/c"}.get(switch, "/k"), []).append(int(entry.name))
        except OSError:
            pass
    return found


class WineScript(unittest.TestCase):
    def test_every_process_runs_without_address_randomization(self):
        if subprocess.run(["setarch", "-R", "true"], capture_output=True).returncode != 0:
            self.skipTest("this system refuses setarch -R (personality(2)), as Docker's default seccomp policy does")
        root = Path(tempfile.mkdtemp(prefix="velmora-wine-script-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        prefix = wine_prefix.Prefix(root)
        self.addCleanup(prefix.end)
        env = prefix.env
        # cmd starts a second cmd, which waits for a line on its standard input, as they both
        # run: the one scripts/wine started and the one that one started.
        marker = f"velmora-{uuid.uuid4().hex}"
        started = subprocess.Popen([WINE, "cmd", "/c", f"cmd /k rem {marker}"], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Until both cmds run (Wine runs the first from a start.exe of its own, which may end
            # first, and a process may be read while Wine is still starting it): only a hang
            # reaches the bound.
            give_up = time.monotonic() + 600
            while time.monotonic() < give_up:
                running = cmds_naming(marker)
                try:
                    flags = {switch: [personality(pid) for pid in pids] for switch, pids in running.items()}
                except OSError:
                    continue
                if set(flags) == {"/c", "/k"}:
                    break
                time.sleep(0.05)
            self.assertEqual(set(flags), {"/c", "/k"}, "the second cmd never ran")
            for switch, values in flags.items():
                for value in values:
                    with self.subTest(cmd=switch):
                        self.assertTrue(value & ADDR_NO_RANDOMIZE, f"cmd {switch} runs with address-space randomization on")
        finally:
            started.communicate(b"exit\r\n", timeout=600)


class NewWinePrefix(unittest.TestCase):
    def test_making_the_template_removes_another_wine_versions(self):
        cache = Path(tempfile.mkdtemp(prefix="velmora-wine-cache-"))
        self.addCleanup(shutil.rmtree, cache, ignore_errors=True)
        old = cache / "velmora" / f"wineprefix-wine-7.0-{os.getuid()}"
        (old / "prefix").mkdir(parents=True)
        (old / "made").touch()
        other_user = cache / "velmora" / f"wineprefix-wine-7.0-{os.getuid() + 1}"
        other_user.mkdir()
        (cache / "home").mkdir()

        subprocess.run([NEW_PREFIX, cache / "prefix", cache / "home"], env=dict(os.environ, XDG_CACHE_HOME=str(cache)),
                       check=True)

        templates = {path.name for path in (cache / "velmora").glob("wineprefix-*")}
        self.assertNotIn(old.name, templates)
        self.assertIn(other_user.name, templates)  # another user's, which this one may not remove
        self.assertEqual(len(templates), 2, templates)
        self.assertTrue((cache / "prefix" / "system.reg").is_file())


if __name__ == "__main__":
    unittest.main(verbosity=2)
