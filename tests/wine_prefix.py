"""A Wine prefix of a test's own, for every Python test and benchmark that runs Windows programs:
its environment (a HOME of its own, so that nothing reaches the real desktop; Wine's overrides),
its user and TEMP, Windows paths, and waiting for its programs, within a bound, and ending them.
scripts/new-wineprefix makes it from the template.
https://gitlab.winehq.org/wine/wine/-/wikis/Man-Pages/wineserver (-k, -w)
"""
import contextlib
import functools
import os
import subprocess
import time
from pathlib import Path

from leftover_processes import with_environment
from run_captured import run_captured

SOURCE = Path(__file__).resolve().parents[1]
WINE = str(SOURCE / "scripts" / "wine")
WINESERVER = "/usr/lib/wine/wineserver"
# No menu entries or desktop files made on the real desktop (winemenubuilder), and no
# question about installing Mono or Gecko.
OVERRIDES = "winemenubuilder.exe=d;mscoree,mshtml="
# What Wine itself runs in a prefix besides its server, from its start until the server ends: the
# services and the desktop. Wine tells them to end two seconds after the last program has ended,
# and the server ends after them.
WINE_SERVICES = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe"}
# How long a wait for a prefix's programs may last: the longest a test's programs take on a
# loaded two-core machine is well under a minute.
WAIT_BOUND = 300


def windows_path(path):
    """The Windows path of a Unix one, on the drive Z: that Wine maps to /."""
    return "Z:" + str(path).replace("/", "\\")


def environment(prefix, home, base=None):
    """The environment of programs run in the prefix PREFIX, with HOME as the user's home."""
    return dict(base or os.environ, HOME=str(home), WINEPREFIX=str(prefix), WINEDEBUG="-all",
                WINEDLLOVERRIDES=OVERRIDES)


def programs(env):
    """The prefix's programs still running, as (pid, name, command line): the processes whose
    environment names the prefix (a Windows program under Wine is one Linux process, named as
    its file is), but its server and Wine's services."""
    return [(pid, name, command) for pid, name, command in with_environment("WINEPREFIX=" + env["WINEPREFIX"])
            if not name.startswith("wineserver") and name.lower() not in WINE_SERVICES]


class LeftRunning(AssertionError):
    """A prefix's programs did not end within the bound: they are named, and have been ended."""


def wait(env, bound=WAIT_BOUND):
    """Until every program of the prefix has ended: an NSIS uninstaller, for one, copies itself
    and returns at once, and the copy goes on. Wine's services and server are left to end by
    themselves two seconds later, unless the test starts another program first: a server started
    again starts every service again (about a CPU-second), and carries out the restart-time
    renames, which the installer suite compares before and after a run. When the bound runs out,
    the programs left are ended and named, and the test fails with them."""
    deadline = time.monotonic() + bound
    while left := programs(env):
        if time.monotonic() > deadline:
            end(env)
            raise LeftRunning(f"still running in {env['WINEPREFIX']} after {bound} s, now ended:\n"
                              + "\n".join(f"  {pid} {name}: {command}" for pid, name, command in left))
        time.sleep(0.05)


def end(env):
    """Ends at once whatever still runs in the prefix, and its server, and waits until they have
    ended: before a prefix goes, since a test that failed half-way may have left a program
    waiting, or where a test stops a run as a machine switched off would. With nothing running,
    --kill finds no server, says so and fails; that is no error here."""
    subprocess.run([WINESERVER, "--kill"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "--wait"], env=env, check=True, timeout=WAIT_BOUND)


@contextlib.contextmanager
def held_open(env, hold_file, file):
    """FILE held open within the block by another program of the prefix whose environment is
    ENV, as an antivirus scanner or a running browser holds it: HOLD_FILE, tests/wine/hold_file.cpp,
    whose marker files beside FILE are gone again after the block."""
    markers = [Path(f"{file}.held"), Path(f"{file}.release")]
    holder = subprocess.Popen([WINE, str(hold_file), windows_path(file)], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        give_up = time.monotonic() + WAIT_BOUND  # only a hang reaches it
        while not markers[0].exists() and holder.poll() is None and time.monotonic() < give_up:
            time.sleep(0.05)
        if not markers[0].exists():
            raise AssertionError(f"{file} could not be held")
        yield
    finally:
        try:
            markers[1].touch()
        except OSError:  # FILE's folder moved or gone, as a faulty test subject may leave it
            holder.kill()
        holder.wait(timeout=WAIT_BOUND)
        for marker in markers:
            marker.unlink(missing_ok=True)


class Prefix:
    """A fresh prefix in ROOT/prefix, with a HOME of its own in ROOT/home (holding the folders
    named in HOME_FOLDERS)."""

    def __init__(self, root, home_folders=()):
        self.root = Path(root)
        home = self.root / "home"
        home.mkdir(parents=True)
        for folder in home_folders:
            (home / folder).mkdir()
        self.prefix = self.root / "prefix"
        self.env = environment(self.prefix, home)
        subprocess.run([str(SOURCE / "scripts" / "new-wineprefix"), self.prefix, home], check=True)
        self.user = next(p for p in (self.prefix / "drive_c/users").iterdir() if p.name.lower() != "public")

    def run(self, *args, cwd=None, **env):
        """A program's result, its output as text; no console input: a program must never wait
        for a key it was not asked for."""
        return run_captured([WINE, *map(str, args)], env=dict(self.env, **env), cwd=cwd, errors="replace",
                            stdin=subprocess.DEVNULL)

    def wait(self):
        wait(self.env)

    def end(self):
        end(self.env)

    def windows(self, unix_path):
        """The Windows path of a file in the prefix's drive C:."""
        return "C:\\" + str(Path(unix_path).relative_to(self.prefix / "drive_c")).replace("/", "\\")

    @functools.cached_property
    def temp(self):
        """The user's TEMP as a program finds it, as a Unix path: HKCU\\Environment's, expanded
        (C:\\users\\NAME\\Temp under Wine 8, its AppData\\Local\\Temp under Wine 10, as on Windows)."""
        temp = self.run("cmd", "/c", "echo %TEMP%").stdout.strip()
        return Path(self.run("winepath", "-u", temp).stdout.strip()).resolve()

    def registry_values(self, key):
        """The values of a registry key, by name (a REG_DWORD as a number); None without the key."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = int(parts[2], 16) if parts[1] == "REG_DWORD" else parts[2]
        return values
