#!/usr/bin/python3
"""Checks the built executable's header, resources and imports.

Usage: check_image.py VELMORA_EXE RESOURCES_DIR
"""
import base64
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import pefile

EXE = Path(sys.argv[1]) if len(sys.argv) > 1 else None
RESOURCES = Path(sys.argv[2]) if len(sys.argv) > 2 else None

ENGLISH_US = 1033
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"

# The launcher links no C runtime (application/lean_runtime.cpp): the system is all it imports.
SYSTEM_DLLS = {"kernel32.dll"}
# The lean build comes to about 25 KB. Anything that brings back part of a runtime adds more than
# the margin; this ceiling makes that fail loudly.
CEILING_BYTES = 27 * 1024
# Functions that the runtime libraries like to use but that Windows 7 lacks.
NEWER_THAN_WINDOWS_7 = {
    "GetTempPath2W", "GetSystemTimePreciseAsFileTime", "CreateFile2", "SetThreadDescription",
    "GetThreadDescription", "GetCurrentThreadStackLimits", "WaitOnAddress", "WakeByAddressSingle",
    "WakeByAddressAll", "GetCurrentPackageId", "SetDefaultDllDirectories",
}


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(str(EXE))

    def resources(self):
        """{type: {id: [(language, bytes)]}}"""
        found = {}
        for type_entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for id_entry in type_entry.directory.entries:
                for lang_entry in id_entry.directory.entries:
                    data = lang_entry.data.struct
                    found.setdefault(type_entry.id, {}).setdefault(id_entry.id, []).append(
                        (lang_entry.id, self.pe.get_data(data.OffsetToData, data.Size)))
        return found

    def resource(self, type_id, resource_id):
        entries = self.resources()[type_id][resource_id]
        self.assertEqual([lang for lang, _ in entries], [ENGLISH_US])
        return entries[0][1]

    def test_header(self):
        file_header, optional = self.pe.FILE_HEADER, self.pe.OPTIONAL_HEADER
        self.assertEqual(file_header.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(optional.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertTrue(file_header.IMAGE_FILE_EXECUTABLE_IMAGE)
        self.assertTrue(file_header.IMAGE_FILE_LARGE_ADDRESS_AWARE)
        self.assertFalse(file_header.IMAGE_FILE_DLL)
        self.assertEqual(optional.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual((optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion), (6, 1))
        self.assertEqual((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion), (6, 1))
        for flag in ("HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVER_AWARE"):
            self.assertTrue(getattr(optional, "IMAGE_DLLCHARACTERISTICS_" + flag), flag)

    def test_is_stripped(self):
        self.assertEqual((self.pe.FILE_HEADER.PointerToSymbolTable, self.pe.FILE_HEADER.NumberOfSymbols), (0, 0),
                         "the executable carries a symbol table: it should be linked with -s")

    def test_stays_lean(self):
        size = EXE.stat().st_size
        self.assertLessEqual(size, CEILING_BYTES, (
            f"{EXE.name} is {size} bytes, above the {CEILING_BYTES}-byte ceiling. Something now brings in "
            "more of libstdc++ than its headers: link with -Wl,-Map and see what application/lean_runtime.cpp "
            "says about it."))

    def test_needs_no_start_up_code(self):
        # With no C runtime, nothing runs global constructors, thread-local storage callbacks or
        # atexit: a global object with a constructor or a thread_local would never be set up.
        tls = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
        self.assertEqual((tls.VirtualAddress, tls.Size), (0, 0), "the executable has a TLS table")
        # The linker writes the constructor and destructor lists each between a -1 and a 0
        # (binutils' PE linker script, ld --verbose): two empty ones are those markers back to
        # back. They end .text up to binutils 2.40 (Debian 12), .rdata in 2.44 (Debian 13).
        empty_lists = (b"\xff" * 8 + b"\0" * 8) * 2
        sections = [s for s in self.pe.sections if s.Name.rstrip(b"\0") in (b".text", b".rdata")]
        self.assertTrue(any(i % 8 == 0 for s in sections for i in find_all(s.get_data(), empty_lists)),
                        "the executable has a global constructor or destructor: make the object a local")

    def test_relocations_let_aslr_move_the_image(self):
        relocations = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertGreater(relocations.Size, 0)
        self.assertFalse(self.pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED)

    def test_resources_are_the_icon_its_group_and_the_manifest(self):
        found = self.resources()
        self.assertEqual({t: sorted(ids) for t, ids in found.items()},
                         {RT_ICON: [3], RT_GROUP_ICON: [2], RT_MANIFEST: [1]})
        self.assertNotIn(RT_VERSION, found)

    def test_icon_is_one_256_pixel_rgb_png(self):
        icon = self.resource(RT_ICON, 3)
        self.assertEqual(icon, (RESOURCES / "icon.png").read_bytes())
        self.assertEqual(icon[:8], b"\x89PNG\r\n\x1a\n")
        width, height, depth, colour_type = struct.unpack(">IIBB", icon[16:26])
        self.assertEqual((width, height, depth, colour_type), (256, 256, 8, 2))  # 2: RGB, no alpha

    def test_icon_group_points_to_the_icon(self):
        group = self.resource(RT_GROUP_ICON, 2)
        self.assertEqual(struct.unpack("<HHH", group[:6]), (0, 1, 1))
        entry = struct.unpack("<BBBBHHIH", group[6:])
        icon_bytes = len(self.resource(RT_ICON, 3))
        self.assertEqual(entry, (0, 0, 0, 0, 1, 24, icon_bytes, 3))

    def test_manifest(self):
        manifest = self.resource(RT_MANIFEST, 1)
        self.assertEqual(manifest, (RESOURCES / "velmora.manifest").read_bytes())
        text = manifest.decode("utf-8")
        self.assertTrue(text.startswith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'))
        lines = text.split("\r\n")
        self.assertNotIn("\n", "".join(lines), "every line ends in CRLF")
        # Two spaces for each element a line is inside: its depth is the number of elements
        # opened before it and not yet closed.
        depth = 0
        for line in lines[1:]:
            self.assertNotIn("\t", line)
            text = line.lstrip(" ")
            closing = text.startswith("</")
            self.assertEqual(len(line) - len(text), 2 * (depth - closing), repr(line))
            opened = text.count("<") - text.count("</") - text.count("/>")
            depth += opened - text.count("</")

        root = ET.fromstring(manifest)
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        identity = root.find(ASM_V1 + "assemblyIdentity")
        self.assertEqual(identity.attrib, {"version": "1.0.0.0", "processorArchitecture": "*",
                                           "name": "VelmoraBrowser", "type": "win32"})
        dependencies = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
        self.assertEqual([d.attrib for d in dependencies], [{
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}])
        # Nothing else: no trust information, no DPI setting, no supported-systems list.
        self.assertEqual([child.tag for child in root], [ASM_V1 + "assemblyIdentity", ASM_V1 + "dependency"])

    def test_holds_the_loading_page_once_and_only_as_it_is(self):
        # The launcher encodes the page when it starts: an encoded copy built in (a URL worked out
        # at compile time) would be a second page to keep in step, in whatever alignment and
        # width of characters.
        data = EXE.read_bytes()
        start = data.find(b"<!DOCTYPE html>")
        page = data[start:data.find(b"</html>", start) + len(b"</html>")]
        self.assertGreater(len(page), 500, "no loading page in the executable")
        self.assertEqual(data.count(page), 1, "the page is there more than once")
        for skip in range(3):
            encoded = base64.b64encode(page[skip:])[4:-4]
            for piece in (encoded[i:i + 32] for i in range(0, len(encoded) - 32, 256)):
                for form in (piece, piece.decode().encode("utf-16-le")):
                    self.assertFalse(form in data, f"the executable holds the page in base64 too: {piece.decode()}")

    def test_imports_only_what_windows_7_ships(self):
        imports = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports if i.name}
                   for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertEqual(set(imports), SYSTEM_DLLS)
        used = set().union(*imports.values())
        self.assertEqual(used & NEWER_THAN_WINDOWS_7, set())


def find_all(data, pattern):
    start = data.find(pattern)
    while start != -1:
        yield start
        start = data.find(pattern, start + 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
