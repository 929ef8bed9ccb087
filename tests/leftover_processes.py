#!/usr/bin/python3
"""Names, and ends, the processes that a test run left running: those whose environment carries
the run's mark, VELMORA_TEST_RUN=RUN, which scripts/test gives everything it starts. A Wine
program left running keeps its prefix's wineserver, and that one its own services, long after
the test has gone: a `winemenubuilder.exe -w` that waits for a shortcut in a prefix since
deleted waits for ever.

Usage: leftover_processes.py RUN
Prints one line a process left ("PID NAME: COMMAND LINE"), ends them (SIGKILL), and exits 1 when
there was any; 0 when there was none; 2 when it was not asked right.
"""
import os
import signal
import sys
from pathlib import Path


def with_environment(entry):
    """The processes whose environment holds ENTRY, "NAME=VALUE", as (pid, name, command line);
    not this one, nor the ones that started it."""
    mark = os.fsencode(entry)
    ours = set()
    pid = os.getpid()
    while pid > 1:  # this process and its ancestors: the run itself, still under way
        ours.add(pid)
        stat = Path(f"/proc/{pid}/stat").read_text()
        pid = int(stat.rsplit(")", 1)[1].split()[1])
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) in ours:
            continue
        try:
            if mark not in (entry / "environ").read_bytes().split(b"\0"):
                continue
            name = (entry / "comm").read_text().strip()
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:  # ended meanwhile, or not ours to read
            continue
        found.append((int(entry.name), name, command))
    return sorted(found)


def main():
    if len(sys.argv) != 2 or not sys.argv[1]:
        print("usage: leftover_processes.py RUN", file=sys.stderr)
        sys.exit(2)
    left = with_environment(f"VELMORA_TEST_RUN={sys.argv[1]}")
    for pid, name, command in left:
        print(f"{pid} {name}: {command}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    sys.exit(1 if left else 0)


if __name__ == "__main__":
    main()
