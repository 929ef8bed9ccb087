#!/usr/bin/python3
"""scripts/install-deps, as a new user on a bare Debian 12 meets it: the npm packages it pins run
on Debian's own Node.js, and a step that fails says which, with its own error lines.

Usage: test_install_deps.py [unittest options]
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
# Debian 12's nodejs, which install-deps installs on a machine that has no Node.js of its own.
DEBIAN_NODE = "18.20.4"


def node_ranges_refused(lock, version):
    """The packages of a package-lock.json whose engines.node range refuses Node.js VERSION, as
    npm's own semver reads the ranges."""
    ranges = {name: package["engines"]["node"] for name, package in json.loads(lock.read_text())["packages"].items()
              if isinstance(package.get("engines"), dict) and "node" in package["engines"]}
    script = ("const semver = require('semver');"
              "const [version, ranges] = [process.argv[1], JSON.parse(process.argv[2])];"
              "console.log(JSON.stringify(Object.entries(ranges)"
              "  .filter(([, range]) => !semver.satisfies(version, range)).map(([name, range]) => name + ' ' + range)));")
    result = subprocess.run(["node", "-e", script, version, json.dumps(ranges)], cwd=SOURCE,
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


class PinnedNpmPackages(unittest.TestCase):
    def test_every_package_runs_on_debians_node(self):
        self.assertEqual(node_ranges_refused(SOURCE / "package-lock.json", DEBIAN_NODE), [])

    def test_a_package_that_needs_a_newer_node_is_named(self):
        with tempfile.TemporaryDirectory() as scratch:
            lock = Path(scratch) / "package-lock.json"
            lock.write_text(json.dumps({"packages": {
                "": {"devDependencies": {"playwright-core": "1.64.1"}},
                "node_modules/playwright-core": {"version": "1.64.1", "engines": {"node": ">=20"}},
                "node_modules/chalk": {"engines": {"node": "^12.17.0 || ^14.13 || >=16.0.0"}},
            }}))
            self.assertEqual(node_ranges_refused(lock, DEBIAN_NODE), ["node_modules/playwright-core >=20"])


class FailingSteps(unittest.TestCase):
    """install-deps in a copy of the project, with stand-ins on PATH for what must fail."""

    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)
        (self.scratch / "scripts").mkdir()
        for script in ("install-deps", "quietly"):
            shutil.copy2(SOURCE / "scripts" / script, self.scratch / "scripts")
        for name in ("package.json", "package-lock.json"):
            shutil.copy2(SOURCE / name, self.scratch)
        self.bin = self.scratch / "bin"
        self.bin.mkdir()

    def stand_in(self, name, script):
        (self.bin / name).write_text("#!/bin/sh\n" + script)
        (self.bin / name).chmod(0o755)

    def install_deps(self, **env):
        path = f"{self.bin}:{os.environ['PATH']}"
        return subprocess.run([self.scratch / "scripts" / "install-deps"], capture_output=True, text=True,
                              env=dict(os.environ, PATH=path, **env), stdin=subprocess.DEVNULL)

    def test_an_unreachable_npm_registry_shows_npms_error_and_what_to_try(self):
        self.stand_in("dpkg-query", 'shift 2; for p; do echo "ii  $p"; done\n')  # every Debian package there
        result = self.install_deps(npm_config_registry="http://127.0.0.1:9/", npm_config_fetch_retries="0",
                                   npm_config_cache=str(self.scratch / "npm-cache"))

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("install-deps: this failed (exit status 1): npm ci --no-audit --no-fund\n", result.stderr)
        # npm's own words: "npm ERR!" from Debian 12's npm 9, "npm error" from npm 10 on.
        self.assertRegex(result.stderr, r"\n  \| npm (ERR!|error) code ECONNREFUSED\n")
        self.assertIn("install-deps: check that this machine reaches npm's registry (http://127.0.0.1:9/)",
                      result.stderr)
        self.assertFalse((self.scratch / "node_modules" / "playwright-core").exists())

    def test_a_failing_apt_shows_its_error_and_what_to_try(self):
        self.stand_in("dpkg-query", "exit 1\n")  # nothing installed
        self.stand_in("apt-get", 'case "$*" in *install*) echo "E: Unable to locate package wine64" >&2; exit 100;; esac\n')
        self.stand_in("sudo", 'exec "$@"\n')
        result = self.install_deps()

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("install-deps: this failed (exit status 100): ", result.stderr)
        self.assertIn(" apt-get install -y -q --no-install-recommends cmake ", result.stderr)
        self.assertIn("  | E: Unable to locate package wine64\n", result.stderr)
        self.assertIn("install-deps: check that this machine reaches Debian's package mirror", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
