#!/usr/bin/python3
"""The release as a whole: what it holds, its sums, and the same bytes from the same sources.

Usage: test_release.py BUILD_DIR [unittest options]   (see releases.py)
"""
import os
import re
import shutil
import time
import unittest
import zipfile
from pathlib import Path

from releases import SOURCE, build_of_its_own, clone_of_source, buildinfo_name, cache_value, kit_name, main, make_release, msi_name, run, setup_name, signing_env, suite, verify
from readers import msi_icon, msi_summary
from release import KIT_PROGRAMS, OLDER




class Release(unittest.TestCase):
    def test_holds_the_launcher_the_installer_and_their_sums(self):
        for name, signature in (("unsigned", set()), ("signed", {"SHA256SUMS.p7s"})):  # the sums' own, when signed
            dist = suite.releases / name
            self.assertEqual({p.name for p in dist.iterdir()},
                             {"SHA256SUMS", "velmora.exe", setup_name(), msi_name(), kit_name(), buildinfo_name(),
                              "THIRD-PARTY-NOTICES.txt", f"velmora-{suite.version}.spdx.json", "winget"} | signature)
            run("sha256sum", "--check", "--strict", "SHA256SUMS", cwd=dist)
        self.assertEqual((suite.releases / "unsigned" / "velmora.exe").read_bytes(), (suite.build / "velmora.exe").read_bytes())
        # Every time in the MSI is the release's, to the second.
        summary = msi_summary(suite.releases / "unsigned" / msi_name())
        self.assertEqual((summary["Created"], summary["Last saved"]), (int(suite.signing_time),) * 2)

    def test_names_what_it_was_made_from_and_with(self):
        info = (suite.releases / "unsigned" / buildinfo_name()).read_text(encoding="utf-8")
        fields = dict(line.split(": ", 1) for line in info.splitlines() if ": " in line)
        commit = run("git", "rev-parse", "HEAD", cwd=SOURCE).stdout.strip()
        changed = run("git", "diff", "--quiet", "HEAD", "--", cwd=SOURCE, check=False).returncode != 0
        os_release = dict(line.split("=", 1) for line in Path("/etc/os-release").read_text().splitlines()
                          if "=" in line)
        self.assertEqual(fields, {"Version": suite.version, "Host": cache_value("VELMORA_HOST"),
                                  "Source-Commit": commit + (" with local changes" if changed else ""),
                                  "Source-Date-Epoch": suite.signing_time, "Made-On": os_release["PRETTY_NAME"].strip('"')})
        toolchain = info.split("Toolchain:\n", 1)[1].splitlines()
        self.assertEqual(toolchain, sorted(toolchain))
        # The packages that decide the bytes, each at the version installed here.
        for package in ("g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix-runtime", "binutils-mingw-w64-x86-64",
                        "mingw-w64-x86-64-dev", "googletest", "nsis", "msitools", "wixl", "osslsigncode", "zlib1g"):
            version = run("dpkg-query", "-W", "-f=${Version}", package).stdout
            self.assertIn(f" {package} {version}", toolchain)

    def test_is_reproducible_from_another_folder(self):
        # The launcher itself is built in another folder by the reproducible check; here the
        # release is made again from a build folder elsewhere, with a newer file time.
        other_build = build_of_its_own(suite.scratch / "other folder" / "build")
        os.utime(other_build / "velmora.exe", (time.time() + 3600,) * 2)
        for name, env in (("unsigned", None), ("signed", signing_env())):
            with self.subTest(name):
                again = suite.scratch / "other folder" / name
                result = make_release(again, env, build=other_build)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((again / "SHA256SUMS").read_text(), (suite.releases / name / "SHA256SUMS").read_text())
                if env:  # the sums' signature too: it has no time in it
                    self.assertEqual((again / "SHA256SUMS.p7s").read_bytes(),
                                     (suite.releases / name / "SHA256SUMS.p7s").read_bytes())


    def test_msi_times_are_the_releases_even_when_its_tools_are_slow(self):
        # wixl and msibuild read the clock while they work; stand-ins that take over a second
        # before they start show whether that clock stands still. The release is made from a
        # build folder of its own, whose empty cache cannot hand back the MSI, and each
        # stand-in counts its calls, to show that it ran. The MSI alone (VELMORA_ONLY).
        slow = suite.scratch / "slow tools"
        slow.mkdir()
        for tool in ("wixl", "msibuild"):
            (slow / tool).write_text(f'#!/bin/sh\necho >>"{slow}/{tool}.calls"\nsleep 1.3\n'
                                     f'exec {shutil.which(tool)} "$@"\n')
            (slow / tool).chmod(0o755)
        env = dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time, PATH=f"{slow}:{os.environ['PATH']}",
                   VELMORA_ONLY=msi_name())

        result = make_release(suite.scratch / "slow", env, build=build_of_its_own(suite.scratch / "slow build"))

        self.assertEqual(result.returncode, 0, result.stderr)
        for tool in ("wixl", "msibuild"):
            self.assertTrue((slow / f"{tool}.calls").exists(), f"the slow {tool} never ran")
        summary = msi_summary(suite.scratch / "slow" / msi_name())
        self.assertEqual((summary["Created"], summary["Last saved"]), (int(suite.signing_time),) * 2)
        self.assertEqual((suite.scratch / "slow" / msi_name()).read_bytes(), (suite.releases / "unsigned" / msi_name()).read_bytes())

    def test_the_check_kit_holds_the_releases_launcher_installers_and_programs_signed_alike(self):
        programs = list(KIT_PROGRAMS)
        older = [msi_name(OLDER), setup_name(OLDER)]  # what its installer cases upgrade from
        for name in ("unsigned", "signed"):
            with self.subTest(name), zipfile.ZipFile(suite.releases / name / kit_name()) as kit:
                self.assertEqual(sorted(kit.namelist()), sorted(
                    programs + older + ["README.txt", "THIRD-PARTY-NOTICES.txt", "run.cmd", "velmora.exe", msi_name(),
                                        setup_name()]))
                for released in ("velmora.exe", msi_name(), setup_name()):
                    self.assertEqual(kit.read(released), (suite.releases / name / released).read_bytes(), released)
                # Its time is the release's (a zip keeps even seconds).
                self.assertEqual({info.date_time for info in kit.infolist()},
                                 {time.gmtime(int(suite.signing_time) // 2 * 2)[:6]})
                for program in programs + older:
                    (suite.scratch / program).write_bytes(kit.read(program))
                    self.assertEqual(verify(suite.scratch / program).returncode, 0 if name == "signed" else 1, program)

    def test_refuses_a_version_its_kits_older_installers_would_not_be_older_than(self):
        for version in (OLDER, "0.0.0"):
            with self.subTest(version):
                result = make_release(suite.scratch / f"low-{version}", version=version)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.splitlines(), [
                    f"make-release: the version must be above {OLDER}, the check kit's older installers' version"])

    def test_a_failing_tool_stops_the_release_in_one_line_that_names_it(self):
        # Each tool the release scripts run, replaced on PATH by one that fails; the signed
        # release, so that osslsigncode runs too.
        for tool in ("convert", "makensis", "wixl", "msibuild", "msiinfo", "osslsigncode"):
            with self.subTest(tool):
                broken = suite.scratch / "broken" / tool
                broken.mkdir(parents=True)
                (broken / tool).write_text('#!/bin/sh\necho "half a line of output"\necho "it broke" >&2\nexit 3\n')
                (broken / tool).chmod(0o755)
                dist = suite.scratch / "broken" / f"dist-{tool}"
                shutil.copytree(suite.releases / "unsigned", dist)  # an earlier release, to stay as it was
                temp = suite.scratch / "broken" / f"temp-{tool}"  # where a failed tool's log is kept
                temp.mkdir()

                result = make_release(dist, signing_env(PATH=f"{broken}:{os.environ['PATH']}", TMPDIR=str(temp)))

                self.assertNotEqual(result.returncode, 0)
                said = result.stderr.splitlines()
                self.assertEqual(len(said), 2, result.stderr)
                self.assertRegex(said[0], rf"^(sign: )?{tool}\b.*\bit broke\b")
                self.assertEqual(said[1], f"make-release: {dist} is as it was, with the release made before")
                run("sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS", cwd=dist)
                self.assertEqual((dist / "SHA256SUMS").read_bytes(),
                                 (suite.releases / "unsigned" / "SHA256SUMS").read_bytes())
                self.assertEqual(sorted(p.name for p in dist.parent.iterdir() if p.name.startswith(f".{dist.name}.")),
                                 [])  # nothing staged left beside it
                if tool in ("convert", "makensis", "wixl", "msibuild"):  # run through packaging/run-tool
                    # Its whole output, where the line says, under TMPDIR.
                    log = Path(re.search(r"; its output is in (\S+)$", said[0]).group(1))
                    self.assertEqual(log.parent, temp)
                    self.assertEqual(log.read_text(), "half a line of output\nit broke\n")

    def test_a_release_from_uncommitted_changes_says_so_on_its_last_line(self):
        clone = clone_of_source(suite.scratch / "changed clone", committed=True)
        for changed in (False, True):
            with self.subTest(changed=changed):
                if changed:
                    with open(clone / "README.md", "a") as readme:
                        readme.write("\nA line not yet committed.\n")
                result = run(clone / "packaging" / "make-release", suite.build, suite.scratch / f"from-clone-{changed}",
                             env=dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time), check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                commit = run("git", "rev-parse", "HEAD", cwd=clone).stdout.strip()
                warning = (f"; made from uncommitted changes to {commit}, as its build information says: "
                           "commit them before publishing")
                self.assertEqual(result.stdout.splitlines()[-1].endswith(warning), changed, result.stdout)

    def test_the_package_code_names_one_exact_package(self):
        # Windows Installer takes two packages with one package code for the same package: so
        # it is the same on a rebuild, and another whenever the contents differ, even within
        # one version (here, the same launcher with another service address in its entry).
        (suite.scratch / "icon.ico").write_bytes(msi_icon(suite.releases / "unsigned" / msi_name()))  # the release's own
        codes = {}
        for name, host in (("first", "velmora.app"), ("again", "velmora.app"), ("other host", "staging.velmora.app")):
            out = suite.scratch / f"{name}.msi"
            run(SOURCE / "packaging" / "make-msi", suite.version, host, suite.releases / "unsigned" / "velmora.exe",
                suite.scratch / "icon.ico", out, env=dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time))
            codes[name] = msi_summary(out)["package code"]
        self.assertRegex(codes["first"], r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
        self.assertEqual(codes["again"], codes["first"])
        self.assertNotEqual(codes["other host"], codes["first"])
        self.assertNotEqual(msi_summary(suite.releases / "newer" / msi_name(suite.newer))["package code"], codes["first"])


if __name__ == "__main__":
    main()
