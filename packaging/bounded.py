"""The tools a check runs, each bounded: a time far above a normal run, past which it is ended
and named; a size for every file it writes; for a tool that reads a release's file, a memory
limit too. Each runs in a process group of its own, so that ending it ends whatever it started;
Processes.end() ends every one still running, as verify-release does when it fails or is
interrupted. https://man7.org/linux/man-pages/man2/setrlimit.2.html
"""
import os
import resource
import select
import signal
import subprocess

READ = 120  # seconds: osslsigncode or msiinfo on one file, well under a second here
BUILD = 3600  # scripts/build-release from nothing: a few minutes on two cores
REBUILD = 1800  # one file of a release made again, with nothing cached: a minute or two
FILE_SIZE = 512 << 20  # what any file that a tool writes may grow to
MEMORY = 1 << 30  # what a tool that reads a release's file may map


class TookTooLong(Exception):
    """A tool that ran past its bound, in one line naming it."""


def limits(memory):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE, FILE_SIZE))
        if memory:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    return apply


class Processes:
    """The processes a check has started and not yet seen end."""

    def __init__(self):
        self.running = set()

    def start(self, args, memory=None, **options):
        process = subprocess.Popen([str(arg) for arg in args], process_group=0, preexec_fn=limits(memory),
                                   **options)
        self.running.add(process)
        return process

    def wait(self, process, what, bound):
        """PROCESS's exit status, once it has ended; TookTooLong once BOUND seconds have passed.
        Whatever it started and left behind in its group ends with it. Its group is ended before
        its status is collected, while no other process can have its number."""
        watch = os.pidfd_open(process.pid)
        try:
            ended = select.select([watch], [], [], max(bound, 0))[0]
        finally:
            os.close(watch)
        self.stop(process)
        if not ended:
            raise TookTooLong(f"{what} ran past its bound of {round(bound)} s, far longer than it takes")
        return process.returncode

    def run(self, args, what, bound=READ, memory=MEMORY, **options):
        """Runs a tool to its end, with stdin on the null device; its exit status."""
        return self.wait(self.start(args, memory, stdin=subprocess.DEVNULL, **options), what, bound)

    def stop(self, process):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        self.running.discard(process)

    def end(self):
        for process in list(self.running):
            self.stop(process)
