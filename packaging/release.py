#!/usr/bin/python3
"""What a release is, written once: its version and host as the build has them, the names of its
files and signatures, the older version the check kit upgrades from, the kit's programs, its
default host and time, the MSI's properties and the build information's format. Every release script,
test and benchmark asks here; importing it does nothing but define.

The shell scripts ask through the command line:
  release.py shell BUILD_DIR [VERSION]   the facts as shell assignments, for eval (see shell())
  release.py buildinfo VERSION HOST      the build information (SOURCE_DATE_EPOCH: the release's time)
  release.py toolchain-differences INFO  each toolchain difference between INFO and this machine
  release.py msi-property MSI NAME       a value of the MSI's Property table
  release.py name KIND VERSION [HOST]    a file's name by version: setup, uninstaller, msi, kit,
                                         buildinfo ("*" for VERSION gives a pattern)
  release.py product HOST                a build's name on Windows, then its files' suffix (product())
  release.py msi-source HOST             the MSI's source for a build for HOST (msi_source())
  release.py buildinfo-field INFO NAME   a field of a build information file (nothing when it has none)
  release.py setting BUILD_DIR NAME      a value of the build's CMake cache (nothing when it has none)
  release.py kit-programs                the check kit's programs, one a line
  release.py default-host                the service host without VELMORA_HOST (CMakeLists.txt's)
  release.py default-release-time        the last commit's time (nothing outside a git checkout)
"""
import datetime
import hashlib
import os
import re
import shlex
import subprocess
import sys
import uuid
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]

# The check kit's installer cases upgrade from an older version of each installer, made with the
# release from the same source under this version; a release's version must be above it.
OLDER = "0.0.1"
# The check kit's programs, as the build writes them to check-kit/ and the kit holds them (the
# kit's own CMakeLists.txt builds them).
KIT_PROGRAMS = ("browser_recorder.exe", "cmd_recorder.exe", "e2e_tests.exe", "installer_tests.exe", "plain_parent.exe")

PRODUCT = "Velmora"  # the default host's name on Windows; product() gives another host's
LAUNCHER = "velmora.exe"
SUMS = "SHA256SUMS"
NOTICES = "THIRD-PARTY-NOTICES.txt"  # in the release and in every kit (packaging/notices.py)
# The sums' signature, when the release is signed: a detached CMS signature (packaging/sign
# --detached) by the programs' certificate, and the one file of the release that the sums do not list.
SUMS_SIGNATURE = SUMS + ".p7s"
WINGET = "winget"  # the folder of the manifests
SIGNATURE_SUFFIX = ".sig"
MSI_CABINET = "velmora.cab"  # the cabinet that packaging/velmora.wxs embeds in the MSI


def product(host=None):
    """(name, suffix) of a build for HOST: its name on Windows (in Start, in Apps and Features, as
    its install folders and its uninstall entry) and what its files' names carry after the
    version. The default host's is "Velmora", its files named by version alone. Another host's
    build is a product of its own, which installs beside it and is told apart from it:
    "Velmora (HOST)", its files' names ending "-HOST" after the version. None means the default."""
    if host is None or host == default_host():
        return PRODUCT, ""
    return f"{PRODUCT} ({host})", f"-{host}"


def msi_source(host=None):
    """The MSI's source, packaging/velmora.wxs, for a build for HOST. The default host's is the file
    as it stands: its every byte decides the package. Another host's product has its own name, and
    its own codes, by which Windows Installer tells products and their components apart: each
    derived from the default's and the host (RFC 4122, version 5), the same on every build."""
    text = (SOURCE / "packaging" / "velmora.wxs").read_bytes().decode("utf-8")
    name, suffix = product(host)
    if suffix:
        for code in re.findall(r'(?:UpgradeCode|Guid)="\{([0-9A-F-]{36})\}"', text):
            text = text.replace(code, str(uuid.uuid5(uuid.UUID(code), host)).upper())
        # The folder and the shortcut also get a short name, 8.3, where Windows Installer is asked
        # for short names: wixl writes only what Name says, and this long name is no short one.
        # https://learn.microsoft.com/en-us/windows/win32/msi/filename
        short = "VEL" + hashlib.sha256(host.encode()).hexdigest()[:5].upper()
        text = re.sub(r'(<(?:Directory|Shortcut) [^>]*?)Name="Velmora"', rf'\1Name="{short}|{name}"', text)
        text = text.replace('Name="Velmora"', f'Name="{name}"')  # the product's own
    return text


def upgrade_code(host=None):
    """The UpgradeCode of the MSI for HOST, in braces, as msi_source() gives it."""
    return re.search(r'UpgradeCode="(\{[0-9A-F-]{36}\})"', msi_source(host)).group(1)


def setup_name(version, host=None):
    """The per-user installer."""
    return f"velmora-setup-{version}{product(host)[1]}.exe"


def uninstaller_name(version):
    """The uninstaller that the installer of that version carries, as its signature is named:
    each version has its own."""
    return f"uninstall-{version}.exe"


def msi_name(version, host=None):
    """The per-machine installer."""
    return f"velmora-{version}{product(host)[1]}.msi"


def kit_name(version, host=None):
    """The check kit."""
    return f"velmora-check-{version}{product(host)[1]}.zip"


def buildinfo_name(version, host=None):
    """The build information."""
    return f"velmora-{version}{product(host)[1]}.buildinfo"


def sbom_name(version, host=None):
    """The software bill of materials (packaging/sbom.py), SPDX 2.3 JSON."""
    return f"velmora-{version}{product(host)[1]}.spdx.json"


def signature_name(name):
    """The signature of the release's file NAME, as a rebuild keeps it."""
    return name + SIGNATURE_SUFFIX


NAMES = dict(setup=setup_name, uninstaller=uninstaller_name, msi=msi_name, kit=kit_name, buildinfo=buildinfo_name,
             sbom=sbom_name)


def released_names(version, host=None):
    """The files a release holds besides its sums and manifests, in the order SHA256SUMS lists them."""
    return [LAUNCHER, setup_name(version, host), msi_name(version, host), kit_name(version, host),
            buildinfo_name(version, host), NOTICES, sbom_name(version, host)]


def version_key(version):
    return tuple(int(part) for part in re.findall(r"\d+", version))


def setting(build, name):
    """A value of the build's CMake cache ("NAME:TYPE=VALUE"); None when it has none."""
    pattern = re.compile(re.escape(name) + r":[A-Z]*=(.*)")
    for line in (Path(build) / "CMakeCache.txt").read_text(encoding="utf-8").splitlines():
        found = pattern.fullmatch(line)
        if found:
            return found.group(1)
    return None


def version(build):
    """The project's version, project(velmora VERSION ...), as CMake recorded it for the build."""
    return setting(build, "CMAKE_PROJECT_VERSION")


def host(build):
    """The service host the build's launcher was built for."""
    return setting(build, "VELMORA_HOST")


def default_host():
    """The service host a build is for when VELMORA_HOST names none: CMakeLists.txt's default."""
    found = re.search(r'^set\(VELMORA_HOST "([^"]*)" CACHE', (SOURCE / "CMakeLists.txt").read_text(), flags=re.M)
    return found.group(1)


def default_release_time():
    """Every time a release carries comes from SOURCE_DATE_EPOCH; without it, the last commit's
    (nothing outside a git checkout)."""
    return subprocess.run(["git", "-C", str(SOURCE), "log", "-1", "--format=%ct"], capture_output=True,
                          text=True).stdout.strip()


# The certificates the publisher signs with (see the file), or the file that VELMORA_PUBLISHER_CERTIFICATES names.
PUBLISHER_CERTIFICATES = SOURCE / "packaging" / "publisher-certificates"
FINGERPRINT = re.compile(r"[0-9A-F]{2}(:[0-9A-F]{2}){31}")


def publisher_certificates(text):
    """{fingerprint: (first day, last day or None)} of a publisher-certificates text, the days as
    dates; ValueError names the first line that is not a fingerprint and its days."""
    certificates = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = line.split()
        try:
            fingerprint, first, last = fields
            if not FINGERPRINT.fullmatch(fingerprint):
                raise ValueError
            days = (datetime.date.fromisoformat(first), None if last == "-" else datetime.date.fromisoformat(last))
        except ValueError:
            raise ValueError(f"line {number} is not a SHA-256 fingerprint (AB:CD:...), its first day and its last "
                             "(YYYY-MM-DD, or - for one in use)") from None
        certificates[fingerprint] = days
    return certificates


class MsiError(Exception):
    pass


def msi_property(msi, name):
    """A value of the MSI's Property table; MsiError says, in one line, why there is none."""
    done = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True, text=True)
    rows = dict(row.split("\t", 1) for row in done.stdout.splitlines()[3:] if "\t" in row)
    if done.returncode != 0 or name not in rows:
        said = [line for line in (done.stderr or done.stdout).splitlines() if line.strip()]
        raise MsiError(f"msiinfo failed (exit status {done.returncode}) reading {name} from {Path(msi).name}"
                       + (f": {said[-1]}" if said else ""))
    return rows[name]


# The build information. The same source makes the same bytes only with the same toolchain, so
# it names the packages whose files go into the release's bytes, or decide them; verify-release
# compares them with this machine's before it rebuilds anything.
TOOLCHAIN = (
    "g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix", "gcc-mingw-w64-base",  # the compiler, its LTO plugin
    "gcc-mingw-w64-x86-64-posix-runtime",  # libstdc++ and libgcc, linked in
    "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "mingw-w64-common",  # linker, windres, headers, libraries
    "googletest", "cmake",  # compiled into the kit's programs; the build's flags
    "nsis", "nsis-common",  # the installer: its compiler, stubs and plug-ins
    "msitools", "wixl", "wixl-data", "libmsi*", "libgcab-1.0-0*",  # the MSI and its cabinet
    "osslsigncode", "libssl3*",  # the signatures' encoding
    "imagemagick-*.q16", "libmagickcore-*.q16-*", "libpng16-16*",  # the installers' icon and picture
    "libpython3.*-stdlib", "zlib1g",  # the kit's zip and its deflate, and the PNGs'
)
FIELDS = ("Version", "Host", "Source-Commit", "Source-Date-Epoch", "Made-On")
MADE_ON = "Made-On"


def source_commit():
    """The checkout's commit, "with local changes" after it when the work tree differs; "none"
    outside a git checkout."""
    found = subprocess.run(["git", "-C", str(SOURCE), "rev-parse", "HEAD"], capture_output=True, text=True)
    if found.returncode != 0:
        return "none"
    changed = subprocess.run(["git", "-C", str(SOURCE), "diff", "--quiet", "HEAD", "--"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0
    return found.stdout.strip() + (" with local changes" if changed else "")


def made_on():
    """This machine's Debian release, as /etc/os-release names it."""
    fields = dict(line.split("=", 1) for line in Path("/etc/os-release").read_text().splitlines() if "=" in line)
    value = fields.get("PRETTY_NAME", "")
    return shlex.split(value)[0] if value.startswith(('"', "'")) else value


def installed_toolchain():
    """{package: version} of the toolchain's packages installed here."""
    listed = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Package} ${Version}\n", *TOOLCHAIN],
                            capture_output=True, text=True).stdout
    return dict(line[2:].split()[:2] for line in listed.splitlines() if line.startswith("ii ") and
                len(line[2:].split()) >= 2)


def buildinfo(fields, toolchain):
    """The text of the build information: FIELDS in their order, then under Toolchain: a line
    " PACKAGE VERSION" for each package, in byte order."""
    lines = [f"{name}: {fields[name]}" for name in FIELDS] + ["Toolchain:"]
    lines += sorted(f" {package} {installed}" for package, installed in toolchain.items())
    return "\n".join(lines) + "\n"


def make_buildinfo(version, host, epoch):
    """The build information of a release of VERSION for HOST at EPOCH, made here. Itself
    reproducible: nothing in it changes from run to run."""
    return buildinfo(dict(zip(FIELDS, (version, host, source_commit(), epoch, made_on()))), installed_toolchain())


def read_buildinfo(text):
    """(fields, toolchain) of a build information's text: {name: value}, {package: version}."""
    fields, toolchain = {}, {}
    for line in text.splitlines():
        if line.startswith(" "):
            package, installed = (line.split() + ["", ""])[:2]
            toolchain[package] = installed
        elif ": " in line:
            name, value = line.split(": ", 1)
            fields[name] = value
    return fields, toolchain


def toolchain_differences(release, here):
    """What tells two build informations' toolchains apart: (what, release's, here's) for the
    Debian release and each package, in the release's order, then here's; None where one has none."""
    (release_fields, release_packages), (here_fields, here_packages) = read_buildinfo(release), read_buildinfo(here)
    sides = [{MADE_ON: release_fields.get(MADE_ON), **release_packages},
             {MADE_ON: here_fields.get(MADE_ON), **here_packages}]
    keys = list(dict.fromkeys([*sides[0], *sides[1]]))
    return [(key, sides[0].get(key), sides[1].get(key)) for key in keys if sides[0].get(key) != sides[1].get(key)]


def shell(build, given_version=None):
    """The facts a shell script needs, as assignments to eval: version, host, product, launcher, setup,
    msi, kit, info (the build information), uninstaller, sums, winget, signature_suffix; older,
    older_setup, older_uninstaller (the kit's older installers); and kit_programs (an array)."""
    version_here, host_here = given_version or version(build), host(build)
    values = dict(version=version_here, host=host_here or "", product=product(host_here)[0], launcher=LAUNCHER,
                  setup=setup_name(version_here, host_here), msi=msi_name(version_here, host_here),
                  kit=kit_name(version_here, host_here), info=buildinfo_name(version_here, host_here),
                  uninstaller=uninstaller_name(version_here), sums=SUMS, winget=WINGET,
                  signature_suffix=SIGNATURE_SUFFIX, older=OLDER, older_setup=setup_name(OLDER, host_here),
                  older_uninstaller=uninstaller_name(OLDER))
    lines = [f"{name}={shlex.quote(value)}" for name, value in values.items()]
    lines.append("kit_programs=(" + " ".join(map(shlex.quote, KIT_PROGRAMS)) + ")")
    return "\n".join(lines)


def main(command, *args):
    if command == "shell":
        print(shell(*args))
    elif command == "buildinfo":
        sys.stdout.write(make_buildinfo(*args, os.environ["SOURCE_DATE_EPOCH"]))
    elif command == "toolchain-differences":
        here = make_buildinfo("-", "-", "0")
        for what, released, ours in toolchain_differences(Path(args[0]).read_text(encoding="utf-8"), here):
            print(f"  {what}: the release's {released or '(not installed)'}, here {ours or '(not installed)'}")
    elif command == "name":
        print(NAMES[args[0]](*args[1:]))
    elif command == "msi-source":
        sys.stdout.buffer.write(msi_source(*args).encode("utf-8"))
    elif command == "product":
        print("\n".join(product(*args)))
    elif command == "buildinfo-field":
        print(read_buildinfo(Path(args[0]).read_text(encoding="utf-8"))[0].get(args[1], ""))
    elif command == "setting":
        print(setting(*args) or "")
    elif command == "kit-programs":
        print("\n".join(KIT_PROGRAMS))
    elif command == "default-host":
        print(default_host())
    elif command == "default-release-time":
        print(default_release_time())
    elif command == "msi-property":
        try:
            print(msi_property(*args))
        except MsiError as error:
            sys.exit(str(error))
    else:
        sys.exit(f"release.py: no such command: {command}")


if __name__ == "__main__":
    main(*sys.argv[1:])
