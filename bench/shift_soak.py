#!/usr/bin/env python3
"""A shift at one station: the real program under Wine in provisioning mode with automatic start, and
transmitters plugged in one after another, up to ten attached at a time, each pulled out once its row shows
"Done - unplug it", once it has left the bus by itself, or once it has failed; a few fail on the way. The
program's handles, threads and private bytes are read from outside after the first transmitters and after
the last, each time with the station empty, and must stay flat. The station keeps a result record, which must
account for every ID handed out: its started line and one outcome. Not part of ./run-tests by default (it
takes minutes): ./run-tests soak, or

    cmake --preset win32 && cmake --build --preset win32
    python3 bench/shift_soak.py [--build DIR] [--transmitters 200] [--at-once 10] [--keep]

Exits 1 when a figure grew past its bound, a transmitter was flashed twice or given an ID twice, a row
showed another ID than its transmitter received, the record missed a job or its outcome, or the shift did not
run to its end.
"""
import argparse
import csv
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "wine"))

import devices  # noqa: E402
import ui  # noqa: E402
import winelab  # noqa: E402
from devices import CMD_CHECKSUM, CMD_RELEASE, CMD_WRITE_SETTINGS  # noqa: E402

IMAGE_FILE = "Corvane-ZR5.bin"
RESULTS_FILE = "UpdateVeltraK4-results.csv"
FIRST_TXID = 500000
POLL_S = 0.15
STUCK_S = 90  # a transmitter attached longer than this has stopped the shift
QUIET_S = 2.0  # an empty station this long before its figures are read: every worker has ended
WARM_UP = 20
# Flat means: no more handles and threads than after the warm-up, and the private bytes within a margin
# for the heap's own bookkeeping (which settles in the first jobs, as the warm-up shows).
HANDLE_BOUND = 0
THREAD_BOUND = 0
PRIVATE_BYTES_BOUND = 256 * 1024


def kind_of(number):
    """What the transmitter with this number does: most stay in their bootloader after the release (the
    row then shows "Done - unplug it"), some leave the bus for their application, a few fail (a wrong image
    checksum, after their ID was written)."""
    if number % 25 == 12:
        return "fails"
    if number % 7 == 3:
        return "leaves"
    return "stays"


def transmitter(number):
    name = "tx%04d" % number
    kind = kind_of(number)
    keys = {}
    if kind == "fails":
        keys["wrongChecksumCommand"] = CMD_CHECKSUM
    elif kind == "leaves":
        keys["leaveBusOnRelease"] = True
    return devices.device(name, **keys), kind


class Station:
    """The program, its bus and the operator's hands."""

    def __init__(self, lab, image):
        self.prefix = lab.new_prefix("shift")
        devices.install_shims(self.prefix.path, lab.build.tools)
        self.workspace = devices.Workspace(self.prefix.make_dir("sim"))
        self.server = devices.start_server(self.prefix.env, lab.build.server_exe, self.workspace, [])
        self.prefix.processes.append(self.server)
        self.bus = devices.Bus(self.workspace, [])
        cwd = self.prefix.make_dir("cwd")
        with open(os.path.join(cwd, IMAGE_FILE), "wb") as out:
            out.write(image)
        self.results_path = os.path.join(cwd, RESULTS_FILE)
        open(self.results_path, "wb").close()
        self.prefix.set_stored_txid(FIRST_TXID)
        self.product = self.prefix.start_product(cwd=cwd, extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                                                 extra_env=devices.shim_variables(self.workspace.config))
        self.prefix.operator("wait-dialog")
        self.host = winelab.host_process(self.prefix.path, os.path.basename(lab.build.product_exe))

    def state(self):
        return self.prefix.operator("dump")

    def figures(self):
        windows = self.prefix.operator("figures")
        linux = winelab.process_figures(self.host) if self.host else None
        return {"handles": windows["handles"], "threads": windows["threads"], "privateBytes": windows["privateBytes"],
                "linux": linux}


def rows_by_path(state):
    return {row[0]: row for row in ((state.get("dialog") or {}).get("rows") or [])}


def run_shift(station, count, at_once, log, trend=0):
    """Plugs, watches and pulls until `count` transmitters have gone through; returns the figures after the
    warm-up and at the end, and what each transmitter's row showed."""
    attached = {}  # name -> {"kind", "plugged", "seen", "row_id"}
    finished = {}
    figures = {}
    number = 0
    warming = True  # after the first transmitters, plugging waits for an empty station and its figures
    while len(finished) < count:
        while len(attached) < at_once and number < count and not (warming and number == WARM_UP):
            entry, kind = transmitter(number)
            station.bus.plug(entry)
            attached[entry["name"]] = {"kind": kind, "plugged": time.monotonic(), "seen": False, "row_id": None}
            number += 1
        state = station.state()
        if state.get("boxes"):
            station.prefix.operator("box-ok")
        rows = rows_by_path(state)
        on_bus = set(station.workspace.on_bus())
        for name, info in list(attached.items()):
            row = rows.get(devices.pipe_path(name))
            gone = False
            if row is not None:
                info["seen"] = True
                if row[1] == ui.texts.DONE:
                    info["row_id"] = row[5]
                    gone = True
                elif row[1] == ui.texts.FAILED:
                    gone = True
            elif info["seen"] and info["kind"] == "leaves" and name not in on_bus:
                gone = True
            if gone:
                station.bus.pull(name)
                finished[name] = dict(info, took=time.monotonic() - info["plugged"])
                del attached[name]
                if trend and len(finished) % trend == 0:
                    log("on the way, %3d transmitters, %d attached: %s" % (len(finished), len(attached),
                                                                         station.figures()))
            elif time.monotonic() - info["plugged"] > STUCK_S:
                raise RuntimeError("%s (%s) attached for %.0f s; its row: %s" % (name, info["kind"], STUCK_S, row))
        if warming and len(finished) == WARM_UP:
            figures["warm-up"] = quiet_figures(station, len(finished), log)
            warming = False
        time.sleep(POLL_S)
    figures["end"] = quiet_figures(station, len(finished), log)
    return figures, finished


def quiet_figures(station, finished, log):
    """The figures of an empty station, read once every worker has had the time to end."""
    end = time.monotonic() + STUCK_S
    while True:
        state = station.state()
        if state.get("boxes"):
            station.prefix.operator("box-ok")
        elif not rows_by_path(state):
            break
        if time.monotonic() > end:
            raise RuntimeError("rows still listed with every transmitter pulled out: %s" % rows_by_path(state))
        time.sleep(POLL_S)
    time.sleep(QUIET_S)
    figures = station.figures()
    log("figures after %3d transmitters: %s" % (finished, figures))
    return figures


def provisioning_jobs(transcript, name):
    """The IDs written to the transmitter, one per job, and whether each job ended with its release."""
    jobs = []
    for session in devices.sessions(transcript, name):
        writes = [r for r in session if r["cmd"] == CMD_WRITE_SETTINGS]
        if writes:
            payload = devices.report_bytes(writes[0])[25:29]
            jobs.append((int.from_bytes(payload, "little"), session[-1]["cmd"] == CMD_RELEASE))
    return jobs


def judge(transcript, finished, stored_txid):
    """What went wrong in the shift, one line each."""
    problems = []
    ids = []
    for name, info in sorted(finished.items()):
        jobs = provisioning_jobs(transcript, name)
        ids += [txid for txid, _ in jobs]
        if info["kind"] == "fails":
            if not jobs or any(released for _, released in jobs):
                problems.append("%s: failing transmitter's jobs %s" % (name, jobs))
            continue
        if len(jobs) != 1 or not jobs[0][1]:
            problems.append("%s (%s): jobs %s, expected one that ended with its release" % (name, info["kind"], jobs))
        elif info["kind"] == "stays" and info["row_id"] != str(jobs[0][0]):
            problems.append("%s: its row showed ID %r, the transmitter received %d" % (name, info["row_id"], jobs[0][0]))
    if sorted(ids) != list(range(FIRST_TXID, FIRST_TXID + len(ids))):
        problems.append("IDs handed out are not %d..%d once each" % (FIRST_TXID, FIRST_TXID + len(ids) - 1))
    if stored_txid != FIRST_TXID + len(ids):
        problems.append("stored TXID %r after %d IDs from %d" % (stored_txid, len(ids), FIRST_TXID))
    return problems, len(ids)


def judge_record(data, transcript, finished):
    """What the result record missed or got wrong: each ID the wire shows handed out has its started line
    and then one outcome, succeeded when its job ended with the release, else failed at the image's
    checksum (the failing transmitters'), on its transmitter's bus; no line names another ID."""
    problems = []
    lines = data.decode("utf-8").split("\r\n")
    if lines[-1] != "":
        problems.append("the record does not end with a whole line")
    rows = list(csv.reader(lines[1:-1]))
    by_id = {}
    for row in rows:
        by_id.setdefault(row[7] if len(row) == 13 else "?", []).append(row)
    expected = 0
    for name in sorted(finished):
        for txid, released in provisioning_jobs(transcript, name):
            expected += 1
            mine = by_id.pop(str(txid), [])
            events = [(row[10], row[11]) for row in mine]
            outcome = ("succeeded", "") if released else ("failed", "verify")
            if events != [("started", ""), outcome] or any(row[3] != devices.pipe_path(name) for row in mine):
                problems.append("%s, ID %d: record lines %s" % (name, txid, [row[3:4] + row[10:12] for row in mine]))
    if by_id:
        problems.append("record lines of no job on the wire: %s" % sorted(by_id))
    return problems, expected


def flat(before, after):
    """The figures that grew past their bound, one line each."""
    grown = []
    for key, bound in (("handles", HANDLE_BOUND), ("threads", THREAD_BOUND), ("privateBytes", PRIVATE_BYTES_BOUND)):
        if after[key] - before[key] > bound:
            grown.append("%s grew from %d to %d (bound +%d)" % (key, before[key], after[key], bound))
    return grown


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=winelab.default_build_dir())
    parser.add_argument("--transmitters", type=int, default=200)
    parser.add_argument("--at-once", type=int, default=10)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--trend", type=int, default=0, help="also print the figures every N transmitters")
    arguments = parser.parse_args()
    if arguments.transmitters <= WARM_UP:
        sys.exit("a shift needs more than the %d transmitters of its warm-up" % WARM_UP)
    build = winelab.Build(arguments.build)
    missing = build.missing()
    if missing:
        sys.exit(missing)
    ui.load(build.product_exe)
    with open(os.path.join(REPO, "res", "firmware-standin.bin"), "rb") as source:
        image = source.read()
    started = time.monotonic()

    def log(line):
        print("%6.1f s  %s" % (time.monotonic() - started, line), flush=True)

    with open("/proc/loadavg") as load:
        log("load average at the start: %s" % " ".join(load.read().split()[:3]))
    lab = winelab.Lab(build, keep=arguments.keep)
    lab.start()
    try:
        station = Station(lab, image)
        station.prefix.operator("click", ui.controls.IDC_AUTO_START)
        figures, finished = run_shift(station, arguments.transmitters, arguments.at_once, log, arguments.trend)
        stored = station.prefix.stored_txid()
        station.prefix.operator("click", ui.IDCANCEL)
        exit_code = station.product.wait(15)
        devices.stop_server(station.server, station.workspace)
        transcript = devices.read_transcript(station.workspace.transcript)
        with open(station.results_path, "rb") as record:
            results = record.read()
    finally:
        lab.close()
    if arguments.keep:
        print("prefix, device list and transcript kept in %s" % lab.root)

    problems, handed_out = judge(transcript, finished, stored)
    record_problems, recorded_jobs = judge_record(results, transcript, finished)
    problems += record_problems
    if exit_code != 0:
        problems.append("exit code %r after Close" % exit_code)
    kinds = [info["kind"] for info in finished.values()]
    took = sorted(info["took"] for info in finished.values())
    print("%d transmitters: %d done and pulled out, %d left by themselves, %d failed; %d IDs handed out; "
          "plug to pull-out median %.1f s, longest %.1f s; %.0f s in all" % (
              len(finished), kinds.count("stays"), kinds.count("leaves"), kinds.count("fails"), handed_out,
              took[len(took) // 2], took[-1], time.monotonic() - started))
    print("result record: %d lines after its header, for %d jobs on the wire" % (results.count(b"\r\n") - 1, recorded_jobs))
    before, after = figures["warm-up"], figures["end"]
    print("%-28s %14s %14s" % ("", "after %d" % WARM_UP, "after %d" % len(finished)))
    for key, label in (("handles", "handles"), ("threads", "threads"), ("privateBytes", "private bytes")):
        print("%-28s %14d %14d" % (label, before[key], after[key]))
    if before["linux"] and after["linux"]:
        for key, label in (("fds", "host: open descriptors"), ("threads", "host: threads"),
                           ("rssAnonKiB", "host: anonymous KiB")):
            print("%-28s %14d %14d" % (label, before["linux"][key], after["linux"][key]))
    print("bound: handles +%d, threads +%d, private bytes +%d KiB" % (HANDLE_BOUND, THREAD_BOUND,
                                                                   PRIVATE_BYTES_BOUND // 1024))
    problems += flat(before, after)
    for problem in problems:
        print("PROBLEM: " + problem)
    print("the shift %s" % ("held flat" if not problems else "FAILED"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
