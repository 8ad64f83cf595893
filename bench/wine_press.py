#!/usr/bin/env python3
"""The real program under Wine against its plain build (pauses by Sleep alone, an event made for every
transfer), side by side, on the same simulated devices of the device server, timed from the server's
transcript. Not a test: it prints figures.

    cmake --preset win32-bench && cmake --build --preset win32-bench -j6
    python3 bench/wine_press.py [--build DIR] [--rounds 3] [--rows 1,2,3]

--build DIR   a win32 build folder configured with VK_BENCH_PLAIN_VARIANT=ON: UpdateVeltraK4.exe, its plain
              build in bench-plain/, and wine-tools (default: build/win32-bench)
--rounds N    rounds of every row; within a round the builds take turns, in reversed order every other
              round, so that a change of load on the machine falls on all alike. Medians are printed.
--variants    the builds to run: program, plain, plain-pauses, plain-events (default: program,plain)

Rows:
  1  one press of 3 devices, 17,544-byte image: the slowest job against the pause floor (2,060 ms)
  2  one press of 10 devices: from the first job's start to the last job's end, against the same floor
  3  one job, 106,496-byte image (an image file, so provisioning mode) against its floor (11,845 ms)

A job's span runs from its first request (settings read, or settings erase in provisioning mode) to its
confirmation request: exactly the span over which all of a job's pauses fall. CPU is the program's process
(user and system time from /proc) and its prefix's wineserver's over the press.
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "wine"))

import devices  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
BUILT_IN_SIZE = 17544
LARGE_SIZE = 106496
IMAGE_FILE = "Corvane-ZR5.bin"


def pause_floor_ms(size):
    """The pauses of one job alone: erase, write and checksum pauses and the five step pauses."""
    erases = size // 2048 + 1
    writes = (size + 255) // 256
    checksums = (size + 65535) // 65536
    return erases * 25 + writes * 25 + checksums * 10 + 5 * 20


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except (OSError, IndexError, ValueError):
        return 0.0


def wineserver_pid(prefix_path):
    """The wineserver of this prefix only (found by its WINEPREFIX), never another one."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % name) as comm:
                if not comm.read().strip().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % name, "rb") as environ:
                variables = environ.read().split(b"\0")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix_path).encode() in variables:
            return int(name)
    return None


def gap_figures(transcript, name):
    """Where one job's time goes: from one request to the next within the erase loop (pause and exchange)
    and the write loop (pause and write), how long the device server took to see its own erase reply go
    out, and the erase pause as the wire shows it; least, mean and most of each."""
    requests = devices.reports(transcript, name)
    replies = devices.reports(transcript, name, "out")
    figures = {}
    for command, label in ((devices.CMD_ERASE, "erase"), (devices.CMD_WRITE, "write")):
        times = [r["t"] for r in requests if r.get("cmd") == command]
        steps = [b - a for a, b in zip(times, times[1:])]
        if steps:
            figures[label] = (min(steps), sum(steps) / len(steps), max(steps))
    by_sequence = {r.get("seq"): r["t"] for r in replies}
    latencies = [by_sequence[r["seq"]] - r["t"] for r in requests
                 if r.get("cmd") == devices.CMD_ERASE and r.get("seq") in by_sequence]
    if latencies:
        figures["erase reply"] = (min(latencies), sum(latencies) / len(latencies), max(latencies))
    # From an erase reply going out to the next erase request coming in: the program got the reply after
    # the first and sent the request before the second, so this holds the whole pause and can never be
    # shorter than it, however late the server reads.
    erases = [r for r in requests if r.get("cmd") == devices.CMD_ERASE]
    held = [b["t"] - by_sequence[a["seq"]] for a, b in zip(erases, erases[1:]) if a.get("seq") in by_sequence]
    if held:
        figures["erase pause"] = (min(held), sum(held) / len(held), max(held))
    return figures


def run_press(lab, winelab, tools, exe, image, count, image_file):
    """One press of Update on `count` devices; None when the press did not run to its end."""
    names = ["bench-%d" % i for i in range(count)]
    first_command = devices.CMD_ERASE_SETTINGS if image_file else devices.CMD_READ_SETTINGS
    prefix = lab.new_prefix("press-%d-%d" % (count, len(lab.prefixes)))
    try:
        devices.install_shims(prefix.path, tools)
        workspace = devices.Workspace(prefix.make_dir("sim"))
        server = devices.start_server(prefix.env, os.path.join(tools, "device_server.exe"), workspace,
                                      [devices.device(n, leaveBusOnRelease=True) for n in names],
                                      flashbytes=len(image))
        prefix.processes.append(server)
        cwd = prefix.make_dir("cwd")
        if image_file:
            with open(os.path.join(cwd, IMAGE_FILE), "wb") as out:
                out.write(image)
        product = prefix.start_product(cwd=cwd, exe=exe, extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                                       extra_env=devices.shim_variables(workspace.config))
        prefix.operator("wait-dialog")

        def listed():
            rows = (prefix.operator("dump").get("dialog") or {}).get("rows") or []
            return len(rows) == count and all(r[1] == "Ready for update" for r in rows)

        if not winelab.wait_until(listed, 30):
            print("  %d devices: not all listed" % count)
            return None
        server_pid = wineserver_pid(prefix.path)
        time.sleep(0.3)
        cpu_before = cpu_seconds(product.process.pid)
        server_cpu_before = cpu_seconds(server_pid) if server_pid else 0.0
        prefix.operator("click", "1")

        def confirmed():
            transcript = devices.read_transcript(workspace.transcript)
            return all(any(r.get("cmd") == devices.CMD_COMPLETE for r in devices.reports(transcript, n))
                       for n in names)

        done = winelab.wait_until(confirmed, 120, interval=0.05)
        cpu = cpu_seconds(product.process.pid) - cpu_before
        server_cpu = (cpu_seconds(server_pid) - server_cpu_before) if server_pid else 0.0
        if not done:
            print("  %d devices: not all confirmed" % count)
            return None
        transcript = devices.read_transcript(workspace.transcript)
        spans = []
        starts = []
        ends = []
        for name in names:
            requests = devices.reports(transcript, name)
            start = next(r["t"] for r in requests if r.get("cmd") == first_command)
            end = next(r["t"] for r in requests if r.get("cmd") == devices.CMD_COMPLETE)
            spans.append(end - start)
            starts.append(start)
            ends.append(end)
        gaps = gap_figures(transcript, names[spans.index(max(spans))])
        prefix.operator("click", "2", check=False)
        product.wait(10)
        devices.stop_server(server, workspace)
        correct = all(devices.read_final(workspace, n)[0] == image for n in names)
        return {"spans": spans, "press_ms": max(ends) - min(starts), "cpu": cpu, "server_cpu": server_cpu,
                "correct": correct, "gaps": gaps, "server_found": server_pid is not None}
    finally:
        prefix.close()


# (label, devices in the press, image size, image from a file, the figure judged against the floor)
ROWS = [
    ("one job, 17,544 bytes, slowest of 3 devices", 3, BUILT_IN_SIZE, False, "slowest job"),
    ("one press of 10 devices, wall time", 10, BUILT_IN_SIZE, False, "press"),
    ("one job, 106,496 bytes (image file)", 1, LARGE_SIZE, True, "slowest job"),
]
# The builds by name: the program, the plain build, and the two halves of the plain build, which tell how
# much of the difference the pauses make and how much the events.
VARIANT_FOLDERS = {"program": "", "plain": "bench-plain", "plain-pauses": "bench-plain-pauses",
                   "plain-events": "bench-plain-events"}


def judged_ms(row, result):
    return result["press_ms"] if row[4] == "press" else max(result["spans"])


def print_row(row, results, variants):
    label, count, size, _, figure = row
    floor = pause_floor_ms(size)
    print("%s, %s against the pause floor of %d ms:" % (label, figure, floor))
    medians = {}
    for variant in variants:
        runs = results[variant]
        if not runs:
            print("  %-12s no complete run" % variant)
            continue
        ratios = [judged_ms(row, r) / floor for r in runs]
        medians[variant] = statistics.median(ratios)
        per_press_cpu = statistics.median(r["cpu"] for r in runs) * 1000
        per_press_server = statistics.median(r["server_cpu"] for r in runs) * 1000
        line = "  %-12s median %.4fx (rounds: %s); CPU per press %.0f ms program + %.0f ms wineserver" % (
            variant, medians[variant], " ".join("%.4f" % x for x in ratios), per_press_cpu, per_press_server)
        if not all(r["server_found"] for r in runs):
            line += " (wineserver not always found)"
        if not all(r["correct"] for r in runs):
            line += "  [A DEVICE DOES NOT HOLD THE IMAGE]"
        print(line)
        gaps = runs[len(runs) // 2]["gaps"]
        print("               slowest job's steps, least/mean/most: " + ", ".join(
            "%s %.2f/%.2f/%.2f ms" % ((name,) + figures) for name, figures in sorted(gaps.items())))
    if "plain" in medians:
        print("  against the plain build, ratio of medians: " + ", ".join(
            "%s %.4f" % (variant, medians[variant] / medians["plain"]) for variant in variants if variant in medians))
        # Each round's two runs came one right after the other, under much the same load: their ratio is
        # the steadier figure on a busy machine.
        plain = results["plain"]
        print("  against the plain build, median of each round's ratio: " + ", ".join(
            "%s %.4f" % (variant, statistics.median(judged_ms(row, a) / judged_ms(row, b)
                                                     for a, b in zip(results[variant], plain)))
            for variant in variants if results[variant] and len(results[variant]) == len(plain)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build", "win32-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rows", default="1,2,3")
    parser.add_argument("--variants", default="program,plain",
                        help="of " + ", ".join(VARIANT_FOLDERS) + " (default: program,plain)")
    arguments = parser.parse_args()
    import winelab
    build = winelab.Build(arguments.build)
    tools = build.tools
    variants = arguments.variants.split(",")
    executables = {v: os.path.join(build.folder, VARIANT_FOLDERS[v], "UpdateVeltraK4.exe") for v in variants}
    for variant, exe in executables.items():
        if not os.path.exists(exe):
            sys.exit("no %s build in %s: configure it with the win32-bench preset (VK_BENCH_PLAIN_VARIANT=ON)"
                     % (variant, arguments.build))
    with open(os.path.join(REPO, "res", "firmware-standin.bin"), "rb") as source:
        built_in = source.read()
    if len(built_in) != BUILT_IN_SIZE:
        print("the stand-in image has %d bytes; the floors below are for %d" % (len(built_in), BUILT_IN_SIZE))
    large = bytes((i * 131 + 7) % 251 for i in range(LARGE_SIZE))
    rows = [ROWS[int(r) - 1] for r in arguments.rows.split(",")]
    with open("/proc/loadavg") as load:
        print("load average at the start: %s" % " ".join(load.read().split()[:3]))
    lab = winelab.Lab(build)
    lab.start()
    try:
        results = {row: {variant: [] for variant in variants} for row in rows}
        for round_index in range(arguments.rounds):
            order = variants if round_index % 2 == 0 else variants[::-1]
            for row in rows:
                for variant in order:
                    image = large if row[2] == LARGE_SIZE else built_in
                    result = run_press(lab, winelab, tools, executables[variant], image, row[1], row[3])
                    if result:
                        results[row][variant].append(result)
        for row in rows:
            print_row(row, results[row], variants)
    finally:
        lab.close()
    with open("/proc/loadavg") as load:
        print("load average at the end: %s" % " ".join(load.read().split()[:3]))


if __name__ == "__main__":
    main()
