#!/usr/bin/python3
"""Checks the release: signatures, reproducibility, and the installer under Wine.

Usage: check_package.py SOURCE_DIR BUILD_DIR SCREENSHOTS_DIR
BUILD_DIR is a build of the windows preset. Needs an X display for the screenshots (xvfb-run).
"""
import calendar
import hashlib
import http.server
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
from pathlib import Path

import pefile
import yaml

SOURCE = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
BUILD = Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
SCREENSHOTS = Path(sys.argv[3]) if len(sys.argv) > 3 else None
WINE = "/usr/lib/wine/wine64"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
PASSWORD = "correct horse 7"
# The signing time of the signed releases; after the test certificates' start, like a real one.
SIGNING_TIME = str(int(time.time()) + 60)

work = None  # this run's folder: certificates, releases


def run(*args, env=None, check=True, **kwargs):
    return subprocess.run([str(a) for a in args], env=env, check=check, capture_output=True, text=True,
                          **kwargs)


def openssl(*args, cwd):
    run("openssl", *args, cwd=cwd)


def make_certificates(pki):
    """A throw-away CA, a code-signing certificate, one without that use, and a timestamping one."""
    pki.mkdir()
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "3650", "-subj", "/CN=Velmora Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=pki)
    uses = {"code": "extendedKeyUsage=codeSigning", "server": "extendedKeyUsage=serverAuth",
            "tsa": "extendedKeyUsage=critical,timeStamping", "other": "extendedKeyUsage=codeSigning"}
    for serial, (name, use) in enumerate(uses.items(), start=2):
        (pki / f"{name}.ext").write_text(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n{use}\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", f"/CN=Velmora Test {name}", cwd=pki)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
                str(serial), "-days", "3650", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=pki)
    (pki / "password.txt").write_text(PASSWORD + "\nthe first line is the password\n")
    (pki / "wrong-password.txt").write_text("not it\n")
    for name in ("code", "server"):
        openssl("pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem", "-certfile", "ca.pem",
                "-passout", "file:password.txt", "-out", f"{name}.p12", cwd=pki)


def signing_env(p12="code.p12", password="password.txt", **extra):
    env = dict(os.environ, SOURCE_DATE_EPOCH=SIGNING_TIME, **extra)
    env["VELMORA_SIGN_PKCS12"] = str(work / "pki" / p12)
    env["VELMORA_SIGN_PASSWORD_FILE"] = str(work / "pki" / password)
    return env


SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
PIN = "pin 4711 of the token"
SO_PIN = "security officer 0815"


def make_token(pki):
    """A SoftHSM token of this run's own, holding the code-signing key and certificate (object
    "code") and the server's (object "server"). The PINs reach pkcs11-tool in its environment."""
    folder = pki / "softhsm"
    (folder / "tokens").mkdir(parents=True)
    (folder / "softhsm2.conf").write_text(f"directories.tokendir = {folder / 'tokens'}\n")
    env = dict(os.environ, SOFTHSM2_CONF=str(folder / "softhsm2.conf"), PIN=PIN, SO_PIN=SO_PIN)
    tool = ["pkcs11-tool", "--module", SOFTHSM]
    run(*tool, "--init-token", "--slot", "0", "--label", "velmora", "--so-pin", "env:SO_PIN", env=env)
    run(*tool, "--token-label", "velmora", "--login", "--login-type", "so", "--so-pin", "env:SO_PIN", "--init-pin",
        "--new-pin", "env:PIN", env=env)
    for number, name in enumerate(("code", "server"), start=1):
        openssl("pkey", "-in", f"{name}.key", "-outform", "DER", "-out", f"{name}.key.der", cwd=pki)
        openssl("x509", "-in", f"{name}.pem", "-outform", "DER", "-out", f"{name}.der", cwd=pki)
        for kind, file in (("privkey", f"{name}.key.der"), ("cert", f"{name}.der")):
            run(*tool, "--token-label", "velmora", "--login", "--pin", "env:PIN", "--write-object", pki / file,
                "--type", kind, "--id", f"0{number}", "--label", name, env=env)
    (pki / "pin.txt").write_text(PIN + "\nthe first line is the PIN\n")
    (pki / "wrong-pin.txt").write_text("not the PIN\n")
    for chain, names in (("code-chain.pem", ("code", "ca")), ("server-chain.pem", ("server", "ca")),
                         ("other-first.pem", ("other", "code", "ca"))):
        (pki / chain).write_text("".join((pki / f"{name}.pem").read_text() for name in names))


def token_env(key="pkcs11:token=velmora;object=code;type=private", certs="code-chain.pem", pin="pin.txt",
              module=SOFTHSM, **extra):
    """The release signed from the token; None leaves a variable out."""
    pki = work / "pki"
    env = dict(os.environ, SOURCE_DATE_EPOCH=SIGNING_TIME, SOFTHSM2_CONF=str(pki / "softhsm" / "softhsm2.conf"),
               **extra)
    for name, value in (("VELMORA_SIGN_PKCS11_MODULE", module), ("VELMORA_SIGN_PKCS11_KEY", key),
                        ("VELMORA_SIGN_CERTS", certs and str(pki / certs)),
                        ("VELMORA_SIGN_PASSWORD_FILE", pin and str(pki / pin))):
        if value is not None:
            env[name] = value
    return env


def make_release(dist, env=None, version=None, build=None):
    args = [SOURCE / "packaging" / "make-release", build or BUILD, dist] + ([version] if version else [])
    return run(*args, env=env or dict(os.environ, SOURCE_DATE_EPOCH=SIGNING_TIME), check=False)


def verify(path, *extra):
    return run("osslsigncode", "verify", "-CAfile", work / "pki" / "ca.pem", *extra, "-in", path, check=False)


def setUpModule():
    global work
    work = Path(tempfile.mkdtemp(prefix="velmora-package-"))
    make_certificates(work / "pki")
    make_token(work / "pki")
    for name, env, version in (("unsigned", None, None), ("signed", signing_env(), None),
                               ("newer", signing_env(), "1.0.1"), ("token", token_env(), None)):
        result = make_release(work / name, env, version)
        if result.returncode != 0:
            raise RuntimeError(f"make-release ({name}) failed:\n{result.stdout}{result.stderr}")


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


def setup_name(version="1.0.0"):
    return f"velmora-setup-{version}.exe"


def msi_name(version="1.0.0"):
    return f"velmora-{version}.msi"


def msi_property(msi, name):
    rows = run("msiinfo", "export", msi, "Property").stdout.splitlines()
    return dict(row.split("\t", 1) for row in rows[3:])[name]


class Release(unittest.TestCase):
    def test_holds_the_launcher_the_installer_and_their_sums(self):
        for name in ("unsigned", "signed"):
            dist = work / name
            self.assertEqual({p.name for p in dist.iterdir()},
                             {"SHA256SUMS", "velmora.exe", setup_name(), msi_name(), "winget"})
            run("sha256sum", "--check", "--strict", "SHA256SUMS", cwd=dist)
        self.assertEqual((work / "unsigned" / "velmora.exe").read_bytes(), (BUILD / "velmora.exe").read_bytes())
        # Every time in the MSI is the release's, to the second, however long wixl takes.
        summary = run("msiinfo", "suminfo", work / "unsigned" / msi_name(), env=dict(os.environ, TZ="UTC")).stdout
        times = dict(line.split(": ", 1) for line in summary.splitlines() if ": " in line)
        for name in ("Created", "Last saved"):
            when = time.strptime(" ".join(times[name].split()), "%a %b %d %H:%M:%S %Y")
            self.assertEqual(calendar.timegm(when), int(SIGNING_TIME), name)

    def test_is_reproducible_from_another_folder(self):
        # The launcher itself is built in another folder by the reproducible check; here the
        # release is made again from a build folder elsewhere, with a newer file time.
        other_build = work / "other folder" / "build"
        other_build.mkdir(parents=True)
        for name in ("velmora.exe", "CMakeCache.txt"):
            shutil.copy(BUILD / name, other_build / name)
        os.utime(other_build / "velmora.exe", (time.time() + 3600,) * 2)
        for name, env in (("unsigned", None), ("signed", signing_env())):
            with self.subTest(name):
                again = work / "other folder" / name
                result = make_release(again, env, build=other_build)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((again / "SHA256SUMS").read_text(), (work / name / "SHA256SUMS").read_text())


class Signing(unittest.TestCase):
    def test_signatures_verify_against_the_ca(self):
        for name in ("velmora.exe", setup_name(), msi_name()):
            with self.subTest(name):
                result = verify(work / "signed" / name)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Text description: Velmora", result.stdout)
                self.assertIn("URL description: https://", result.stdout)
                self.assertRegex(result.stdout, r"Message digest algorithm +: SHA256")
        self.assertNotEqual(verify(work / "unsigned" / "velmora.exe").returncode, 0)

    def test_a_flipped_byte_in_code_or_resources_fails_verification(self):
        signed = work / "signed" / "velmora.exe"
        pe = pefile.PE(str(signed), fast_load=True)
        sections = {s.Name.rstrip(b"\0").decode(): s for s in pe.sections}
        for name in (".text", ".rsrc"):
            with self.subTest(name):
                data = bytearray(signed.read_bytes())
                data[sections[name].PointerToRawData + 100] ^= 0x01
                damaged = work / f"damaged{name}.exe"
                damaged.write_bytes(data)
                self.assertNotEqual(verify(damaged).returncode, 0)

    def test_signed_launcher_passes_the_image_checks(self):
        result = run("/usr/bin/python3", SOURCE / "tests/image/check_image.py", work / "signed" / "velmora.exe",
                     SOURCE / "resources", check=False)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_timestamp_from_an_rfc3161_server(self):
        with TimestampServer(work / "pki") as url:
            result = make_release(work / "timestamped", signing_env(VELMORA_SIGN_TIMESTAMP_URL=url))
        self.assertEqual(result.returncode, 0, result.stderr)
        checked = verify(work / "timestamped" / "velmora.exe", "-TSA-CAfile", work / "pki" / "ca.pem")
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", checked.stdout)

    def test_a_signing_failure_stops_the_release_and_leaves_nothing(self):
        code_uri = "pkcs11:token=velmora;object=code;type=private"
        cases = [
            ("wrong password", signing_env(password="wrong-password.txt"), "wrong password"),
            ("missing certificate file", signing_env(p12="missing.p12"), "cannot read the certificate file"),
            ("no code-signing use", signing_env(p12="server.p12"), "not for code signing"),
            ("unreachable timestamp server", signing_env(VELMORA_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"),
             "timestamp server"),
            ("token: wrong PIN", token_env(pin="wrong-pin.txt"), "refused the PIN"),
            ("token: no such key", token_env(key="pkcs11:token=velmora;object=nothing;type=private"),
             "no private key on the token matches VELMORA_SIGN_PKCS11_KEY"),
            ("token: no such module", token_env(module=str(work / "missing-pkcs11.so")),
             "VELMORA_SIGN_PKCS11_MODULE (" + str(work / "missing-pkcs11.so") + ") does not exist"),
            ("token: another certificate first, the key's after it", token_env(certs="other-first.pem"),
             "is not the one of the token's key"),
            ("token: a certificate not the key's at all", token_env(certs="server-chain.pem"),
             "is not the one of the token's key"),
            ("token: no code-signing use",
             token_env(key="pkcs11:token=velmora;object=server;type=private", certs="server-chain.pem"),
             "not for code signing"),
            ("token: PIN in the key URI", token_env(key=f"{code_uri}?pin-value={PIN.replace(' ', '%20')}"),
             "carries the PIN (pin-value=)"),
            ("token: no PIN file", token_env(pin=None), "VELMORA_SIGN_PASSWORD_FILE is not set"),
            ("both kinds of signing", token_env(VELMORA_SIGN_PKCS12=str(work / "pki" / "code.p12")),
             "not both"),
            ("a partial set", token_env(key=None, certs=None),
             "also needs VELMORA_SIGN_PKCS11_KEY VELMORA_SIGN_CERTS"),
            ("a partial set: certificates only", token_env(module=None, key=None),
             "also needs VELMORA_SIGN_PKCS11_MODULE VELMORA_SIGN_PKCS11_KEY"),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                dist = work / "failed"
                shutil.copytree(work / "unsigned", dist, dirs_exist_ok=True)  # an earlier release
                result = make_release(dist, env)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)
                self.assertNotIn(PIN, result.stdout + result.stderr)
                self.assertEqual([p.name for p in dist.iterdir()], [])

    def test_nothing_waits_for_a_pin_at_a_terminal(self):
        # Under a terminal of its own (script's pseudo-terminal), with no PIN to give: a tool
        # that asked there would wait until the timeout.
        (work / "pki" / "no-pin.txt").write_text("\n")
        env = token_env(pin="no-pin.txt")
        command = " ".join(shlex.quote(str(a)) for a in (SOURCE / "packaging" / "make-release", BUILD, work / "no-pin"))
        result = run("timeout", "60", "script", "-qec", command, "/dev/null", env=env, check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("sign: cannot load the key", result.stdout)

    def test_a_token_signs_the_same_bytes_as_a_file_with_its_key(self):
        for name in ("velmora.exe", setup_name(), msi_name(), "SHA256SUMS"):
            with self.subTest(name):
                self.assertEqual((work / "token" / name).read_bytes(), (work / "signed" / name).read_bytes())
        result = verify(work / "token" / msi_name())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_secret_never_shows(self):
        # Not in the output, not on a command line, which every process list shows, and not in
        # the environment of a process, which the user's other processes can read.
        for kind, env, secret in (("file", signing_env(), PASSWORD), ("token", token_env(), PIN)):
            with self.subTest(kind):
                shims = work / "shims" / kind
                shims.mkdir(parents=True)
                for tool in ("openssl", "osslsigncode", "makensis", "setsid"):
                    (shims / tool).write_text(f'#!/bin/sh\necho "{tool} $*" >>"{shims}/command-lines"\n'
                                              f'env >>"{shims}/environments"\nexec /usr/bin/{tool} "$@"\n')
                    (shims / tool).chmod(0o755)
                env["PATH"] = f"{shims}:{env['PATH']}"

                result = make_release(work / "shown", env)

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn(secret, result.stdout + result.stderr)
                command_lines = (shims / "command-lines").read_text()
                self.assertIn("osslsigncode sign", command_lines)
                self.assertNotIn(secret, command_lines)
                self.assertNotIn(secret, (shims / "environments").read_text())


# The fields of winget's manifest schema 1.12.0, by manifest type, as Microsoft documents them
# (https://learn.microsoft.com/en-us/windows/package-manager/package/manifest): the schema
# itself lets unknown keys through, and the community repository does not.
LOCALE_FIELDS = {
    "PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PublisherUrl", "PublisherSupportUrl",
    "PrivacyUrl", "Author", "PackageName", "PackageUrl", "License", "LicenseUrl", "Copyright", "CopyrightUrl",
    "ShortDescription", "Description", "Tags", "Agreements", "ReleaseNotes", "ReleaseNotesUrl", "PurchaseUrl",
    "InstallationNotes", "Documentations", "Icons", "ManifestType", "ManifestVersion"}
INSTALLER_FIELDS = {  # at the root and in each installer alike
    "InstallerLocale", "Platform", "MinimumOSVersion", "InstallerType", "NestedInstallerType", "NestedInstallerFiles",
    "Scope", "InstallModes", "InstallerSwitches", "InstallerSuccessCodes", "ExpectedReturnCodes", "UpgradeBehavior",
    "Commands", "Protocols", "FileExtensions", "Dependencies", "PackageFamilyName", "ProductCode", "Capabilities",
    "RestrictedCapabilities", "Markets", "InstallerAbortsTerminal", "ReleaseDate", "InstallLocationRequired",
    "RequireExplicitUpgrade", "DisplayInstallWarnings", "UnsupportedOSArchitectures", "UnsupportedArguments",
    "AppsAndFeaturesEntries", "ElevationRequirement", "InstallationMetadata", "DownloadCommandProhibited",
    "RepairBehavior", "ArchiveBinariesDependOnPath", "Authentication"}
MANIFESTS = {  # file: (type, allowed fields, required fields)
    "Velmora.Velmora.yaml": ("version", {
        "PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"}, {
        "PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"}),
    "Velmora.Velmora.installer.yaml": ("installer", INSTALLER_FIELDS | {
        "PackageIdentifier", "PackageVersion", "Channel", "Installers", "ManifestType", "ManifestVersion"}, {
        "PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"}),
    "Velmora.Velmora.locale.en-US.yaml": ("defaultLocale", LOCALE_FIELDS | {"Moniker"}, {
        "PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
        "ShortDescription", "ManifestType", "ManifestVersion"}),
    "Velmora.Velmora.locale.fa-IR.yaml": ("locale", LOCALE_FIELDS, {
        "PackageIdentifier", "PackageVersion", "PackageLocale", "ManifestType", "ManifestVersion"}),
}
INSTALLER_ITEM_FIELDS = INSTALLER_FIELDS | {"Architecture", "InstallerUrl", "InstallerSha256", "SignatureSha256"}
APPS_AND_FEATURES_FIELDS = {"DisplayName", "Publisher", "DisplayVersion", "ProductCode", "UpgradeCode", "InstallerType"}
LIST_FIELDS = {"Tags", "Installers", "AppsAndFeaturesEntries"}
URL = re.compile(r"^[Hh][Tt][Tt][Pp][Ss]?://.+$")


class WingetManifests(unittest.TestCase):
    def manifests(self, dist, version="1.0.0"):
        folder = Path("manifests/v/Velmora/Velmora") / version  # as in the community repository
        self.assertEqual(sorted(p.relative_to(dist / "winget") for p in (dist / "winget").rglob("*") if p.is_file()),
                         sorted(folder / name for name in MANIFESTS))
        folder = dist / "winget" / folder
        return {name: yaml.safe_load((folder / name).read_text(encoding="utf-8")) for name in MANIFESTS}

    def assert_fields(self, mapping, allowed, where):
        self.assertFalse(set(mapping) - allowed, f"fields the schema does not define, in {where}")
        for key, value in mapping.items():
            # Every field used here is text in the schema, but for the lists; a YAML reader
            # would make an unquoted date a date and an unquoted {GUID} a mapping.
            self.assertIsInstance(value, list if key in LIST_FIELDS else str, f"{where}: {key}")

    def test_follow_the_schema(self):
        for release, version in (("signed", "1.0.0"), ("newer", "1.0.1")):
            for name, manifest in self.manifests(work / release, version).items():
                with self.subTest(release=release, manifest=name):
                    kind, allowed, required = MANIFESTS[name]
                    self.assert_fields(manifest, allowed, name)
                    self.assertFalse(required - set(manifest), "required fields missing")
                    self.assertEqual((manifest["ManifestType"], manifest["ManifestVersion"]), (kind, "1.12.0"))
                    self.assertEqual((manifest["PackageIdentifier"], manifest["PackageVersion"]),
                                     ("Velmora.Velmora", version))
                    for key in ("ShortDescription", "Publisher", "PackageName", "License"):
                        if key in manifest:
                            self.assertTrue(2 <= len(manifest[key]) <= 256, key)
                    for url in (v for k, v in manifest.items() if k.endswith("Url")):
                        self.assertRegex(url, URL)

    def test_name_the_files_as_released(self):
        dist = work / "signed"
        manifests = self.manifests(dist)
        self.assertEqual(manifests["Velmora.Velmora.yaml"]["DefaultLocale"], "en-US")
        self.assertEqual(manifests["Velmora.Velmora.locale.fa-IR.yaml"]["PackageLocale"], "fa-IR")
        installers = manifests["Velmora.Velmora.installer.yaml"]
        self.assertEqual(installers["ReleaseDate"],
                         time.strftime("%Y-%m-%d", time.gmtime(int(SIGNING_TIME))))
        nsis, msi = installers["Installers"]
        for installer in (nsis, msi):
            self.assert_fields(installer, INSTALLER_ITEM_FIELDS, "an installer")
        host = cache_value("VELMORA_HOST")
        self.assertEqual(nsis, {
            "Architecture": "x64", "InstallerType": "nullsoft", "Scope": "user", "ProductCode": "Velmora",
            "InstallerUrl": f"https://{host}/download/1.0.0/{setup_name()}",
            "InstallerSha256": hashlib.sha256((dist / setup_name()).read_bytes()).hexdigest().upper()})
        entries = msi.pop("AppsAndFeaturesEntries")
        self.assertEqual(msi, {
            "Architecture": "x64", "InstallerType": "msi", "Scope": "machine",
            "ProductCode": msi_property(dist / msi_name(), "ProductCode"),
            "InstallerUrl": f"https://{host}/download/1.0.0/{msi_name()}",
            "InstallerSha256": hashlib.sha256((dist / msi_name()).read_bytes()).hexdigest().upper()})
        self.assertEqual(entries, [{"UpgradeCode": msi_property(dist / msi_name(), "UpgradeCode")}])
        for entry in entries:
            self.assert_fields(entry, APPS_AND_FEATURES_FIELDS, "an Apps and Features entry")

    def test_download_addresses_from_the_release_folder(self):
        for given in ("https://downloads.example.com/velmora/1.0.0", "https://downloads.example.com/velmora/1.0.0/"):
            with self.subTest(given):
                dist = work / "published"
                result = make_release(dist, dict(os.environ, SOURCE_DATE_EPOCH=SIGNING_TIME, VELMORA_RELEASE_URL=given))
                self.assertEqual(result.returncode, 0, result.stderr)
                urls = [i["InstallerUrl"] for i in self.manifests(dist)["Velmora.Velmora.installer.yaml"]["Installers"]]
                self.assertEqual(urls, [f"https://downloads.example.com/velmora/1.0.0/{setup_name()}",
                                        f"https://downloads.example.com/velmora/1.0.0/{msi_name()}"])
        result = make_release(work / "published", dict(os.environ, SOURCE_DATE_EPOCH=SIGNING_TIME,
                                                       VELMORA_RELEASE_URL="ftp://downloads.example.com/"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("VELMORA_RELEASE_URL is not an http(s) address", result.stderr)
        self.assertEqual(list((work / "published").iterdir()), [])


class CheckingAReleaseAgainstTheSource(unittest.TestCase):
    """scripts/verify-release, in another clone of this source, on releases made here."""

    @classmethod
    def setUpClass(cls):
        cls.clone = work / "another clone"
        run("git", "clone", "--quiet", SOURCE, cls.clone)
        # The work tree as it stands here, uncommitted changes included.
        listed = run("git", "ls-files", "-z", "--cached", "--others", "--exclude-standard", cwd=SOURCE).stdout
        for name in filter(None, listed.split("\0")):
            if (SOURCE / name).is_file():
                (cls.clone / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, cls.clone / name)
            elif (cls.clone / name).is_file():
                (cls.clone / name).unlink()
        if (SOURCE / "node_modules").is_dir():  # what install-deps would fetch again
            (cls.clone / "node_modules").symlink_to(SOURCE / "node_modules")

    def check(self, dist, **env):
        return run(self.clone / "scripts" / "verify-release", dist, env=dict(os.environ, **env), check=False)

    def copy_of(self, release, label=""):
        dist = work / "checked" / (self.id().rsplit(".", 1)[-1] + label)
        shutil.copytree(work / release, dist)
        return dist

    def resign(self, dist, name, change):
        """Changes the file, signs it again with the release's own certificate, and lists the
        new sum, as whoever made such a release would."""
        file = dist / name
        run("osslsigncode", "remove-signature", "-in", file, "-out", work / "unsigned-copy")
        shutil.move(work / "unsigned-copy", file)
        change(file)
        run(SOURCE / "packaging" / "sign", f"https://{cache_value('VELMORA_HOST')}/", file, env=signing_env())
        self.assertEqual(verify(file).returncode, 0)
        sums = run("sha256sum", "velmora.exe", setup_name(), msi_name(), cwd=dist).stdout
        (dist / "SHA256SUMS").write_text(sums)

    def test_a_signed_release_passes_and_names_its_signer(self):
        result = self.check(work / "signed")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for name in ("velmora.exe", setup_name(), msi_name()):
            self.assertIn(f"{name}: built from this source, signed by /CN=Velmora Test code\n", result.stdout)

    def test_an_unsigned_release_passes(self):
        result = self.check(work / "unsigned")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("velmora.exe: built from this source, unsigned\n", result.stdout)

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
                self.assertIn(f"{other}: built from this source, signed by", result.stdout)

    def test_a_damaged_sums_file_fails(self):
        dist = self.copy_of("signed")
        sums = (dist / "SHA256SUMS").read_text()
        (dist / "SHA256SUMS").write_text(("1" if sums[0] != "1" else "2") + sums[1:])

        result = self.check(dist)

        self.assertEqual(result.returncode, 1)
        self.assertIn("SHA256SUMS: does not match the files", result.stdout)

    def test_a_file_left_out_of_the_sums_fails(self):
        dist = self.copy_of("signed")
        shutil.copy(dist / "velmora.exe", dist / "velmora-helper.exe")

        result = self.check(dist)

        self.assertEqual(result.returncode, 1)
        self.assertIn("velmora-helper.exe: not built from this source: SHA256SUMS does not list it", result.stdout)

    def test_another_version_or_host_fails(self):
        for name, release, env in (("version", "newer", {}),
                                   ("host", "signed", {"VELMORA_HOST": "staging.velmora.app"})):
            with self.subTest(name):
                result = self.check(work / release, **env)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("not built from this source", result.stdout)


class TimestampServer:
    """An RFC 3161 responder on 127.0.0.1, made of `openssl ts -reply`."""

    def __init__(self, pki):
        self.pki = pki
        (pki / "tsaserial").write_text("01\n")
        (pki / "tsa.cnf").write_text(f"""[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {pki}/tsaserial
signer_cert = {pki}/tsa.pem
certs = {pki}/ca.pem
signer_key = {pki}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
""")

    def __enter__(self):
        pki = self.pki

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                (pki / "query.tsq").write_bytes(query)
                run("openssl", "ts", "-reply", "-config", pki / "tsa.cnf", "-queryfile", pki / "query.tsq",
                    "-out", pki / "reply.tsr")
                reply = (pki / "reply.tsr").read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return f"http://127.0.0.1:{self.server.server_port}/"

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def read_shortcut(path):
    """Target, working folder and icon of a .lnk file (MS-SHLLINK)."""
    data = path.read_bytes()
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    pos = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo, with the target's LocalBasePath
        size, _, info_flags, _, base_offset = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 0x01:
            start = pos + base_offset
            target = data[start:data.index(b"\0", start)].decode("latin-1")
        pos += size
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative path"), (0x10, "working folder"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, pos)
            # Wine counts the terminating null in these lengths; Windows does not.
            strings[name] = data[pos + 2:pos + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
            pos += 2 + 2 * count
    return {"target": target, "working folder": strings.get("working folder"),
            "icon": (strings.get("icon"), icon_index)}


class Wine:
    """A Wine prefix of its own, with a HOME of its own, so that nothing reaches the real desktop."""

    def __init__(self, root):
        shutil.rmtree(root, ignore_errors=True)
        home = root / "home"
        for folder in ("Desktop", "Documents"):
            (home / folder).mkdir(parents=True)
        self.prefix = root / "prefix"
        self.env = dict(os.environ, HOME=str(home), WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        self.run("wineboot", "--init")
        self.wait()
        self.user = next(p for p in (self.prefix / "drive_c/users").iterdir() if p.name not in ("Public", "public"))

    def run(self, *args, **env):
        return run(WINE, *args, env=dict(self.env, **env), check=False)

    def wait(self):
        """Until every program of the prefix has ended: the uninstaller copies itself and returns at once."""
        run("/usr/lib/wine/wineserver", "--wait", env=self.env)

    def windows(self, unix_path):
        return "C:\\" + str(Path(unix_path).relative_to(self.prefix / "drive_c")).replace("/", "\\")

    def registry_values(self, key):
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = int(parts[2], 16) if parts[1] == "REG_DWORD" else parts[2]
        return values


class Installing(unittest.TestCase):
    """One user's machine, in order: a damaged download, an install, an upgrade, an uninstall."""

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(BUILD / "package-wine")
        cls.install_dir = cls.wine.user / "AppData/Local/Programs/Velmora"
        cls.start_menu = cls.wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
        cls.desktop = cls.wine.user / "Desktop/Velmora.lnk"
        cls.profile = cls.wine.user / "Temp/velmora-profile"

    def install(self, release, version, *switches):
        result = self.wine.run(work / release / setup_name(version), "/S", *switches)
        self.wine.wait()
        return result

    def made_nothing(self):
        self.assertFalse((self.install_dir / "velmora.exe").exists())
        self.assertFalse(self.start_menu.exists())
        self.assertIsNone(self.wine.registry_values(UNINSTALL_KEY))

    def test_1_a_damaged_installer_installs_nothing(self):
        data = bytearray((work / "signed" / setup_name()).read_bytes())
        # NSIS's first header: flags, a signature, "NullsoftInst", then the length of the header
        # and of all the data that follows, its CRC last. A byte near the end of the compressed
        # data is one that decompressing alone does not notice.
        start = data.index(b"NullsoftInst") - 8
        data_length, = struct.unpack_from("<I", data, start + 24)
        data[start + data_length - 4 - 20] ^= 0x01
        damaged = work / "damaged" / setup_name()
        damaged.parent.mkdir()
        damaged.write_bytes(data)
        for switches in ((), ("/NCRC",)):
            with self.subTest(switches=switches):
                result = self.install("damaged", "1.0.0", *switches)
                self.assertNotEqual(result.returncode, 0)
                self.made_nothing()

    def test_2_a_silent_install(self):
        self.assertEqual(self.install("signed", "1.0.0").returncode, 0)

        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["uninstall.exe", "velmora.exe"])
        self.assertEqual((self.install_dir / "velmora.exe").read_bytes(),
                         (work / "signed" / "velmora.exe").read_bytes())
        result = verify(self.install_dir / "uninstall.exe")
        self.assertEqual(result.returncode, 0, result.stdout)

        exe = self.wine.windows(self.install_dir / "velmora.exe")
        self.assertEqual(read_shortcut(self.start_menu), {
            "target": exe, "working folder": self.wine.windows(self.install_dir), "icon": (exe, 0)})
        self.assertFalse(self.desktop.exists())

        folder = self.wine.windows(self.install_dir)
        values = self.wine.registry_values(UNINSTALL_KEY)
        size = values.pop("EstimatedSize")
        self.assertEqual(values, {
            "DisplayName": "Velmora", "DisplayVersion": "1.0.0", "Publisher": "Velmora", "DisplayIcon": exe,
            "InstallLocation": folder, "UninstallString": f'"{folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{folder}\\uninstall.exe" /S', "NoModify": 1, "NoRepair": 1,
            "URLInfoAbout": f"https://{cache_value('VELMORA_HOST')}/"})
        files = sum(p.stat().st_size for p in self.install_dir.iterdir())
        self.assertEqual(size, (files + 1023) // 1024)

    def test_3_the_shortcut_starts_the_browser(self):
        edge = self.wine.prefix / "drive_c/Program Files (x86)/Microsoft/Edge/Application/msedge.exe"
        edge.parent.mkdir(parents=True)
        shutil.copy(BUILD / "tests/wine/recorder.exe", edge)
        self.wine.run("reg", "add", r"HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe", "/ve",
                      "/f", "/d", self.wine.windows(edge))
        record = work / "record.txt"

        self.wine.run("start", self.wine.windows(self.start_menu), VELMORA_TEST_RECORD=unix_to_wine(record))
        self.wine.wait()

        arguments = [line[4:] for line in record.read_text().splitlines() if line.startswith("arg=")]
        self.assertEqual([a.split("=", 1)[0] for a in arguments],
                         ["--app", "--window-size", "--disable-features", "--user-data-dir"])
        self.assertEqual(arguments[1:3], ["--window-size=970,680", "--disable-features=msUndersideButton"])
        self.assertEqual(arguments[3], f"--user-data-dir={self.wine.windows(self.profile)}")

    def test_4_a_newer_version_over_the_older(self):
        self.assertEqual(self.install("newer", "1.0.1", "/desktop").returncode, 0)

        self.assertEqual(self.wine.registry_values(UNINSTALL_KEY)["DisplayVersion"], "1.0.1")
        uninstall_entries = self.wine.run("reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall")
        self.assertEqual(uninstall_entries.stdout.count("Velmora"), 1)
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["uninstall.exe", "velmora.exe"])
        self.assertEqual(read_shortcut(self.desktop)["target"], self.wine.windows(self.install_dir / "velmora.exe"))

    def test_5_uninstall_removes_what_it_made_and_nothing_else(self):
        (self.install_dir / "notes.txt").write_text("the user's own")
        (self.profile / "Default").mkdir(parents=True, exist_ok=True)  # as the browser keeps it

        self.wine.run(self.wine.windows(self.install_dir / "uninstall.exe"), "/S")
        self.wine.wait()

        self.assertEqual([p.name for p in self.install_dir.iterdir()], ["notes.txt"])
        self.assertFalse(self.desktop.exists())
        self.made_nothing()
        self.assertTrue((self.profile / "Default").is_dir())


def packed_guid(guid):
    """A GUID as Windows Installer spells it in registry key names."""
    h = guid.strip("{}").replace("-", "")
    return h[7::-1] + h[11:7:-1] + h[15:11:-1] + "".join(h[i + 1] + h[i] for i in range(16, 32, 2))


def unix_to_wine(path):
    return "Z:" + str(path).replace("/", "\\")


class InstallingTheMsi(unittest.TestCase):
    """One machine, deployed to with the MSI, in order: a damaged package, a silent install, an
    upgrade, a refused downgrade, an uninstall. Wine differs from Windows here: exit codes are
    cut to 8 bits (1603 arrives as 67), the all-users Start menu is the user's, and there is no
    elevation to ask for."""

    UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(BUILD / "package-wine-msi")
        cls.install_dir = cls.wine.prefix / "drive_c/Program Files/Velmora"
        cls.start_menu = cls.wine.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
        cls.old = work / "signed" / msi_name()
        cls.new = work / "newer" / msi_name("1.0.1")

    def msiexec(self, *args):
        result = self.wine.run("msiexec", *args)
        self.wine.wait()
        return result.returncode

    def entries(self):
        """The Velmora entries in Apps and Features, by product code."""
        listing = self.wine.run("reg", "query", self.UNINSTALL).stdout
        keys = [line.rsplit("\\", 1)[1] for line in listing.splitlines() if line.startswith("HKEY")]
        return {key: values for key in keys
                if (values := self.wine.registry_values(f"{self.UNINSTALL}\\{key}") or {}).get("DisplayName") == "Velmora"}

    def test_1_a_damaged_cabinet_installs_nothing(self):
        data = bytearray(self.old.read_bytes())
        # The cabinet's header, then its folder entry, whose first field is the offset of the
        # first data block: a checksum, two sizes, then "CK" and deflated data. The byte flipped
        # is one that inflating alone does not notice, so that only the checksum can: it lies
        # in the stream's first 512-byte sector, which follows the header in the file.
        cabinet = data.index(b"MSCF")
        first_block, = struct.unpack_from("<I", data, cabinet + 36)
        start = cabinet + first_block + 8
        size, = struct.unpack_from("<H", data, cabinet + first_block + 4)
        block = bytes(data[start:start + size])
        whole = zlib.decompressobj(-15).decompress(block[2:])
        for position in range(2, 512 - first_block - 8):
            changed = bytearray(block)
            changed[position] ^= 0x01
            try:
                inflated = zlib.decompressobj(-15).decompress(bytes(changed[2:]))
            except zlib.error:
                continue
            if len(inflated) == len(whole) and inflated != whole:
                break
        else:
            self.fail("no byte that only the checksum notices")
        data[start + position] ^= 0x01
        damaged = work / "damaged-msi" / msi_name()
        damaged.parent.mkdir()
        damaged.write_bytes(data)

        self.assertIn(self.msiexec("/i", unix_to_wine(damaged), "/qn"), (1603, 1603 & 0xFF))

        self.assertFalse((self.install_dir / "velmora.exe").exists())
        self.assertEqual(self.entries(), {})

    def test_2_a_silent_per_machine_install(self):
        self.assertEqual(self.msiexec("/i", unix_to_wine(self.old), "/qn"), 0)

        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["velmora.exe"])
        self.assertEqual((self.install_dir / "velmora.exe").read_bytes(),
                         (work / "signed" / "velmora.exe").read_bytes())
        product_code = msi_property(self.old, "ProductCode")
        for code in (product_code, msi_property(self.old, "UpgradeCode")):
            self.assertRegex(code, r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")  # Windows Installer's form
        self.assertNotEqual(product_code, msi_property(self.new, "ProductCode"))
        self.assertEqual(msi_property(self.new, "UpgradeCode"), msi_property(self.old, "UpgradeCode"))
        exe = self.wine.windows(self.install_dir / "velmora.exe")
        icon = self.wine.windows(self.wine.prefix / "drive_c/windows/Installer" / product_code / "velmora.ico")
        self.assertEqual(read_shortcut(self.start_menu), {
            "target": exe, "working folder": self.wine.windows(self.install_dir) + "\\", "icon": (icon, 0)})

        entry = self.entries()[product_code]
        self.assertEqual({name: entry.get(name) for name in (
            "DisplayVersion", "Publisher", "URLInfoAbout", "InstallLocation", "NoModify", "NoRepair")}, {
            "DisplayVersion": "1.0.0", "Publisher": "Velmora", "URLInfoAbout": f"https://{cache_value('VELMORA_HOST')}/",
            "InstallLocation": self.wine.windows(self.install_dir) + "\\", "NoModify": 1, "NoRepair": 1})
        # Apps and Features takes an MSI product's icon from its advertised product key.
        product = self.wine.registry_values(rf"HKLM\Software\Classes\Installer\Products\{packed_guid(product_code)}")
        self.assertEqual(product["ProductIcon"], icon)
        self.assertEqual((self.wine.prefix / "drive_c/windows/Installer" / product_code / "velmora.ico").read_bytes()[22:],
                         (SOURCE / "resources/icon.png").read_bytes())

    def test_3_a_newer_version_replaces_the_older(self):
        self.assertEqual(self.msiexec("/i", unix_to_wine(self.new), "/passive"), 0)

        self.assertEqual(list(self.entries()), [msi_property(self.new, "ProductCode")])
        self.assertEqual(next(iter(self.entries().values()))["DisplayVersion"], "1.0.1")
        self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), ["velmora.exe"])

    def test_4_an_older_version_over_a_newer_is_refused(self):
        before = self.entries()

        self.assertIn(self.msiexec("/i", unix_to_wine(self.old), "/qn"), (1603, 1603 & 0xFF))

        self.assertEqual(self.entries(), before)
        self.assertTrue((self.install_dir / "velmora.exe").exists())
        # What Windows shows in that case (Wine writes no message at /qn).
        conditions = run("msiinfo", "export", self.old, "LaunchCondition").stdout
        self.assertIn("NOT WIX_DOWNGRADE_DETECTED\tA newer version of Velmora is already installed.", conditions)

    def test_5_uninstall_keeps_the_users_file(self):
        (self.install_dir / "notes.txt").write_text("the user's own")

        self.assertEqual(self.msiexec("/x", msi_property(self.new, "ProductCode"), "/qn"), 0)

        self.assertEqual([p.name for p in self.install_dir.iterdir()], ["notes.txt"])
        self.assertFalse(self.start_menu.exists())
        self.assertEqual(self.entries(), {})

    def test_6_uninstall_removes_an_empty_folder(self):
        (self.install_dir / "notes.txt").unlink(missing_ok=True)
        self.assertEqual(self.msiexec("/i", unix_to_wine(self.new), "/qn"), 0)

        self.assertEqual(self.msiexec("/x", unix_to_wine(self.new), "/qn"), 0)

        self.assertFalse(self.install_dir.exists())


class Screenshots(unittest.TestCase):
    """Every page of the installer, and the uninstaller's confirmation, in English and in
    Persian, for a look by eye. Enter takes the installer to its next page; the finish page is
    left unanswered, since it would start Velmora, and so a browser."""

    PAGES = ("1-welcome", "2-folder", "3-components", "4-progress", "5-finish")

    def test_every_page(self):
        wine = Wine(BUILD / "package-wine-screenshots")
        locales = BUILD / "locales"  # Wine takes Windows' display language from the Unix locale
        if not (locales / "fa_IR.UTF-8").exists():
            locales.mkdir(exist_ok=True)
            run("localedef", "-i", "fa_IR", "-f", "UTF-8", locales / "fa_IR.UTF-8")
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        uninstaller = wine.user / "AppData/Local/Programs/Velmora/uninstall.exe"
        for language, lang in (("en", "en_US.UTF-8"), ("fa", "fa_IR.UTF-8")):
            with self.subTest(language):
                env = dict(wine.env, LANG=lang, LC_ALL=lang, LOCPATH=str(locales))
                shots = [SCREENSHOTS / f"installer-{language}-{page}.png" for page in self.PAGES]
                self.assertTrue(self.shoot([WINE, str(work / "signed" / setup_name())], env, shots))
                self.assertTrue(uninstaller.exists())
                self.assertTrue(self.shoot([WINE, str(uninstaller)], env,
                                           [SCREENSHOTS / f"uninstaller-{language}-confirm.png"]))

    def shoot(self, command, env, shots):
        """Starts command and takes one screenshot a page, pressing Enter between them."""
        program = subprocess.Popen(command, env=env)
        try:
            if not wait_for_window(shots[0]):
                return False
            for before, shot in zip(shots, shots[1:]):
                run("xdotool", "key", "Return")
                self.assertTrue(wait_for_window(shot, unlike=before), f"no page after {before.name}")
            return True
        finally:
            run("/usr/lib/wine/wineserver", "--kill", env=env, check=False)
            program.wait()


def wait_for_window(shot, seconds=30, unlike=None):
    """Screenshots the display until something is drawn on it (and, given unlike, something
    other than that screenshot), then once more a moment later, once the page is drawn."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        run("import", "-window", "root", shot)
        mean = float(run("identify", "-format", "%[fx:mean]", shot).stdout)
        if mean > 0.05 and (unlike is None or run("compare", "-metric", "AE", shot, unlike, "null:",
                                                  check=False).stderr.strip() not in ("0", "")):
            time.sleep(1.5)
            run("import", "-window", "root", shot)
            return True
        time.sleep(0.5)
    return False


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
