#!/usr/bin/python3
"""scripts/verify-release, in another clone of this source, on releases made here.

A few cases run it whole: a pass, another toolchain, version or host, a poisoned cache, a changed
file signed again. The others run packaging/verify-release on the clone's build, which the first
whole run made. The hostile releases have a module of their own, test_hostile_release.py.

Usage: test_source_check.py BUILD_DIR [unittest options]   (see releases.py)
"""
import os
import re
import shutil
import time
import unittest
import zipfile

import pefile

from releases import (SOURCE, buildinfo_name, clone_of_source, cache_value, fingerprint, fresh_prefix, kit_name,
                      main, msi_name, relist, run, setup_name, signing_env, suite, trusted, verify)
import release  # noqa: E402  (packaging/, which releases puts on the path)
from release import msi_property
from wine_prefix import windows_path


def signed_by(name):
    """The verdict on the release's file NAME, signed with the suite's certificate, which the
    suite names as the publisher's (releases.trusted())."""
    pki = suite.releases / "pki"
    first, last = (pki / "publisher-certificates").read_text().split()[1:]
    return (f"{name}: built from this source, signed by /CN=Velmora Test code (issued by /CN=Velmora Test CA; "
            f"certificate SHA-256 {fingerprint()}; its chain reaches /CN=Velmora Test CA, trusted in "
            f"{pki / 'ca.pem'}); the publisher's certificate, in use {first} to {'now' if last == '-' else last}\n")


def manifests():
    """The folder of the release's manifests."""
    return f"winget/manifests/v/Velmora/Velmora/{suite.version}"


class CheckingAReleaseAgainstTheSource(unittest.TestCase):
    """scripts/verify-release, in another clone of this source, on releases made here."""

    @classmethod
    def setUpClass(cls):
        cls.clone = clone_of_source(suite.scratch / "another clone")
        cls.rebuilt = cls.unsigned_checked = None

    def check(self, dist, **env):
        return run(self.clone / "scripts" / "verify-release", dist, env=dict(trusted(), **env), check=False)

    def compare(self, dist):
        """verify-release on DIST, with the clone's build that a whole run made."""
        cls = type(self)
        if cls.rebuilt is None:
            cls.rebuilt = run(self.clone / "scripts" / "build-release").stdout.strip()
        return run(self.clone / "packaging" / "verify-release", dist, cls.rebuilt, env=trusted(), check=False)

    def check_unsigned(self):
        """verify-release on the unsigned release, run once for the tests that read it, with the
        time just before it."""
        cls = type(self)
        if cls.unsigned_checked is None:
            cls.unsigned_checked = time.time() - 1, self.check(suite.releases / "unsigned")
        return cls.unsigned_checked

    def copy_of(self, release, label=""):
        dist = suite.scratch / "checked" / (self.id().rsplit(".", 1)[-1] + label)
        shutil.copytree(suite.releases / release, dist)
        return dist

    def resign(self, dist, name, change):
        """Changes the file, signs it again with the release's own certificate, and lists the
        new sum, as whoever made such a release would."""
        file = dist / name
        run("osslsigncode", "remove-signature", "-in", file, "-out", suite.scratch / "unsigned-copy")
        shutil.move(suite.scratch / "unsigned-copy", file)
        change(file)
        run(SOURCE / "packaging" / "sign", f"https://{cache_value('VELMORA_HOST')}/", file, env=signing_env())
        self.assertEqual(verify(file).returncode, 0)
        relist(dist)

    def test_a_signed_release_passes_and_names_its_signer(self):
        result = self.check(suite.releases / "signed")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        host = cache_value("VELMORA_HOST")
        lines = result.stdout.splitlines()
        self.assertRegex(lines[0], f"^verify-release: given {re.escape(str(suite.releases / 'signed'))}: Velmora "
                                   f"{suite.version} for https://{re.escape(host)}/, made from commit [0-9a-f]{{40}}")
        self.assertRegex(lines[1], f"^verify-release: checking it against this source at commit [0-9a-f]{{40}}.*, "
                                   f"built for https://{re.escape(host)}/$")
        self.assertEqual(lines[2], "SHA256SUMS: every file matches its sum")
        for name in ("velmora.exe", setup_name(), msi_name()):
            self.assertIn(signed_by(name), result.stdout)
        self.assertIn(signed_by(kit_name()).replace(": built from this source, signed", ": built from this source, "
                                                                                         "its programs signed"),
                      result.stdout)
        for name in ("yaml", "installer.yaml", "locale.en-US.yaml", "locale.fa-IR.yaml"):
            self.assertIn(f"{manifests()}/Velmora.Velmora.{name}: built from this source, for the release's installers\n",
                          result.stdout)
        self.assertTrue(result.stdout.endswith(" is what this source builds\n"))

    def test_a_changed_manifest_fails_naming_the_file_and_the_field(self):
        host = cache_value("VELMORA_HOST")
        msi_code = msi_property(suite.releases / "signed" / msi_name(), "ProductCode")
        setup_sum = run("sha256sum", suite.releases / "signed" / setup_name()).stdout.split()[0].upper()
        cases = [  # what, manifest, (text, replacement), the field named
            ("addresses", "installer", (f"https://{host}/download/", "https://elsewhere.example/download/"),
             "InstallerUrl"),
            ("a sum", "installer", (setup_sum, setup_sum[::-1]), "InstallerSha256"),
            ("the MSI's product code", "installer", (msi_code, msi_code.replace("{", "{0", 1).replace("-", "", 1)),
             "ProductCode"),
            ("a locale text", "locale.fa-IR", ("پنجره‌ای", "پنجره ای"), "ShortDescription"),
        ]
        for what, manifest, (text, replacement), field in cases:
            with self.subTest(what):
                dist = self.copy_of("signed", manifest + field)
                name = f"{manifests()}/Velmora.Velmora.{manifest}.yaml"
                content = (dist / name).read_text(encoding="utf-8")
                self.assertIn(text, content)
                (dist / name).write_text(content.replace(text, replacement), encoding="utf-8")
                relist(dist)

                result = self.compare(dist)

                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(f"{name}: not built from this source: {field} differ\n", result.stdout)
                self.assertIn(signed_by(setup_name()), result.stdout)

    def test_a_file_added_or_missing_in_any_folder_fails(self):
        def add(listed):
            def change(dist):
                (dist / manifests() / "Velmora.Velmora.locale.de-DE.yaml").write_text("PackageLocale: de-DE\n")
                if listed:
                    relist(dist)
            return change

        def remove(name):
            def change(dist):
                (dist / name).unlink()
                relist(dist)
            return change

        extra = f"{manifests()}/Velmora.Velmora.locale.de-DE.yaml"
        cases = [
            ("added and listed", add(True), f"{extra}: not built from this source, which makes no file of that name"),
            ("added, not listed", add(False), f"{extra}: not built from this source: SHA256SUMS does not list it"),
            ("a manifest gone with its sum", remove(f"{manifests()}/Velmora.Velmora.locale.fa-IR.yaml"),
             f"{manifests()}/Velmora.Velmora.locale.fa-IR.yaml: absent from"),
            ("the MSI gone with its sum", remove(msi_name()), f"{msi_name()}: absent from"),
        ]
        for what, change, said in cases:
            with self.subTest(what):
                dist = self.copy_of("signed", what.replace(" ", "-").replace(",", ""))
                change(dist)

                result = self.compare(dist)

                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(said, result.stdout)
                self.assertNotIn("is what this source builds", result.stdout)

    def test_an_unsigned_release_passes(self):
        _, result = self.check_unsigned()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("velmora.exe: built from this source, unsigned\n", result.stdout)
        self.assertIn(f"{kit_name()}: built from this source, unsigned\n", result.stdout)

    def test_a_changed_and_validly_resigned_file_fails(self):
        def change_code(file):
            data = bytearray(file.read_bytes())
            pe = pefile.PE(data=bytes(data), fast_load=True)
            text = next(s for s in pe.sections if s.Name.startswith(b".text"))
            data[text.PointerToRawData + 200] ^= 0x01
            file.write_bytes(data)

        def change_web_address(msi):
            run("msibuild", msi, "-q", "UPDATE Property SET Value='https://elsewhere.example/' "
                "WHERE Property='ARPURLINFOABOUT'")

        for name, other, change in (("velmora.exe", setup_name(), change_code),
                                    (setup_name(), "velmora.exe", change_code),
                                    (msi_name(), "velmora.exe", change_web_address)):
            with self.subTest(name):
                dist = self.copy_of("signed", name)
                self.resign(dist, name, change)

                result = self.check(dist)

                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("SHA256SUMS: every file matches its sum\n", result.stdout)
                self.assertIn(f"{name}: not built from this source\n", result.stdout)
                self.assertIn(signed_by(other), result.stdout)

    def test_a_check_kit_that_would_pass_anything_fails(self):
        dist = self.copy_of("signed")
        kit = dist / kit_name()
        with zipfile.ZipFile(kit) as original:
            files = {info: original.read(info) for info in original.infolist()}
        with zipfile.ZipFile(kit, "w") as changed:
            for info, data in files.items():
                if info.filename == "run.cmd":
                    data = data.replace(b"exit /b %errorlevel%", b"exit /b 0")
                changed.writestr(info, data)
        relist(dist)

        result = self.compare(dist)

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"{kit_name()}: not built from this source\n", result.stdout)

    def test_a_damaged_sums_file_fails(self):
        dist = self.copy_of("signed")
        sums = (dist / "SHA256SUMS").read_text()
        (dist / "SHA256SUMS").write_text(("1" if sums[0] != "1" else "2") + sums[1:])

        result = self.compare(dist)

        self.assertEqual(result.returncode, 1)
        self.assertIn("SHA256SUMS: does not match the files", result.stdout)

    def test_a_file_left_out_of_the_sums_fails(self):
        for extra, copied in (("velmora-helper.exe", "velmora.exe"), ("velmora-helper.msi", msi_name())):
            with self.subTest(extra):
                dist = self.copy_of("signed", extra)
                shutil.copy(dist / copied, dist / extra)

                result = self.compare(dist)

                self.assertEqual(result.returncode, 1)
                self.assertIn(f"{extra}: not built from this source: SHA256SUMS does not list it", result.stdout)

    def test_a_release_made_with_another_toolchain_is_refused_before_building_naming_both(self):
        dist = self.copy_of("unsigned")
        info = dist / buildinfo_name()
        here = dict(line.split(" ", 2)[1:] for line in info.read_text().splitlines() if line.startswith(" "))
        compiler = here["g++-mingw-w64-x86-64-posix"]
        text = info.read_text().replace(f" g++-mingw-w64-x86-64-posix {compiler}\n",
                                        " g++-mingw-w64-x86-64-posix 99.1.0-1\n")
        made_on = next(line for line in text.splitlines() if line.startswith("Made-On: "))
        text = text.replace(made_on, "Made-On: Debian GNU/Linux 99 (zebra)").replace(" nsis-common ", " nsis-old ")
        info.write_text(text)
        relist(dist)
        # From a clone with no build at all, to see that it builds nothing.
        build, aside = self.clone / "build", self.clone / "build-aside"
        if build.exists():
            build.rename(aside)
        try:
            result = self.check(dist)
            built = build.exists()
        finally:
            shutil.rmtree(build, ignore_errors=True)
            if aside.exists():
                aside.rename(build)

        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertFalse(built, "it built before it compared the toolchains")
        self.assertIn(f"  Made-On: the release's Debian GNU/Linux 99 (zebra), here {made_on[9:]}\n", result.stdout)
        self.assertIn(f"  g++-mingw-w64-x86-64-posix: the release's 99.1.0-1, here {compiler}\n", result.stdout)
        self.assertIn(f"  nsis-old: the release's {here['nsis-common']}, here (not installed)\n", result.stdout)
        self.assertIn(f"  nsis-common: the release's (not installed), here {here['nsis-common']}\n", result.stdout)
        self.assertIn("on Debian GNU/Linux 99 (zebra) with the versions above (for example in a debian:99 container",
                      result.stdout)
        self.assertNotIn("not built from this source", result.stdout)

    def test_another_sources_installer_fails_even_where_the_cache_holds_it_under_this_sources_key(self):
        checked, honest = self.check_unsigned()  # the cache then holds this source's installer
        self.assertEqual(honest.returncode, 0, honest.stdout + honest.stderr)
        dist = self.copy_of("unsigned")
        other = bytearray((dist / setup_name()).read_bytes())
        other[len(other) // 2] ^= 0x20  # another source's installer, as far as bytes go
        (dist / setup_name()).write_bytes(other)
        relist(dist)
        # The entries of this clone's cache that the check used for the installer now hold the
        # other one, under the key that this source's rebuild asks for.
        cache = self.clone / "build" / f"release-{cache_value('VELMORA_HOST')}" / "release-cache"
        poisoned = [entry / setup_name() for entry in cache.glob("[0-9a-f]*")
                    if (entry / setup_name()).exists() and entry.stat().st_mtime >= checked]
        self.assertTrue(poisoned)
        for file in poisoned:
            file.write_bytes(other)

        result = self.check(dist)

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"{setup_name()}: not built from this source\n", result.stdout)

    def test_build_information_from_another_commit_names_it_first(self):
        dist = self.copy_of("signed")
        info = dist / buildinfo_name()
        info.write_text(re.sub(r"^Source-Commit: .*$", "Source-Commit: " + "0" * 40, info.read_text(), flags=re.M))
        relist(dist)

        result = self.compare(dist)

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn(f", made from commit {'0' * 40} ({buildinfo_name()})", lines[0])
        self.assertEqual(lines[2], f"verify-release: the release was made from commit {'0' * 40}, and this checkout "
                                   f"is another: check it in a checkout of that commit (git checkout {'0' * 40})")
        self.assertEqual(lines[3], "SHA256SUMS: every file matches its sum")
        self.assertIn(f"{buildinfo_name()}: not made from this source: Source-Commit differ\n", result.stdout)

    def test_a_changed_build_information_is_a_changed_file(self):
        # Its toolchain changed, and its sum not: the sums go first, so it is not another toolchain.
        dist = self.copy_of("signed")
        info = dist / buildinfo_name()
        info.write_text(re.sub(r"^ cmake .*$", " cmake 99.0-1", info.read_text(), flags=re.M))

        result = self.compare(dist)

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"{buildinfo_name()}: does not match its sum in SHA256SUMS\n", result.stdout)
        self.assertIn(f"{buildinfo_name()}: not made from this source: lines differ\n", result.stdout)
        self.assertNotIn("another toolchain", result.stdout)

    def test_a_folder_without_its_manifests_names_them_absent(self):
        dist = self.copy_of("signed")
        shutil.rmtree(dist / "winget")

        result = self.compare(dist)

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for name in ("yaml", "installer.yaml", "locale.en-US.yaml", "locale.fa-IR.yaml"):
            self.assertIn(f"{manifests()}/Velmora.Velmora.{name}: absent from {dist}, though SHA256SUMS lists it\n",
                          result.stdout)
        self.assertIn("SHA256SUMS: every file there matches its sum, and 4 that it lists are absent\n", result.stdout)
        self.assertNotIn("damaged", result.stdout)
        self.assertIn(signed_by("velmora.exe"), result.stdout)

    def test_another_version_fails(self):
        # Another host: test_one_variable_names_the_host_for_making_and_checking.
        result = self.check(suite.releases / "newer")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("not built from this source", result.stdout)
        self.assertIn(f": Velmora {suite.newer} for https://", result.stdout.splitlines()[0])

    def test_a_new_version_is_one_committed_edit(self):
        clone = clone_of_source(suite.scratch / "next version", committed=True)
        cmake = clone / "CMakeLists.txt"
        text = cmake.read_text()
        self.assertIn(f"project(velmora VERSION {suite.version} ", text)
        cmake.write_text(text.replace(f"project(velmora VERSION {suite.version} ", f"project(velmora VERSION {suite.newer} "))
        run("git", "-c", "user.name=Release suite", "-c", "user.email=suite@velmora.invalid", "commit", "--quiet",
            "-am", f"Velmora {suite.newer}", cwd=clone)
        env = {k: v for k, v in os.environ.items() if k != "VELMORA_HOST"}

        made = run(clone / "scripts" / "package", env=env, check=False)

        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        dist = clone / "build" / "dist"
        self.assertEqual(sorted(p.name for p in dist.iterdir()),
                         sorted(release.released_names(suite.newer) + ["SHA256SUMS", "winget"]))
        self.assertIn(f"velmora-setup-{suite.newer}.exe", release.released_names(suite.newer))
        self.assertNotIn("uncommitted", made.stdout)
        checked = run(clone / "scripts" / "verify-release", dist, env=env, check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn(f": Velmora {suite.newer} for https://", checked.stdout.splitlines()[0])

    def test_making_and_checking_a_release_need_no_npm(self):
        # The clone without its npm packages, npm's registry unreachable, and an npm on PATH that
        # fails: scripts/test would install the packages; these two must not need them.
        stand_ins = suite.scratch / "no-npm"
        stand_ins.mkdir()
        (stand_ins / "npm").write_text('#!/bin/sh\necho "npm was run: $*" >&2\nexit 1\n')
        (stand_ins / "npm").chmod(0o755)
        env = dict(os.environ, PATH=f"{stand_ins}:{os.environ['PATH']}", npm_config_registry="http://127.0.0.1:9/")
        env.pop("VELMORA_HOST", None)
        packages = self.clone / "node_modules"
        aside = self.clone / "node_modules-aside"
        if packages.exists() or packages.is_symlink():
            packages.rename(aside)
        try:
            made = run(self.clone / "scripts" / "package", env=env, check=False)
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            checked = run(self.clone / "scripts" / "verify-release", self.clone / "build" / "dist", env=env,
                          check=False)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            self.assertNotIn("npm was run", made.stderr + checked.stderr)
            self.assertFalse(packages.exists())
        finally:
            if aside.exists() or aside.is_symlink():
                aside.rename(packages)

    def assert_installer_cases_pass(self, kit):
        folder = suite.scratch / "kit"
        with zipfile.ZipFile(kit) as opened:
            opened.extractall(folder)
        wine = fresh_prefix(suite.scratch / "kit-wine")
        self.addCleanup(wine.end)
        # Elevated, as run.cmd --installers asks: Wine 10 gives the full token only where asked.
        ran = wine.run(suite.build / "tests/wine/run_as_administrator.exe", windows_path(folder / "installer_tests.exe"),
                       windows_path(folder))
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertRegex(ran.stdout, r"\n[1-9][0-9]* passed, 0 failed, 0 skipped\n")

    def test_one_variable_names_the_host_for_making_and_checking(self):
        def package(**env):
            variables = {k: v for k, v in os.environ.items() if k != "VELMORA_HOST"}
            return run(self.clone / "scripts" / "package", env=dict(variables, **env), check=False)

        dist = self.clone / "build" / "dist"
        # Another host's build is a product of its own, named with its host: its files, its
        # name in Start and in Apps and Features, its package in winget's repository.
        cases = [("staging.velmora.app", {"VELMORA_HOST": "staging.velmora.app"}, "Velmora (staging.velmora.app)",
                  "Velmora.Velmora.staging.velmora.app"), ("velmora.app", {}, "Velmora", "Velmora.Velmora")]
        for host, env, name, identifier in cases:
            with self.subTest(host):
                made = package(**env)

                self.assertEqual(made.returncode, 0, made.stderr)
                self.assertIn(f"Velmora {suite.version} for https://{host}/\n", made.stdout)
                names = release.released_names(suite.version, host)
                self.assertEqual(sorted(p.name for p in dist.iterdir()), sorted(names + ["SHA256SUMS", "winget"]))
                self.assertIn(f"https://{host}/?mobile=true".encode(), (dist / "velmora.exe").read_bytes())
                self.assertEqual(msi_property(dist / names[2], "ARPURLINFOABOUT"), f"https://{host}/")
                self.assertEqual(msi_property(dist / names[2], "ProductName"), name)
                folder = f"winget/manifests/v/{identifier.replace('.', '/')}/{suite.version}"
                installers = (dist / folder / f"{identifier}.installer.yaml").read_text()
                self.assertIn(f'PackageIdentifier: "{identifier}"', installers)
                self.assertIn(f'ProductCode: "{name}"', installers)
                self.assertIn(f"https://{host}/download/{suite.version}/{names[1]}", installers)
                if env:  # its own kit's installer cases find them, and pass, under Wine (which runs them elevated)
                    self.assert_installer_cases_pass(dist / names[3])
                self.assertEqual(self.check(dist, **env).returncode, 0)  # the installer's entry too
                other = self.check(dist, VELMORA_HOST="velmora.app" if env else "staging.velmora.app")
                self.assertEqual(other.returncode, 1, other.stdout + other.stderr)
                self.assertIn("not built from this source", other.stdout)
                self.assertEqual(other.stdout.splitlines()[2], f"verify-release: the release is for https://{host}/: "
                                                               f"check it with VELMORA_HOST={host}")

        made = (dist / "SHA256SUMS").read_bytes()  # the last release above, for the default host
        for bad in ("velmora.app;calc", "velmora.app/evil", "-x", "velmora.app ", " velmora.app"):
            with self.subTest(bad):
                refused = package(VELMORA_HOST=bad)

                self.assertNotEqual(refused.returncode, 0)
                self.assertEqual(refused.stderr.splitlines(), [
                    f'VELMORA_HOST must be a plain DNS host name (letters, digits, hyphens and dots, as in '
                    f'velmora.app), not "{bad}"', "scripts/package: build/dist is as it was, with the release made before"])
                self.assertEqual((dist / "SHA256SUMS").read_bytes(), made)
                run("sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS", cwd=dist)
                self.assertFalse((self.clone / "build" / f"release-{bad}").exists())

    def test_configure_keeps_no_refused_host(self):
        # Without the rule, the refused host would stay in the cache and fail every later
        # configure of that folder, with or without -DVELMORA_HOST.
        folder = suite.scratch / "configured"
        configure = ("cmake", "-S", self.clone, "-B", folder, "-G", "Ninja", "-DBUILD_TESTING=OFF")
        refused = run(*configure, "-DVELMORA_HOST=velmora.app;calc", check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn('not "velmora.app;calc"', refused.stderr)

        again = run(*configure, check=False)

        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("VELMORA_HOST:STRING=velmora.app\n", (folder / "CMakeCache.txt").read_text())


if __name__ == "__main__":
    main()
