"""The release cache: packaging/make-release keeps each installer and kit it makes in
BUILD_DIR/release-cache, under a key of everything that decides its bytes, and makes it again only
when one of those changes (the kit's older installers once for a build; verify-release, which
makes every file of a release again, each once for many checks).

Each entry is sealed with a digest of a secret of the cache's own, its key and its bytes, and
handed back only when the seal matches: a file changed in the cache, or put there by anything but
this cache (another source's release copied in under this source's key), is made anew. Runs side
by side share one cache: an entry appears whole or not at all, and one being handed back is kept
by the pruning of a run beside it.
"""
import hashlib
import os
import secrets
import shutil
import tempfile
from pathlib import Path

KEPT = 32  # the newest entries are enough for a build folder: a few versions, hosts and signings
SEAL = "seal"
SECRET = ".secret"


def digest(data):
    return hashlib.sha256(data).hexdigest()


def key(*, sources, toolchain, host, epoch, name, inputs):
    """The key of the file NAME: a digest of what every installer is made of (SOURCES, a digest
    of the packaging scripts and the icon; TOOLCHAIN, the Debian release and packages of the build
    information; the HOST; the release's time, EPOCH) and of INPUTS, what this one file is made of
    (the signed launcher, its signatures; for the kit, every file in it). The version is in NAME."""
    common = digest(f"{sources}\n{toolchain}\n{host} {epoch}\n".encode())
    return digest(f"{common} {name} {inputs}".encode())


class Cache:
    """The cache in FOLDER, made when first written to."""

    def __init__(self, folder):
        self.folder = Path(folder)

    def entry(self, key):
        return self.folder / key[:32]

    def secret(self):
        """Made once, readable by its owner alone; the first one made stays."""
        path = self.folder / SECRET
        if not path.exists():
            self.folder.mkdir(parents=True, exist_ok=True)
            with tempfile.NamedTemporaryFile("w", dir=self.folder, prefix=SECRET + ".", delete=False) as new:
                new.write(secrets.token_hex(32))
            try:
                os.link(new.name, path)  # never over one that a run beside this one made first
            except FileExistsError:
                pass
            finally:
                os.unlink(new.name)
        return path.read_bytes()

    def seal(self, key, data):
        return digest(self.secret() + f"\n{key}\n".encode() + data)

    def fetch(self, key, target):
        """Writes the file kept under KEY to TARGET (a path whose name is the file's) and says
        whether it did; an entry not sealed as this cache seals is removed, never handed back."""
        target = Path(target)
        entry = self.entry(key)
        kept = entry / target.name
        try:
            # Touched before it is read, so that a run beside this one, pruning, keeps it.
            os.utime(entry)
        except OSError:
            return False  # none kept, or pruned meanwhile
        try:
            data = kept.read_bytes()
            sound = (entry / SEAL).read_text() == self.seal(key, data)
        except OSError:
            sound = False
        if not sound:
            shutil.rmtree(entry, ignore_errors=True)
            return False
        target.write_bytes(data)
        return True

    def store(self, key, source):
        """Keeps the file SOURCE under KEY, then prunes all but the newest entries."""
        source = Path(source)
        data = source.read_bytes()
        seal = self.seal(key, data)
        new = Path(tempfile.mkdtemp(dir=self.folder, prefix=".new."))
        (new / source.name).write_bytes(data)
        (new / SEAL).write_text(seal)
        try:
            os.rename(new, self.entry(key))  # whole or not at all; a run beside this one may have kept it first
        except OSError:
            shutil.rmtree(new, ignore_errors=True)
        self.prune()

    def prune(self):
        entries = []
        for entry in self.folder.iterdir():
            if entry.name[0] in "0123456789abcdef":
                try:
                    entries.append((entry.stat().st_mtime_ns, entry))
                except OSError:
                    pass  # pruned meanwhile by a run beside this one
        for _, entry in sorted(entries, reverse=True)[KEPT:]:
            shutil.rmtree(entry, ignore_errors=True)

    def made(self, key, target, make):
        """TARGET from the cache when it holds one under KEY; otherwise make() writes it, and the
        cache keeps it."""
        if not self.fetch(key, target):
            make()
            self.store(key, target)
