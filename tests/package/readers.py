"""Readers of what the release's files hold, for the tests: the MSI's summary and icon, and an
executable's icon, with the check that an icon is the installers' own (the MSI's properties are
packaging/release.py's msi_property). Importing it does nothing but define."""
import calendar
import io
import os
import struct
import subprocess
import time

import pefile
from PIL import Image


def msi_summary(msi):
    """The MSI's summary information: its times as Unix times, its package code."""
    text = subprocess.run(["msiinfo", "suminfo", str(msi)], env=dict(os.environ, TZ="UTC"), capture_output=True,
                          text=True, check=True).stdout
    fields = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    summary = {name: calendar.timegm(time.strptime(" ".join(fields[name].split()), "%a %b %d %H:%M:%S %Y"))
               for name in ("Created", "Last saved")}
    summary["package code"] = fields["Revision number (UUID)"]
    return summary


def msi_icon(msi):
    """The icon of the MSI's Icon table, which Apps and Features shows."""
    return subprocess.run(["msiinfo", "extract", str(msi), "Icon.velmora.ico"], check=True, capture_output=True).stdout


INSTALLERS_ICON_SIZES = [16, 24, 32, 48, 256]


def manifest_of(path):
    """The application manifest in an executable's resources, as text."""
    pe = pefile.PE(str(path))
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            data = kind.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
    return ""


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
