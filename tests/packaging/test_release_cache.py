#!/usr/bin/python3
"""The release cache (packaging/release_cache.py) alone, in a folder of its own: what it hands
back, what it makes anew, what its pruning keeps, and what its key is made of.

Usage: test_release_cache.py [unittest options]
"""
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
import release_cache  # noqa: E402

INPUTS = dict(sources="abc  packaging/velmora.nsi\n", toolchain="Made-On: Debian\nToolchain:\n nsis 3.08-3\n",
              host="velmora.app", epoch="1700000000", name="velmora-setup-1.0.0.exe", inputs="launcher none none")


class Key(unittest.TestCase):
    def test_each_input_changed_alone_changes_the_key(self):
        first = release_cache.key(**INPUTS)
        self.assertEqual(release_cache.key(**INPUTS), first)
        for name, other in (("sources", "abd  packaging/velmora.nsi\n"), ("toolchain", INPUTS["toolchain"] + " cmake 3\n"),
                            ("host", "staging.velmora.app"), ("epoch", "1700000001"),
                            ("name", "velmora-setup-1.0.1.exe"), ("inputs", "launcher none signed")):
            with self.subTest(name):
                self.assertNotEqual(release_cache.key(**dict(INPUTS, **{name: other})), first)


class Entries(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="velmora-cache-test-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.cache = release_cache.Cache(self.folder / "cache")
        self.made = []

    def make(self, key, content=b"made anew"):
        """The file for KEY through the cache, made (and counted) when the cache has none; its bytes."""
        target = Path(tempfile.mkdtemp(dir=self.folder)) / "velmora-1.0.0.msi"

        def make():
            self.made.append(key)
            target.write_bytes(content)
        self.cache.made(key, target, make)
        return target.read_bytes()

    def entry_file(self, key):
        return self.cache.entry(key) / "velmora-1.0.0.msi"

    def test_what_it_hands_back(self):
        key = release_cache.key(**INPUTS)

        def poison():
            self.entry_file(key).write_bytes(b"poisoned")

        def foreign():  # another cache's sound entry under the same key, copied in
            other = release_cache.Cache(self.folder / "other")
            kept = self.folder / "theirs" / "velmora-1.0.0.msi"
            kept.parent.mkdir()
            kept.write_bytes(b"another source's")
            other.store(key, kept)
            shutil.rmtree(self.cache.entry(key))
            shutil.copytree(other.entry(key), self.cache.entry(key))

        def unsealed():
            (self.cache.entry(key) / release_cache.SEAL).unlink()

        cases = [  # name, what happens to the entry after it is made, handed back
            ("sealed", lambda: None, True),
            ("poisoned", poison, False),
            ("foreign", foreign, False),
            ("without its seal", unsealed, False),
        ]
        for name, change, handed_back in cases:
            with self.subTest(name):
                shutil.rmtree(self.cache.folder, ignore_errors=True)
                self.made.clear()
                self.assertEqual(self.make(key, b"first"), b"first")
                change()
                got = self.make(key, b"second")
                self.assertEqual((got, len(self.made)), (b"first", 1) if handed_back else (b"second", 2))
                # What it made anew is what it keeps, sound, from then on.
                self.assertEqual(self.make(key, b"third"), got)

    def test_pruning_keeps_the_newest_and_the_entry_in_use(self):
        in_use = release_cache.key(**INPUTS)
        self.make(in_use)
        os.utime(self.cache.entry(in_use), (1000, 1000))  # the oldest of all
        others = [release_cache.key(**dict(INPUTS, epoch=str(number))) for number in range(release_cache.KEPT - 1)]
        for number, key in enumerate(others):
            self.make(key)
            os.utime(self.cache.entry(key), (2000 + number,) * 2)
        self.assertEqual(len(self.made), release_cache.KEPT)

        self.make(in_use)  # handed back, and so the newest
        self.make(release_cache.key(**dict(INPUTS, epoch="new")))  # one too many: the oldest goes

        self.assertEqual(len(self.made), release_cache.KEPT + 1, "the entry in use was made anew")
        self.assertTrue(self.entry_file(in_use).exists(), "the entry in use was pruned")
        self.assertFalse(self.cache.entry(others[0]).exists(), "the oldest entry was kept")
        self.assertEqual(len([p for p in self.cache.folder.iterdir() if not p.name.startswith(".")]),
                         release_cache.KEPT)

    def test_the_secret_is_its_owners_alone_and_stays(self):
        self.make(release_cache.key(**INPUTS))
        secret = self.cache.folder / release_cache.SECRET
        self.assertEqual(secret.stat().st_mode & 0o077, 0)
        first = secret.read_bytes()
        self.make(release_cache.key(**dict(INPUTS, epoch="1")))
        self.assertEqual(secret.read_bytes(), first)
        self.assertEqual(len(first), 64)


if __name__ == "__main__":
    unittest.main(verbosity=2)
