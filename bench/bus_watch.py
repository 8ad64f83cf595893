#!/usr/bin/env python3
"""How a program can tell that a transmitter has left the bus, measured under Wine with the simulated bus:
the present-interface listing that the monitor makes at every scan, against device notifications to a
window registered for the HID interface class. Not a test: it prints figures.

    cmake --preset win32 && cmake --build --preset win32
    python3 bench/bus_watch.py [--build DIR] [--rounds 2000]

--build DIR   the win32 build folder (default: build/win32): its wine-tools/bus_probe.exe, shims and server
--rounds N    listings timed for each bus size
--pulls N     ready rows pulled out of the real program (default 10)

Prints:
  1  what one whole listing costs (list, every interface's path, release), with the shim at 1, 10 and 30
     interfaces and with Wine's own setupapi, and what that is at one listing per 500 ms scan pause;
  2  a sequence of transmitters plugged in and pulled out: for each change, when the listing (every 20 ms)
     first showed it, and every device notification the registered window received meanwhile;
  3  the program itself: how long a ready row stays after its transmitter is pulled out, against the scan
     pause that bounds it.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "wine"))

import devices  # noqa: E402
import winelab  # noqa: E402

SCAN_PAUSE_MS = 500
LIST_INTERVAL_MS = 20
DBT_DEVICEARRIVAL = 0x8000
DBT_DEVICEREMOVECOMPLETE = 0x8004


def probe(prefix, env, *args, timeout=300):
    """bus_probe.exe's JSON lines (output through a file: Wine's background processes keep a pipe open)."""
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(["wine", os.path.join(prefix.lab.build.tools, "bus_probe.exe")] +
                                   [str(a) for a in args], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.DEVNULL)
        prefix.processes.append(process)
        process.wait(timeout)
        out.seek(0)
        return parse(out.read().decode("utf-8", "replace"))


def parse(text):
    import json
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def served_prefix(lab, name, device_list):
    prefix = lab.new_prefix(name)
    devices.install_shims(prefix.path, lab.build.tools)
    workspace = devices.Workspace(prefix.make_dir("sim"))
    server = devices.start_server(prefix.env, lab.build.server_exe, workspace, device_list)
    prefix.processes.append(server)
    return prefix, workspace, devices.shim_environment(prefix.env, workspace.config)


def listing_costs(lab, rounds):
    print("1  one whole listing, %d rounds each (microseconds: least / median / mean / most):" % rounds)
    for count in (1, 10, 30):
        prefix, _, env = served_prefix(lab, "cost-%d" % count, [devices.device("cost-%02d" % i) for i in range(count)])
        try:
            cost = probe(prefix, env, "cost", rounds)[0]
            print_cost("shim, %d interfaces" % cost["interfaces"], cost)
        finally:
            prefix.close()
    prefix = lab.new_prefix("cost-wine")
    try:
        cost = probe(prefix, prefix.env, "cost", rounds)[0]
        print_cost("Wine's setupapi, %d interfaces" % cost["interfaces"], cost)
    finally:
        prefix.close()


def print_cost(label, cost):
    share = cost["median_us"] / (SCAN_PAUSE_MS * 1000.0) * 100
    print("   %-32s %8.1f / %8.1f / %8.1f / %8.1f   at one per scan pause: %.3f %% of a core" % (
        label, cost["least_us"], cost["median_us"], cost["mean_us"], cost["most_us"], share))


def changes_and_notifications(lab):
    start = [devices.device("watch-a")]
    prefix, workspace, env = served_prefix(lab, "watch", start)
    bus = devices.Bus(workspace, start)
    out_path = os.path.join(workspace.folder, "listing.jsonl")
    seconds = 12
    try:
        with open(out_path, "wb") as out:
            listing = subprocess.Popen(["wine", os.path.join(lab.build.tools, "bus_probe.exe"), "list",
                                        str(LIST_INTERVAL_MS), str(seconds)], env=env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.DEVNULL)
        prefix.processes.append(listing)
        winelab.wait_until(lambda: os.path.exists(out_path) and "paths" in open(out_path).read(), 30)
        changes = []

        def change(label, action, *args):
            before = devices.windows_clock_ms()
            action(*args)
            changes.append((label, before, devices.windows_clock_ms()))
            time.sleep(0.5)

        change("plug watch-b", bus.plug, devices.device("watch-b"))
        change("plug watch-c", bus.plug, devices.device("watch-c"))
        change("pull watch-a", bus.pull, "watch-a")
        change("plug ten", bus.plug, *[devices.device("watch-m%d" % i) for i in range(10)])
        change("pull ten", bus.pull, *["watch-m%d" % i for i in range(10)])
        change("pull watch-b and watch-c", bus.pull, "watch-b", "watch-c")
        listing.wait(seconds + 60)
        with open(out_path, encoding="utf-8") as source:
            lines = parse(source.read())
    finally:
        prefix.close()
    registered = next(line for line in lines if "registered" in line)
    notifications = [line for line in lines if "notification" in line]
    seen = [line for line in lines if "paths" in line]
    print("2  the simulated bus changed %d times; a window registered for HID interface notifications "
          "(registered: %s) received %d notifications:" % (len(changes), registered["registered"], len(notifications)))
    for line in notifications:
        print("   notification 0x%04X %s at %.1f" % (line["notification"], line.get("name", ""), line["t"]))
    for label, before, after in changes:
        shown = next((line for line in seen if line["t"] >= before), None)
        if shown is None:
            print("   %-26s never listed" % label)
            continue
        print("   %-26s listed %.1f ms after the change began (the server followed within %.1f ms; "
              "a listing every %d ms)" % (label, shown["t"] - before, after - before, LIST_INTERVAL_MS))


def row_after_pull(lab, pulls):
    """The program's ready rows, each pulled out once listed: from the pull (the server's pipe gone) to the
    first poll of the watch without the row, and from the poll before it."""
    prefix, workspace, _ = served_prefix(lab, "program", [])
    bus = devices.Bus(workspace, [])
    watch_path = os.path.join(workspace.folder, "watch.jsonl")
    try:
        prefix.start_product(cwd=prefix.make_dir("cwd"), extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                             extra_env=devices.shim_variables(workspace.config))
        prefix.operator("wait-dialog")
        watch = prefix.start_watch(watch_path, interval_ms=25)
        for n in range(pulls):
            name = "pulled-%02d" % n
            bus.plug(devices.device(name))
            path = devices.pipe_path(name)
            winelab.wait_until(lambda: any(r[0] == path for r in rows_seen(watch_path)), 20)
            time.sleep(0.2 + 0.05 * n)  # at another moment of the monitor's pause each time
            bus.pull(name)
            winelab.wait_until(lambda: not any(r[0] == path for r in rows_seen(watch_path)), 20)
        records = prefix.stop_watch(watch, watch_path)
        transcript = devices.read_transcript(workspace.transcript)
    finally:
        prefix.close()
    spans = []
    for n in range(pulls):
        name = "pulled-%02d" % n
        path = devices.pipe_path(name)
        left = next(e["t"] for e in devices.events(transcript, name, "unplugged")) / 1000.0
        gone = next(r for r in records if r.get("dialog") and r["t"] >= left and
                    not any(row[0] == path for row in r["dialog"]["rows"]))
        spans.append((max(0.0, gone.get("since", gone["t"]) - left), gone["t"] - left))
    latest = sorted(t for _, t in spans)
    print("3  the program, %d ready rows each pulled out: the row went after its transmitter within (least / "
          "median / most of the watch's first sight) %.0f / %.0f / %.0f ms; scan pause %d ms" % (
              pulls, latest[0] * 1000, latest[len(latest) // 2] * 1000, latest[-1] * 1000, SCAN_PAUSE_MS))


def rows_seen(watch_path):
    records = winelab.read_jsonl(watch_path) if os.path.exists(watch_path) else []
    records = [r for r in records if r.get("dialog")]
    return records[-1]["dialog"]["rows"] if records else []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build", "win32"))
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--pulls", type=int, default=10)
    arguments = parser.parse_args()
    build = winelab.Build(arguments.build)
    if not os.path.exists(os.path.join(build.tools, "bus_probe.exe")):
        sys.exit("no bus_probe.exe in %s: cmake --preset win32 && cmake --build --preset win32" % build.tools)
    with open("/proc/loadavg") as load:
        print("load average at the start: %s" % " ".join(load.read().split()[:3]))
    with winelab.Lab(build) as lab:
        listing_costs(lab, arguments.rounds)
        changes_and_notifications(lab)
        row_after_pull(lab, arguments.pulls)
    with open("/proc/loadavg") as load:
        print("load average at the end: %s" % " ".join(load.read().split()[:3]))


if __name__ == "__main__":
    main()
