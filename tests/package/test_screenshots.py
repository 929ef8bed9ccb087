#!/usr/bin/python3
"""Screenshots of the installer's pages and the uninstaller's, for a look by eye.

Usage: test_screenshots.py BUILD_DIR [unittest options]   (see releases.py)
"""
import os
import struct
import subprocess
import time
import unittest

from releases import fresh_prefix, main, run, setup_name, suite
import wine_prefix
from wine_prefix import WINE, held_open



class Display:
    """A virtual X display of its own (Xvfb), whose screen Xvfb keeps in a file (-fbdir): a look
    at the screen is a read of that file, where ImageMagick's import and compare take half a
    CPU-second a look. -displayfd has Xvfb take a free display number itself.
    https://www.x.org/releases/current/doc/man/man1/Xvfb.1.xhtml"""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.file = folder / "Xvfb_screen0"
        self.file.unlink(missing_ok=True)
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                        "-fbdir", str(folder), "-nolisten", "tcp"], pass_fds=(write,),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            data = os.read(read, 16)
            if not data:  # it ended without a display
                break
            number += data
        os.close(read)
        if not number.strip().isdigit():
            self.end()
            raise RuntimeError(f"Xvfb started no display (exit status {self.server.returncode})")
        self.name = ":" + number.decode().strip()

    def frame(self):
        """The screen as it is now: the file's bytes, an XWD image."""
        return self.file.read_bytes()

    def end(self):
        self.server.terminate()
        self.server.wait()


def pixels(frame):
    """An XWD image's pixels: after its header and its colour map (12 bytes an entry)."""
    header_size, = struct.unpack_from(">I", frame, 0)
    colours, = struct.unpack_from(">I", frame, 19 * 4)
    return memoryview(frame)[header_size + 12 * colours:]


def mean(frame):
    """The mean of the red, green and blue values, 0 to 1, as ImageMagick's %[fx:mean] gives it:
    the screen's 24 bits are 32 a pixel, blue, green, red and a byte unused."""
    data = pixels(frame)
    return sum(sum(data[channel::4]) for channel in range(3)) / (len(data) // 4 * 3 * 255)


def save(frame, shot):
    """The frame as a PNG, for the eye."""
    raw = shot.with_suffix(".xwd")
    raw.write_bytes(frame)
    try:
        run("convert", f"xwd:{raw}", shot)
    finally:
        raw.unlink()


class Screenshots(unittest.TestCase):
    """Every page of the installer, the components page once more with a component's
    description, and the uninstaller's confirmation, then its message that the browsing data
    stays, in English and in Persian, for a look by eye. Enter takes the installer to its next
    page; the finish page is left unanswered, since it would start Velmora, and so a browser."""

    PAGES = ("1-welcome", "2-folder", "3-components", "4-progress", "5-finish")

    def test_every_page(self):
        wine = fresh_prefix(suite.build / "package-wine-screenshots")
        # A caret that blinks would keep two looks at the folder page from agreeing, half the time.
        wine.run("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "CursorBlinkRate", "/d", "-1", "/f")
        locales = suite.build / "locales"  # Wine takes Windows' display language from the Unix locale
        if not (locales / "fa_IR.UTF-8").exists():
            locales.mkdir(exist_ok=True)
            run("localedef", "-i", "fa_IR", "-f", "UTF-8", locales / "fa_IR.UTF-8")
        screenshots = suite.build / "screenshots"
        screenshots.mkdir(parents=True, exist_ok=True)
        self.display = Display(suite.build / "package-wine-screenshots" / "display")
        self.addCleanup(self.display.end)
        uninstaller = wine.user / "AppData/Local/Programs/Velmora/uninstall.exe"
        for language, lang in (("en", "en_US.UTF-8"), ("fa", "fa_IR.UTF-8")):
            with self.subTest(language):
                env = dict(wine.env, LANG=lang, LC_ALL=lang, LOCPATH=str(locales), DISPLAY=self.display.name)
                shots = [screenshots / f"installer-{language}-{page}.png" for page in self.PAGES]
                self.assertTrue(self.shoot([WINE, str(suite.releases / "signed" / setup_name())], env, shots))
                self.assertTrue(uninstaller.exists())
                # Asked to remove the browsing data, the box ticked, while a file of it is held
                # open: the uninstall says it leaves the data, and leaves it whole.
                cookies = wine.temp / "velmora-profile/Default/Cookies"
                cookies.parent.mkdir(parents=True, exist_ok=True)
                cookies.write_text("signed in")
                with held_open(wine.env, suite.build / "tests/wine/hold_file.exe", cookies):
                    self.assertTrue(self.shoot([WINE, str(uninstaller), "/removedata"], env,
                                               [screenshots / f"uninstaller-{language}-confirm.png",
                                                screenshots / f"uninstaller-{language}-data-in-use.png"]))
                self.assertEqual(cookies.read_text(), "signed in")

    def test_the_welcome_page_at_144_dpi_is_the_same_page_larger(self):
        # Windows at 150%: a DPI-aware setup lays its page out at 144 DPI, 1.5 times larger, its
        # text drawn at that size, where Windows would stretch an unaware one's 96-DPI page as a
        # bitmap. Wine takes the DPI from LogPixels, and Wine 8 lays out even an unaware program
        # at it: the sizes show the page at both scales, the saved shots show it sharp to the
        # eye, and the manifest (test_installer.py) is what tells awareness.
        screenshots = suite.build / "screenshots"
        screenshots.mkdir(parents=True, exist_ok=True)
        self.display = Display(suite.build / "package-wine-screenshots" / "display-dpi")
        self.addCleanup(self.display.end)
        sizes = {}
        for dpi in (96, 144):
            wine = fresh_prefix(suite.build / f"package-wine-screenshots-{dpi}")
            wine.run("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi),
                     "/f")
            wine.wait()
            shot = screenshots / f"installer-en-1-welcome-{dpi}dpi.png"
            env = dict(wine.env, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8", DISPLAY=self.display.name)
            self.assertTrue(self.shoot([WINE, str(suite.releases / "signed" / setup_name())], env, [shot]))
            sizes[dpi] = [int(n) for n in run("convert", shot, "-trim", "-format", "%w %h", "info:").stdout.split()]
        for larger, smaller in zip(sizes[144], sizes[96]):
            self.assertAlmostEqual(larger / smaller, 1.5, delta=0.1, msg=sizes)  # font sizes round

    def shoot(self, command, env, shots):
        """Starts command and takes one screenshot a page, pressing Enter between them."""
        program = subprocess.Popen(command, env=env)
        try:
            before = wait_for_window(self.display, shots[0])
            if before is None:
                return False
            for page, shot in zip(shots, shots[1:]):
                if page.name.endswith("-3-components.png"):
                    self.describe(page, before, env)
                message = shot.name.endswith("-data-in-use.png")
                shown = visible_windows(env) if message else None
                run("xdotool", "key", "Return", env=env)
                if message:
                    self.wait_for_message_box(env, shown)
                before = wait_for_window(self.display, shot, unlike=before)
                self.assertIsNotNone(before, f"no page after {page.name}")
            return True
        finally:
            wine_prefix.end(env)  # ended before the next starts, or the test ends
            program.wait()

    def wait_for_message_box(self, env, shown, seconds=120):
        """Until a window is shown besides those shown before (the desktop, the page), where
        the page alone, its next one in the same window, would settle first; the bound is for a
        box that never comes, as wait_for_window's."""
        deadline = time.time() + seconds
        while visible_windows(env) <= shown:
            self.assertLess(time.time(), deadline, "no message box")
            time.sleep(0.1)

    def describe(self, components, frame, env):
        """The components page again, with the pointer over the second component, whose
        description then fills the Description box (the page lays out alike in both languages)."""
        left, top = map(int, run("convert", components, "-trim", "-format", "%X %Y", "info:").stdout.split())
        where = run("xdotool", "getmouselocation", "--shell", env=env).stdout
        pointer = dict(line.split("=") for line in where.split())
        run("xdotool", "mousemove", left + 260, top + 162, env=env)
        described = components.with_name(components.stem + "-described.png")
        self.assertIsNotNone(wait_for_window(self.display, described, unlike=frame), "no description shown")
        # Back where it was: with no window manager, keys go to the window under the pointer.
        run("xdotool", "mousemove", pointer["X"], pointer["Y"], env=env)


def visible_windows(env):
    """The X windows shown on the display, by id."""
    return set(run("xdotool", "search", "--onlyvisible", "--name", "", env=env, check=False).stdout.split())


def wait_for_window(display, shot, seconds=120, unlike=None):
    """Looks at the display until something is drawn on it (and, given unlike, something other
    than that frame), then until two looks half a second apart agree: the page is drawn whole,
    however long that takes. Saves that frame as shot and gives it; None when no page came. The
    bound is for a page that never comes: Wine draws one in seconds even on a loaded machine."""
    deadline = time.time() + seconds
    previous = None
    while time.time() < deadline:
        frame = display.frame()
        if previous is not None and frame == previous:
            save(frame, shot)
            return frame
        if previous is not None or (mean(frame) > 0.05 and frame != unlike):
            previous = frame
        time.sleep(0.5 if previous is not None else 0.1)  # a look costs a read of the file
    return None


if __name__ == "__main__":
    main()
