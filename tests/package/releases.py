#!/usr/bin/python3
"""The releases that the release suite's modules share, made once from a build of the windows
preset (unsigned, signed from the PKCS#12 file, a newer version signed alike, and signed from the
token, in BUILD_DIR/package-releases), and how a module runs. Importing it does nothing but
define: main() sets `suite` up.

Each test module is run as `test_NAME.py BUILD_DIR [unittest options]`; `-k PATTERN` picks tests
by name. It makes the shared releases when they are not there yet; `releases.py BUILD_DIR` makes
them anew (CTest's package-setup does that before the package entries). Each module also gets a
scratch folder of its own, suite.scratch, removed when it ends, so that modules can run side by side.
"""
import atexit
import os
import shutil
import sys
import tempfile
import time
import types
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "packaging"))
sys.path.insert(0, str(SOURCE / "tests"))
import pki  # noqa: E402  (beside this module)
import release  # noqa: E402  (packaging/)
import wine_prefix  # noqa: E402  (tests/)
from run_captured import run_captured  # noqa: E402

# What main() sets: build, releases (BUILD_DIR/package-releases), scratch, signing_time, and the
# version of the releases and the newer one's.
suite = types.SimpleNamespace(build=None, releases=None, scratch=None, signing_time=None, version=None, newer=None)


def newer_version(version):
    """The version after VERSION: its last number one higher."""
    *rest, last = version.split(".")
    return ".".join(rest + [str(int(last) + 1)])


def setup_name(version=None):
    return release.setup_name(version or suite.version)


def msi_name(version=None):
    return release.msi_name(version or suite.version)


def kit_name(version=None):
    return release.kit_name(version or suite.version)


def buildinfo_name(version=None):
    return release.buildinfo_name(version or suite.version)


def cache_value(name):
    """A value of the build's CMake cache."""
    value = release.setting(suite.build, name)
    if value is None:
        raise KeyError(name)
    return value


def run(*args, env=None, check=True, **kwargs):
    """The command's result, its output as text (through files: see run_captured)."""
    result = run_captured([str(a) for a in args], env=env, **kwargs)
    if check:
        result.check_returncode()
    return result


def signing_env(p12="code.p12", password="password.txt", **extra):
    """The release signed from the suite's PKCS#12 file."""
    env = dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time, **extra)
    env["VELMORA_SIGN_PKCS12"] = str(suite.releases / "pki" / p12)
    env["VELMORA_SIGN_PASSWORD_FILE"] = str(suite.releases / "pki" / password)
    return env


def token_env(key=pki.TOKEN_KEY, certs="code-chain.pem", pin="pin.txt", module=pki.SOFTHSM, **extra):
    """The release signed from the token; None leaves a variable out."""
    folder = suite.releases / "pki"
    env = dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time, SOFTHSM2_CONF=str(pki.softhsm_conf(folder)), **extra)
    for name, value in (("VELMORA_SIGN_PKCS11_MODULE", module), ("VELMORA_SIGN_PKCS11_KEY", key),
                        ("VELMORA_SIGN_CERTS", certs and str(folder / certs)),
                        ("VELMORA_SIGN_PASSWORD_FILE", pin and str(folder / pin))):
        if value is not None:
            env[name] = value
    return env


def make_release(dist, env=None, version=None, build=None):
    args = [SOURCE / "packaging" / "make-release", build or suite.build, dist] + ([version] if version else [])
    return run(*args, env=env or dict(os.environ, SOURCE_DATE_EPOCH=suite.signing_time), check=False)


def build_of_its_own(folder):
    """A build folder that holds what make-release reads of this build, with a release cache of
    its own, empty: a release made from it makes every installer anew."""
    (folder / "check-kit").mkdir(parents=True)
    for name in [release.LAUNCHER, "CMakeCache.txt"] + ["check-kit/" + program for program in release.KIT_PROGRAMS]:
        shutil.copy(suite.build / name, folder / name)
    return folder


def verify(path, *extra):
    """osslsigncode's verdict on a signed file, against the suite's CA."""
    return run("osslsigncode", "verify", "-CAfile", suite.releases / "pki" / "ca.pem", *extra, "-in", path, check=False)


def clone_of_source(clone, committed=False):
    """A clone of this source in CLONE, with the work tree as it stands here, uncommitted changes
    included; with COMMITTED, those changes committed in the clone, which then has none."""
    run("git", "clone", "--quiet", SOURCE, clone)
    listed = run("git", "ls-files", "-z", "--cached", "--others", "--exclude-standard", cwd=SOURCE).stdout
    for name in filter(None, listed.split("\0")):
        if (SOURCE / name).is_file():
            (clone / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(SOURCE / name, clone / name)
        elif (clone / name).is_file():
            (clone / name).unlink()
    if committed:
        run("git", "add", "--all", cwd=clone)
        run("git", "-c", "user.name=Release suite", "-c", "user.email=suite@velmora.invalid", "commit", "--quiet",
            "--allow-empty", "-m", "The work tree as it stands", cwd=clone)
    if (SOURCE / "node_modules").is_dir():  # what install-deps would fetch again
        (clone / "node_modules").symlink_to(SOURCE / "node_modules")
    return clone


def relist(dist):
    """SHA256SUMS anew for every file of the release but its signature, as whoever changed one
    would write it."""
    names = sorted(str(p.relative_to(dist)) for p in dist.rglob("*")
                   if p.is_file() and p.name not in (release.SUMS, release.SUMS_SIGNATURE))
    (dist / "SHA256SUMS").write_text(run("sha256sum", *names, cwd=dist).stdout)


def trusted():
    """The environment with the suite's CA as verify-release's trusted root, and its code-signing
    certificate as the publisher's."""
    return dict(os.environ, VELMORA_CA_FILE=str(suite.releases / "pki" / "ca.pem"),
                VELMORA_PUBLISHER_CERTIFICATES=str(suite.releases / "pki" / "publisher-certificates"))


def fingerprint(certificate="code.pem"):
    """The SHA-256 of one of the suite's certificates, as openssl and verify-release write it."""
    pem = suite.releases / "pki" / certificate
    return run("openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256").stdout.split("=", 1)[1].strip()


def publisher_certificates(path, first=None, last="-", certificate="code.pem"):
    """A publisher-certificates file naming the suite's code-signing certificate, in use from
    FIRST (its own first day by default) to LAST."""
    pem = suite.releases / "pki" / certificate
    start = run("openssl", "x509", "-in", pem, "-noout", "-startdate", "-dateopt", "iso_8601").stdout
    path.write_text(f"{fingerprint(certificate)} {first or start.split('=')[1][:10]} {last}\n")
    return path


def fresh_prefix(root):
    """A Wine prefix of its own in ROOT, made anew, with a desktop and documents folder."""
    shutil.rmtree(root, ignore_errors=True)
    return wine_prefix.Prefix(root, home_folders=("Desktop", "Documents"))


def set_up(build):
    suite.build = Path(build).resolve()
    suite.releases = suite.build / "package-releases"
    suite.version = release.version(suite.build)
    suite.newer = newer_version(suite.version)


def make_releases():
    """The releases that the modules share, made from the build."""
    shutil.rmtree(suite.releases, ignore_errors=True)
    suite.releases.mkdir(parents=True)
    # The signing time: after the test certificates' start, like a real one.
    suite.signing_time = str(int(time.time()) + 60)
    pki.make(suite.releases / "pki")
    publisher_certificates(suite.releases / "pki" / "publisher-certificates")
    for name, env, version in (("unsigned", None, None), ("signed", signing_env(), None),
                               ("newer", signing_env(), suite.newer), ("token", token_env(), None)):
        result = make_release(suite.releases / name, env, version)
        if result.returncode != 0:
            raise RuntimeError(f"make-release ({name}) failed:\n{result.stdout}{result.stderr}")
    (suite.releases / "signing-time").write_text(suite.signing_time)


def main():
    """Runs the calling test module's tests over the shared releases, made first when they are
    not there; the options after BUILD_DIR are unittest's."""
    set_up(sys.argv[1])
    if not (suite.releases / "signing-time").exists():
        make_releases()
    suite.signing_time = (suite.releases / "signing-time").read_text()
    suite.scratch = Path(tempfile.mkdtemp(prefix="velmora-package-"))
    atexit.register(shutil.rmtree, suite.scratch, ignore_errors=True)
    unittest.main(module="__main__", argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: releases.py BUILD_DIR")
    set_up(sys.argv[1])
    make_releases()
    print(f"made {', '.join(sorted(p.name for p in suite.releases.iterdir() if p.is_dir()))} in {suite.releases}")
