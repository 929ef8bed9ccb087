#!/usr/bin/python3
"""The release's software bill of materials, an SPDX 2.3 JSON document: every other file of the
release with its digests; the programs inside each (launcher, setup and its uninstaller, MSI,
the kit's programs) and the third-party components each links (packaging/notices.py); the
build's toolchain from the build information; the source they were generated from. Its time is
the release's, and its namespace is derived from the files it lists, so the same release gives
the same bytes. Velmora's own licence is stated nowhere in this source: NOASSERTION says so.
https://spdx.github.io/spdx-spec/v2.3/

packaging/make-release writes it, packaging/verify-release makes it again to compare.
"""
import datetime
import hashlib
import json
import re
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import notices  # noqa: E402  (beside this script)
import release  # noqa: E402
import unpack  # noqa: E402

NONE = "NOASSERTION"


def ref(kind, name):
    """An SPDX identifier: letters, digits, dots and hyphens."""
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def digests(data):
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def own_package(key, file_name, data, version, what):
    """One of the release's programs or archives, by KEY in the document; DATA None when it cannot
    be read out (an unsigned installer's uninstaller)."""
    package = {"SPDXID": ref("Package", key), "name": file_name, "versionInfo": version, "packageFileName": file_name,
               "supplier": "Organization: Velmora", "downloadLocation": NONE, "filesAnalyzed": False,
               "licenseConcluded": NONE, "licenseDeclared": NONE, "copyrightText": NONE,
               "primaryPackagePurpose": what}
    if data is not None:
        package["checksums"] = digests(data)[1:]
    return package


def document(folder, listed, version, host, epoch, buildinfo):
    """The document of the release in FOLDER, whose files LISTED (as SHA256SUMS names them, but
    for the document itself) it lists."""
    fields, toolchain = release.read_buildinfo(buildinfo)
    names = release.released_names(version, host)
    launcher, setup, msi, kit = (folder / name for name in names[:4])
    budget = unpack.Budget()
    uninstaller = unpack.nsis_programs(setup.read_bytes(), budget, setup.name).get("uninstall.exe")
    programs = unpack.zip_members(kit, set(release.KIT_PROGRAMS), budget, kit.name)
    packages = [own_package("velmora.exe", release.LAUNCHER, launcher.read_bytes(), version, "APPLICATION"),
                own_package("setup", setup.name, setup.read_bytes(), version, "INSTALL"),
                own_package("msi", msi.name, msi.read_bytes(), version, "INSTALL"),
                own_package("check-kit", kit.name, kit.read_bytes(), version, "ARCHIVE")]
    packages.append(own_package("uninstall.exe", "uninstall.exe", uninstaller, version, "APPLICATION"))
    packages += [own_package(name, name, programs[name], version, "APPLICATION") for name in release.KIT_PROGRAMS]
    source = {"SPDXID": ref("Package", "source"), "name": "Velmora source", "versionInfo": version,
              "supplier": "Organization: Velmora", "downloadLocation": NONE, "filesAnalyzed": False,
              "sourceInfo": f"git commit {fields.get('Source-Commit', NONE)}", "licenseConcluded": NONE,
              "licenseDeclared": NONE, "copyrightText": NONE, "primaryPackagePurpose": "SOURCE"}
    described = ("velmora.exe", "setup", "msi", "check-kit")
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": ref("Package", name)} for name in described]
    contains = {"setup": ["velmora.exe", "uninstall.exe"], "msi": ["velmora.exe"],
                "check-kit": ["velmora.exe", "setup", "msi", *release.KIT_PROGRAMS]}
    relationships += [{"spdxElementId": ref("Package", whole), "relationshipType": "CONTAINS",
                       "relatedSpdxElement": ref("Package", part)}
                      for whole, parts in contains.items() for part in parts]
    relationships += [{"spdxElementId": package["SPDXID"], "relationshipType": "GENERATED_FROM",
                       "relatedSpdxElement": source["SPDXID"]} for package in packages]
    packages.append(source)

    extracted = {}
    for component, expression, _, own in notices.components(toolchain):
        extracted.update(own)
        package = {"SPDXID": ref("Package", component.name), "name": component.name,
                   "versionInfo": toolchain[component.package], "supplier": "Organization: Debian",
                   "downloadLocation": NONE, "filesAnalyzed": False, "licenseConcluded": expression,
                   "licenseDeclared": expression, "copyrightText": NONE, "primaryPackagePurpose": "LIBRARY",
                   "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                     "referenceLocator": f"pkg:deb/debian/{component.package}@"
                                                         f"{toolchain[component.package]}"}]}
        packages.append(package)
        carriers = [name for name in component.carried_by if name in release.KIT_PROGRAMS] or ["setup", "uninstall.exe"]
        relationships += [{"spdxElementId": ref("Package", carrier), "relationshipType": "STATIC_LINK",
                           "relatedSpdxElement": package["SPDXID"]} for carrier in carriers]
    for tool, tool_version in sorted(toolchain.items()):
        packages.append({"SPDXID": ref("Package", "tool-" + tool), "name": tool, "versionInfo": tool_version,
                         "supplier": "Organization: Debian", "downloadLocation": NONE, "filesAnalyzed": False,
                         "licenseConcluded": NONE, "licenseDeclared": NONE, "copyrightText": NONE,
                         "primaryPackagePurpose": "APPLICATION",
                         "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                           "referenceLocator": f"pkg:deb/debian/{tool}@{tool_version}"}]})
        relationships += [{"spdxElementId": ref("Package", "tool-" + tool), "relationshipType": "BUILD_TOOL_OF",
                           "relatedSpdxElement": ref("Package", name)} for name in described]
    files = []
    for name in sorted(listed):  # in one order, whatever order the sums list them in
        files.append({"SPDXID": ref("File", name), "fileName": "./" + name,
                      "checksums": digests((folder / name).read_bytes()), "licenseConcluded": NONE,
                      "copyrightText": NONE})
    sums = "".join(f"{file['checksums'][1]['checksumValue']}  {file['fileName']}\n" for file in files)
    created = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    name, _ = release.product(host)
    return {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"{name} {version}",
        "documentNamespace": f"https://{host}/spdx/velmora-{version}-{hashlib.sha256(sums.encode()).hexdigest()}",
        "creationInfo": {"created": created, "creators": ["Organization: Velmora", "Tool: packaging/sbom.py"],
                         "comment": "Velmora's own licence is not stated in its source: NOASSERTION."},
        "packages": packages, "files": files, "relationships": relationships,
        "hasExtractedLicensingInfos": [{"licenseId": licence, "extractedText": text or NONE,
                                        "name": licence[len("LicenseRef-"):]}
                                       for licence, text in sorted(extracted.items())],
    }


def text(folder, listed, version, host, epoch, buildinfo):
    """The document as the release holds it: JSON, keys in order, two spaces, one newline."""
    return json.dumps(document(folder, listed, version, host, epoch, buildinfo), indent=2, ensure_ascii=False) + "\n"

