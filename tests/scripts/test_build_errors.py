#!/usr/bin/python3
"""scripts/run, scripts/test and scripts/package, on a source that does not compile: each keeps the
build quiet while it works, and when it fails shows the compiler's own error line, names the step
that failed and exits non-zero. And scripts/test's count of what failed, from a log that is not
all text.

Usage: test_build_errors.py [unittest options]
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
PLANTED = "int planted_syntax_error(;\n"


class AFailedBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp())
        cls.copy = cls.scratch / "project"
        # The work tree as it stands, uncommitted changes included, without its build folders.
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=SOURCE,
                                capture_output=True, text=True, check=True).stdout
        for name in filter(None, listed.split("\0")):
            if (SOURCE / name).is_file():
                (cls.copy / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, cls.copy / name)
        if (SOURCE / "node_modules").is_dir():  # what install-deps would fetch again
            (cls.copy / "node_modules").symlink_to(SOURCE / "node_modules")
        with open(cls.copy / "application" / "paths.cpp", "a", encoding="utf-8") as source:
            source.write(PLANTED)
        cls.line = len((cls.copy / "application" / "paths.cpp").read_text(encoding="utf-8").splitlines())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def run_script(self, script):
        return subprocess.run([self.copy / "scripts" / script], cwd=self.copy, capture_output=True, text=True)

    def assert_shows_the_error(self, result, says):
        output = result.stdout + result.stderr
        self.assertNotEqual(result.returncode, 0, output)
        error = f"application/paths.cpp:{self.line}:"
        self.assertTrue(any(error in line and "error:" in line for line in output.splitlines()), output)
        self.assertIn(says, output)

    def test_run(self):
        result = self.run_script("run")
        self.assert_shows_the_error(result, "scripts/run: the build of preset windows failed (above)")
        self.assertNotIn("Built build/windows/velmora.exe", result.stdout)

    def test_package(self):
        earlier = self.copy / "build" / "dist" / "SHA256SUMS"  # the release made before
        earlier.parent.mkdir(parents=True)
        earlier.write_text("the release made before\n")

        result = self.run_script("package")

        self.assert_shows_the_error(result, "scripts/build-release: the build in build/release-velmora.app failed (above)")
        self.assertEqual(result.stderr.splitlines()[-1],
                         "scripts/package: build/dist is as it was, with the release made before")
        self.assertEqual(earlier.read_text(), "the release made before\n")

    def test_test(self):
        result = self.run_script("test")
        self.assert_shows_the_error(result, "scripts/test: failed: the build of preset windows")
        self.assertIn("scripts/test: failed: the build of preset native\n", result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], "all: 0 passed, 3 failed")

    def test_a_build_that_works_prints_none_of_its_lines(self):
        result = subprocess.run([SOURCE / "scripts" / "quietly", "sh", "-c", "echo compiling; echo warning >&2"],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        result = subprocess.run([SOURCE / "scripts" / "quietly", "sh", "-c", "echo 'a.cpp:1:2: error: x'; exit 7"],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (7, "", "a.cpp:1:2: error: x\n"))


class TheCount(unittest.TestCase):
    def scripts_test(self, ctest):
        """scripts/test in a folder of its own, with cmake and ctest as stand-ins: every build
        works, and each preset's ctest is the shell script CTEST."""
        scratch = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, scratch)
        (scratch / "scripts").mkdir()
        for name in ("test", "quietly", "install-deps"):
            shutil.copy2(SOURCE / "scripts" / name, scratch / "scripts")
        (scratch / "tests").mkdir()
        shutil.copy2(SOURCE / "tests" / "leftover_processes.py", scratch / "tests")
        for name in ("package.json", "package-lock.json"):
            shutil.copy2(SOURCE / name, scratch)
        if (SOURCE / "node_modules").is_dir():
            (scratch / "node_modules").symlink_to(SOURCE / "node_modules")
        bin_folder = scratch / "bin"
        bin_folder.mkdir()
        (bin_folder / "cmake").write_text("#!/bin/sh\nexit 0\n")
        (bin_folder / "ctest").write_text("#!/bin/sh\n" + ctest)
        for stand_in in bin_folder.iterdir():
            stand_in.chmod(0o755)
        return subprocess.run([scratch / "scripts" / "test"], cwd=scratch, capture_output=True,
                              env=dict(os.environ, PATH=f"{bin_folder}:{os.environ['PATH']}"))

    def test_failures_in_a_log_with_bytes_that_are_no_text_are_counted(self):
        # Each preset's ctest prints what a Windows program under Wine may print (a NUL, bytes
        # that are no UTF-8), then its summary.
        result = self.scripts_test("printf 'kit\\000\\377\\376 output\\n"
                                   "90%% tests passed, 1 tests failed out of 10\\n'\nexit 8\n")

        output = result.stdout.decode(errors="replace")
        self.assertNotEqual(result.returncode, 0, output)
        self.assertEqual(output.splitlines()[-1], "all: 27 passed, 3 failed", output)
        self.assertIn("scripts/test: failed: the tests of preset windows (1 failed, listed above)", output)

    def test_a_process_left_running_fails_the_run_and_is_ended(self):
        # The windows preset's ctest leaves a program running in a session of its own, as a
        # Wine server is: every test passes, and the run fails all the same.
        marker = f"velmora-left-{os.getpid()}"
        result = self.scripts_test(f'case "$*" in *windows*) setsid bash -c "exec -a {marker} sleep 600" '
                                   f'</dev/null >/dev/null 2>&1 & ;; esac\n'
                                   f'echo "100% tests passed, 0 tests failed out of 10"\n')

        output = result.stdout.decode(errors="replace")
        self.assertNotEqual(result.returncode, 0, output)
        left = re.search(rf"\nscripts/test: left running by the tests, now ended: (\d+) sleep: {marker} 600\n", output)
        self.assertTrue(left, output)
        self.assertIn("scripts/test: failed: the tests left processes running (listed above)\n", output)
        self.assertEqual(output.splitlines()[-1], "all: 30 passed, 1 failed", output)
        try:  # gone, or a zombie until whoever adopted it reaps it
            state = Path(f"/proc/{left.group(1)}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            state = "gone"
        self.assertIn(state, ("gone", "Z"), "still running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
