#!/usr/bin/env python3
"""Sends SIGTERM to the real game many times, at several moments of a run, beside busy loops that
load every core, and counts what the stop left behind: the exit codes, whether the player's files
are whole and kept what they held (the play time, a choice in the options), temporary files left,
whether log.txt ends with the stop's last lines, the editor's recovery copy, the ERRORs the
game's own scripts logged, and how long the process took to go after its last line (the kernel
frees its memory then: on a loaded virtual machine that alone has taken tens of seconds). A manual check for a developer, not a test of CI: its figures depend on
the machine.

  scripts/stop_signal_soak.py build/release/skorvale --runs 50 --busy 8 --minutes 15

On a machine that others share, --minutes bounds how long the busy loops hold it (at a load of
about 100, a run of the player's moments takes a minute or more).

The moments, taken in turn:
  start-up    a random moment 0.02-3 s after exec
  menu        the game built and looping (the splash or the menu)
  load        the editor loading a shipped level (-editor demo.xml)
  held frame  a frame holding the main thread for 20 s (-testhold frame 20)
  play        in the demo level, reached by the menu's Play button, the player walking
  F5          the editor opened by the menu's Editor button, an edit (Ctrl+A, Show all), then F5:
              the stop comes during the test play, the player walking
  F5 held     as F5, with a frame of the test play holding the main thread for 20 s (-testhold
              testplay 20): the edits must be kept without the main thread
The player's moments are played through the display server (XTEST), as a player's mouse and keys
would: nothing is set that a menu or a level should set. The game runs in the checkout's root,
where it finds its data.
"""
import argparse
import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SAVEGAME = '<registry><savegame><stats><totalplaytime value="1000.0"/></stats></savegame></registry>'
OPTIONS = '<registry><options><gfx><fov value="77"/></gfx></options></registry>'
LAST_LINES = ("The run ends on the stop signal", "the run ends here")
# What the watchdog says when the main thread did not end the run within the stop's grace.
WATCHDOG_LINES = ("within the stop's", "The run did not end after the stop signal")
CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LEVEL = os.path.join(CHECKOUT, "data", "level", "demo.xml")
SCREEN = (1280, 720)
BUSY_LOOP_MARK = "stop-signal-soak-busy-loop"
# The menu is laid out for 1080 lines and scaled to the window (data/ui/menu.lua: BUTTONS_Y,
# BUTTON_STEP): Play is the first button of the middle column, Editor the fourth.
MENU_PLAY_Y = 560
MENU_EDITOR_Y = 560 + 3 * 110
# The level's file as the menu's Play and the editor load it: logged when its load begins, and
# "Loaded in" when a level to play is loaded (the editor's load does not say it).
LEVEL_LOADING = "Loading: data/level/demo.xml"
LEVEL_LOADED = "Loaded in"


class Player:
    """The mouse and the keyboard of the display the game runs on, through the XTEST extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_ulong]
        self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = None
        for _ in range(100):  # the server may still be starting
            self.display = self.x11.XOpenDisplay(display.encode())
            if self.display:
                break
            time.sleep(0.05)
        if not self.display:
            raise RuntimeError("no display " + display)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def _sync(self):
        self.x11.XSync(self.display, 0)

    def click(self, x, y):
        """A press held long enough for a slow frame to see it before the release."""
        self.xtest.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self._sync()
        time.sleep(0.1)
        self.xtest.XTestFakeButtonEvent(self.display, 1, True, 0)
        self._sync()
        time.sleep(0.4)
        self.xtest.XTestFakeButtonEvent(self.display, 1, False, 0)
        self._sync()

    def key(self, name, down):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        self.xtest.XTestFakeKeyEvent(self.display, code, down, 0)
        self._sync()

    def press(self, *names):
        """A chord: the keys down in order, held a moment, up in reverse order."""
        for name in names:
            self.key(name, True)
        time.sleep(1.0)
        for name in reversed(names):
            self.key(name, False)

    def release_all(self, names):
        for name in names:
            self.key(name, False)


def file_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for(path, text, limit, count=1):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if file_text(path).count(text) >= count:
            return True
        time.sleep(0.01)
    return False


def until(path, text, limit, action, every, count=1):
    """The action (a click, a key) done again every few seconds until the text is in the output:
    on a loaded machine a frame may come too late to see the first one."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        action()
        if wait_for(path, text, every, count):
            return True
    return False


def value_of(path, tag):
    """The value attribute of the first element named tag; None when the file is not whole XML."""
    try:
        node = ElementTree.parse(path).getroot().find(".//" + tag)
    except (ElementTree.ParseError, OSError):
        return None
    return node.get("value") if node is not None else ""


def element_count(path):
    """The elements of a scene file, None when it is not a whole scene."""
    try:
        root = ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError):
        return None
    return len(list(root.iter())) if root.tag == "scene" else None


def menu_point(y):
    return SCREEN[0] // 2, y * SCREEN[1] // 1080


def enter_from_menu(player, out, button_y):
    """As a player: the splash clicked away (where the menu has no button), then a menu button
    until its level's load begins."""
    player.click(100, 100)
    return until(out, LEVEL_LOADING, 120, lambda: player.click(*menu_point(button_y)), 3.0)


def walk(player):
    """The player walks forward and to the right: the level moves, and so does the play time."""
    player.xtest.XTestFakeMotionEvent(player.display, -1, SCREEN[0] // 2, SCREEN[1] // 2, 0)
    for name in ("w", "d"):
        player.key(name, True)


def reach(moment, player, out):
    """Plays the run up to its moment; a word on what did not go as planned, or empty."""
    if moment == "start-up":
        time.sleep(random.uniform(0.02, 3.0))
    elif moment == "held frame":
        if not wait_for(out, "Test hold: the main thread is held at frame", 600):
            return "the hold never came"
    elif moment in ("menu", "load"):
        if not wait_for(out, "Local mods folder", 600):
            return "the game was not built"
        time.sleep(random.uniform(0.0, 1.5))
    elif moment == "play":
        if not wait_for(out, "Local mods folder", 600):
            return "the game was not built"
        if not enter_from_menu(player, out, MENU_PLAY_Y):
            return "Play did not start the level"
        if not wait_for(out, LEVEL_LOADED, 120):
            return "the level did not load"
        walk(player)
        time.sleep(random.uniform(1.0, 4.0))
    elif moment in ("F5", "F5 held"):
        if not wait_for(out, "Local mods folder", 600):
            return "the game was not built"
        if not enter_from_menu(player, out, MENU_EDITOR_Y):
            return "Editor did not open the level"
        # The editor's first frames may take seconds on a loaded machine: the edit is made a few
        # times over (showing all is the same edit again), each press held through a slow frame.
        player.xtest.XTestFakeMotionEvent(player.display, -1, SCREEN[0] // 2, SCREEN[1] * 2 // 3, 0)
        for _ in range(3):
            time.sleep(2.0)
            player.press("Control_L", "a")  # Show all: an edit
        # F5 again only when the test play's load has not begun: in play F5 is the quicksave.
        if not until(out, LEVEL_LOADING, 180, lambda: player.press("F5"), 60.0, count=2):
            return "F5 did not start the test play"
        if not wait_for(out, LEVEL_LOADED, 120):
            return "the test play's level did not load"
        walk(player)
        if moment == "F5 held":
            if not wait_for(out, "Test hold: the main thread is held at testplay", 120):
                return "the hold never came"
        else:
            time.sleep(random.uniform(1.0, 3.0))
    return ""


def thread_states(pid):
    """The process's threads as "name:state" (R running, S sleeping, D in the kernel, Z gone)."""
    states = set()
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return states
    for task in tasks:
        stat = file_text("/proc/%d/task/%s/stat" % (pid, task))
        if ")" in stat:
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            states.add("%s:%s" % (name, stat[stat.rindex(")") + 2:][:1]))
    return states


def wait_watching_threads(process, out, limit):
    """Waits for the game's end (None when it did not end within the limit). Once its output has
    not grown for a second, the threads still there are noted: a process whose last line is
    written may still take a while to go, and its threads tell what holds it."""
    end = time.monotonic() + limit
    exiting = set()
    while time.monotonic() < end:
        code = process.poll()
        if code is not None:
            return code, exiting
        try:
            quiet = time.time() - os.path.getmtime(out) > 1.0
        except OSError:
            quiet = False
        if quiet:
            exiting |= thread_states(process.pid)
        time.sleep(0.05)
    return None, exiting


def one_run(game, moment, env, player):
    home = tempfile.mkdtemp(prefix="stop-soak-")
    folder = os.path.join(home, "Skorvale")
    os.makedirs(folder)
    for name, text in (("savegame.xml", SAVEGAME), ("options.xml", OPTIONS)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    out = os.path.join(home, "stdout.txt")
    args = [game, "-frames", "1000000", "-gfxapi", "OpenGL"]
    if moment == "load":
        args += ["-editor", "demo.xml"]
    if moment == "held frame":
        args += ["-testhold", "frame", "20"]
    if moment == "F5 held":
        args += ["-testhold", "testplay", "20"]
    documents = os.path.join(home, "documents")
    run_env = dict(env, XDG_DATA_HOME=home, XDG_DOCUMENTS_DIR=documents)
    with open(out, "w") as stdout:
        process = subprocess.Popen(args, stdout=stdout, stderr=subprocess.STDOUT, env=run_env, cwd=CHECKOUT)
    try:
        missed = reach(moment, player, out)
        sent = time.monotonic()
        process.send_signal(signal.SIGTERM)
        code, exiting = wait_watching_threads(process, out, 60)
        if code is None:
            process.kill()
            process.wait()
            code = "hung"
        ended = time.time()
        seconds = time.monotonic() - sent
    finally:
        player.release_all(("w", "d"))
        if process.poll() is None:  # the soak was interrupted: the game goes with it
            process.kill()
            process.wait()
    log = file_text(os.path.join(folder, "log.txt"))
    output = file_text(out)
    play = value_of(os.path.join(folder, "savegame.xml"), "totalplaytime")
    fov = value_of(os.path.join(folder, "options.xml"), "fov")
    copy = os.path.join(documents, "Skorvale", "recovered", "demo.recovered.xml")
    result = {
        "moment": moment,
        "missed": missed,
        "code": code,
        "seconds": seconds,
        "files whole": play is not None and fov is not None,
        "play time": float(play) if play else None,
        "options kept": fov == "77",
        "tmp left": [n for n in os.listdir(folder) if n.endswith(".tmp")],
        "last lines in log.txt": not log or any(line in log for line in LAST_LINES),
        "by watchdog": any(line in output for line in WATCHDOG_LINES),
        "errors": output.count(" ERROR "),
        "script errors": [line for line in output.splitlines() if " ERROR " in line and ".lua" in line],
        "last line": (log or output).rstrip().splitlines()[-1] if (log or output).strip() else "",
        "home": home,
        # From the game's last line to its end as the soak saw it, and the threads seen meanwhile.
        "after last line": ended - os.path.getmtime(out),
        "threads after last line": sorted(exiting),
    }
    if moment.startswith("F5"):
        result["recovery copy"] = (element_count(copy), element_count(LEVEL))
        result["copy said kept"] = "they are kept in " + copy in output
    return result


def describe(i, r):
    text = "%2d %-10s exit %-4s %5.2f s whole=%s play=%s options=%s tmp=%s last-lines=%s watchdog=%s errors=%d" % (
        i, r["moment"], r["code"], r["seconds"], r["files whole"], r["play time"], r["options kept"], r["tmp left"],
        r["last lines in log.txt"], r["by watchdog"], r["errors"])
    if "recovery copy" in r:
        text += " recovery-copy-elements=%s/%s said-kept=%s" % (r["recovery copy"] + (r["copy said kept"],))
    if r["after last line"] > 1.0:
        text += "\n   ended %.1f s after its last line; threads meanwhile: %s" % (
            r["after last line"], " ".join(r["threads after last line"]))
    if r["missed"]:
        text += "  MISSED: " + r["missed"]
    for line in r["script errors"]:
        text += "\n   script ERROR: " + line
    if r["code"] != 0 or r["by watchdog"] or not r["last lines in log.txt"]:
        text += "\n   last line: " + r["last line"]
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--busy", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep each run's folder")
    parser.add_argument("--minutes", type=float, default=15.0,
                        help="no run begins after this many minutes: the busy loops hold the machine no longer")
    parser.add_argument("--moments", default="start-up,menu,load,held frame,play,F5,F5 held",
                        help="the moments to stop at, taken in turn (comma-separated)")
    options = parser.parse_args()
    random.seed(options.seed)

    env = dict(os.environ)
    display = None
    if not env.get("DISPLAY"):
        display = subprocess.Popen(["Xvfb", ":87", "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                                   stderr=subprocess.DEVNULL)
        env["DISPLAY"] = ":87"
        time.sleep(1.0)
    player = Player(env["DISPLAY"])
    # The loops carry a mark of their own in their command line: should the soak itself be killed,
    # `pkill -f stop-signal-soak-busy-loop` ends them and nothing else of the machine's.
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done # " + BUSY_LOOP_MARK]) for _ in range(options.busy)]
    moments = options.moments.split(",")
    results = []
    end = time.monotonic() + options.minutes * 60.0
    try:
        for i in range(options.runs):
            if time.monotonic() > end:
                print("%d runs in the %.0f minutes allowed" % (i, options.minutes), flush=True)
                break
            result = one_run(os.path.abspath(options.game), moments[i % len(moments)], env, player)
            results.append(result)
            print(describe(i + 1, result), flush=True)
            if options.keep:
                print("   kept in " + result["home"], flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
        player.close()
        if display:
            display.terminate()
            display.wait()
        if not options.keep:
            for r in results:
                shutil.rmtree(r["home"], ignore_errors=True)

    print("\n%d runs beside %d busy loops" % (len(results), options.busy))
    for moment in moments:
        mine = [r for r in results if r["moment"] == moment]
        if not mine:
            continue
        codes = {}
        for r in mine:
            codes[r["code"]] = codes.get(r["code"], 0) + 1
        grown = sum(r["play time"] is not None and r["play time"] > 1000.0 for r in mine)
        line = ("%-10s runs %2d  exit codes %s  files whole %d  play time grown %d  options kept %d  tmp left %d  "
                "last lines %d  by watchdog %d  with ERROR %d  script ERRORs %d  missed %d  longest %.2f s  longest after the last line %.1f s" % (
                    moment, len(mine), codes, sum(r["files whole"] for r in mine), grown,
                    sum(r["options kept"] for r in mine), sum(bool(r["tmp left"]) for r in mine),
                    sum(r["last lines in log.txt"] for r in mine), sum(r["by watchdog"] for r in mine),
                    sum(r["errors"] > 0 for r in mine), sum(len(r["script errors"]) for r in mine),
                    sum(bool(r["missed"]) for r in mine), max(r["seconds"] for r in mine),
                    max(r["after last line"] for r in mine)))
        if moment.startswith("F5"):
            # Whole: a scene with at least the level's elements (the editor adds its own, the layers).
            line += "  recovery copies whole %d" % sum(
                r["recovery copy"][0] is not None and r["recovery copy"][0] >= (r["recovery copy"][1] or 0)
                for r in mine)
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
