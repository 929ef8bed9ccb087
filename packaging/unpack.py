"""The signed programs inside a release's installers and kit, read out as verify-release needs
them, with every expansion bounded: an archive that would expand past its budget, hold more
members than any of this source's, or expand a member far more than compression does, is
refused by name before it costs the machine. Each reader takes bytes or a file of the verifier's
own copy and gives bytes back; no name from inside an archive is used as a path.

- NSIS (the per-user setup and its uninstaller): packaging/velmora.nsi compresses solid with
  LZMA. After the stub program come NSIS's first header (flags, 0xDEADBEEF, "NullsoftInst", two
  lengths) and one raw LZMA stream (a properties byte, the dictionary size) holding the script
  and every file. The programs are found in that stream by their PE headers, and each runs to
  the end of its certificate table, which is the last thing in a signed program. 7-Zip can list
  the files of NSIS 3.08's installers, but not the uninstaller of NSIS 3.11's (Debian 13), whose
  script it cannot read.
  https://nsis.sourceforge.io/Docs/AppendixD.html
  https://learn.microsoft.com/en-us/windows/win32/debug/pe-format#the-attribute-certificate-table-image-only
- The check kit: a zip, read member by member with Python's zipfile.
- The MSI: its embedded cabinet stream (which msiinfo extracts) in MSZIP blocks, each a deflate
  stream that starts from the previous block's data.
  https://learn.microsoft.com/en-us/previous-versions/bb417343(v=msdn.10)#microsoft-mszip-data-compression-format
"""
import lzma
import struct
import zipfile
import zlib

EXPANDED = 128 << 20  # all a check may unpack; this source's kit and installers expand to 20 MB
MEMBERS = 256  # this source's kit holds 12 members, its MSI's cabinet one file
RATIO = 100  # what a member may expand by, past RATIO_FROM; programs compress about 3 times
RATIO_FROM = 1 << 20
FIRST_HEADER = b"\xef\xbe\xad\xdeNullsoftInst"
SECURITY_DIRECTORY = 4


class Refused(Exception):
    """An archive that is not read, in one line saying why."""


class Budget:
    """What a check may still unpack, in bytes, shared by every archive it reads."""

    def __init__(self, limit=EXPANDED):
        self.limit, self.left = limit, limit

    def spend(self, size, what):
        if size > self.left:
            raise Refused(f"{what} expands past {self.limit >> 20} MiB, the most a check unpacks")
        self.left -= size


def nsis_stream(installer, budget, what="the installer"):
    """The installer's LZMA stream, decompressed."""
    start = installer.find(FIRST_HEADER)
    if start < 4 or len(installer) < start + len(FIRST_HEADER) + 13:
        raise Refused(f"{what} is not an NSIS installer")
    body = installer[start + len(FIRST_HEADER) + 8:]
    properties, dictionary = body[0], struct.unpack_from("<I", body, 1)[0]
    lc, lp, pb = properties % 9, properties // 9 % 5, properties // 45
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}]
    try:
        decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
        data = decompressor.decompress(body[5:], max_length=budget.left + 1)
    except (lzma.LZMAError, ValueError) as error:
        raise Refused(f"{what} is not solid LZMA, as packaging/velmora.nsi compresses: {error}") from None
    budget.spend(len(data), what)
    return data


def signed_programs(data):
    """Each signed PE program in data: its bytes up to the end of its certificate table."""
    at = data.find(b"MZ")
    while at >= 0:
        pe = at + struct.unpack_from("<I", data, at + 0x3C)[0] if at + 0x40 <= len(data) else -1
        if 0 <= pe - at < 4096 and data[pe:pe + 4] == b"PE\0\0" and pe + 24 + 112 + 8 * 5 <= len(data):
            magic = struct.unpack_from("<H", data, pe + 24)[0]
            directories = pe + 24 + (112 if magic == 0x20B else 96)
            offset, size = struct.unpack_from("<II", data, directories + 8 * SECURITY_DIRECTORY)
            if size and at + offset + size <= len(data):
                yield data[at:at + offset + size]
        at = data.find(b"MZ", at + 2)


def nsis_programs(installer, budget, what="the installer"):
    """{"velmora.exe": ..., "uninstall.exe": ...}: the signed programs the installer carries."""
    found = {}
    for program in signed_programs(nsis_stream(installer, budget, what)):
        # The uninstaller is an installer of its own, with NSIS's header; the launcher has none.
        name = "uninstall.exe" if FIRST_HEADER in program else "velmora.exe"
        if name in found:
            raise Refused(f"{what} carries more than one signed {name}")
        found[name] = program
    return found


def zip_members(path, wanted, budget, what="the kit"):
    """{name: bytes} of the zip's members named in WANTED, read within the budget; every member
    counts against the limits, wanted or not."""
    try:
        with zipfile.ZipFile(path) as archive:
            members = archive.infolist()
            if len(members) > MEMBERS:
                raise Refused(f"{what} holds {len(members)} members, more than the {MEMBERS} a check reads")
            for member in members:
                if member.file_size > RATIO_FROM and member.file_size > RATIO * max(member.compress_size, 1):
                    raise Refused(f"{what}: a member expands {member.file_size // max(member.compress_size, 1)} "
                                  f"times, more than the {RATIO} that a check unpacks")
            found = {}
            for member in members:
                if member.filename in wanted and not member.is_dir() and member.filename not in found:
                    budget.spend(member.file_size, what)
                    with archive.open(member) as data:  # stops at the size it declares
                        found[member.filename] = data.read()
            return found
    except (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, NotImplementedError, ValueError, OSError) as error:
        raise Refused(f"{what} is not a zip that a check reads: {error}") from None


def cab_files(cabinet, budget, what="the MSI's cabinet"):
    """The files of an MSZIP (or uncompressed) cabinet, as bytes, in its order."""
    try:
        signature, size, files_at, folders, count = struct.unpack_from("<4s4xI4xI6xHH", cabinet, 0)
        flags = struct.unpack_from("<H", cabinet, 30)[0]
        if signature != b"MSCF" or flags:  # no reserved fields, no cabinet sets: as msitools writes
            raise Refused(f"{what} is not a single cabinet, as msitools writes one")
        if folders > MEMBERS or count > MEMBERS:
            raise Refused(f"{what} holds {count} files, more than the {MEMBERS} a check reads")
        data = []
        for number in range(folders):
            first, blocks, kind = struct.unpack_from("<IHH", cabinet, 36 + 8 * number)
            data.append(cab_folder(cabinet, first, blocks, kind & 0xF, budget, what))
        files, at = [], files_at
        for _ in range(count):
            length, offset, folder = struct.unpack_from("<IIH", cabinet, at)
            at = cabinet.index(b"\0", at + 16) + 1  # past the attributes and the name
            if folder >= folders or offset + length > len(data[folder]):
                raise Refused(f"{what} names a file outside its data")
            files.append(data[folder][offset:offset + length])
        return files
    except (struct.error, ValueError, zlib.error) as error:
        raise Refused(f"{what} is not a cabinet that a check reads: {error}") from None


def cab_folder(cabinet, at, blocks, kind, budget, what):
    if kind not in (0, 1):
        raise Refused(f"{what} is compressed other than with MSZIP, as msitools compresses")
    out, window = bytearray(), b""
    for _ in range(blocks):
        _, packed, unpacked = struct.unpack_from("<IHH", cabinet, at)
        block = cabinet[at + 8:at + 8 + packed]
        at += 8 + packed
        budget.spend(unpacked, what)  # at most 32 KiB a block, as the format has it
        if kind == 0:
            chunk = block
        elif block[:2] != b"CK":
            raise Refused(f"{what} has an MSZIP block without its signature")
        else:
            inflate = zlib.decompressobj(-15, zdict=window) if window else zlib.decompressobj(-15)
            chunk = inflate.decompress(block[2:], unpacked)
        if len(chunk) != unpacked:
            raise Refused(f"{what} has a block of another size than it declares")
        out += chunk
        window = bytes(out[-32768:])
    return bytes(out)
