"""A release folder taken in as hostile data, as verify-release takes it: every entry listed once,
by its exact name as bytes, and copied into a private folder of the verifier's own, so that no tool
ever reads the release's folder; its sums and build information parsed strictly into plain values;
and every text from it escaped before it is printed. Nothing in a release is ever used as a path,
an option or a setting: names are checked against what a release's names can be, and are used
only once they have passed.

What a folder can hold, beyond this, is refused by name: a link, a FIFO, a device or a socket, a
name with a control character or white space at either end, and more entries or bytes than the
limits below, which are far above any release's. https://man7.org/linux/man-pages/man2/open.2.html
(O_NOFOLLOW, O_NONBLOCK: an entry swapped for a link or a FIFO after it was listed is refused too,
never followed and never waited on.)
"""
import datetime
import hashlib
import os
import re
import stat
import unicodedata
from pathlib import Path

MAX_ENTRIES = 256  # a release has 11 files in 7 folders
MAX_DEPTH = 12  # winget/manifests/v/Velmora/Velmora/VERSION/NAME is 7 deep
MAX_FILE = 256 << 20  # the largest file of a release, the kit, is 4 MB
MAX_TOTAL = 512 << 20
MAX_TEXT = 64 << 10  # SHA256SUMS and the build information: 1 KB each
CHUNK = 1 << 20

# Every name of a release is plain ASCII: a file of this source has no other. A name that passes
# the rules below, but is not one this source makes, is copied and judged with the rest.
PLAIN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*")
KINDS = ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
         (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


class Refused(Exception):
    """A release that cannot be taken in, in one line naming the entry."""


def shown(text):
    """TEXT (str or bytes) as it may reach a terminal: printable characters only, every other one,
    and a backslash, written as an escape (\\x1b, \\u202e); a byte that is not UTF-8 as \\xNN."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    return "".join(c if c != "\\" and (c == " " or unicodedata.category(c)[0] not in "CZ") else escape(c)
                   for c in text)


def escape(c):
    code = ord(c)
    if c == "\\":
        return "\\\\"
    if 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8, as surrogateescape keeps it
        return f"\\x{code - 0xDC00:02x}"
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"


def name_problem(name):
    """What keeps NAME (bytes, a path relative to the release's folder) from being a release's, in
    a few words; None when it can be one."""
    try:
        parts = name.decode("utf-8").split("/")
    except UnicodeDecodeError:
        return "its name is not UTF-8"
    if any(unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp") for part in parts for c in part):
        return "its name holds a control character"
    if any(part != part.strip() for part in parts):
        return "its name begins or ends with white space"
    if parts[0] == "" or ".." in parts:
        return "its name leaves the folder"
    if any(part in ("", ".") for part in parts):
        return "its name has an empty part"
    if not all(PLAIN.fullmatch(part) for part in parts):
        return "its name is not a plain name (letters, digits, dots, hyphens, underscores)"
    return None


def kind_problem(mode):
    for test, kind in KINDS:
        if test(mode):
            return f"is {kind}, which no release holds"
    return None if stat.S_ISREG(mode) or stat.S_ISDIR(mode) else "is not a file or a folder"


def take(folder, into, max_entries=MAX_ENTRIES, max_file=MAX_FILE, max_total=MAX_TOTAL):
    """Copies the release in FOLDER into INTO, a private folder: every regular file, by its name,
    each opened without following a link. Returns (copied, refused): the names copied, as str in
    byte order, and a line for each entry refused, naming it (escaped). An entry that is not a
    regular file or a folder is refused and nothing in it is read; so is a name that no release can
    have. A limit, once hit, refuses the entry and ends the listing."""
    copied, refused, taken = [], [], dict(entries=0, bytes=0)
    top = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        walk(top, b"", Path(into), copied, refused, taken, (max_entries, max_file, max_total))
    except Refused as limit:
        refused.append(str(limit))
    finally:
        os.close(top)
    return sorted(copied, key=os.fsencode), refused


def walk(fd, prefix, into, copied, refused, taken, limits):
    max_entries, max_file, max_total = limits
    for raw in sorted(os.listdir(fd), key=os.fsencode):
        name = prefix + os.fsencode(raw)
        taken["entries"] += 1
        if taken["entries"] > max_entries:
            raise Refused(f"{shown(name)}: the folder holds more than {max_entries} entries, far more than a release")
        if name.count(b"/") >= MAX_DEPTH:
            raise Refused(f"{shown(name)}: lies more than {MAX_DEPTH} folders deep, far deeper than a release")
        mode = os.stat(raw, dir_fd=fd, follow_symlinks=False).st_mode
        problem = kind_problem(mode) or name_problem(name)
        if problem:
            refused.append(f"{shown(name)}: {problem}")
            continue
        flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY
        try:
            entry = os.open(raw, flags | (os.O_DIRECTORY if stat.S_ISDIR(mode) else 0), dir_fd=fd)
        except OSError as error:  # swapped for a link, or a folder for a file, since it was listed
            refused.append(f"{shown(name)}: changed while it was read ({error.strerror})")
            continue
        try:
            opened = os.fstat(entry).st_mode
            if stat.S_IFMT(opened) != stat.S_IFMT(mode):
                refused.append(f"{shown(name)}: changed while it was read")
            elif stat.S_ISDIR(opened):
                (into / os.fsdecode(name)).mkdir(mode=0o700)
                walk(entry, name + b"/", into, copied, refused, taken, limits)
            else:
                copy(entry, name, into / os.fsdecode(name), taken, max_file, max_total)
                copied.append(os.fsdecode(name))
        finally:
            os.close(entry)


def copy(fd, name, to, taken, max_file, max_total):
    size = 0
    with open(to, "xb") as out:
        while chunk := os.read(fd, CHUNK):
            size += len(chunk)
            taken["bytes"] += len(chunk)
            if size > max_file:
                raise Refused(f"{shown(name)}: larger than {max_file >> 20} MiB, far larger than a release's files")
            if taken["bytes"] > max_total:
                raise Refused(f"{shown(name)}: the folder holds more than {max_total >> 20} MiB, far more than a release")
            out.write(chunk)


SUMS_LINE = re.compile(rb"([0-9a-f]{64}) ([ *])(.*)", re.S)


def parse_sums(data, sums="SHA256SUMS"):
    """{name: sha256} of a sums file as sha256sum writes it: each line a lowercase SHA-256, a
    space, a space or "*", and the name, ending in a newline. Raises Refused naming the first line
    that is not such a line, or names what no release can hold, or lists a name a second time.
    (sha256sum escapes a name that holds a backslash or a newline by starting the line with a
    backslash: such a name cannot be a release's, so such a line is refused too.)"""
    if len(data) > MAX_TEXT:
        raise Refused(f"{sums}: larger than {MAX_TEXT >> 10} KiB, far larger than a release's")
    if data and not data.endswith(b"\n"):
        raise Refused(f"{sums}: its last line does not end in a newline")
    listed = {}
    for number, line in enumerate(data.split(b"\n")[:-1], 1):
        found = SUMS_LINE.fullmatch(line)
        if not found:
            raise Refused(f"{sums}: line {number} is not a sum and a name, as sha256sum writes them: {shown(line)}")
        name = found.group(3)
        problem = name_problem(name)
        if problem:
            raise Refused(f"{sums}: line {number} lists {shown(name)}: {problem.replace('its name', 'the name')}")
        if name.decode() in listed:
            raise Refused(f"{sums}: line {number} lists {shown(name)} a second time")
        listed[name.decode()] = found.group(1).decode()
    return listed


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while chunk := file.read(CHUNK):
            digest.update(chunk)
    return digest.hexdigest()


# The build information, read as plain values: each field in the order it is written, then the
# toolchain's packages. Any line outside these forms is refused.
FIELD_FORMS = {
    "Version": r"\d{1,9}\.\d{1,9}\.\d{1,9}",
    "Host": r"(?=.{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*",
    "Source-Commit": r"[0-9a-f]{40}( with local changes)?|none",
    "Source-Date-Epoch": r"\d{1,12}",
    "Made-On": r"[A-Za-z0-9][ -~]{0,99}",
}
PACKAGE_LINE = re.compile(r" ([a-z0-9][a-z0-9+.-]*(:[a-z0-9]+)?) ([A-Za-z0-9.+:~-]{1,100})")


def parse_buildinfo(data, name):
    """(fields, toolchain) of a build information file, as {field: value} and {package: version};
    Refused, naming the line, where it is not one."""
    if len(data) > MAX_TEXT:
        raise Refused(f"{name}: larger than {MAX_TEXT >> 10} KiB, far larger than a release's")
    try:
        lines = data.decode("utf-8").split("\n")
    except UnicodeDecodeError:
        raise Refused(f"{name}: not UTF-8 text") from None
    if lines[-1] != "":
        raise Refused(f"{name}: its last line does not end in a newline")
    fields, toolchain = {}, {}
    expected = [*FIELD_FORMS, "Toolchain"]
    for number, line in enumerate(lines[:-1], 1):
        if expected:
            field = expected.pop(0)
            value = line[len(field) + 2:] if line.startswith(field + ": ") or line == "Toolchain:" else None
            if field == "Toolchain" and line == "Toolchain:":
                continue
            if value is not None and re.fullmatch(FIELD_FORMS[field], value):
                fields[field] = value
                continue
            raise Refused(f"{name}: line {number} is not its {field} line: {shown(line)}")
        found = PACKAGE_LINE.fullmatch(line)
        if not found or found.group(1) in toolchain:
            raise Refused(f"{name}: line {number} is not a package and its version: {shown(line)}")
        toolchain[found.group(1)] = found.group(3)
    if expected:
        raise Refused(f"{name}: ends before its {expected[0]} line")
    return fields, toolchain


MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
CREATED = re.compile(r"Created: (?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (" + "|".join(MONTHS) +
                     r") ([ \d]\d) (\d\d):(\d\d):(\d\d) (\d{4})")


def msi_created(summary):
    """The MSI's creation time in seconds, from msiinfo's summary (run with TZ=UTC): the one
    "Created:" line, as msiinfo prints a time ("Mon Jan  4 07:23:38 2027"). None where there is
    not exactly one such line."""
    found = [CREATED.fullmatch(line) for line in summary.splitlines() if line.startswith("Created:")]
    if len(found) != 1 or not found[0]:
        return None
    month, day, hours, minutes, seconds, year = found[0].groups()
    try:
        when = datetime.datetime(int(year), MONTHS.index(month) + 1, int(day), int(hours), int(minutes),
                                 int(seconds), tzinfo=datetime.timezone.utc)
    except ValueError:  # February 31st, hour 25
        return None
    return int(when.timestamp())
