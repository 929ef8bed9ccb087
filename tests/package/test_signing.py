#!/usr/bin/python3
"""Signing the release: from a PKCS#12 file and from a token, timestamped or not, its failures,
and the secret, which shows nowhere.

Usage: test_signing.py BUILD_DIR [unittest options]   (see releases.py)
"""
import re
import shlex
import shutil
import tempfile
import unittest

import pefile

from releases import SOURCE, main, make_release, msi_name, run, setup_name, signing_env, suite, token_env, verify
import pki
from pki import PASSWORD, PIN
from timestamp_server import TimestampServer


class Signing(unittest.TestCase):
    def test_signatures_verify_against_the_ca(self):
        for name in ("velmora.exe", setup_name(), msi_name()):
            with self.subTest(name):
                result = verify(suite.releases / "signed" / name)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Text description: Velmora", result.stdout)
                self.assertIn("URL description: https://", result.stdout)
                self.assertRegex(result.stdout, r"Message digest algorithm +: SHA256")
        self.assertNotEqual(verify(suite.releases / "unsigned" / "velmora.exe").returncode, 0)

    def test_the_sums_signature_checks_as_the_release_guide_says(self):
        # The guide's command, with the suite's CA for the system's roots: it accepts the sums as
        # signed, from the file and from the token, and refuses them changed by one byte.
        guide = (SOURCE / "docs" / "releasing.md").read_text(encoding="utf-8")
        command = shlex.split(re.search(r"^openssl cms -verify .*$", guide, re.M).group(0).replace(
            "/etc/ssl/certs/ca-certificates.crt", str(suite.releases / "pki" / "ca.pem")))
        for name in ("signed", "token"):
            with self.subTest(name):
                folder = suite.scratch / "sums" / name
                shutil.copytree(suite.releases / name, folder)
                checked = run(*command, cwd=folder, check=False)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertIn("CMS Verification successful", checked.stderr)
                sums = folder / "SHA256SUMS"
                sums.write_text(sums.read_text().replace(" velmora.exe\n", " velmora.exe \n"))
                self.assertNotEqual(run(*command, cwd=folder, check=False).returncode, 0)

    def test_one_installer_checks_as_the_reviewers_page_says(self):
        # The page's commands, in a folder with the installer, the sums and their signature alone,
        # the suite's CA for the system's roots: each passes, and the two certificates are one.
        page = (SOURCE / "docs" / "reviewing.md").read_text(encoding="utf-8")
        block = re.search(r"### One installer.*?```sh\n(.*?)```", page, re.S).group(1)
        folder = suite.scratch / "one installer"
        folder.mkdir()
        for name in (setup_name(), "SHA256SUMS", "SHA256SUMS.p7s"):
            shutil.copy(suite.releases / "signed" / name, folder)
        said = []
        for line in block.strip().splitlines():
            command = line.replace("/etc/ssl/certs/ca-certificates.crt", str(suite.releases / "pki" / "ca.pem"))
            done = run("bash", "-c", command, cwd=folder, check=False)
            self.assertEqual(done.returncode, 0, f"{line}\n{done.stdout}{done.stderr}")
            said.append(done.stdout + done.stderr)
        self.assertIn("CMS Verification successful", said[0])
        self.assertIn(f"{setup_name()}: OK", said[1])
        self.assertIn("Signature verification: ok", said[2])
        subject = re.search(r"subject=(.*)", said[3]).group(1).replace(" = ", "=")
        self.assertIn(f"Subject: /{subject}", said[2])

    def test_a_flipped_byte_in_code_or_resources_fails_verification(self):
        signed = suite.releases / "signed" / "velmora.exe"
        pe = pefile.PE(str(signed), fast_load=True)
        sections = {s.Name.rstrip(b"\0").decode(): s for s in pe.sections}
        for name in (".text", ".rsrc"):
            with self.subTest(name):
                data = bytearray(signed.read_bytes())
                data[sections[name].PointerToRawData + 100] ^= 0x01
                damaged = suite.scratch / f"damaged{name}.exe"
                damaged.write_bytes(data)
                self.assertNotEqual(verify(damaged).returncode, 0)

    def test_signed_launcher_passes_the_image_checks(self):
        result = run("/usr/bin/python3", SOURCE / "tests/image/check_image.py", suite.releases / "signed" / "velmora.exe",
                     SOURCE / "resources", check=False)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_signed_file_carries_a_timestamp_from_an_rfc3161_server(self):
        with TimestampServer(suite.releases / "pki", suite.scratch / "tsa") as url:
            result = make_release(suite.scratch / "timestamped", signing_env(VELMORA_SIGN_TIMESTAMP_URL=url))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout.splitlines()[-1], f"^signed with .*code.p12, timestamped by {url}")
        dist = suite.scratch / "timestamped"
        inside = suite.scratch / "inside the installer"
        run(SOURCE / "packaging" / "nsis-programs", dist / setup_name(), inside)
        for file in (dist / "velmora.exe", dist / setup_name(), inside / "uninstall.exe", dist / msi_name()):
            with self.subTest(file.name):
                checked = verify(file, "-TSA-CAfile", suite.releases / "pki" / "ca.pem")
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertIn("Timestamp Server Signature verification: ok", checked.stdout)

    def test_the_last_line_says_what_a_missing_timestamp_means(self):
        for what, env in (("a PKCS#12 file", signing_env()), ("a token", token_env())):
            with self.subTest(what):
                said = run(SOURCE / "packaging" / "sign", "--describe", env=env).stdout
                self.assertTrue(said.endswith(", without a timestamp: Windows accepts its signatures only until the "
                                              "certificate expires (set VELMORA_SIGN_TIMESTAMP_URL)\n"), said)

    def test_a_signing_failure_stops_the_release_and_leaves_nothing(self):
        code_uri = "pkcs11:token=velmora;object=code;type=private"
        cases = [
            ("wrong password", signing_env(password="wrong-password.txt"), "wrong password"),
            ("missing certificate file", signing_env(p12="missing.p12"), "cannot read the certificate file"),
            ("no code-signing use", signing_env(p12="server.p12"), "not for code signing"),
            # Named as the release names it, not by the temporary file that is signed.
            ("unreachable timestamp server", signing_env(VELMORA_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"),
             "osslsigncode could not sign velmora.exe (timestamp server http://127.0.0.1:9/): "),
            ("a signing time before the certificate", dict(signing_env(), SOURCE_DATE_EPOCH="1000000000"),
             "the signing time SOURCE_DATE_EPOCH (2001-09-09 01:46:40 UTC) lies outside the certificate's validity"),
            ("token: wrong PIN", token_env(pin="wrong-pin.txt"), "refused the PIN"),
            ("token: no such key", token_env(key="pkcs11:token=velmora;object=nothing;type=private"),
             'no private key on the token "velmora" matches VELMORA_SIGN_PKCS11_KEY'),
            ("token: no token with that label", token_env(key="pkcs11:token=Velmora%20Signing;object=code;type=private"),
             f'no token labelled "Velmora Signing" through {pki.SOFTHSM} (it shows: velmora)'),
            ("token: SoftHSM without its configuration", {k: v for k, v in token_env().items() if k != "SOFTHSM2_CONF"},
             f'no token labelled "velmora" through {pki.SOFTHSM}: it shows no token at all (for SoftHSM: is '
             'SOFTHSM2_CONF set?)'),
            ("token: a module that does not start", token_env(module="/etc/hostname"),
             "the PKCS#11 module /etc/hostname does not start: "),
            ("token: no such module", token_env(module=str(suite.scratch / "missing-pkcs11.so")),
             "VELMORA_SIGN_PKCS11_MODULE (" + str(suite.scratch / "missing-pkcs11.so") + ") does not exist"),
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
            ("both kinds of signing", token_env(VELMORA_SIGN_PKCS12=str(suite.releases / "pki" / "code.p12")),
             "not both"),
            ("a partial set", token_env(key=None, certs=None),
             "also needs VELMORA_SIGN_PKCS11_KEY VELMORA_SIGN_CERTS"),
            ("a partial set: certificates only", token_env(module=None, key=None),
             "also needs VELMORA_SIGN_PKCS11_MODULE VELMORA_SIGN_PKCS11_KEY"),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                dist = suite.scratch / "failed"
                shutil.copytree(suite.releases / "unsigned", dist, dirs_exist_ok=True)  # an earlier release
                result = make_release(dist, env)
                self.assertNotEqual(result.returncode, 0)
                said = result.stderr.splitlines()
                self.assertEqual(len(said), 2, result.stderr)
                self.assertIn(message, said[0])
                self.assertNotIn(tempfile.gettempdir() + "/tmp", said[0])  # make-release's work folder
                self.assertEqual(said[1], f"make-release: {dist} is as it was, with the release made before")
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)
                self.assertNotIn(PIN, result.stdout + result.stderr)
                run("sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS", cwd=dist)
                self.assertEqual((dist / "SHA256SUMS").read_bytes(),
                                 (suite.releases / "unsigned" / "SHA256SUMS").read_bytes())

    def test_nothing_waits_for_a_pin_at_a_terminal(self):
        # Under a terminal of its own (script's pseudo-terminal), with no PIN to give: a tool
        # that asked there would wait until the timeout, which nothing else reaches (the
        # release fails in seconds).
        env = token_env(pin="no-pin.txt")
        command = " ".join(shlex.quote(str(a)) for a in (SOURCE / "packaging" / "make-release", suite.build, suite.scratch / "no-pin"))
        result = run("timeout", "300", "script", "-qec", command, "/dev/null", env=env, check=False)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("sign: cannot load the key", result.stdout)

    def test_a_token_signs_the_same_bytes_as_a_file_with_its_key(self):
        for name in ("velmora.exe", setup_name(), msi_name(), "SHA256SUMS", "SHA256SUMS.p7s"):
            with self.subTest(name):
                self.assertEqual((suite.releases / "token" / name).read_bytes(), (suite.releases / "signed" / name).read_bytes())
        result = verify(suite.releases / "token" / msi_name())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_secret_never_shows(self):
        # Not in the output, not on a command line, which every process list shows, and not in
        # the environment of a process, which the user's other processes can read.
        for kind, env, secret in (("file", signing_env(), PASSWORD), ("token", token_env(), PIN)):
            with self.subTest(kind):
                shims = suite.scratch / "shims" / kind
                shims.mkdir(parents=True)
                for tool in ("openssl", "osslsigncode", "makensis", "setsid"):
                    (shims / tool).write_text(f'#!/bin/sh\necho "{tool} $*" >>"{shims}/command-lines"\n'
                                              f'env >>"{shims}/environments"\nexec /usr/bin/{tool} "$@"\n')
                    (shims / tool).chmod(0o755)
                env["PATH"] = f"{shims}:{env['PATH']}"

                result = make_release(suite.scratch / "shown", env)

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn(secret, result.stdout + result.stderr)
                command_lines = (shims / "command-lines").read_text()
                self.assertIn("osslsigncode sign", command_lines)
                self.assertNotIn(secret, command_lines)
                self.assertNotIn(secret, (shims / "environments").read_text())


if __name__ == "__main__":
    main()
