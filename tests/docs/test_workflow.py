#!/usr/bin/python3
"""The CI workflow, checked here, since no hosted runner can be reached from here: valid against
the Actions schema (action-validator, pinned in package.json), least permissions, every action
pinned to a commit, and jobs that run the very commands the README gives.

Usage: test_workflow.py [unittest options]
"""
import re
import subprocess
import unittest
from pathlib import Path

import yaml

SOURCE = Path(__file__).resolve().parents[2]
WORKFLOW = SOURCE / ".github" / "workflows" / "ci.yml"
README = SOURCE / "README.md"


def readme_commands():
    """The two commands of the README's first screen, by what they do: run, test."""
    first_block = re.search(r"^```sh\n(.*?)^```$", README.read_text(encoding="utf-8"), re.S | re.M).group(1)
    return [line.split("#")[0].strip() for line in first_block.splitlines()]


class Workflow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = WORKFLOW.read_text(encoding="utf-8")
        cls.workflow = yaml.safe_load(cls.text)
        cls.jobs = cls.workflow["jobs"]

    def runs(self, job):
        return [step["run"].strip() for step in self.jobs[job]["steps"] if "run" in step]

    def test_is_valid_against_the_actions_schema(self):
        validator = SOURCE / "node_modules" / ".bin" / "action-validator"
        result = subprocess.run([validator, WORKFLOW], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_runs_on_every_push_and_pull_request_with_least_permissions(self):
        # PyYAML reads the key "on" as True.
        self.assertEqual(set(self.workflow[True]), {"push", "pull_request"})
        self.assertEqual(self.workflow["permissions"], {"contents": "read"})
        for name, job in self.jobs.items():
            self.assertNotIn("permissions", job, name)

    def test_every_action_is_pinned_to_a_commit_with_its_version_beside_it(self):
        uses = re.findall(r"^\s*(?:- )?uses: (.*)$", self.text, re.M)
        self.assertGreaterEqual(len(uses), 3)
        for line in uses:
            with self.subTest(line):
                self.assertRegex(line, r"^[\w.-]+/[\w.-]+@[0-9a-f]{40} # v\d+(\.\d+)*$")

    def test_linux_runs_the_readmes_test_command_on_debian_and_keeps_the_release(self):
        run, test = readme_commands()
        self.assertEqual((run, test), ("scripts/run", "scripts/test"))
        linux = self.jobs["linux"]
        self.assertEqual(linux["container"], "debian:12")
        self.assertIn(test, self.runs("linux"))
        self.assertIn("scripts/package", self.runs("linux"))
        upload = [step["with"] for step in linux["steps"] if step.get("uses", "").startswith("actions/upload-artifact@")]
        self.assertEqual(upload, [{"name": "release", "path": "build/dist/", "if-no-files-found": "error"}])

    def test_windows_runs_the_kit_on_each_runner_after_linux(self):
        windows = self.jobs["windows"]
        self.assertEqual(windows["needs"], "linux")
        self.assertEqual(windows["strategy"]["fail-fast"], False)
        self.assertEqual(windows["strategy"]["matrix"]["runner"], ["windows-2022", "windows-2025", "windows-11-arm"])
        self.assertEqual(windows["runs-on"], "${{ matrix.runner }}")
        kit_steps = [step for step in windows["steps"] if step.get("working-directory") == "kit"]
        # run.cmd and run.cmd --installers as the README gives them for a command prompt, as
        # plain steps: the exit status of each fails the job, and none stops the ones after it.
        self.assertEqual([{"shell": step.get("shell"), "run": step["run"].strip()} for step in kit_steps],
                         [{"shell": "cmd", "run": "run.cmd"}, {"shell": "cmd", "run": "run.cmd --installers"}])
        readme = README.read_text(encoding="utf-8")
        for command in ("`run.cmd`", "`run.cmd --installers`"):
            self.assertIn(command, readme)
        self.assertTrue(any("wix msi validate" in run for run in self.runs("windows")))
        for step in windows["steps"]:
            self.assertNotIn("continue-on-error", step, step.get("name"))
        after_the_kit = windows["steps"][windows["steps"].index(kit_steps[0]) + 1:]
        self.assertEqual({step.get("if") for step in after_the_kit}, {"success() || failure()", "always()"})
        # A runner whose account were not elevated would skip the MSI's cases, and pass.
        self.assertTrue(any("velmora-check-installers-report.txt" in run and "0 failed, 0 skipped$" in run
                            for run in self.runs("windows")))
        # Both reports are kept, whatever failed.
        upload = next(step for step in after_the_kit if step.get("uses", "").startswith("actions/upload-artifact@"))
        self.assertEqual(upload["with"]["path"].split(),
                         ["kit/velmora-check-report.txt", "kit/velmora-check-installers-report.txt"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
