"""What the check kit's two suites share (test_check_kit.py, the launcher's cases; and
test_installer_kit.py, the installers'): a Wine prefix with the kit unzipped in a folder of its
own, the kit's programs named on the command line, and how a run's output, report and records
read. Each run has folders of its own, so that two can run side by side.
"""
import argparse
import re
import shutil
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
import release  # noqa: E402  (packaging/)
import wine_prefix  # noqa: E402  (tests/, beside this folder)
from wine_prefix import WINE, windows_path  # noqa: E402,F401  (the suites' own)
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed, (\d+) skipped$")
# The programs a suite is given, by name; the rest of the command line is unittest's.
PROGRAMS = {
    "kit": "the check kit's zip",
    "floor": "the benchmark's floor, a program that starts cmd with nothing for it to do and ends with 0: the "
             "kit must fail it as a launcher, and as an installer, which installs nothing",
    "run-as-administrator": 'starts its command line as "Run as administrator" does, as docs/check-kit.md asks for '
                            "run.cmd --installers: Wine 10, like Windows, gives the full token only when asked",
    "msiexec-stand-in": "replaces the prefix's msiexec where a case needs Windows Installer busy",
    "hold-file": "holds a file as an antivirus scanner may (tests/wine/hold_file.cpp)",
}


# What a suite may be told besides, by name.
OPTIONS = {
    "signer": "the name on the certificate that signed the kit's launcher, which the report must give; without it, "
              "the report must call the launcher unsigned",
}


def arguments(*names, options=()):
    """The programs named, as absolute paths, and the options, by their names with - as _; and
    unittest's own arguments after them."""
    parser = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__)
    for name in names:
        parser.add_argument("--" + name, required=True, type=lambda path: Path(path).resolve(), help=PROGRAMS[name])
    for name in options:
        parser.add_argument("--" + name, help=OPTIONS[name])
    return parser.parse_known_args()


class Prefix(wine_prefix.Prefix):
    """A fresh Wine prefix with the kit unzipped into a folder of its own."""

    def __init__(self, root, kit_zip):
        self.kit_zip = kit_zip
        self.kit = root / "kit"
        self.unzip(self.kit)
        super().__init__(root)
        assert self.temp.is_dir(), self.temp  # the user's TEMP, as the kit finds it

    def unzip(self, folder):
        with zipfile.ZipFile(self.kit_zip) as archive:
            archive.extractall(folder)

    def wine(self, *args, cwd=None):
        return self.run(*args, cwd=cwd or self.kit)

    def release_setup(self):
        """The kit's per-user installer of its release's version, not the older one."""
        return next(path for path in self.kit.glob(release.setup_name("*")) if path.name != release.setup_name(release.OLDER))

    def run_kit(self, *args, kit=None, cmd=("cmd", "/c")):
        result = self.wine(*cmd, "run.cmd", *args, cwd=kit)
        self.wait()
        return result


class KitCase(unittest.TestCase):
    """A case with a fresh prefix of its own, self.prefix, for the kit named on the command line."""

    KIT = None  # the suite's --kit

    def setUp(self):
        root = Path(tempfile.mkdtemp(prefix="velmora-check-kit-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        self.prefix = Prefix(root / "case", self.KIT)
        self.addCleanup(self.prefix.end)


def values(query):
    """The values in the listing of a `reg query /s` (none when the key is not there), each under
    its key. Keys that hold none are left out: Windows has the containers (Uninstall,
    Installer\\Products) from the start, where a fresh Wine prefix makes them on first use, and
    nothing removes them."""
    found, key = [], None
    for line in query.stdout.splitlines() if query.returncode == 0 else []:
        if line.startswith("HKEY_"):
            key = line
        elif line.strip():
            found.append(f"{key}: {line.strip()}")
    return found


def report_line(kit, name):
    return "report, to send back: " + windows_path(kit) + "\\" + name


def last_lines(output, count):
    return [line for line in output.splitlines() if line.strip()][-count:]


def counts(result):
    """The counts on the run's last line, (passed, failed, skipped)."""
    return tuple(map(int, SUMMARY.match(last_lines(result.stdout, 1)[0]).groups()))


def listed(report):
    """What a report lists, counted as its last line counts: (passed, failed, skipped)."""
    verdicts = re.findall(r"^(passed|FAILED|skipped)  \S", report, re.M)
    return tuple(verdicts.count(verdict) for verdict in ("passed", "FAILED", "skipped"))


def read_records(text):
    """The records in a stand-ins' record file (check-kit/record.h), in order: each a dict of its
    fields by their names, "arg" a list of the arguments."""
    records, current = [], {"arg": []}
    for line in text.splitlines():
        key, _, value = line.partition("=")
        if key == "end":
            records.append(current)
            current = {"arg": []}
        elif key == "arg":
            current["arg"].append(value)
        else:
            current[key] = value
    return records
