#!/usr/bin/python3
"""packaging/verify-release on hostile releases: a table of folders, each made from the signed
release by one change an attacker could make, with the status and the line it must get. Every
row is run under a bound far above a normal run, in a session and with a temporary folder of its
own: after it, no process of that session may be left, nor anything in that folder. No row may
print a control character, print a line of a file outside the folder, or take the verifier past
1 GiB of memory or of writes. And an interrupted run leaves nothing behind either.

Usage: test_hostile_release.py BUILD_DIR [unittest options]   (see releases.py)
"""
import datetime
import lzma
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import unittest
import zipfile
from pathlib import Path

from releases import (SOURCE, buildinfo_name, kit_name, main, msi_name, publisher_certificates, relist, run,
                      setup_name, suite, trusted)

import release  # noqa: E402  (packaging/, as releases.py finds it)
import unpack  # noqa: E402

BOUND = 600  # seconds: a whole check of a release takes a few
GIB = 1 << 30
SECRET = "a line of a file outside the release"


def append_sum(dist, line):
    with open(dist / "SHA256SUMS", "ab") as sums:
        sums.write(line)


def plant(name, content=b"planted", listed=False):
    """A file of that name (bytes), listed in SHA256SUMS with its sum, as sha256sum would list it."""
    def change(dist):
        path = os.fsencode(dist) + b"/" + name
        with open(path, "wb") as file:
            file.write(content)
        if listed:
            append_sum(dist, run("sha256sum", os.fsdecode(path)).stdout.split()[0].encode() + b"  " + name + b"\n")
    return change


def replace(name, make):
    def change(dist):
        path = dist / name
        if path.is_dir() and not path.is_symlink():
            shutil.rmtree(path)
        else:
            path.unlink()
        make(path)
    return change


def link_to(target):
    return lambda path: path.symlink_to(target)


def device(path):
    os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(5, 0))  # /dev/tty's


def with_buildinfo_line(field, value):
    def change(dist):
        info = dist / buildinfo_name()
        info.write_text(re.sub(rf"^{field}: .*$", f"{field}: {value}", info.read_text(), flags=re.M))
        relist(dist)
    return change


def msi_query(query):
    def change(dist):
        run("msibuild", dist / msi_name(), "-q", query)
        relist(dist)
    return change


def nsis_bomb(dist):
    """The installer with its stream swapped for one that expands past what a check unpacks."""
    setup = dist / setup_name()
    data = setup.read_bytes()
    start = data.find(unpack.FIRST_HEADER) + len(unpack.FIRST_HEADER) + 8
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2}]
    bomb = lzma.compress(bytes(unpack.EXPANDED + (1 << 20)), format=lzma.FORMAT_RAW, filters=filters)
    setup.write_bytes(data[:start] + bytes([93]) + (1 << 20).to_bytes(4, "little") + bomb)
    relist(dist)


def kit_of(members):
    def change(dist):
        with zipfile.ZipFile(dist / kit_name(), "w", zipfile.ZIP_DEFLATED) as kit:
            for name, data in members():
                kit.writestr(name, data)
        relist(dist)
    return change


def junk_signature(dist):
    """The launcher's signature swapped for bytes of the same size that no tool reads as one."""
    launcher = dist / "velmora.exe"
    data = bytearray(launcher.read_bytes())
    pe = int.from_bytes(data[0x3C:0x40], "little")
    offset = int.from_bytes(data[pe + 24 + 112 + 32:pe + 24 + 112 + 36], "little")
    data[offset + 8:] = b"\x30\x82" + b"\xa5" * (len(data) - offset - 10)
    launcher.write_bytes(data)
    relist(dist)


def own_certificate(subject="/CN=Velmora Inc."):
    """(key, certificate) of a certificate of its own, for code signing, that names the company."""
    scratch = suite.scratch / "self-signed"
    scratch.mkdir(exist_ok=True)
    key, certificate = scratch / "key.pem", scratch / "certificate.pem"
    if not certificate.exists():
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
            "-days", "30", "-subj", subject, "-addext", "extendedKeyUsage=codeSigning")
    return key, certificate


def self_signed(dist):
    """The launcher signed again with a certificate of its own that names the company."""
    scratch = suite.scratch / "self-signed"
    key, certificate = own_certificate()
    launcher = dist / "velmora.exe"
    (scratch / "unsigned.exe").unlink(missing_ok=True)  # osslsigncode writes over nothing
    run("osslsigncode", "remove-signature", "-in", launcher, "-out", scratch / "unsigned.exe")
    launcher.unlink()
    run("osslsigncode", "sign", "-certs", certificate, "-key", key, "-in", scratch / "unsigned.exe",
        "-out", launcher, "-time", suite.signing_time)
    relist(dist)


def sums_signed_by_another(dist):
    key, certificate = own_certificate()
    run("openssl", "cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-in", dist / "SHA256SUMS", "-signer",
        certificate, "-inkey", key, "-outform", "DER", "-out", dist / "SHA256SUMS.p7s")


def flip_last_byte(name):
    def change(dist):
        data = bytearray((dist / name).read_bytes())
        data[-1] ^= 0x01
        (dist / name).write_bytes(data)
    return change


def rows(outside):
    """(what, change, status, line): each change made to a copy of the signed release, the exit
    status it must get (None: any), and a line it must print (or one of a tuple of lines)."""
    info, msi, kit, setup = buildinfo_name(), msi_name(), kit_name(), setup_name()
    sums_lines = len((suite.releases / "signed" / "SHA256SUMS").read_text().splitlines())
    root = [("a character device", replace(info, device), 1, f"{info}: is a character device")] \
        if os.geteuid() == 0 else []
    return root + [
        # Names that are a listed name to a reader that splits or trims lines.
        ("a listed name and a space", plant(b"velmora.exe ", listed=True), 1,
         "velmora.exe : its name begins or ends with white space"),
        ("a listed name and a tab", plant(b"velmora.exe\t", listed=True), 1,
         "velmora.exe\\x09: its name holds a control character"),
        ("a listed name and a newline", plant(b"velmora.exe\n"), 1,
         "velmora.exe\\x0a: its name holds a control character"),
        # Links, out of the folder or nowhere, in its place or beside.
        ("a link beside", lambda d: (d / "notes.txt").symlink_to(outside / "secret"), 1,
         "notes.txt: is a symbolic link, which no release holds"),
        ("a link to /etc", lambda d: (d / "etc").symlink_to("/etc"), 1, "etc: is a symbolic link"),
        ("a dangling link", lambda d: (d / "gone.exe").symlink_to(outside / "nothing"), 1,
         "gone.exe: is a symbolic link"),
        ("the sums a link outside", replace("SHA256SUMS", link_to(outside / "secret")), 1,
         "SHA256SUMS: is a symbolic link"),
        ("the build information a link outside", replace(info, link_to(outside / "secret")), 1,
         f"{info}: is a symbolic link"),
        ("the launcher a link to /dev/zero", replace("velmora.exe", link_to("/dev/zero")), 1,
         "velmora.exe: is a symbolic link"),
        ("the manifests a link", replace("winget", link_to(outside / "winget")), 1, "winget: is a symbolic link"),
        # What would make a reader wait for ever.
        ("a FIFO beside", lambda d: os.mkfifo(d / "velmora.fifo"), 1, "velmora.fifo: is a FIFO"),
        ("the build information a FIFO", replace(info, os.mkfifo), 1, f"{info}: is a FIFO"),
        ("the build information a terminal", replace(info, link_to("/dev/tty")), 1, f"{info}: is a symbolic link"),
        ("the sums name a FIFO outside", lambda d: append_sum(d, b"0" * 64 + b"  ../x\n"), 1,
         f"SHA256SUMS: line {sums_lines + 1} lists ../x: the name leaves the folder"),
        # Sums that a strict reader does not read.
        ("the sums list a name twice", lambda d: append_sum(d, (d / "SHA256SUMS").read_bytes().splitlines()[0] + b"\n"),
         1, f"SHA256SUMS: line {sums_lines + 1} lists"),
        ("the sums hold a line of another form", lambda d: append_sum(d, b"SHA256 (velmora.exe) = 00\n"), 1,
         f"SHA256SUMS: line {sums_lines + 1} is not a sum and a name"),
        # A terminal's bytes, in a name, in the sums, in the build information.
        ("an escape in a name", plant(b"ok\x1b[2K\x1b[1Averify-release: every file is what this source builds"), 1,
         "ok\\x1b[2K\\x1b[1Averify-release: every file is what this source builds: its name holds a control"),
        ("an escape in the sums", lambda d: append_sum(d, b"0" * 64 + b"  \x1b]0;owned\x07\n"), 1,
         f"SHA256SUMS: line {sums_lines + 1} lists \\x1b]0;owned\\x07: the name holds a control character"),
        ("an escape in the build information", with_buildinfo_line("Made-On", "Debian\x1b[2K"), 1,
         f"{info}: line 5 is not its Made-On line: Made-On: Debian\\x1b[2K"),
        ("shell text in the build information", with_buildinfo_line("Host", "velmora.app$(touch /tmp/owned)"), 1,
         f"{info}: line 2 is not its Host line"),
        # The MSI pointing elsewhere: its cabinet outside the folder, its time a file to open.
        ("the MSI's cabinet outside", msi_query(f"UPDATE Media SET Cabinet='{outside / 'evil.cab'}'"), 1,
         f"{msi}: not built from this source"),
        ("the MSI's cabinet up the tree", msi_query("UPDATE Media SET Cabinet='../../../outside.cab'"), 1,
         f"{msi}: not built from this source"),
        # Archives that would exhaust the machine.
        ("an installer that expands past the limit", nsis_bomb, 1,
         f"{setup} expands past {unpack.EXPANDED >> 20} MiB, the most a check unpacks"),
        ("a kit that expands 1000 times", kit_of(lambda: [("e2e_tests.exe", bytes(256 << 20))]), 1,
         f"{kit}: a member expands"),
        ("a kit of 60,000 members", kit_of(lambda: ((f"{n}.txt", b"") for n in range(60000))), 1,
         f"{kit} holds 60000 members, more than the {unpack.MEMBERS}"),
        # A signature that no tool reads as one: osslsigncode 2.9 extracts none, and the launcher
        # is not this source's, signed; 2.5 (Debian 12's own) extracts it and cannot attach it,
        # and that rebuild fails while the others run.
        ("a signature that no tool reads", junk_signature, 1,
         ("velmora.exe: not built from this source\n", "verify-release: could not make velmora.exe again")),
        # A notice changed, and the sums listed anew.
        ("a changed notice", lambda d: ((d / "THIRD-PARTY-NOTICES.txt").write_text(
            (d / "THIRD-PARTY-NOTICES.txt").read_text().replace("BSD-3-Clause", "MIT", 1)), relist(d)), 1,
         "THIRD-PARTY-NOTICES.txt: not made from this source and this machine's packages: line "),
        ("a changed bill of materials", lambda d: ((d / release.sbom_name(suite.version)).write_text(
            (d / release.sbom_name(suite.version)).read_text().replace('"BSD-3-Clause"', '"MIT"', 1)), relist(d)), 1,
         f"{release.sbom_name(suite.version)}: not made from this release's files and this source: licenseConcluded"),
        # Sums that nothing vouches for: their signature damaged, gone, or another certificate's,
        # or the sums listed anew for a changed file.
        ("the sums' signature damaged", flip_last_byte("SHA256SUMS.p7s"), 1,
         "SHA256SUMS.p7s: not a good signature of this SHA256SUMS"),
        ("the sums' signature removed", lambda d: (d / "SHA256SUMS.p7s").unlink(), 1,
         "SHA256SUMS.p7s: absent, though the programs are signed: nothing vouches for SHA256SUMS"),
        ("the sums signed by another certificate", sums_signed_by_another, 1,
         "SHA256SUMS.p7s: signed by another certificate (SHA-256 "),
        ("a file changed and the sums listed anew", with_buildinfo_line("Source-Commit", "0" * 40), 1,
         "SHA256SUMS.p7s: not a good signature of this SHA256SUMS"),
        # A signer that names the company, with no chain to a trusted root, and no certificate
        # of the publisher's: named for neither.
        ("a self-signed signer", self_signed, 1,
         "velmora.exe: built from this source, with a signature unverified against the trusted roots in"),
        ("a signer the source does not name", self_signed, 1,
         "velmora.exe: signed by a certificate that the source does not name as the publisher's: SHA-256 "),
    ]


class HostileReleases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.outside = suite.scratch / "outside"
        cls.outside.mkdir()
        (cls.outside / "secret").write_text(SECRET + "\n")
        shutil.copytree(suite.releases / "signed" / "winget", cls.outside / "winget")
        (cls.outside / "evil.cab").write_bytes(b"MSCF")
        cls.figures = []

    @classmethod
    def tearDownClass(cls):
        if cls.figures:
            memory, what_memory = max((f[1], f[0]) for f in cls.figures)
            written, what_written = max((f[2], f[0]) for f in cls.figures)
            print(f"\nthe most of any row: {memory >> 20} MiB of memory ({what_memory}), "
                  f"{written >> 20} MiB written ({what_written})")

    def verify(self, what, dist, interrupt=None, **env):
        """(status, stdout, stderr) of packaging/verify-release on DIST, with ENV, after checking
        that it left nothing behind; INTERRUPT, a signal sent once its sums are checked."""
        scratch = suite.scratch / re.sub(r"\W+", "-", what)
        temporary = scratch / "tmp"
        temporary.mkdir(parents=True)
        out, err = scratch / "stdout", scratch / "stderr"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            verifier = subprocess.Popen([SOURCE / "packaging" / "verify-release", dist, suite.build],
                                        stdout=subprocess.PIPE if interrupt else stdout, stderr=stderr,
                                        env=dict(trusted(), TMPDIR=str(temporary), **env), start_new_session=True)
            if interrupt:
                for line in verifier.stdout:
                    stdout.write(line)
                    if line.startswith(b"SHA256SUMS: "):
                        verifier.send_signal(interrupt)
                        break
                stdout.write(verifier.stdout.read())
            watch = os.pidfd_open(verifier.pid)
            ended = select.select([watch], [], [], BOUND)[0]
            os.close(watch)
            if not ended:
                os.killpg(verifier.pid, signal.SIGKILL)
            _, status, usage = os.wait4(verifier.pid, 0)
            verifier.returncode = os.waitstatus_to_exitcode(status)
        self.assertTrue(ended, f"{what}: verify-release ran past {BOUND} s")
        left = session(verifier.pid)
        self.assertEqual(left, [], f"{what}: processes left running")
        self.assertEqual(os.listdir(temporary), [], f"{what}: files left in its temporary folder")
        self.assertLess(usage.ru_maxrss * 1024, GIB, f"{what}: memory")
        self.assertLess(usage.ru_oublock * 512, GIB, f"{what}: writes")
        type(self).figures.append((what, usage.ru_maxrss * 1024, usage.ru_oublock * 512))
        said, complained = out.read_bytes(), err.read_bytes()
        for text in (said, complained):
            self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", text), f"{what}: a control character: {text!r}")
        self.assertNotIn(SECRET.encode(), said + complained, what)
        return verifier.returncode, said.decode(), complained.decode()

    def test_each_hostile_release_is_refused_naming_what_is_wrong(self):
        for what, change, status, line in rows(self.outside):
            with self.subTest(what):
                dist = suite.scratch / "releases" / re.sub(r"\W+", "-", what)
                shutil.copytree(suite.releases / "signed", dist, symlinks=True)
                change(dist)

                code, said, complained = self.verify(what, dist)

                self.assertEqual(code, code if status is None else status, said + complained)
                lines = line if isinstance(line, tuple) else (line,)
                self.assertTrue(any(one in said for one in lines), said + complained)
                if status:
                    self.assertNotIn("verify-release: every file", said.replace(lines[0], ""))
                self.assertNotIn("Velmora Inc", said + complained)
                shutil.rmtree(dist)

    def test_the_signer_is_the_publisher_the_source_names(self):
        pki = suite.releases / "pki"
        ended = publisher_certificates(suite.scratch / "ended", "2020-01-01", "2021-12-31")
        other = publisher_certificates(suite.scratch / "other", certificate="other.pem")
        # Renewed the day after this release was signed: the old certificate's line ends that day,
        # the new one's begins the next, and this release still verifies.
        signed_on = datetime.datetime.fromtimestamp(int(suite.signing_time), datetime.timezone.utc).date()
        renewed = publisher_certificates(suite.scratch / "renewed", last=signed_on.isoformat())
        with open(renewed, "a") as lines:
            lines.write(other.read_text().replace(other.read_text().split()[1],
                                                  (signed_on + datetime.timedelta(days=1)).isoformat()))
        cases = [  # what, the publisher's certificates, status, a line it prints
            ("the suite's certificate, named", pki / "publisher-certificates", 0,
             "velmora.exe: built from this source, signed by /CN=Velmora Test code"),
            ("renewed since", renewed, 0, "velmora.exe: built from this source, signed by /CN=Velmora Test code"),
            ("none named yet", pki / "none", 0, "names no certificate of the publisher yet: the signers above are "
                                                "judged by their signatures alone"),
            ("its days ended before", ended, 1,
             ", outside the days its certificate was the publisher's (2020-01-01 to 2021-12-31)"),
            ("another certificate named", other, 1,
             "velmora.exe: signed by a certificate that the source does not name as the publisher's: SHA-256 "),
            ("a file that names none", pki / "code.pem", 2, "cannot read the publisher's certificates in"),
        ]
        (pki / "none").write_text("# none yet\n")
        for what, certificates, status, line in cases:
            with self.subTest(what):
                code, said, complained = self.verify(what, suite.releases / "signed",
                                                     VELMORA_PUBLISHER_CERTIFICATES=str(certificates))

                self.assertEqual(code, status, said + complained)
                self.assertIn(line, said)
                if status == 0 and certificates != pki / "none":
                    self.assertIn("; the publisher's certificate, in use ", said)
                    self.assertRegex(said, r"\nSHA256SUMS.p7s: a good signature of SHA256SUMS, .*; the publisher's\n")

    def test_an_interrupted_check_leaves_nothing_behind(self):
        for interrupt, status in ((signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGINT, 130)):
            with self.subTest(interrupt.name):
                dist = suite.scratch / "releases" / interrupt.name
                shutil.copytree(suite.releases / "signed", dist)

                code, said, complained = self.verify(f"interrupted by {interrupt.name}", dist, interrupt)

                self.assertEqual(code, code if status is None else status, said + complained)


def session(leader):
    """The processes, zombies aside, whose session the process LEADER began."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[3] == str(leader) and fields[0] not in ("Z", "X"):
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            found.append(f"{entry.name} {command}")
    return found


if __name__ == "__main__":
    main()
