#!/usr/bin/env python3
"""The pictures of the operator's guide, taken from the real program under Wine with simulated transmitters:
each picture is one run of the program brought to the state it shows, and is kept only when the window was
in that state both just before and just after the picture was taken.

    python3 tests/wine/screenshots.py [--build DIR] [--out DIR] [--only NAME,...]

--build DIR   the win32 build folder (default: VK_BUILD_DIR, else build/win32)
--out DIR     where the pictures go (default: docs/operator-guide)
--only NAMES  only these pictures (normal, progress, success, done, provisioning, shift, failure, hardware,
              downgrade)

Prints one line per picture, the folder they went to and "N passed, M failed"; exits 1 when a picture could
not be taken.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
REPO_ROOT = os.path.dirname(os.path.dirname(HERE))

import devices  # noqa: E402
import pe_resources  # noqa: E402
import runner  # noqa: E402
import winelab  # noqa: E402
from judge import Failure  # noqa: E402

READY = "Ready for update"
PROGRAMMING = "Programming flash..."
SUCCEEDED = "Update was successful."
FAILED = "Update failed."
DONE = "Done - unplug it"
AUTO_START = 1011
HARDWARE_WARNING = "Warning: Hardware not compatible\uff01"
DOWNGRADE_WARNING = "Warning:  Can not downgrade to an earlier version\uff01"
IMAGE_FILE = "Corvane-ZR5.bin"
CMD_CHECKSUM = 6
# Each erase request answered this much later, as a real flash takes time: the progress picture then has
# time to catch every row in its programming step.
ERASE_MS = 60
STATE_WAIT_S = 60
ATTEMPTS = 3
# A lightly reduced palette keeps the pictures small; the window has few colours anyway.
PNG_COLOURS = 64


def transmitters(count, **keys):
    looks = [{}, {"versionB": 0x00020004}, {"hardwareA": 0x00030005}]
    return [devices.device("transmitter-%d" % (i + 1),
                           **dict(dict(looks[i % len(looks)], eraseMs=ERASE_MS, leaveBusOnRelease=True), **keys))
            for i in range(count)]


def rows(state):
    return [tuple(r) for r in ((state or {}).get("dialog") or {}).get("rows", [])]


def statuses(state):
    return [r[1] for r in rows(state)]


def percent(cell):
    return int(cell.rstrip("%") or 0)


def box_text(state):
    boxes = (state or {}).get("boxes") or []
    return [(b["caption"], b["text"]) for b in boxes]


def all_ready(count):
    return lambda s: statuses(s) == [READY] * count and not box_text(s)


def pictures():
    """Picture name -> (its transmitters, whether the image file lies in the current directory, what the
    operator does first, and the state it shows, judged on the operator's view of the window)."""
    return {
        "normal": (transmitters(3), False, [], all_ready(3)),
        "progress": (transmitters(3), False, ["update"],
                     lambda s: len(rows(s)) == 3 and all(r[1] == PROGRAMMING and 25 <= percent(r[4]) <= 90
                                                         for r in rows(s))),
        "success": (transmitters(3), False, ["update"], lambda s: statuses(s) == [SUCCEEDED] * 3),
        # Still attached in their bootloader after the update: listed again, done.
        "done": (transmitters(3, leaveBusOnRelease=False, eraseMs=0), False, ["update"],
                 lambda s: statuses(s) == [DONE] * 3),
        "provisioning": (transmitters(2), True, [], all_ready(2)),
        # A shift with automatic start: the first transmitter done with its ID (listed again, so last), the
        # others still programming.
        "shift": ([devices.device("transmitter-1", leaveBusOnRelease=False),
                   devices.device("transmitter-2", versionB=0x00020004, eraseMs=500, leaveBusOnRelease=False),
                   devices.device("transmitter-3", hardwareA=0x00030005, eraseMs=560, leaveBusOnRelease=False)],
                  True, ["auto-start"],
                  lambda s: statuses(s) == [PROGRAMMING, PROGRAMMING, DONE] and all(r[5] for r in rows(s))),
        "failure": ([devices.device("transmitter-1", wrongChecksumCommand=CMD_CHECKSUM)], False, ["update"],
                    lambda s: statuses(s) == [FAILED] and box_text(s) == [("Message", FAILED)]),
        "hardware": ([devices.device("transmitter-1", hardwareB=0x00040000)], False, [],
                     lambda s: box_text(s) == [("Warning\uff01", HARDWARE_WARNING)]),
        "downgrade": ([devices.device("transmitter-1", versionA=0x0008000E)], False, [],
                      lambda s: box_text(s) == [("Warning\uff01", DOWNGRADE_WARNING)]),
    }


class Run:
    """One start of the program in its own prefix, with its simulated transmitters."""

    def __init__(self, lab, name, transmitters, with_image_file):
        build = lab.build
        self.prefix = lab.new_prefix("shot-" + name)
        devices.install_shims(self.prefix.path, build.tools)
        self.workspace = devices.Workspace(self.prefix.make_dir("sim"))
        image = pe_resources.PeFile(build.product_exe).resource(pe_resources.RT_RCDATA, 900)
        self.server = devices.start_server(self.prefix.env, build.server_exe, self.workspace, transmitters,
                                           flashbytes=len(image))
        self.prefix.processes.append(self.server)
        work = self.prefix.make_dir("cwd")
        if with_image_file:
            with open(os.path.join(work, IMAGE_FILE), "wb") as out:
                out.write(image)
        self.product = self.prefix.start_product(cwd=work, extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                                                 extra_env=devices.shim_variables(self.workspace.config))
        self.watch_path = os.path.join(self.workspace.folder, "watch.jsonl")
        self.prefix.operator("wait-dialog", timeout_ms=20000)
        self.prefix.start_watch(self.watch_path, interval_ms=40, timeout_ms=STATE_WAIT_S * 1000)

    def latest(self):
        """The last complete state the watch wrote; the watch may be writing the next one."""
        if not os.path.exists(self.watch_path):
            return None
        with open(self.watch_path, "rb") as source:
            lines = source.read().decode("utf-8", "replace").split("\n")[:-1]
        states = [json.loads(line) for line in lines if line.strip()]
        states = [s for s in states if "dialog" in s]
        return states[-1] if states else None

    def wait_for(self, shows, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            state = self.latest()
            if state is not None and shows(state):
                return state
            if not self.product.running():
                return None
            time.sleep(0.04)
        return None

    def close(self):
        self.prefix.close()
        shutil.rmtree(self.prefix.path, ignore_errors=True)


def shoot(lab, name, out_dir):
    """Takes one picture; True when the window showed its state before and after it."""
    transmitters, with_image_file, steps, shows = pictures()[name]
    count = len(transmitters)
    run = Run(lab, name, transmitters, with_image_file)
    try:
        for step in steps:
            if run.wait_for(all_ready(count), STATE_WAIT_S) is None:
                return False
            run.prefix.operator("click", "1" if step == "update" else str(AUTO_START))
        before = run.wait_for(shows, STATE_WAIT_S)
        if before is None:
            return False
        x, y, w, h = before["dialog"]["rect"]
        raw = os.path.join(run.prefix.path, name + ".png")
        run.prefix.screenshot(raw, crop=(x, y, w, h))
        after = run.prefix.operator("dump")
        if not shows(after):
            return False
        target = os.path.join(out_dir, name + ".png")
        subprocess.run(["convert", raw, "+dither", "-colors", str(PNG_COLOURS), "-strip",
                        "-define", "png:exclude-chunks=date,time", target], check=True, timeout=60)
        return True
    finally:
        run.close()


def take(lab, name, out_dir):
    """Takes one picture, trying again a few times, as a run may miss its state on a busy machine."""
    if not any(shoot(lab, name, out_dir) for _ in range(ATTEMPTS)):
        raise Failure("not taken: the window did not show its state around the picture in %d runs" % ATTEMPTS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=winelab.default_build_dir())
    parser.add_argument("--out", default=os.path.join(REPO_ROOT, "docs", "operator-guide"))
    parser.add_argument("--only")
    options = parser.parse_args()
    build = winelab.Build(options.build)
    missing = build.missing()
    if missing:
        print(missing)
        return 1
    names = options.only.split(",") if options.only else list(pictures())
    unknown = [n for n in names if n not in pictures()]
    if unknown:
        parser.error("unknown pictures: %s" % ", ".join(unknown))
    os.makedirs(options.out, exist_ok=True)
    tally = runner.Tally()
    lab = winelab.Lab(build)

    def pictures_in_lab():
        for name in names:
            tally.check(name, take, lab, name, options.out)
    tally.in_lab(lab, pictures_in_lab)
    print("pictures in %s" % os.path.abspath(options.out))
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
