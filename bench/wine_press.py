#!/usr/bin/env python3
"""The real program under Wine updating 1 to 10 devices of the device server with one press of Update, timed
from the server's transcript. Not a test: it prints figures against their goals.

    python3 bench/wine_press.py [--build DIR] [--counts 1,10]

--build DIR   the win32 build folder with UpdateVeltraK4.exe and wine-tools (default: VK_BUILD_DIR, else
              build/win32)

For each device the job's span runs from its settings read to its confirmation request: exactly the span
over which all of a normal-mode job's pauses fall (2,060 ms for the 17,544-byte image). The press's span runs
from the first device's settings read to the last device's confirmation. CPU is the program's process
(user and system time from /proc) and its wineserver's over the press's span.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "wine"))

import devices  # noqa: E402

PAUSE_FLOOR_MS = 9 * 25 + 69 * 25 + 1 * 10 + 5 * 20
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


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
    """Where one job's time goes: the mean time from one request to the next within each loop (the pause
    and, for erase, the exchange), and the mean time the device server took to see its own reply go out."""
    requests = devices.reports(transcript, name)
    replies = devices.reports(transcript, name, "out")
    figures = {}
    for command, label in ((devices.CMD_ERASE, "erase"), (devices.CMD_WRITE, "write")):
        times = [r["t"] for r in requests if r.get("cmd") == command]
        steps = [b - a for a, b in zip(times, times[1:])]
        if steps:
            figures[label] = (sum(steps) / len(steps), max(steps))
    by_sequence = {r.get("seq"): r["t"] for r in replies}
    latencies = [by_sequence[r["seq"]] - r["t"] for r in requests
                 if r.get("cmd") == devices.CMD_ERASE and r.get("seq") in by_sequence]
    if latencies:
        figures["erase reply"] = (sum(latencies) / len(latencies), max(latencies))
    return figures


def run_press(lab, winelab, tools, image, count):
    names = ["bench-%d" % i for i in range(count)]
    prefix = lab.new_prefix("press-%d" % count)
    try:
        devices.install_shims(prefix.path, tools)
        workspace = devices.Workspace(prefix.make_dir("sim"))
        server = devices.start_server(prefix.env, os.path.join(tools, "device_server.exe"), workspace,
                                      [devices.device(n, leaveBusOnRelease=True) for n in names],
                                      flashbytes=len(image))
        prefix.processes.append(server)
        product = prefix.start_product(cwd=prefix.make_dir("cwd"), extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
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

        done = winelab.wait_until(confirmed, 60, interval=0.02)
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
            start = next(r["t"] for r in requests if r.get("cmd") == devices.CMD_READ_SETTINGS)
            end = next(r["t"] for r in requests if r.get("cmd") == devices.CMD_COMPLETE)
            spans.append(end - start)
            starts.append(start)
            ends.append(end)
        press_ms = max(ends) - min(starts)
        gaps = gap_figures(transcript, names[0])
        prefix.operator("click", "2", check=False)
        product.wait(10)
        devices.stop_server(server, workspace)
        correct = all(devices.read_final(workspace, n)[0] == image for n in names)
        return {"spans": spans, "press_ms": press_ms, "cpu": cpu, "server_cpu": server_cpu, "correct": correct,
                "gaps": gaps, "server_found": server_pid is not None}
    finally:
        prefix.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build")
    parser.add_argument("--counts", default="1,2,5,10")
    arguments = parser.parse_args()
    import winelab
    build = winelab.Build(arguments.build or winelab.default_build_dir())
    tools = build.tools
    with open(os.path.join(REPO, "res", "firmware-standin.bin"), "rb") as source:
        image = source.read()
    if len(image) != 17544:
        print("the stand-in image has %d bytes; the pause floor below is for 17,544" % len(image))
    counts = [int(c) for c in arguments.counts.split(",")]
    lab = winelab.Lab(build)
    lab.start()
    try:
        results = {}
        for count in counts:
            results[count] = run_press(lab, winelab, tools, image, count)
        one = results.get(1)
        for count in counts:
            result = results[count]
            if not result:
                continue
            worst = max(result["spans"])
            line = ("wine, %2d device(s) by one press: %.1f ms from the first settings read to the last "
                    "confirmation; slowest job %.1f ms against its pause floor %d ms: %.4fx (goal <= 1.01x)"
                    % (count, result["press_ms"], worst, PAUSE_FLOOR_MS, worst / PAUSE_FLOOR_MS))
            line += "; the press %.4fx the floor" % (result["press_ms"] / PAUSE_FLOOR_MS)
            if one and count != 1:
                line += "; %.4fx one device's (goal <= 1.02x)" % (result["press_ms"] / one["press_ms"])
            line += "; CPU %.0f ms program + %.0f ms wineserver = %.2f %% + %.2f %% of one core" % (
                result["cpu"] * 1000, result["server_cpu"] * 1000, 100 * result["cpu"] * 1000 / result["press_ms"],
                100 * result["server_cpu"] * 1000 / result["press_ms"])
            if not result["server_found"]:
                line += " (wineserver not found)"
            line += "\n    each job, settings read to confirmation: " + ", ".join(
                "%.1f" % span for span in result["spans"]) + " ms"
            line += "\n    one job's steps, mean/worst: " + ", ".join(
                "%s %.2f/%.2f ms" % (label, mean, worst) for label, (mean, worst) in sorted(result["gaps"].items()))
            if not result["correct"]:
                line += "  [A DEVICE DOES NOT HOLD THE IMAGE]"
            print(line)
    finally:
        lab.close()


if __name__ == "__main__":
    main()
