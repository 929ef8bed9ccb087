#!/usr/bin/python3
"""The CI workflow, checked here, since no hosted runner can be reached from here: valid against
the Actions schema (action-validator, pinned in package.json), and true to what it must never
lose, whatever else changes in it: nothing hides a failure, the Windows jobs follow the Linux job
on every change, the kit they check is the release the Linux job made, every action is pinned,
and the count checks refuse a report that is not a pass. Each of these is shown to catch a fault
planted in the real file.

Usage: test_workflow.py [unittest options]
"""
import json
import re
import subprocess
import unittest
from pathlib import Path

import yaml

SOURCE = Path(__file__).resolve().parents[2]
WORKFLOW = SOURCE / ".github" / "workflows" / "ci.yml"
README = SOURCE / "README.md"

# A status hidden from the step: a command whose failure is made success, or a script that ends
# well whatever came before.
HIDES_A_STATUS = re.compile(r"\|\|\s*(true|:)\s*$|\bexit\s+0\b|\bexit /b 0\b|-ErrorAction\s+(Silently)?Continue",
                            re.M | re.I)
# PowerShell's own words that start a line; a line that starts with any other lower-case word
# runs a program, whose exit status PowerShell does not check by itself.
POWERSHELL_WORDS = {"if", "elseif", "else", "foreach", "for", "while", "exit", "continue", "break", "return"}


def readme_commands():
    """The two commands of the README's first screen, by what they do: run, test."""
    first_block = re.search(r"^```sh\n(.*?)^```$", README.read_text(encoding="utf-8"), re.S | re.M).group(1)
    return [line.split("#")[0].strip() for line in first_block.splitlines()]


def uses(step, action):
    return step.get("uses", "").startswith(f"actions/{action}@")


def runners(job, private):
    """The runners a job's matrix gives in a private repository, or a public one."""
    runner = job["strategy"]["matrix"]["runner"]
    if isinstance(runner, list):
        return runner
    chosen = re.fullmatch(r"\$\{\{ fromJSON\(github\.event\.repository\.private && '(.*)' \|\| '(.*)'\) \}\}",
                          runner)
    return json.loads(chosen.group(1 if private else 2)) if chosen else []


def problems(text):
    """What is wrong with the workflow TEXT, a line each; none for a sound one."""
    workflow = yaml.safe_load(text)
    jobs, found = workflow["jobs"], []
    say = found.append
    # PyYAML reads the key "on" as True.
    triggers = workflow[True]
    if set(triggers) != {"push", "pull_request"} or (triggers["push"] or {}).get("branches") != ["main"]:
        say("it must run on pull requests and on pushes to main alone")
    if not workflow.get("concurrency", {}).get("cancel-in-progress"):
        say("a newer push must cancel the run it replaces")
    if workflow.get("permissions") != {"contents": "read"} or any("permissions" in job for job in jobs.values()):
        say("every job must have read-only permissions")

    for line in re.findall(r"^\s*(?:- )?uses: (.*)$", text, re.M):
        if not re.fullmatch(r"[\w.-]+/[\w.-]+@[0-9a-f]{40} # v\d+(\.\d+)*", line):
            say(f"not pinned to a commit with its version beside it: {line}")

    uploaded = {}
    for name, job in jobs.items():
        if "if" in job:
            say(f"job {name} must run on every change the workflow runs on, not only if {job['if']}")
        if "continue-on-error" in job:
            say(f"job {name} hides its failure (continue-on-error)")
        for step in job["steps"]:
            what = f"job {name}, step {step.get('name') or step.get('uses')}"
            script = step.get("run", "")
            if "continue-on-error" in step or HIDES_A_STATUS.search(script):
                say(f"{what}: hides a failure")
            if step.get("shell") == "cmd" and len(script.strip().splitlines()) > 1:
                say(f"{what}: cmd goes on after a failing line: one command a step")
            if step.get("shell") == "pwsh":
                lines = [line.strip() for line in script.splitlines() if line.strip()]
                for number, line in enumerate(lines):
                    program = re.match(r"[a-z][\w.]*(?=\s|$)", line)
                    if program and program.group() not in POWERSHELL_WORDS and \
                            "$LASTEXITCODE" not in " ".join(lines[number + 1:number + 2]):
                        say(f"{what}: {program.group()}'s exit status is not checked on the next line")
            if uses(step, "upload-artifact"):
                uploaded[step["with"]["name"]] = name
                if step["with"].get("overwrite") is not True:
                    say(f"{what}: a re-run cannot replace the artifact (overwrite: true)")

    linux, windows = jobs.get("linux", {}), jobs.get("windows", {})
    if windows.get("needs") != "linux":
        say("the Windows jobs must wait for the Linux job, which makes the release")
    if windows.get("strategy", {}).get("fail-fast") is not False:
        say("one Windows runner's failure must not cancel the others")
    if "windows-11-arm" in runners(windows, private=True) or \
            set(runners(windows, private=False)) != {"windows-2022", "windows-2025", "windows-11-arm"}:
        say("windows-2022, windows-2025 and, in a public repository alone, windows-11-arm")
    container = linux.get("container") or {}
    debian = (linux.get("strategy") or {}).get("matrix", {}).get("debian", [])
    images = sorted(container.get("image", "").replace("${{ matrix.debian }}", str(leg)) for leg in debian)
    if images != ["debian:12", "debian:13"] or not (linux.get("env") or {}).get("LANG", "").endswith(".UTF-8"):
        say("the Linux job must run in debian:12 and in debian:13, with a UTF-8 locale")
    if (linux.get("strategy") or {}).get("fail-fast") is not False:
        say("one Debian release's failure must not cancel the other's")
    releases = [step for step in linux.get("steps", [])
                if uses(step, "upload-artifact") and step["with"]["name"] == "release"]
    maker = re.fullmatch(r"matrix\.debian == '(\d+)'", releases[0].get("if", "")) if len(releases) == 1 else None
    if not maker or maker.group(1) not in map(str, debian) or \
            f"Debian {maker.group(1)} makes the release" not in (SOURCE / "docs" / "ci.md").read_text(encoding="utf-8"):
        say("one Debian release's release goes to the Windows jobs, the one docs/ci.md names")
    if "seccomp=unconfined" not in container.get("options", ""):
        say("the Linux job's container must let scripts/wine turn address-space randomization off")
    linux_runs = [step.get("run", "").strip() for step in linux.get("steps", [])]
    if readme_commands()[1] not in linux_runs or "scripts/package" not in linux_runs:
        say("the Linux job must run the README's test command and scripts/package")

    steps = windows.get("steps", [])
    for step in filter(lambda step: uses(step, "download-artifact"), steps):
        if uploaded.get(step["with"]["name"]) != "linux":
            say(f"the Windows job downloads {step['with']['name']}, which the Linux job does not upload")
    downloaded = [step["with"]["path"] for step in steps if uses(step, "download-artifact")]
    unzipped = [re.search(r"Expand-Archive -Path \(Get-Item ([^/]+)/[^)]*\) -DestinationPath (\S+)", step.get("run", ""))
                for step in steps]
    unzipped = [match.groups() for match in unzipped if match]
    kit_steps = [step for step in steps if re.search(r"\brun\.cmd\b", step.get("run", ""))]
    kit = {step.get("working-directory") for step in kit_steps}
    if len(unzipped) != 1 or unzipped[0][0] not in downloaded or kit != {unzipped[0][1]}:
        say("the kit's steps must run where the downloaded release's kit was unzipped")
    if sorted(step["run"].strip() for step in kit_steps) != ["run.cmd", "run.cmd --installers"]:
        say("the Windows job must run run.cmd and run.cmd --installers, as docs/check-kit.md gives them")
    for step in steps[steps.index(kit_steps[0]) + 1 if kit_steps else 0:]:
        if not re.search(r"\b(failure|always)\(\)", step.get("if", "")):
            say(f"step {step.get('name') or step.get('uses')} must run after a failing kit, to tell its own failure")
    counts = [step for step in steps if "KIT_COUNTS" in step.get("env", {})]
    if len(counts) != 1 or not re.search(r"if \(\$counts -notmatch \$pattern\) \{(?:(?!\n\s*\}).)*\$bad = 1", counts[0]["run"], re.S) \
            or "exit $bad" not in counts[0]["run"]:
        say("the count check must fail the job when a report's last line does not match its pattern")
    else:
        paths = re.findall(r"'([^']+\.txt)', \$env:(\w+)", counts[0]["run"])
        reports = {f"{next(iter(kit))}/velmora-check-report.txt": "KIT_COUNTS",
                   f"{next(iter(kit))}/velmora-check-installers-report.txt": "INSTALLER_COUNTS"}
        if dict(paths) != reports:
            say(f"the count check must read both reports where the kit ran, each with its own pattern: {paths}")
    return found


class Workflow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = WORKFLOW.read_text(encoding="utf-8")
        cls.workflow = yaml.safe_load(cls.text)

    def test_is_valid_against_the_actions_schema(self):
        validator = SOURCE / "node_modules" / ".bin" / "action-validator"
        result = subprocess.run([validator, WORKFLOW], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_has_none_of_the_problems_looked_for(self):
        self.assertEqual(problems(self.text), [])

    def test_a_planted_fault_is_found(self):
        cases = [  # what, text, replacement, the problem said
            ("the Windows job on pushes alone", "    needs: linux\n",
             "    needs: linux\n    if: github.event_name == 'push'\n", "job windows must run on every change"),
            ("another artifact downloaded", "          name: release\n          path: release\n",
             "          name: releases\n          path: release\n", "downloads releases, which the Linux job does not"),
            ("the kit unzipped elsewhere", "-DestinationPath kit", "-DestinationPath kit2",
             "where the downloaded release's kit was unzipped"),
            ("the MSI's validation ending well", "(exit status $LASTEXITCODE)\"\n            exit $LASTEXITCODE\n          }\n",
             "(exit status $LASTEXITCODE)\"\n            exit $LASTEXITCODE\n          }\n          exit 0\n", "hides a failure"),
            ("the count check turned around", "-notmatch $pattern", "-match $pattern", "the count check must fail"),
            ("a status swallowed", "run: scripts/package", "run: scripts/package || true", "hides a failure"),
            ("a program's status unchecked", "          if ($LASTEXITCODE -ne 0) {\n            Write-Output \"::error::dotnet",
             "          Write-Output done\n          if ($LASTEXITCODE -ne 0) {\n            Write-Output \"::error::dotnet",
             "dotnet's exit status is not checked"),
            ("an action on a tag", "actions/checkout@3d3c42e5aac5ba805825da76410c181273ba90b1 # v7.0.1",
             "actions/checkout@v7", "not pinned to a commit"),
            ("an artifact a re-run cannot replace", "          overwrite: true\n\n", "\n", "overwrite: true"),
            ("ARM64 in a private repository", "'[\"windows-2022\", \"windows-2025\"]'",
             "'[\"windows-2022\", \"windows-2025\", \"windows-11-arm\"]'", "in a public repository alone"),
            ("the kit's pattern for the installers' report", "$env:INSTALLER_COUNTS)", "$env:KIT_COUNTS)",
             "each with its own pattern"),
            ("no locale", "      LANG: C.UTF-8\n", "", "a UTF-8 locale"),
            ("Debian 13 dropped", 'debian: ["12", "13"]', 'debian: ["12"]', "in debian:12 and in debian:13"),
            ("Debian 12 alone", "image: debian:${{ matrix.debian }}", "image: debian:12", "in debian:12 and in debian:13"),
            ("one Debian release cancelling the other", "fail-fast: false", "fail-fast: true", "must not cancel the other's"),
            ("both releases uploaded", "        if: matrix.debian == '13'\n", "", "the one docs/ci.md names"),
            ("the other release uploaded", "if: matrix.debian == '13'", "if: matrix.debian == '12'", "the one docs/ci.md names"),
            ("Docker's own seccomp policy", "      options: --security-opt seccomp=unconfined\n", "", "randomization off"),
            ("runs twice per pull request", "    branches: [main]\n", "", "pushes to main alone"),
            ("nothing cancelled", "cancel-in-progress: true", "cancel-in-progress: false", "cancel the run"),
        ]
        for what, text, replacement, said in cases:
            with self.subTest(what):
                self.assertIn(text, self.text)
                found = problems(self.text.replace(text, replacement, 1))
                self.assertTrue(any(said in problem for problem in found), found)

    def test_each_count_pattern_takes_a_pass_alone(self):
        # The patterns as the step gives them to PowerShell, whose -match finds them anywhere in
        # the line, as re.search does.
        env = next(step["env"] for step in self.workflow["jobs"]["windows"]["steps"] if "KIT_COUNTS" in step.get("env", {}))
        cases = [  # the report's last line, a pass for the launcher's report, for the installers'
            ("12 passed, 0 failed, 1 skipped", True, False),
            ("8 passed, 0 failed, 0 skipped", True, True),
            ("10 passed, 0 failed, 0 skipped", True, True),
            ("0 passed, 0 failed, 0 skipped", False, False),
            ("0 passed, 0 failed, 12 skipped", False, False),
            ("11 passed, 1 failed, 0 skipped", False, False),
            ("7 passed, 10 failed, 0 skipped", False, False),
            ("4 passed, 0 failed, 4 skipped", True, False),
            ("8 passed, 0 failed, 0 skipped, and more", False, False),
            ("no report: 8 passed, 0 failed, 0 skipped", False, False),
            ("", False, False),
        ]
        for line, kit, installers in cases:
            with self.subTest(line):
                self.assertEqual(bool(re.search(env["KIT_COUNTS"], line)), kit)
                self.assertEqual(bool(re.search(env["INSTALLER_COUNTS"], line)), installers)

    def test_the_pages_give_the_commands_the_jobs_run(self):
        self.assertEqual(readme_commands(), ["scripts/run", "scripts/test"])
        guide = (SOURCE / "docs" / "check-kit.md").read_text(encoding="utf-8")
        for command in ("`run.cmd`", "`run.cmd --installers`"):
            self.assertIn(command, guide)


if __name__ == "__main__":
    unittest.main(verbosity=2)
