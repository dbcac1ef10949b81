#!/usr/bin/env python3
"""Sends SIGTERM to the real game many times, at several moments of a run, beside busy loops that
load every core, and counts what the stop left behind: the exit codes, whether the player's files
are whole and kept what they held (the play time, a choice in the options), temporary files left,
and whether log.txt ends with the stop's last lines. A manual check for a developer, not a test of
CI: its figures depend on the machine.

  scripts/stop_signal_soak.py build/release/skorvale --runs 50 --busy 8

The moments, taken in turn: start-up (a random moment 0.02-3 s after exec), menu (the game built
and looping), load (the editor loading a shipped level), held frame (a frame holding the main
thread for 20 s, -testhold frame).
"""
import argparse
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


def wait_for(path, text, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        except OSError:
            pass
        time.sleep(0.01)
    return False


def value_of(path, tag):
    """The value attribute of the first element named tag; None when the file is not whole XML."""
    try:
        node = ElementTree.parse(path).getroot().find(".//" + tag)
    except (ElementTree.ParseError, OSError):
        return None
    return node.get("value") if node is not None else ""


def one_run(game, moment, env):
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
    run_env = dict(env, XDG_DATA_HOME=home, XDG_DOCUMENTS_DIR=os.path.join(home, "documents"))
    with open(out, "w") as stdout:
        process = subprocess.Popen(args, stdout=stdout, stderr=subprocess.STDOUT, env=run_env)
    if moment == "start-up":
        time.sleep(random.uniform(0.02, 3.0))
    elif moment == "held frame":
        wait_for(out, "Test hold: the main thread is held at frame", 600)
    else:
        wait_for(out, "Local mods folder", 600)
        time.sleep(random.uniform(0.0, 1.5))
    sent = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        code = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        code = "hung"
    seconds = time.monotonic() - sent
    log = ""
    try:
        with open(os.path.join(folder, "log.txt"), errors="replace") as f:
            log = f.read()
    except OSError:
        pass
    with open(out, errors="replace") as f:
        output = f.read()
    play = value_of(os.path.join(folder, "savegame.xml"), "totalplaytime")
    fov = value_of(os.path.join(folder, "options.xml"), "fov")
    return {
        "moment": moment,
        "code": code,
        "seconds": seconds,
        "files whole": play is not None and fov is not None,
        "play time": float(play) if play else None,
        "options kept": fov == "77",
        "tmp left": [n for n in os.listdir(folder) if n.endswith(".tmp")],
        "last lines in log.txt": not log or any(line in log for line in LAST_LINES),
        "errors": output.count(" ERROR "),
        "home": home,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("game")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--busy", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep each run's folder")
    parser.add_argument("--moments", default="start-up,menu,load,held frame",
                        help="the moments to stop at, taken in turn (comma-separated)")
    options = parser.parse_args()
    random.seed(options.seed)

    env = dict(os.environ)
    display = None
    if not env.get("DISPLAY"):
        display = subprocess.Popen(["Xvfb", ":87", "-screen", "0", "1280x720x24", "-nolisten", "tcp"],
                                   stderr=subprocess.DEVNULL)
        env["DISPLAY"] = ":87"
        time.sleep(1.0)
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(options.busy)]
    moments = options.moments.split(",")
    results = []
    try:
        for i in range(options.runs):
            result = one_run(os.path.abspath(options.game), moments[i % len(moments)], env)
            results.append(result)
            print("%2d %-10s exit %-4s %5.2f s whole=%s play=%s options=%s tmp=%s last-lines=%s errors=%d" % (
                i + 1, result["moment"], result["code"], result["seconds"], result["files whole"],
                result["play time"], result["options kept"], result["tmp left"], result["last lines in log.txt"],
                result["errors"]), flush=True)
            if options.keep:
                print("   kept in " + result["home"], flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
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
        print("%-10s runs %2d  exit codes %s  files whole %d  options kept %d  tmp left %d  last lines %d  "
              "with ERROR %d  longest %.2f s" % (
                  moment, len(mine), codes, sum(r["files whole"] for r in mine),
                  sum(r["options kept"] for r in mine), sum(bool(r["tmp left"]) for r in mine),
                  sum(r["last lines in log.txt"] for r in mine), sum(r["errors"] > 0 for r in mine),
                  max(r["seconds"] for r in mine)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
