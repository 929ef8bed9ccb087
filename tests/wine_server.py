"""Waiting for a Wine prefix's programs to end, and ending them, through the prefix's wineserver:
shared by the test scripts that start Wine. env names the prefix (WINEPREFIX), as for the programs.
https://gitlab.winehq.org/wine/wine/-/wikis/Man-Pages/wineserver (-k, -w)
"""
import subprocess

WINESERVER = "/usr/lib/wine/wineserver"


def wait(env):
    """Until every program of the prefix has ended, and then its server: an NSIS uninstaller, for
    one, copies itself and returns at once, and the copy goes on."""
    subprocess.run([WINESERVER, "--wait"], env=env, check=True)


def end(env):
    """Ends at once whatever still runs in the prefix, and its server, and waits until they have
    ended: before a prefix goes, since a test that failed half-way may have left a program
    waiting, or where a test stops a run as a machine switched off would. With nothing running,
    --kill finds no server, says so and fails; that is no error here."""
    subprocess.run([WINESERVER, "--kill"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait(env)
