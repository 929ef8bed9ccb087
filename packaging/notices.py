#!/usr/bin/python3
"""The third-party notices: what each shipped file carries that is not this project's own, and,
for each component, its version, licence (an SPDX identifier) and licence text with its
copyright lines, as this machine's Debian packages give them in /usr/share/doc/PKG/copyright.
Those are the packages whose files went into the bytes (release.TOOLCHAIN), so the notices match
the toolchain that made them; the same packages give the same text.

Usage: packaging/notices.py VERSION OUT   writes the notices of a release of VERSION to OUT
"""
import re
import sys
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
import release  # noqa: E402  (beside this script)

COPYRIGHT = "/usr/share/doc/{}/copyright"
GPL_3 = Path("/usr/share/common-licenses/GPL-3")

# Debian's short licence names (DEP-5, compared without case) as SPDX identifiers; a licence
# SPDX does not list, or one worded as its own, gets a LicenseRef- of its Debian name.
# https://spdx.org/licenses/
SPDX = {
    "bsd-c3": "BSD-3-Clause", "bsd-3-clause": "BSD-3-Clause", "expat": "MIT", "mit": "MIT", "zlib": "Zlib",
    "zpl-2.1": "ZPL-2.1", "isc": "ISC", "gpl-2+": "GPL-2.0-or-later", "gpl-3+": "GPL-3.0-or-later",
    "lgpl-2+": "LGPL-2.0-or-later", "lgpl-2.1+": "LGPL-2.1-or-later", "cc0-1.0": "CC0-1.0",
}


def spdx(debian):
    """The SPDX expression of a DEP-5 licence field: each name mapped, "and" and "or" kept."""
    words = re.split(r"\s+(and|or)\s+", debian.strip(), flags=re.I)
    return " ".join(word.upper() if word.lower() in ("and", "or") else
                    SPDX.get(word.lower(), "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", word)) for word in words)


@dataclass
class Stanza:
    files: list
    copyright: str
    licence: str  # the Debian name
    text: str  # the licence's text, where the stanza gives it


def dep5(text):
    """(stanzas, {licence name, lower case: text}) of a machine-readable copyright file."""
    stanzas, licences = [], {}
    for paragraph in re.split(r"\n[ \t]*\n", text.strip()):
        fields, name = {}, None
        for line in paragraph.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name].append(line.strip())
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = [value.strip()]
        licence = fields.get("License", [""])
        body = "\n".join("" if line == "." else line for line in licence[1:]).strip()
        if "Files" in fields:
            copyright_lines = "\n".join(filter(None, fields.get("Copyright", [])))
            stanzas.append(Stanza(" ".join(fields["Files"]).split(), copyright_lines, licence[0], body))
        elif licence[0] and body:
            licences[licence[0].lower()] = body
    return stanzas, licences


@dataclass
class Component:
    name: str
    package: str  # the Debian package whose copyright file gives its licence, and its version
    carried_by: tuple  # the shipped files that carry it
    files: tuple = ()  # which of the copyright file's stanzas: those whose Files begin so ("*" itself)
    skip: tuple = ()  # and not these
    # Where the copyright file is free text: the licence, and the text from the line START up to
    # the line END, both included.
    licence: str = ""
    start: str = ""
    end: str = ""


KIT = tuple(release.KIT_PROGRAMS)
INSTALLERS = ("velmora-setup-VERSION.exe and the uninstall.exe it installs",)
COMPONENTS = (
    Component("GoogleTest", "googletest", ("e2e_tests.exe", "installer_tests.exe"), files=("*",)),
    Component("mingw-w64 winpthreads", "mingw-w64-common", KIT, files=("mingw-w64-libraries/winpthreads/",),
              skip=("mingw-w64-libraries/winpthreads/tests_pthread/",)),
    Component("mingw-w64 C runtime", "mingw-w64-common", KIT, files=("*", "mingw-w64-crt/")),
    Component("GCC runtime libraries (libstdc++, libgcc)", "gcc-mingw-w64-base", KIT,
              licence="GPL-3.0-or-later WITH GCC-exception-3.1", start="GCC RUNTIME LIBRARY EXCEPTION",
              end="requirements of the license of GCC."),
    Component("NSIS installer stub", "nsis-common", INSTALLERS, files=("*", "Source/7zip/")),
)


class Missing(Exception):
    pass


def licence_of(component, copyright_text):
    """(SPDX expression, the text: each stanza's copyright lines and licence, {LicenseRef-...: its
    text}) of COMPONENT in its package's copyright file."""
    if component.start:
        lines = copyright_text.splitlines()
        try:
            first = lines.index(component.start)
            last = next(n for n in range(first, len(lines)) if lines[n].strip().endswith(component.end))
        except (ValueError, StopIteration):
            raise Missing(f"{COPYRIGHT.format(component.package)} no longer holds \"{component.start}\" "
                          f"... \"{component.end}\"") from None
        exception = "\n".join(lines[first:last + 1])
        return component.licence, (f"Copyright (C) Free Software Foundation, Inc.\nLicensed under the GNU General "
                                   f"Public License, version 3 or later, with this exception:\n\n{exception}\n\n"
                                   f"{GPL_3.read_text(encoding='utf-8').strip()}"), {}
    stanzas, licences = dep5(copyright_text)
    chosen = [stanza for stanza in stanzas if any(
        (prefix == "*" and "*" in stanza.files) or any(f.startswith(prefix) for f in stanza.files if prefix != "*")
        for prefix in component.files) and not any(f.startswith(skip) for f in stanza.files for skip in component.skip)]
    if not chosen:
        raise Missing(f"{COPYRIGHT.format(component.package)} has no stanza for {', '.join(component.files)}")

    def text_of(stanza):
        """Its own text, or its licences' standalone texts: "A and B" gives both."""
        return stanza.text or "\n\n".join(licences.get(name.lower(), "") for name in names(stanza.licence))

    expression = " AND ".join(dict.fromkeys(spdx(stanza.licence) for stanza in chosen))
    parts = [f"Files: {' '.join(stanza.files)}\nCopyright: {stanza.copyright}\nLicense: {spdx(stanza.licence)}\n\n"
             f"{text_of(stanza)}".rstrip() for stanza in chosen]
    own = {spdx(name): licences.get(name.lower()) or text_of(stanza)
           for stanza in chosen for name in names(stanza.licence) if spdx(name).startswith("LicenseRef-")}
    return expression, "\n\n".join(parts), own


def names(licence):
    """The licence names of a DEP-5 License field: "A and B" gives both."""
    return re.split(r"\s+(?:and|or)\s+", licence.strip(), flags=re.I)


def components(toolchain):
    """[(component, SPDX expression, its notice's text, {LicenseRef-...: its text})] as this
    machine's packages give them; Missing when one is not installed."""
    found = []
    for component in COMPONENTS:
        path = Path(COPYRIGHT.format(component.package))
        if component.package not in toolchain or not path.is_file():
            raise Missing(f"{component.package}, which gives {component.name} and its licence, is not installed")
        found.append((component, *licence_of(component, path.read_text(encoding="utf-8"))))
    return found


def notices(version, toolchain=None):
    """The text of the notices of a release of VERSION, from this machine's packages."""
    toolchain = release.installed_toolchain() if toolchain is None else toolchain
    given = components(toolchain)
    carried = {}
    for component, *_ in given:
        for name in component.carried_by:
            carried.setdefault(name.replace("VERSION", version), []).append(component.name)
    lines = [f"Third-party notices of Velmora {version}", "",
             "What each file of the release carries that is not this project's own, each component's",
             "licence and licence text below:", "",
             "- velmora.exe, also inside both installers and the check kit: no third-party component. It",
             "  is this project's own code and calls KERNEL32 alone. It links only small parts of the",
             "  compiler's runtime (libgcc's stack probe, what libstdc++'s headers leave to the library),",
             "  which the GCC Runtime Library Exception covers and which ask for no notice.",
             f"- velmora-{version}.msi: the launcher alone, as above.",
             *(f"- {name}: {', '.join(names)}." for name, names in carried.items()), ""]
    for component, expression, text, _ in given:
        carriers = ", ".join(component.carried_by).replace("VERSION", version)
        lines += ["=" * 78, f"{component.name}: Debian package {component.package} {toolchain[component.package]}",
                  f"License: {expression}", f"Carried by: {carriers}", "=" * 78, "", text, ""]
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: packaging/notices.py VERSION OUT")
    try:
        Path(sys.argv[2]).write_text(notices(sys.argv[1]), encoding="utf-8")
    except Missing as missing:
        sys.exit(f"notices: {missing}")
