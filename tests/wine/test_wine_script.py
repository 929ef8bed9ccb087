#!/usr/bin/python3
"""scripts/wine, through which everything here starts Wine: every process it starts, and every
process those start, runs with the kernel's address-space randomization off (the personality
flag ADDR_NO_RANDOMIZE, which setarch -R sets), where the system lets setarch set it. Without it
about one Wine process start in 7,700 dies (scripts/wine says why).

Usage: test_wine_script.py [unittest options]
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
WINE = SOURCE / "scripts" / "wine"
NEW_PREFIX = SOURCE / "scripts" / "new-wineprefix"
ADDR_NO_RANDOMIZE = 0x0040000  # <linux/personality.h>


def personality(pid):
    return int(Path(f"/proc/{pid}/personality").read_text(), 16)


def processes_naming(marker):
    """The processes whose command line holds marker."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and marker.encode() in (entry / "cmdline").read_bytes():
                found.append(int(entry.name))
        except OSError:
            pass  # ended meanwhile
    return found


class WineScript(unittest.TestCase):
    def test_every_process_runs_without_address_randomization(self):
        if subprocess.run(["setarch", "-R", "true"], capture_output=True).returncode != 0:
            self.skipTest("this system refuses setarch -R (personality(2)), as Docker's default seccomp policy does")
        root = Path(tempfile.mkdtemp(prefix="velmora-wine-script-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        (root / "home").mkdir()
        subprocess.run([NEW_PREFIX, root / "prefix", root / "home"], check=True)
        env = dict(os.environ, WINEPREFIX=str(root / "prefix"), HOME=str(root / "home"), WINEDEBUG="-all")
        self.addCleanup(subprocess.run, ["/usr/lib/wine/wineserver", "-k"], env=env, check=False)
        # cmd starts a second cmd, which waits for a line on its standard input, as they both
        # run: the one scripts/wine started and the one that one started.
        marker = f"velmora-{uuid.uuid4().hex}"
        started = subprocess.Popen([WINE, "cmd", "/c", f"cmd /k rem {marker}"], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            give_up = time.monotonic() + 600  # only a hang reaches it
            while len(processes_naming(marker)) < 2 and started.poll() is None and time.monotonic() < give_up:
                time.sleep(0.05)
            processes = processes_naming(marker)
            self.assertGreaterEqual(len(processes), 2, "the second cmd never ran")
            for pid in processes:
                with self.subTest(pid=pid):
                    self.assertTrue(personality(pid) & ADDR_NO_RANDOMIZE,
                                    f"process {pid} runs with address-space randomization on")
        finally:
            started.communicate(b"exit\r\n", timeout=600)


if __name__ == "__main__":
    unittest.main(verbosity=2)
