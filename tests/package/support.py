#!/usr/bin/python3
"""What the release tests share: the throw-away CA and certificates, the SoftHSM token, the
releases made once for all of them, a Wine prefix of one's own, the timestamp server, and the
readers of registry values and MSI tables.

Each test module is run as `test_NAME.py BUILD_DIR [unittest options]`, BUILD_DIR being a build of
the windows preset; `-k PATTERN` picks tests by name. Importing this module makes the shared
releases in BUILD_DIR/package-releases when they are not there yet; `support.py BUILD_DIR` makes
them anew (CTest's package-setup does that before the package entries). Each module also gets a
scratch folder of its own, SCRATCH, removed when it ends, so that modules can run side by side.
"""
import atexit
import http.server
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import pefile
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import wine_server  # noqa: E402  (tests/, beside this folder)
from run_captured import run_captured  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
RELEASES = BUILD / "package-releases" if BUILD else None
WINE = str(SOURCE / "scripts" / "wine")
PASSWORD = "correct horse 7"
SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
PIN = "pin 4711 of the token"
SO_PIN = "security officer 0815"
# The check kit's programs, as the build writes them to check-kit/ and the kit holds them.
KIT_PROGRAMS = ["browser_recorder.exe", "cmd_recorder.exe", "e2e_tests.exe", "installer_tests.exe", "plain_parent.exe"]


def run(*args, env=None, check=True, **kwargs):
    """The command's result, its output as text (through files: see run_captured)."""
    result = run_captured([str(a) for a in args], env=env, **kwargs)
    if check:
        result.check_returncode()
    return result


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
    env["VELMORA_SIGN_PKCS12"] = str(RELEASES / "pki" / p12)
    env["VELMORA_SIGN_PASSWORD_FILE"] = str(RELEASES / "pki" / password)
    return env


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
    (pki / "no-pin.txt").write_text("\n")
    for chain, names in (("code-chain.pem", ("code", "ca")), ("server-chain.pem", ("server", "ca")),
                         ("other-first.pem", ("other", "code", "ca"))):
        (pki / chain).write_text("".join((pki / f"{name}.pem").read_text() for name in names))


def token_env(key="pkcs11:token=velmora;object=code;type=private", certs="code-chain.pem", pin="pin.txt",
              module=SOFTHSM, **extra):
    """The release signed from the token; None leaves a variable out."""
    pki = RELEASES / "pki"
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


def build_of_its_own(folder):
    """A build folder that holds what make-release reads of this build, with a release cache of
    its own, empty: a release made from it makes every installer anew."""
    (folder / "check-kit").mkdir(parents=True)
    for name in ["velmora.exe", "CMakeCache.txt"] + ["check-kit/" + program for program in KIT_PROGRAMS]:
        shutil.copy(BUILD / name, folder / name)
    return folder


def verify(path, *extra):
    return run("osslsigncode", "verify", "-CAfile", RELEASES / "pki" / "ca.pem", *extra, "-in", path, check=False)


def setup_name(version="1.0.0"):
    return f"velmora-setup-{version}.exe"


def msi_name(version="1.0.0"):
    return f"velmora-{version}.msi"


def kit_name(version="1.0.0"):
    return f"velmora-check-{version}.zip"


def buildinfo_name(version="1.0.0"):
    return f"velmora-{version}.buildinfo"


def msi_property(msi, name):
    rows = run("msiinfo", "export", msi, "Property").stdout.splitlines()
    return dict(row.split("\t", 1) for row in rows[3:])[name]


def msi_icon(msi):
    """The icon of the MSI's Icon table, which Apps and Features shows."""
    return subprocess.run(["msiinfo", "extract", str(msi), "Icon.velmora.ico"], check=True, capture_output=True).stdout


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


def unix_to_wine(path):
    return "Z:" + str(path).replace("/", "\\")


class TimestampServer:
    """An RFC 3161 responder on 127.0.0.1, made of `openssl ts -reply`."""

    def __init__(self, pki, folder):
        """Signs with pki's TSA certificate; keeps its own files in folder."""
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "tsaserial").write_text("01\n")
        (folder / "tsa.cnf").write_text(f"""[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {folder}/tsaserial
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
        folder = self.folder

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                (folder / "query.tsq").write_bytes(query)
                run("openssl", "ts", "-reply", "-config", folder / "tsa.cnf", "-queryfile", folder / "query.tsq",
                    "-out", folder / "reply.tsr")
                reply = (folder / "reply.tsr").read_bytes()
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
        run(SOURCE / "scripts" / "new-wineprefix", self.prefix, home)
        self.user = next(p for p in (self.prefix / "drive_c/users").iterdir() if p.name not in ("Public", "public"))

    def run(self, *args, **env):
        return run(WINE, *args, env=dict(self.env, **env), check=False)

    def wait(self):
        wine_server.wait(self.env)

    def end(self):
        wine_server.end(self.env)

    def windows(self, unix_path):
        return "C:\\" + str(Path(unix_path).relative_to(self.prefix / "drive_c")).replace("/", "\\")

    def temp(self):
        """The user's TEMP, as a Unix path: C:\\users\\NAME\\Temp under Wine 8, its AppData\\Local\\Temp
        under Wine 10, as on Windows."""
        temp = self.run("cmd", "/c", "echo %TEMP%").stdout.strip()
        return Path(self.run("winepath", "-u", temp).stdout.strip()).resolve()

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


INSTALLERS_ICON_SIZES = [16, 24, 32, 48, 256]


def icon_from_executable(path):
    """The first icon group of an executable's resources, as an icon file of its own."""
    pe = pefile.PE(str(path))
    resources = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            data = entry.directory.entries[0].data.struct
            resources.setdefault(kind.id, {})[entry.id] = pe.get_data(data.OffsetToData, data.Size)
    group = next(iter(resources[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]].values()))
    count, = struct.unpack_from("<H", group, 4)
    header, images = struct.pack("<HHH", 0, 1, count), b""
    for i in range(count):
        *fields, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        header += struct.pack("<BBBBHHII", *fields, size, 6 + 16 * count + len(images))
        images += resources[pefile.RESOURCE_TYPE["RT_ICON"]][icon_id]
    return header + images


def assert_installers_icon(test, ico):
    """The installers' icon: the sizes Windows asks for, each 32 bits with alpha, and each
    showing the launcher's teal field, as a real decoder (Pillow) draws it: in the mean colour
    of its opaque pixels, green and blue stand well above red (a red-blue swap draws olive)."""
    icon = Image.open(io.BytesIO(ico))
    # Pillow 9 (Debian 12) gives each entry as a dict, Pillow 11 (Debian 13) as a named tuple.
    entries = [entry if isinstance(entry, dict) else entry._asdict() for entry in icon.ico.entry]
    test.assertEqual(sorted(entry["width"] for entry in entries), INSTALLERS_ICON_SIZES)
    for index, entry in enumerate(entries):
        with test.subTest(size=entry["width"]):
            image = icon.ico.frame(index)
            test.assertEqual((entry["bpp"], image.mode), (32, "RGBA"))
            opaque = [pixel[:3] for pixel in image.getdata() if pixel[3] == 255]
            test.assertGreater(len(opaque), image.width * image.height // 2)
            red, green, blue = (sum(pixel[i] for pixel in opaque) / len(opaque) for i in range(3))
            test.assertGreater(min(green, blue) - red, 40, f"not teal: mean rgb({red:.0f}, {green:.0f}, {blue:.0f})")


def make_releases():
    """The releases that the modules share, made from this build: unsigned, signed from the
    PKCS#12 file, a newer version (1.0.1) signed alike, and signed from the token."""
    global SIGNING_TIME
    shutil.rmtree(RELEASES, ignore_errors=True)
    RELEASES.mkdir(parents=True)
    # The signing time: after the test certificates' start, like a real one.
    SIGNING_TIME = str(int(time.time()) + 60)
    make_certificates(RELEASES / "pki")
    make_token(RELEASES / "pki")
    for name, env, version in (("unsigned", None, None), ("signed", signing_env(), None),
                               ("newer", signing_env(), "1.0.1"), ("token", token_env(), None)):
        result = make_release(RELEASES / name, env, version)
        if result.returncode != 0:
            raise RuntimeError(f"make-release ({name}) failed:\n{result.stdout}{result.stderr}")
    (RELEASES / "signing-time").write_text(SIGNING_TIME)


def main():
    """Runs the calling test module's tests; the options after BUILD_DIR are unittest's."""
    unittest.main(module="__main__", argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)


if __name__ == "__main__":
    make_releases()
    print(f"made {', '.join(sorted(p.name for p in RELEASES.iterdir() if p.is_dir()))} in {RELEASES}")
elif BUILD:
    if not (RELEASES / "signing-time").exists():
        make_releases()
    SIGNING_TIME = (RELEASES / "signing-time").read_text()
    SCRATCH = Path(tempfile.mkdtemp(prefix="velmora-package-"))
    atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
