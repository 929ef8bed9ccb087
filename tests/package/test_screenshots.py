#!/usr/bin/python3
"""Screenshots of the installer's pages and the uninstaller's, for a look by eye.

Usage: test_screenshots.py BUILD_DIR [unittest options]   (see support.py)
"""
import subprocess
import time
import unittest

from support import BUILD, RELEASES, WINE, Wine, main, run, setup_name
import wine_server  # noqa: E402  (tests/, which support puts on the path)

SCREENSHOTS = BUILD / "screenshots"


class Screenshots(unittest.TestCase):
    """Every page of the installer, the components page once more with a component's
    description, and the uninstaller's confirmation, in English and in Persian, for a look by
    eye. Enter takes the installer to its next page; the finish page is
    left unanswered, since it would start Velmora, and so a browser."""

    PAGES = ("1-welcome", "2-folder", "3-components", "4-progress", "5-finish")

    def test_every_page(self):
        wine = Wine(BUILD / "package-wine-screenshots")
        locales = BUILD / "locales"  # Wine takes Windows' display language from the Unix locale
        if not (locales / "fa_IR.UTF-8").exists():
            locales.mkdir(exist_ok=True)
            run("localedef", "-i", "fa_IR", "-f", "UTF-8", locales / "fa_IR.UTF-8")
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        uninstaller = wine.user / "AppData/Local/Programs/Velmora/uninstall.exe"
        for language, lang in (("en", "en_US.UTF-8"), ("fa", "fa_IR.UTF-8")):
            with self.subTest(language):
                env = dict(wine.env, LANG=lang, LC_ALL=lang, LOCPATH=str(locales))
                shots = [SCREENSHOTS / f"installer-{language}-{page}.png" for page in self.PAGES]
                self.assertTrue(self.shoot([WINE, str(RELEASES / "signed" / setup_name())], env, shots))
                self.assertTrue(uninstaller.exists())
                self.assertTrue(self.shoot([WINE, str(uninstaller)], env,
                                           [SCREENSHOTS / f"uninstaller-{language}-confirm.png"]))

    def shoot(self, command, env, shots):
        """Starts command and takes one screenshot a page, pressing Enter between them."""
        program = subprocess.Popen(command, env=env)
        try:
            if not wait_for_window(shots[0]):
                return False
            for before, shot in zip(shots, shots[1:]):
                if before.name.endswith("-3-components.png"):
                    self.describe(before)
                run("xdotool", "key", "Return")
                self.assertTrue(wait_for_window(shot, unlike=before), f"no page after {before.name}")
            return True
        finally:
            wine_server.end(env)  # ended before the next starts, or the test ends
            program.wait()

    def describe(self, components):
        """The components page again, with the pointer over the second component, whose
        description then fills the Description box (the page lays out alike in both languages)."""
        left, top = map(int, run("convert", components, "-trim", "-format", "%X %Y", "info:").stdout.split())
        pointer = dict(line.split("=") for line in run("xdotool", "getmouselocation", "--shell").stdout.split())
        run("xdotool", "mousemove", left + 260, top + 162)
        described = components.with_name(components.stem + "-described.png")
        self.assertTrue(wait_for_window(described, unlike=components), "no description shown")
        # Back where it was: with no window manager, keys go to the window under the pointer.
        run("xdotool", "mousemove", pointer["X"], pointer["Y"])


def pixels_apart(a, b):
    """How many pixels two screenshots differ in, as compare says it ("0" for none; empty when
    it could not tell)."""
    return run("compare", "-metric", "AE", a, b, "null:", check=False).stderr.strip()


def wait_for_window(shot, seconds=120, unlike=None):
    """Screenshots the display until something is drawn on it (and, given unlike, something
    other than that screenshot), then until two screenshots in a row agree: the page is drawn
    whole, however long that takes. The bound is for a page that never comes: Wine draws one in
    seconds even on a loaded machine."""
    deadline = time.time() + seconds
    previous = shot.with_name(shot.stem + "-previous.png")
    try:
        drawn = False
        while time.time() < deadline:
            if drawn:
                shot.replace(previous)
            run("import", "-window", "root", shot)
            if drawn and pixels_apart(shot, previous) == "0":
                return True
            if not drawn:
                mean = float(run("identify", "-format", "%[fx:mean]", shot).stdout)
                drawn = mean > 0.05 and (unlike is None or pixels_apart(shot, unlike) not in ("0", ""))
                if not drawn:
                    time.sleep(0.5)
        return False
    finally:
        previous.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
