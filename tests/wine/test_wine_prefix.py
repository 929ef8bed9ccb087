#!/usr/bin/python3
"""tests/wine_prefix.py's wait: it ends within its bound, however long a prefix's program runs, and
names what it ended.

Usage: test_wine_prefix.py [unittest options]
"""
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import wine_prefix  # noqa: E402  (tests/, beside this folder)


class Wait(unittest.TestCase):
    def test_a_program_that_never_ends_is_named_and_ended_at_the_bound(self):
        root = Path(tempfile.mkdtemp(prefix="velmora-wine-prefix-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        prefix = wine_prefix.Prefix(root)
        self.addCleanup(prefix.end)
        # cmd's start returns at once; the ping it started runs for about a day.
        started = prefix.run("cmd", "/c", "start", "/b", "ping", "-n", "86400", "127.0.0.1")
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)

        with self.assertRaises(wine_prefix.LeftRunning) as raised:
            wine_prefix.wait(prefix.env, bound=1)

        self.assertRegex(str(raised.exception), r"\n  \d+ ping\.exe: .*ping.* -n 86400 127\.0\.0\.1")
        self.assertEqual(wine_prefix.programs(prefix.env), [])
        subprocess.run([wine_prefix.WINE, "cmd", "/c", "exit"], env=prefix.env, check=True)
        wine_prefix.wait(prefix.env)  # nothing left: returns


if __name__ == "__main__":
    unittest.main(verbosity=2)
