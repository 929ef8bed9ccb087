#!/usr/bin/python3
"""The release cache (packaging/make-release keeps the installers and the kit it makes, under a key
of everything that decides their bytes): it hands back only what it would have made. Releases
at two times and two versions from one cache each carry their own; every input that decides an
installer's bytes, changed alone, changes its key; an entry that this cache did not seal is made
anew.

Usage: test_release_cache.py BUILD_DIR [unittest options]   (see releases.py)
"""
import os
import shutil
import unittest

from PIL import Image

from releases import SOURCE, build_of_its_own, cache_value, main, msi_name, newer_version, run, setup_name, suite
from readers import msi_summary
import release  # noqa: E402  (packaging/, which releases puts on the path)
from release import msi_property


EPOCHS = (1700000000, 1710000000)


def make(build, version, epoch, only, packaging=SOURCE / "packaging", env=None):
    """One file of the release, VELMORA_ONLY's, made from build into a folder of its own."""
    made = suite.scratch / "made"
    made.mkdir(exist_ok=True)
    dist = made / str(len(os.listdir(made)))
    variables = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), VELMORA_ONLY=only)
    variables.update(env or {})
    result = run(packaging / "make-release", build, dist, version, check=False, env=variables)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)
    return dist / only


class ReleaseCache(unittest.TestCase):
    def test_two_times_and_two_versions_from_one_cache_each_carry_their_own(self):
        for version in (suite.version, newer_version(suite.newer)):
            for epoch in EPOCHS:
                with self.subTest(version=version, epoch=epoch):
                    msi = make(suite.build, version, epoch, msi_name(version))
                    self.assertEqual(msi_summary(msi)["Created"], epoch)
                    self.assertEqual(msi_property(msi, "ProductVersion"), version)

    def test_each_input_that_decides_an_installer_changes_its_key(self):
        # A project of its own: the packaging scripts, the icon and the kit's files, and a build
        # folder with the launcher, the kit's programs and CMake's cache, each changed alone below.
        project = suite.scratch / "cache-inputs"
        for folder in ("packaging", "resources", "check-kit", "scripts"):
            shutil.copytree(SOURCE / folder, project / folder)
        shutil.copy(SOURCE / "CMakeLists.txt", project)  # the default host, which names the files
        build = build_of_its_own(project / "build")
        # dpkg-query as this machine's, with the version of one package changed when asked.
        stand_in = project / "bin" / "dpkg-query"
        stand_in.parent.mkdir()
        stand_in.write_text('#!/bin/sh\n/usr/bin/dpkg-query "$@" | sed "s/^\\(ii  $CHANGED_PACKAGE\\) .*/\\1 99.0-1/"\n')
        stand_in.chmod(0o755)
        signatures = project / "signatures"  # none at first: a release signed with no signature
        signatures.mkdir()
        env = {"PATH": f"{stand_in.parent}:{os.environ['PATH']}", "CHANGED_PACKAGE": "none",
               "VELMORA_SIGNATURES": str(signatures)}

        both = (setup_name(), msi_name())

        def made_anew(epoch=EPOCHS[0], artefacts=both):
            """How many cache entries making the artefacts (the installer, the MSI) added."""
            def entries():
                return {entry.name for entry in (build / "release-cache").glob("[0-9a-f]*")}

            before = entries()
            for only in artefacts:
                make(build, suite.version, epoch, only, project / "packaging", env)
            return len(entries() - before)

        def edit(path, old, new):
            return (lambda: path.write_bytes(path.read_bytes().replace(old, new, 1)),
                    lambda: path.write_bytes(path.read_bytes().replace(new, old, 1)))

        def repainted(path):
            original = path.read_bytes()

            def repaint():
                image = Image.open(path)
                image.putpixel((128, 128), (255, 0, 0))
                image.save(path)
            return repaint, lambda: path.write_bytes(original)

        def package(name):
            return lambda: env.__setitem__("CHANGED_PACKAGE", name), lambda: env.__setitem__("CHANGED_PACKAGE", "none")

        def signature(name):
            sig = signatures / f"{name}.sig"
            return (lambda: run("osslsigncode", "extract-signature", "-pem", "-in", suite.releases / "signed" / name,
                                "-out", sig), sig.unlink)

        self.assertEqual(made_anew(), 2)
        self.assertEqual(made_anew(), 0, "the same inputs were made again")
        self.assertEqual(made_anew(EPOCHS[1]), 2, "another time was taken from the cache")
        host = cache_value("VELMORA_HOST")
        other_host = (release.setup_name(suite.version, "other-" + host), release.msi_name(suite.version, "other-" + host))
        setup, msi = (setup_name(),), (msi_name(),)
        cases = [  # what changes, alone, and which installers it decides: how, and back
            ("the installer's script", setup, *edit(project / "packaging/velmora.nsi", b"Velmora", b"Velmorb")),
            ("the MSI's source", msi, *edit(project / "packaging/velmora.wxs", b"Velmora", b"Velmorb")),
            ("the icon", both, *repainted(project / "resources/icon.png")),
            ("the launcher", both, *edit(build / "velmora.exe", b"velmora-profile", b"velmorb-profile")),
            ("the host", other_host, *edit(build / "CMakeCache.txt", f"VELMORA_HOST:STRING={host}\n".encode(),
                                           f"VELMORA_HOST:STRING=other-{host}\n".encode())),
            ("NSIS's version", setup, *package("nsis")),
            ("msitools' version", msi, *package("msitools")),
            ("ImageMagick's version", both, *package("imagemagick-[67].q16")),
            ("the installer's signature", setup, *signature(setup_name())),
            ("the MSI's signature", msi, *signature(msi_name())),
        ]
        for what, decided, change, undo in cases:
            # Each installer it decides, made alone: each must be made anew.
            for artefact in decided:
                with self.subTest(what, installer=artefact):
                    change()
                    try:
                        self.assertGreaterEqual(made_anew(artefacts=(artefact,)), 1,
                                         f"{what} changed, and the cache answered for {artefact}")
                    finally:
                        undo()


if __name__ == "__main__":
    main()
