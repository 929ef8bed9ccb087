"""Waiting for a Wine prefix's programs to end, and ending them, through the prefix's wineserver:
shared by the test scripts that start Wine. env names the prefix (WINEPREFIX), as for the programs.
https://gitlab.winehq.org/wine/wine/-/wikis/Man-Pages/wineserver (-k, -w)
"""
import subprocess
import time

from leftover_processes import with_environment

WINESERVER = "/usr/lib/wine/wineserver"
# What Wine itself runs in a prefix besides its server, from its start until the server ends: the
# services and the desktop. Wine tells them to end two seconds after the last program has ended,
# and the server ends after them.
WINE_SERVICES = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe"}


def programs(env):
    """The names of the prefix's programs still running: the processes whose environment names
    the prefix (a Windows program under Wine is one Linux process, named as its file is), but its
    server and Wine's services."""
    return [name for _, name, _ in with_environment("WINEPREFIX=" + env["WINEPREFIX"])
            if not name.startswith("wineserver") and name.lower() not in WINE_SERVICES]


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
