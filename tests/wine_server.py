"""Waiting for a Wine prefix's programs to end, and ending them, through the prefix's wineserver:
shared by the test scripts that start Wine. env names the prefix (WINEPREFIX), as for the programs.
https://gitlab.winehq.org/wine/wine/-/wikis/Man-Pages/wineserver (-k, -w)
"""
import os
import subprocess
import time

WINESERVER = "/usr/lib/wine/wineserver"
# What Wine itself runs in a prefix besides its server, from its start until the server ends: the
# services and the desktop. Wine tells them to end two seconds after the last program has ended,
# and the server ends after them.
WINE_SERVICES = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe"}


def programs(env):
    """The names of the prefix's processes, its server and services left out: every process that
    runs with the prefix's WINEPREFIX (a Windows program under Wine is one Linux process, named as
    its file is)."""
    mark = b"WINEPREFIX=" + os.fsencode(env["WINEPREFIX"])
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if mark not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as comm:
                name = comm.read().strip()
        except OSError:  # ended meanwhile, or another user's
            continue
        if not name.startswith("wineserver") and name.lower() not in WINE_SERVICES:
            found.append(name)
    return found


def wait(env):
    """Until every program of the prefix has ended: an NSIS uninstaller, for one, copies itself
    and returns at once, and the copy goes on. Wine's services and server are left to end by
    themselves two seconds later, unless the test starts another program first: a server started
    again starts every service again (about a CPU-second), and carries out the restart-time
    renames, which the installer suite compares before and after a run."""
    while programs(env):
        time.sleep(0.05)


def end(env):
    """Ends at once whatever still runs in the prefix, and its server, and waits until they have
    ended: before a prefix goes, since a test that failed half-way may have left a program
    waiting, or where a test stops a run as a machine switched off would. With nothing running,
    --kill finds no server, says so and fails; that is no error here."""
    subprocess.run([WINESERVER, "--kill"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "--wait"], env=env, check=True)
