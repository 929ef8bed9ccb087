#!/usr/bin/python3
"""A throw-away PKI for signing tests and benchmarks: a CA, a code-signing certificate ("code"),
one for another use ("server"), a second code-signing one ("other"), a timestamping one ("tsa"),
the PKCS#12 files and their password, and a SoftHSM token holding the code and server keys with
their PINs. Importing it does nothing but define.

Usage: pki.py FOLDER   makes them all in FOLDER, a new folder (bench/sign uses them)
"""
import os
import subprocess
import sys
from pathlib import Path

PASSWORD = "correct horse 7"
SOFTHSM = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
PIN = "pin 4711 of the token"
SO_PIN = "security officer 0815"
TOKEN_KEY = "pkcs11:token=velmora;object=code;type=private"  # the code-signing key on the token


def run(*args, cwd=None, env=None):
    subprocess.run([str(arg) for arg in args], cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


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


def softhsm_conf(pki):
    """The SoftHSM configuration of the token in pki, for SOFTHSM2_CONF."""
    return pki / "softhsm" / "softhsm2.conf"


def make_token(pki):
    """A SoftHSM token of this run's own, holding the code-signing key and certificate (object
    "code") and the server's (object "server"). The PINs reach pkcs11-tool in its environment."""
    folder = pki / "softhsm"
    (folder / "tokens").mkdir(parents=True)
    softhsm_conf(pki).write_text(f"directories.tokendir = {folder / 'tokens'}\n")
    env = dict(os.environ, SOFTHSM2_CONF=str(softhsm_conf(pki)), PIN=PIN, SO_PIN=SO_PIN)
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


def make(pki):
    """The certificates and the token, in the new folder pki."""
    make_certificates(pki)
    make_token(pki)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pki.py FOLDER")
    make(Path(sys.argv[1]).resolve())
