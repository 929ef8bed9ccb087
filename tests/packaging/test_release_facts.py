#!/usr/bin/python3
"""The release's facts (packaging/release.py): the build information, as written and read, and
the differences of two toolchains that verify-release names; the build's settings; the names a
release's files have by version and host, and another host's MSI source.

Usage: test_release_facts.py [unittest options]
"""
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from datetime import date
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
import release  # noqa: E402

RELEASE = str(Path(release.__file__))

FIELDS = {"Version": "1.4.0", "Host": "velmora.app", "Source-Commit": "0123abc with local changes",
          "Source-Date-Epoch": "1767225600", "Made-On": "Debian GNU/Linux 13 (trixie)"}
TOOLCHAIN = {"nsis": "3.11-1", "g++-mingw-w64-x86-64-posix": "14.2.0-17+27", "cmake": "3.31.6-2"}


class BuildInformation(unittest.TestCase):
    def test_reads_what_it_writes(self):
        text = release.buildinfo(FIELDS, TOOLCHAIN)
        self.assertEqual(text.splitlines()[:6], [f"{name}: {value}" for name, value in FIELDS.items()] + ["Toolchain:"])
        self.assertEqual(text.splitlines()[6:], [" cmake 3.31.6-2", " g++-mingw-w64-x86-64-posix 14.2.0-17+27",
                                                 " nsis 3.11-1"])  # in byte order, so that it never varies
        self.assertEqual(release.read_buildinfo(text), (FIELDS, TOOLCHAIN))

    def test_names_each_toolchain_difference(self):
        here = release.buildinfo(FIELDS, TOOLCHAIN)
        cases = [  # name, the release's fields and packages, the differences named
            ("the same", FIELDS, TOOLCHAIN, []),
            ("another Debian", dict(FIELDS, **{"Made-On": "Debian GNU/Linux 12 (bookworm)"}), TOOLCHAIN,
             [("Made-On", "Debian GNU/Linux 12 (bookworm)", "Debian GNU/Linux 13 (trixie)")]),
            ("another NSIS", FIELDS, dict(TOOLCHAIN, nsis="3.08-3"), [("nsis", "3.08-3", "3.11-1")]),
            ("a package not installed here", FIELDS, dict(TOOLCHAIN, wixl="0.102-2"), [("wixl", "0.102-2", None)]),
            ("a package the release lacks", FIELDS, {"nsis": "3.11-1", "cmake": "3.31.6-2"},
             [("g++-mingw-w64-x86-64-posix", None, "14.2.0-17+27")]),
            ("another commit, time or version: no toolchain",
             dict(FIELDS, Version="1.0.0", **{"Source-Commit": "fed", "Source-Date-Epoch": "1"}), TOOLCHAIN, []),
        ]
        for name, fields, toolchain, differences in cases:
            with self.subTest(name):
                self.assertEqual(release.toolchain_differences(release.buildinfo(fields, toolchain), here), differences)


class Facts(unittest.TestCase):
    def test_the_builds_settings(self):
        build = Path(tempfile.mkdtemp(prefix="velmora-facts-"))
        self.addCleanup(shutil.rmtree, build)
        (build / "CMakeCache.txt").write_text("# comment\nCMAKE_PROJECT_VERSION:STATIC=1.4.0\n"
                                              "VELMORA_HOST:STRING=staging.velmora.app\nVELMORA_HOST-ADVANCED:INTERNAL=1\n")
        self.assertEqual((release.version(build), release.host(build)), ("1.4.0", "staging.velmora.app"))
        self.assertIsNone(release.setting(build, "VELMORA_SIGN"))

    def test_what_a_shell_script_is_given(self):
        build = Path(tempfile.mkdtemp(prefix="velmora-facts-"))
        self.addCleanup(shutil.rmtree, build)
        (build / "CMakeCache.txt").write_text("CMAKE_PROJECT_VERSION:STATIC=1.4.0\nVELMORA_HOST:STRING=a b'$(x)\n")
        script = 'eval "$("$0" shell "$1")"; printf "%s|" "$version" "$host" "$msi" "$older_setup" "${kit_programs[@]}"'
        said = subprocess.run(["bash", "-c", script, RELEASE, build], capture_output=True, text=True, check=True).stdout
        self.assertEqual(said.split("|")[:-1], ["1.4.0", "a b'$(x)", "velmora-1.4.0-a b'$(x).msi",
                                                "velmora-setup-0.0.1-a b'$(x).exe", *release.KIT_PROGRAMS])

    def test_names_by_version_and_host(self):
        default = release.default_host()
        cases = [  # host, the name on Windows, the release's files
            (None, "Velmora", ["velmora.exe", "velmora-setup-1.4.0.exe", "velmora-1.4.0.msi", "velmora-check-1.4.0.zip",
                               "velmora-1.4.0.buildinfo", "THIRD-PARTY-NOTICES.txt", "velmora-1.4.0.spdx.json"]),
            (default, "Velmora", release.released_names("1.4.0")),
            ("staging." + default, f"Velmora (staging.{default})",
             ["velmora.exe", f"velmora-setup-1.4.0-staging.{default}.exe", f"velmora-1.4.0-staging.{default}.msi",
              f"velmora-check-1.4.0-staging.{default}.zip", f"velmora-1.4.0-staging.{default}.buildinfo",
              "THIRD-PARTY-NOTICES.txt", f"velmora-1.4.0-staging.{default}.spdx.json"]),
        ]
        for host, name, files in cases:
            with self.subTest(host):
                self.assertEqual(release.product(host)[0], name)
                self.assertEqual(release.released_names("1.4.0", host), files)
        self.assertEqual(release.uninstaller_name("1.4.0"), "uninstall-1.4.0.exe")

    def test_another_hosts_msi_source_changes_only_its_name_and_codes(self):
        default = release.msi_source().splitlines()
        self.assertEqual("\n".join(default) + "\n", (release.SOURCE / "packaging" / "velmora.wxs").read_text())
        other = release.msi_source("staging.velmora.app").splitlines()
        changed = [(a.strip(), b.strip()) for a, b in zip(default, other) if a != b]
        codes = re.findall(r"\{([0-9A-F-]{36})\}", "\n".join(line for pair in changed for line in pair))
        self.assertEqual(len(other), len(default))
        self.assertEqual(len(changed), 5, changed)  # UpgradeCode, the name, the folder, the component, the shortcut
        self.assertEqual(len(set(codes)), 4)  # two of the default's, two of its own
        for _, line in changed:
            self.assertNotIn('Name="Velmora"', line)

    def test_the_publishers_certificates_as_listed(self):
        fingerprint = ":".join(["AB"] * 32)
        cases = [  # the file's text, what it names (None: refused, naming the line)
            ("# none yet\n\n", {}),
            (release.PUBLISHER_CERTIFICATES.read_text(), {}),
            (f"{fingerprint}  2026-03-01  2027-02-28\n", {fingerprint: (date(2026, 3, 1), date(2027, 2, 28))}),
            (f"# renewed\n{fingerprint} 2027-03-01 -\n", {fingerprint: (date(2027, 3, 1), None)}),
            (f"{fingerprint.lower()} 2027-03-01 -\n", None),  # openssl's form, upper case
            (f"{fingerprint[:-3]} 2027-03-01 -\n", None),  # 31 bytes: not a SHA-256
            (f"{fingerprint} 2027-3-1 -\n", None),
            (f"{fingerprint} 2027-03-01\n", None),
        ]
        for text, named in cases:
            with self.subTest(text):
                if named is None:
                    with self.assertRaisesRegex(ValueError, "^line [12] is not a SHA-256 fingerprint"):
                        release.publisher_certificates(text)
                else:
                    self.assertEqual(release.publisher_certificates(text), named)

    def test_versions_compare_by_number(self):
        for lower, higher in (("0.0.1", "0.0.2"), ("0.0.9", "0.0.10"), ("1.9.0", "1.10.0"), (release.OLDER, "1.0.0")):
            with self.subTest(lower=lower, higher=higher):
                self.assertLess(release.version_key(lower), release.version_key(higher))


if __name__ == "__main__":
    unittest.main(verbosity=2)
