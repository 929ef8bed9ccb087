#!/usr/bin/python3
"""How verify-release takes a release in (packaging/intake.py), unpacks it (packaging/unpack.py)
and runs its tools (packaging/bounded.py): the listing and naming rules, the sums and build
information as parsed, the escaping of what it prints, the unpacking limits (here with small
budgets) and a tool's time bound, in tables over small folders and archives made here.

Usage: test_intake.py [unittest options]
"""
import hashlib
import io
import lzma
import os
import select
import socket
import struct
import sys
import tempfile
import unittest
import zipfile
import zlib
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
import bounded  # noqa: E402
import intake  # noqa: E402
import unpack  # noqa: E402

SUM = hashlib.sha256(b"launcher").hexdigest()


class Folder(unittest.TestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp())
        self.addCleanup(os.system, f"rm -rf '{self.scratch}'")
        self.outside = self.scratch / "outside"
        self.outside.mkdir()
        (self.outside / "secret").write_text("not the release's\n")

    def release(self):
        dist = Path(tempfile.mkdtemp(dir=self.scratch))
        (dist / "velmora.exe").write_bytes(b"launcher")
        (dist / "winget" / "manifests").mkdir(parents=True)
        (dist / "winget" / "manifests" / "a.yaml").write_text("a: 1\n")
        return dist

    def take(self, dist, **limits):
        into = Path(tempfile.mkdtemp(dir=self.scratch))
        return intake.take(dist, into, **limits), into

    def test_copies_regular_files_and_folders(self):
        (copied, refused), into = self.take(self.release())
        self.assertEqual((copied, refused), (["velmora.exe", "winget/manifests/a.yaml"], []))
        self.assertEqual((into / "winget/manifests/a.yaml").read_text(), "a: 1\n")

    def test_refuses_every_entry_that_is_not_a_file_or_a_folder_without_reading_it(self):
        def device(path):
            if os.geteuid() != 0:
                self.skipTest("a device node needs root")
            os.mknod(path, 0o600 | 0o020000, os.makedev(1, 3))  # /dev/null's

        def listening(path):
            server = socket.socket(socket.AF_UNIX)
            server.bind(str(path))
            self.addCleanup(server.close)

        cases = [  # what, where, make it, the refusal
            ("a link to a file outside", "SHA256SUMS", lambda p: p.symlink_to(self.outside / "secret"),
             "SHA256SUMS: is a symbolic link, which no release holds"),
            ("a link to /etc", "etc", lambda p: p.symlink_to("/etc"), "etc: is a symbolic link"),
            ("a dangling link", "gone.exe", lambda p: p.symlink_to(self.scratch / "nothing"),
             "gone.exe: is a symbolic link"),
            ("a link to /dev/zero", "velmora-check-1.0.0.zip", lambda p: p.symlink_to("/dev/zero"),
             "velmora-check-1.0.0.zip: is a symbolic link"),
            ("a folder linked", "winget/manifests/v", lambda p: p.symlink_to(self.outside),
             "winget/manifests/v: is a symbolic link"),
            ("a FIFO", "velmora-1.0.0.buildinfo", os.mkfifo, "velmora-1.0.0.buildinfo: is a FIFO"),
            ("a socket", "sock", listening, "sock: is a socket"),
            ("a device", "velmora-1.0.0.msi", device, "velmora-1.0.0.msi: is a character device"),
        ]
        for what, name, make, refusal in cases:
            with self.subTest(what):
                dist = self.release()
                make(dist / name)

                (copied, refused), into = self.take(dist)

                self.assertEqual(len(refused), 1, refused)
                self.assertTrue(refused[0].startswith(refusal), refused)
                self.assertNotIn(name, copied)
                self.assertFalse((into / name).exists())

    def test_refuses_names_that_no_release_has_naming_them_escaped(self):
        cases = [  # name (bytes), the refusal
            (b"velmora.exe ", "velmora.exe : its name begins or ends with white space"),
            (b" velmora.exe", " velmora.exe: its name begins or ends with white space"),
            (b"velmora.exe\t", "velmora.exe\\x09: its name holds a control character"),
            (b"velmora.exe\n", "velmora.exe\\x0a: its name holds a control character"),
            (b"ok\x1b[2K\x1b[1Averify-release: every file", "ok\\x1b[2K\\x1b[1Averify-release: every file: its name "
                                                            "holds a control character"),
            (b"velmora\xe2\x80\xae.exe", "velmora\\u202e.exe: its name holds a control character"),
            (b"velmora\xff.exe", "velmora\\xff.exe: its name is not UTF-8"),
            (b"-rf", "-rf: its name is not a plain name"),
            (b"velmora setup.exe", "velmora setup.exe: its name is not a plain name"),
        ]
        for name, refusal in cases:
            with self.subTest(name):
                dist = self.release()
                (Path(os.fsdecode(bytes(dist)) + "/" + os.fsdecode(name))).write_bytes(b"planted")

                (copied, refused), _ = self.take(dist)

                self.assertEqual(copied, ["velmora.exe", "winget/manifests/a.yaml"])
                self.assertEqual(len(refused), 1, refused)
                self.assertTrue(refused[0].startswith(refusal), refused)
                self.assertTrue(refused[0].isprintable(), refused)

    def test_stops_at_each_limit_naming_it(self):
        cases = [  # what, limits, the refusal
            ("entries", dict(max_entries=3), "the folder holds more than 3 entries"),
            ("a file's size", dict(max_file=4), "velmora.exe: larger than"),
            ("the total", dict(max_total=10), "the folder holds more than"),
        ]
        for what, limits, refusal in cases:
            with self.subTest(what):
                (_, refused), _ = self.take(self.release(), **limits)
                self.assertEqual(len(refused), 1, refused)
                self.assertIn(refusal, refused[0])

    def test_refuses_a_folder_too_deep(self):
        dist = self.release()
        (dist / ("a/" * 14)).mkdir(parents=True)
        (_, refused), _ = self.take(dist)
        self.assertIn("lies more than 12 folders deep", refused[-1])


class Sums(unittest.TestCase):
    def test_reads_sha256sums_own_lines(self):
        text = f"{SUM}  velmora.exe\n{SUM} *winget/manifests/a.yaml\n".encode()
        self.assertEqual(intake.parse_sums(text), {"velmora.exe": SUM, "winget/manifests/a.yaml": SUM})
        self.assertEqual(intake.parse_sums(b""), {})

    def test_refuses_a_line_it_cannot_read_naming_it(self):
        good = f"{SUM}  velmora.exe\n".encode()
        cases = [  # what, text, the refusal
            ("a name twice", good + good, "line 2 lists velmora.exe a second time"),
            ("a name outside", good + f"{SUM}  ../x\n".encode(), "line 2 lists ../x: the name leaves the folder"),
            ("an absolute name", f"{SUM}  /etc/passwd\n".encode(), "line 1 lists /etc/passwd: the name leaves"),
            ("a trailing space", f"{SUM}  velmora.exe \n".encode(), "line 1 lists velmora.exe : the name begins or"),
            ("a carriage return", f"{SUM}  velmora.exe\r\n".encode(), "line 1 lists velmora.exe\\x0d: the name holds"),
            ("an escape", f"{SUM}  ok\x1b[2K\n".encode(), "line 1 lists ok\\x1b[2K: the name holds a control"),
            ("sha256sum's escaped form", f"\\{SUM}  a\\nb\n".encode(), "line 1 is not a sum and a name"),
            ("uppercase", f"{SUM.upper()}  velmora.exe\n".encode(), "line 1 is not a sum and a name"),
            ("one space", f"{SUM} velmora.exe\n".encode(), "line 1 is not a sum and a name"),
            ("a short sum", b"abc  velmora.exe\n", "line 1 is not a sum and a name, as sha256sum writes them: abc"),
            ("no last newline", good[:-1], "its last line does not end in a newline"),
            ("an empty line", good + b"\n", "line 2 is not a sum and a name"),
            ("too large", good * 1000, "larger than 64 KiB"),
        ]
        for what, text, refusal in cases:
            with self.subTest(what):
                with self.assertRaises(intake.Refused) as refused:
                    intake.parse_sums(text)
                self.assertIn(refusal, str(refused.exception))
                self.assertTrue(str(refused.exception).isprintable())


INFO = ("Version: 1.0.0\nHost: velmora.app\nSource-Commit: " + "a" * 40 + "\nSource-Date-Epoch: 1767225600\n"
        "Made-On: Debian GNU/Linux 12 (bookworm)\nToolchain:\n cmake 3.25.1-1\n libmsi0:amd64 0.101-1\n")


class BuildInformation(unittest.TestCase):
    def test_reads_its_fields_and_packages(self):
        fields, toolchain = intake.parse_buildinfo(INFO.encode(), "velmora-1.0.0.buildinfo")
        self.assertEqual(fields["Source-Commit"], "a" * 40)
        self.assertEqual(toolchain, {"cmake": "3.25.1-1", "libmsi0:amd64": "0.101-1"})
        with_changes = INFO.replace("a" * 40, "a" * 40 + " with local changes")
        self.assertEqual(intake.parse_buildinfo(with_changes.encode(), "x")[0]["Source-Commit"],
                         "a" * 40 + " with local changes")

    def test_refuses_a_line_that_is_not_its_own_naming_it(self):
        cases = [  # what, (text, replacement), the refusal
            ("shell text in the host", ("velmora.app", "velmora.app;$(id)"), "line 2 is not its Host line"),
            ("an escape in Made-On", ("(bookworm)", "\x1b[2K(bookworm)"), "line 5 is not its Made-On line: "
                                                                          "Made-On: Debian GNU/Linux 12 \\x1b[2K"),
            ("a commit that is not one", ("a" * 40, "HEAD~1"), "line 3 is not its Source-Commit line"),
            ("a time that is not seconds", ("1767225600", "TZ=\"/dev/stdin\" 2026"), "line 4 is not its Source-Date"),
            ("fields out of order", ("Version: 1.0.0\nHost: velmora.app", "Host: velmora.app\nVersion: 1.0.0"),
             "line 1 is not its Version line"),
            ("a package twice", (" cmake 3.25.1-1\n", " cmake 3.25.1-1\n cmake 3.25.1-2\n"),
             "line 8 is not a package and its version"),
            ("a package with spaces", (" cmake 3.25.1-1", " cmake 3.25.1-1 extra"), "line 7 is not a package"),
            ("cut short", ("Toolchain:\n cmake 3.25.1-1\n libmsi0:amd64 0.101-1\n", ""), "ends before its Toolchain"),
        ]
        for what, (text, replacement), refusal in cases:
            with self.subTest(what):
                self.assertIn(text, INFO)
                with self.assertRaises(intake.Refused) as refused:
                    intake.parse_buildinfo(INFO.replace(text, replacement).encode(), "velmora-1.0.0.buildinfo")
                self.assertIn(refusal, str(refused.exception))
                self.assertTrue(str(refused.exception).isprintable())


class MsiTime(unittest.TestCase):
    def test_reads_only_a_time(self):
        cases = [  # msiinfo's summary, the seconds
            ("Title: x\nCreated: Mon Jan  4 07:23:38 2027\nLast saved: x\n", 1799047418),
            ("Created: Thu Jan  1 00:00:00 2026\n", 1767225600),
            ('Created: TZ="/dev/stdin" 2026-01-01\n', None),
            ("Created: Mon Jan  4 07:23:38 2027 +0100\n", None),
            ("Created: Mon Feb 31 07:23:38 2027\n", None),
            ("Created: Mon Jan  4 07:23:38 2027\nCreated: Mon Jan  4 07:23:38 2028\n", None),
            ("Title: no time\n", None),
        ]
        for summary, seconds in cases:
            with self.subTest(summary):
                self.assertEqual(intake.msi_created(summary), seconds)


class Escaping(unittest.TestCase):
    def test_prints_only_printable_characters(self):
        cases = [  # given, shown
            ("velmora.exe", "velmora.exe"),
            ("پنجره‌ای", "پنجره\\u200cای"),  # a zero-width non-joiner is invisible: shown as its code
            ("a\\x1b", "a\\\\x1b"),  # a backslash of its own is told apart from an escape
            (b"\x1b]0;title\x07\x9b", "\\x1b]0;title\\x07\\x9b"),
            ("\u202e", "\\u202e"),
        ]
        for given, expected in cases:
            with self.subTest(given):
                self.assertEqual(intake.shown(given), expected)


def nsis(stream_data):
    """An installer's shape, as unpack.py reads it: a stub, NSIS's first header, one raw LZMA stream."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2}]
    packed = lzma.compress(stream_data, format=lzma.FORMAT_RAW, filters=filters)
    return b"MZstub" + b"\0" * 26 + unpack.FIRST_HEADER + b"\0" * 8 + bytes([93]) + struct.pack("<I", 1 << 20) + packed


def cabinet(data, blocks=1):
    """An MSZIP cabinet of one file, DATA, in BLOCKS equal blocks."""
    size = len(data) // blocks
    chunks = [data[i * size:(i + 1) * size] for i in range(blocks)]
    packed, window = [], b""
    for chunk in chunks:
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15, zdict=window) if window else zlib.compressobj(9, zlib.DEFLATED, -15)
        packed.append(b"CK" + deflate.compress(chunk) + deflate.flush())
        window = (window + chunk)[-32768:]
    files_at = 36 + 8
    entry = struct.pack("<IIHHHH", len(data), 0, 0, 0, 0, 0) + b"velmora.exe\0"
    first = files_at + len(entry)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, 0, 0, files_at, 0, 3, 1, 1, 1, 0, 0, 0)
    folder = struct.pack("<IHH", first, blocks, 1)
    body = b"".join(struct.pack("<IHH", 0, len(p), len(c)) + p for p, c in zip(packed, chunks))
    return header + folder + entry + body


class Unpacking(unittest.TestCase):
    def test_reads_what_this_source_makes(self):
        program = b"MZ" + b"\0" * 58 + struct.pack("<I", 64) + b"PE\0\0" + b"\0" * 20 + struct.pack("<H", 0x20B)
        program += b"\0" * (64 + 24 + 112 + 8 * 4 - len(program)) + struct.pack("<II", 300, 20) + b"\0" * 300
        self.assertEqual(unpack.nsis_programs(nsis(b"script" + program + b"tail"), unpack.Budget()),
                         {"velmora.exe": program[:320]})
        self.assertEqual(unpack.cab_files(cabinet(bytes(range(256)) * 400, blocks=4), unpack.Budget()),
                         [bytes(range(256)) * 400])
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as kit:
            kit.writestr("velmora.exe", b"launcher")
            kit.writestr("../../velmora.exe", b"elsewhere")
            kit.writestr("run.cmd", b"not wanted")
        self.assertEqual(unpack.zip_members(archive, {"velmora.exe"}, unpack.Budget()), {"velmora.exe": b"launcher"})

    def test_stops_at_each_limit_naming_it(self):
        many = io.BytesIO()
        with zipfile.ZipFile(many, "w") as kit:
            for number in range(unpack.MEMBERS + 1):
                kit.writestr(f"{number}.txt", b"")
        bomb = io.BytesIO()
        with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as kit:
            kit.writestr("e2e_tests.exe", bytes(unpack.RATIO_FROM * 2))
        large = io.BytesIO()
        with zipfile.ZipFile(large, "w", zipfile.ZIP_STORED) as kit:
            kit.writestr("velmora.exe", bytes(5000))
        cases = [  # what, read it within a budget of 4096 bytes, the refusal
            ("an installer that expands past it", lambda b: unpack.nsis_programs(nsis(bytes(10000)), b, "setup"),
             "setup expands past"),
            ("a cabinet that expands past it", lambda b: unpack.cab_files(cabinet(bytes(5000), 2), b, "the MSI"),
             "the MSI expands past"),
            ("a zip member past it", lambda b: unpack.zip_members(large, {"velmora.exe"}, b, "the kit"),
             "the kit expands past"),
            ("a zip of too many members", lambda b: unpack.zip_members(many, set(), b, "the kit"),
             f"the kit holds {unpack.MEMBERS + 1} members, more than the {unpack.MEMBERS}"),
            ("a zip member that expands too much", lambda b: unpack.zip_members(bomb, set(), b, "the kit"),
             "the kit: a member expands"),
            ("an installer that is not one", lambda b: unpack.nsis_programs(b"MZ" * 100, b, "setup"),
             "setup is not an NSIS installer"),
            ("a cabinet that is not one", lambda b: unpack.cab_files(b"MSCF" + b"\xff" * 40, b, "the MSI"),
             "the MSI is not"),
            ("a zip that is not one", lambda b: unpack.zip_members(io.BytesIO(b"PK" * 50), set(), b, "the kit"),
             "the kit is not a zip"),
        ]
        for what, read, refusal in cases:
            with self.subTest(what):
                with self.assertRaises(unpack.Refused) as refused:
                    read(unpack.Budget(4096))
                self.assertIn(refusal, str(refused.exception))


class Tools(unittest.TestCase):
    def test_a_tool_past_its_bound_is_named_and_ended_with_what_it_started(self):
        processes = bounded.Processes()
        with tempfile.TemporaryDirectory() as scratch:
            started = Path(scratch) / "started"
            with self.assertRaises(bounded.TookTooLong) as named:
                # The shell writes the number of the process it leaves behind, then waits.
                processes.run(["sh", "-c", f'sleep 600 & echo $! >"{started}"; wait'], "the sleeper", bound=1)
            self.assertIn("the sleeper ran past its bound of 1 s", str(named.exception))
            left = int(started.read_text())
        self.assertEqual(processes.running, set())
        self.assertTrue(ends(left), "the process the tool started outlived it")

    def test_a_tool_that_ends_ends_what_it_left_behind(self):
        processes = bounded.Processes()
        with tempfile.TemporaryDirectory() as scratch:
            started = Path(scratch) / "started"
            status = processes.run(["sh", "-c", f'sleep 600 & echo $! >"{started}"; exit 3'], "the shell")
            self.assertEqual(status, 3)
            self.assertTrue(ends(int(started.read_text())))

    def test_ending_ends_every_one_still_running(self):
        processes = bounded.Processes()
        started = [processes.start(["sleep", "600"]) for _ in range(3)]
        processes.end()
        self.assertEqual([process.returncode for process in started], [-9] * 3)


def ends(pid):
    """Whether PID ends, as a SIGKILL sent to it makes it end at once: it has, or does within a
    minute, far beyond what a signal's delivery takes."""
    try:
        watch = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([watch], [], [], 60)[0])
    finally:
        os.close(watch)


if __name__ == "__main__":
    unittest.main()
