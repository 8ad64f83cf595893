#!/usr/bin/env python3
"""End-to-end scenarios: the real program under Wine, simulated transmitters on named pipes, an operator
driving the window from outside. Each scenario is judged from what an operator and the devices see: the
list rows and message boxes (operator.exe watch), the devices' transcript and final flash and settings,
the stored transmitter ID and the exit code.

    python3 tests/wine/scenarios.py [--build DIR] [--jobs N] [--keep] [-k WORD]

--build DIR   the win32 build folder (default: VK_BUILD_DIR, else build/win32)
--jobs N      scenarios run at once, each worker with its own X server and prefixes (default: cores / 2)
--keep        keep prefixes, device lists, transcripts and watch logs (their folder is printed)
-k WORD       only the scenarios whose name contains WORD (may be given several times)

Prints one line per scenario, what was seen when one fails, and "N passed, M failed"; exits 1 on a failure.
"""
import argparse
import json
import os
import queue
import random
import signal
import sys
import tempfile
import threading
import time
import traceback
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import devices  # noqa: E402  (winelab is imported once --build has set its folder)
from judge import Failure, expect, expect_equal  # noqa: E402
from devices import (CMD_CHECKSUM, CMD_COMPLETE, CMD_ERASE, CMD_ERASE_SETTINGS, CMD_GET_INFO,  # noqa: E402
                     CMD_GET_VERSION, CMD_READ_SETTINGS, CMD_RELEASE, CMD_SETTINGS_CHECKSUM, CMD_WRITE,
                     CMD_WRITE_SETTINGS)

winelab = None  # imported in main()

IMAGE_FILE = "Corvane-ZR5.bin"
TITLE = "CORVANE Corvane-ZR5 firmware update"

READY = "Ready for update"
STARTED = "Update in progress..."
ERASING = "Erasing flash..."
PROGRAMMING = "Programming flash..."
VERIFYING = "Verifying flash..."
SUCCEEDED = "Update was successful."
FAILED = "Update failed."
FAILURE_CAPTION = "Message"
WARNING_CAPTION = "Warning\uff01"
HARDWARE_WARNING = "Warning: Hardware not compatible\uff01"
DOWNGRADE_WARNING = "Warning:  Can not downgrade to an earlier version\uff01"
OK_ONLY = [{"id": 1, "text": "OK"}]
# caption, text, buttons, icon: the failure box shows the error icon, the warnings none
FAILURE_BOX = (FAILURE_CAPTION, FAILED, OK_ONLY, True)
HARDWARE_BOX = (WARNING_CAPTION, HARDWARE_WARNING, OK_ONLY, False)
DOWNGRADE_BOX = (WARNING_CAPTION, DOWNGRADE_WARNING, OK_ONLY, False)

HOLD_S = 2.0
REPLY_WINDOW_S = 2.0
SCAN_PAUSE_S = 0.5
# Slack on times seen from outside: the watch polls every WATCH_MS and shares the machine with the rest.
EARLY_S = 0.1
LATE_S = 1.2
WATCH_MS = 40
ERASE_MS = 20
SCENARIO_LIMIT_S = 240


def expect_about(seconds, expected, what):
    expect(expected - EARLY_S <= seconds <= expected + LATE_S,
           "%s: %.3f s, expected about %.1f s" % (what, seconds, expected))


# ---- reference: the settings record, its checksum and the progress a row shows --------------------------------

def crc32_update(seed, data):
    """The device's checksum continued from seed; zlib's crc32 takes its start value the same way."""
    return zlib.crc32(bytes(data), seed) & 0xFFFFFFFF


def hop_table(txid, hops):
    mask = (1 << 64) - 1
    state = (txid + 0x0EAAD3453135143B) & mask
    step = lambda s: (s * 6364136223846793005 + 1442695040888963407) & mask  # noqa: E731
    for _ in range(10):
        state = step(state)
    spacing = 3 if hops == 16 else 1
    chosen = [False] * 135
    accepted = []
    while len(accepted) < hops:
        state = step(state)
        index = (state & 0xFFFFFFFF) % 135
        if any(chosen[max(0, index - spacing):min(134, index + spacing) + 1]):
            continue
        if (index >= 32 and chosen[index - 32]) or (index <= 102 and chosen[index + 32]):
            continue
        chosen[index] = True
        accepted.append(index + 16)
    return bytes(accepted * 2 if hops == 16 else accepted)


def settings_record(txid, company, hops):
    return txid.to_bytes(4, "little") + hop_table(txid, hops) + (company & 0xFFFF).to_bytes(2, "little")


def check_reference():
    record = settings_record(1000, 1, 16)
    table = bytes.fromhex("2A3B3F125A94766A6051336E64242F8F")
    expect_equal(record.hex(), (bytes.fromhex("E8030000") + table + table + b"\x01\x00").hex(), "record of ID 1000")
    expect_equal(crc32_update(0xFFFFFFFF, record), 0xCA76B487, "settings checksum of ID 1000")
    expect_equal(zlib.crc32(record), 0xAD70D0CB, "common CRC-32 of the same bytes")
    expect_equal(list(hop_table(1000, 32)),
                 [42, 59, 63, 18, 90, 148, 118, 106, 120, 96, 81, 57, 65, 51, 110, 100, 36, 47, 21, 145, 143, 141,
                  44, 24, 85, 73, 133, 54, 137, 108, 93, 115], "32-hop table of ID 1000")
    expect_equal(crc32_update(0xFFFFFFFF, bytes(38)), 0xFFFFFFFF, "settings checksum of 38 zero bytes")


# How far a job got before it failed, for the reports its row shows: none (the size check), the first report
# only, through programming, or all of them.
PROGRESS_STEPS = ("none", "start", "program", "verify")


def progress_series(size, through="verify"):
    """(status, progress) of every report a job of this image size sends up to its outcome."""
    if through == "none":
        return []
    total = size * 100
    done = 0
    last = 100
    series = []

    def report(status):
        nonlocal last
        percent = min(100, (done * 100 + total // 2) // total)
        if percent != last:
            series.append((status, "%d%%" % percent))
            last = percent

    report(STARTED)
    if through == "start":
        return series
    for _ in range(size // 2048 + 1):
        done += 2048 * 15
        report(ERASING)
    for offset in range(0, size, 256):
        done += min(256, size - offset) * 84
        report(PROGRAMMING)
    if through == "verify":
        for offset in range(0, size, 65536):
            done += min(65536, size - offset)
            report(VERIFYING)
    return series


def expected_requests(size, provisioning, settings_crc=None, through=CMD_RELEASE):
    """(command, fields) of every request of one listing and one job, up to and including the first request
    of the command `through` after the listing ("listing": the two queries only)."""
    requests = [(CMD_GET_INFO, {}), (CMD_GET_VERSION, {})]
    if through == "listing":
        return requests
    requests.append((CMD_ERASE_SETTINGS, {"offset": 0}) if provisioning else (CMD_READ_SETTINGS, {}))
    requests += [(CMD_ERASE, {"offset": offset}) for offset in range(0, (size // 2048 + 1) * 2048, 2048)]
    if provisioning:
        requests.append((CMD_WRITE_SETTINGS, {}))
    requests += [(CMD_WRITE, {"offset": o, "length": min(256, size - o)}) for o in range(0, size, 256)]
    if provisioning:
        requests.append((CMD_SETTINGS_CHECKSUM, {"offset": 0, "length": 38, "checksum": 0xFFFFFFFF}))
    seed = settings_crc if provisioning else 0xFFFFFFFF
    for offset in range(0, size, 65536):
        fields = {"offset": offset, "length": min(65536, size - offset)}
        if offset == 0:
            fields["checksum"] = seed
        requests.append((CMD_CHECKSUM, fields))
    requests += [(CMD_COMPLETE, {}), (CMD_RELEASE, {})]
    for index in range(2, len(requests)):
        if requests[index][0] == through:
            return requests[:index + 1]
    raise ValueError("no command %r in the job" % through)


# ---- one start of the program with its devices ------------------------------------------------------------------

def version_text(a, b):
    return "%d.%d.%d" % (b >> 16, b & 0xFFFF, a >> 16)


def hardware_text(a, b):
    return "%d.%d.%d.%d" % (b >> 16, b & 0xFFFF, a >> 16, a & 0xFFFF)


def listed_texts(device):
    """The SW and HW columns the row of this device shows."""
    words = dict(devices.DEVICE_KEYS)
    words.update(device)
    version_a, version_b = words["versionA"], words["versionB"]
    if version_a == 0xFFFFFFFF and version_b == 0xFFFFFFFF:
        version_a = version_b = 0
    return version_text(version_a, version_b), hardware_text(words["hardwareA"], words["hardwareB"])


def dialog_shown(record):
    """Whether the record shows the main window on the screen. The dialog is hidden while it is being built
    (the system shows it once its first messages are handled, rows may already be listed) and while it is
    torn down: only a shown list is what the operator sees and can act on."""
    return bool((record.get("dialog") or {}).get("visible"))


def rows_of(record):
    return ((record or {}).get("dialog") or {}).get("rows") or []


def row_of(record, path):
    for row in rows_of(record):
        if row[0] == path:
            return row
    return None


def control_text(record, control_id):
    c = winelab.control(record, control_id)
    return c["text"] if c else None


class Run:
    """The program started in a fresh prefix with the shims, the device server on `device_list`, and a
    watch recording every change of the window. Everything started here ends in close()."""

    def __init__(self, lab, name, device_list, image_file=None, stored_txid=None, flashbytes=0, args=(),
                 sparse_image_size=None):
        self.name = name
        self.device_list = device_list
        self.records = []
        self.transcript = []
        self.exit_record = None
        self.actions = []
        self._offset = 0
        self._closed = False
        self.deadline = time.monotonic() + SCENARIO_LIMIT_S
        self.prefix = lab.new_prefix(name)
        self.tools = os.path.join(winelab.BUILD_DIR, "wine-tools")
        devices.install_shims(self.prefix.path, self.tools)
        self.workspace = devices.Workspace(self.prefix.make_dir("sim"))
        self.flashbytes = flashbytes
        self.server = devices.start_server(self.prefix.env, os.path.join(self.tools, "device_server.exe"),
                                           self.workspace, device_list, flashbytes=flashbytes)
        self.prefix.processes.append(self.server)
        self.server_stopped = False
        self.cwd = self.prefix.make_dir("cwd")
        if image_file is not None:
            with open(os.path.join(self.cwd, IMAGE_FILE), "wb") as out:
                out.write(image_file)
        if sparse_image_size is not None:  # all zeros and taking no disk space, however large
            with open(os.path.join(self.cwd, IMAGE_FILE), "wb") as out:
                out.truncate(sparse_image_size)
        if stored_txid is not None:
            self.prefix.set_stored_txid(stored_txid)
        self.product = self.prefix.start_product(
            cwd=self.cwd, args=args, extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
            extra_env=devices.shim_variables(self.workspace.config))
        self.watch_path = os.path.join(self.workspace.folder, "watch.jsonl")
        self.watch = self.prefix.start_watch(self.watch_path, interval_ms=WATCH_MS, timeout_ms=30000)

    # ---- what the watch saw -------------------------------------------------------------------------------------

    def poll(self):
        if not os.path.exists(self.watch_path):
            return []
        with open(self.watch_path, "rb") as source:
            source.seek(self._offset)
            data = source.read()
        end = data.rfind(b"\n")
        if end < 0:
            return []
        self._offset += end + 1
        fresh = []
        for line in data[:end + 1].splitlines():
            if line.strip():
                record = json.loads(line)
                if record.get("exited"):
                    self.exit_record = record
                else:
                    self.records.append(record)
                    fresh.append(record)
        return fresh

    def latest(self):
        self.poll()
        return self.records[-1] if self.records else None

    def wait(self, what, predicate, timeout):
        """The first record, from the current one on, for which predicate holds; a Failure after `timeout` s."""
        self.poll()
        checked = [max(0, len(self.records) - 1)]

        def first_new_match():
            for record in self.records[checked[0]:]:
                if predicate(record):
                    return record
            checked[0] = len(self.records)
            return None

        return self._wait_until(what, first_new_match, timeout)

    def wait_history(self, what, predicate, timeout):
        """Waits until predicate holds for all records seen so far."""
        return self._wait_until(what, lambda: self.records[-1] if predicate(self.records) else None, timeout)

    def _wait_until(self, what, found, timeout):
        """Polls until found() gives a record; a Failure when the program ends or `timeout` s pass first."""
        end = min(time.monotonic() + timeout, self.deadline)
        while True:
            self.poll()
            record = found()
            if record is not None:
                return record
            if self.exit_record is not None:
                raise Failure("the program ended (exit code %s) while waiting for %s" %
                              (self.exit_record.get("exit_code"), what))
            if time.monotonic() >= end:
                raise Failure("no %s within %.0f s" % (what, timeout))
            time.sleep(0.05)

    def wait_relisted(self, paths, listings, timeout=15):
        """Waits until every one of these devices has been listed `listings` times and is ready now."""
        def done(records):
            for path in paths:
                lives = row_lives(records, path)
                if len(lives) < listings or lives[-1]["end"] is not None or lives[-1]["cells"][-1][1][1] != READY:
                    return False
            return True
        return self.wait_history("%s listed %d times" % (sorted(paths), listings), done, timeout)

    def wait_rows(self, what, predicate, timeout):
        return self.wait(what, lambda r: dialog_shown(r) and predicate(rows_of(r)), timeout)

    def wait_listed(self, paths, timeout=20):
        """Waits until exactly these devices are listed, all ready."""
        want = sorted(paths)
        return self.wait_rows("rows %s all ready" % want,
                              lambda rows: sorted(r[0] for r in rows) == want and all(r[1] == READY for r in rows),
                              timeout)

    def wait_transcript(self, what, predicate, timeout):
        end = min(time.monotonic() + timeout, self.deadline)
        while True:
            transcript = devices.read_transcript(self.workspace.transcript)
            if predicate(transcript):
                return transcript
            if time.monotonic() >= end:
                raise Failure("no %s in the transcript within %.0f s" % (what, timeout))
            time.sleep(0.1)

    def released(self, names):
        return lambda t: all(any(r["cmd"] == CMD_RELEASE for r in devices.reports(t, n)) for n in names)

    # ---- operator actions ------------------------------------------------------------------------------------------

    def act(self, *args):
        answer = self.prefix.operator(*args, timeout_ms=10000)
        self.actions.append(answer)
        return answer

    def click(self, control_id):
        return self.act("click", str(control_id))

    def type(self, control_id, text):
        return self.act("type", str(control_id), text)

    def paste(self, control_id, text):
        return self.act("paste", str(control_id), text)

    def box_ok(self):
        """Presses OK on a message box; returns the box as seen and the time of the press."""
        answer = self.act("box-ok")
        return dict(answer["pressed"], t=answer["t"])

    def close_window(self, timeout=15):
        """Presses Close and returns the full exit code of the program."""
        self.click(2)
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=15):
        end = time.monotonic() + timeout
        while self.exit_record is None and time.monotonic() < end:
            self.poll()
            time.sleep(0.05)
        if self.exit_record is None:
            raise Failure("the program still runs %.0f s later" % timeout)
        return self.exit_record["exit_code"]

    def hot_plug(self, device_list):
        """Changes the device list the shim enumerates; the server keeps serving what it served."""
        self.device_list = device_list
        self.workspace.write(device_list, self.flashbytes)

    def stop_devices(self):
        """Ends the server (which saves every device) and returns the whole transcript."""
        if not self.server_stopped:
            devices.stop_server(self.server, self.workspace)
            self.server_stopped = True
        self.transcript = devices.read_transcript(self.workspace.transcript)
        return self.transcript

    def final(self, name):
        return devices.read_final(self.workspace, name)

    def stored_txid(self):
        return self.prefix.stored_txid()

    def close(self):
        if not self._closed:
            self._closed = True
            self.prefix.close()

    # ---- what is printed when a judge fails -------------------------------------------------------------------------

    def evidence(self):
        lines = ["  run %s:" % self.name]
        self.poll()
        distinct = []
        for record in self.records:
            seen = (rows_of(record), [(b["caption"], b["text"]) for b in record.get("boxes", [])])
            if not distinct or distinct[-1][1] != seen:
                distinct.append((record["t"], seen))
        for t, (rows, boxes) in distinct[-4:]:
            lines.append("    window at %.3f: boxes %s" % (t, boxes))
            lines += ["      %s" % row for row in rows]
        if not self.records:
            lines.append("    the watch saw no window")
        lines.append("    exit: %s" % (self.exit_record and self.exit_record.get("exit_code")))
        transcript = self.transcript or devices.read_transcript(self.workspace.transcript)
        tail = [line for line in transcript if line.get("dir") == "in" or line.get("event") not in (None, "listening")]
        for line in tail[-14:]:
            if "event" in line:
                lines.append("    dev %s %.1f %s" % (line.get("dev"), line["t"], line["event"]))
            else:
                lines.append("    dev %s %.1f seq %s cmd %s offset %s length %s" % (
                    line["dev"], line["t"], line["seq"], line["cmd"], line["offset"], line["length"]))
        try:
            lines.append("    stored TXID: %r" % (self.prefix.stored_txid(),))
        except Exception as error:  # the prefix may be gone already
            lines.append("    stored TXID: unreadable (%s)" % error)
        return "\n".join(lines)


# ---- judges --------------------------------------------------------------------------------------------------------

def row_lives(records, path):
    """Each stretch during which the device's row was listed: its distinct cell states with the time each was
    first seen, and the time of the first record without the row, or with the row listed anew (None while
    still listed)."""
    lives = []
    current = None
    for record in records:
        if not dialog_shown(record):
            continue
        row = row_of(record, path)
        if row is not None and current is not None and row[1] == READY and \
                current["cells"][-1][1][1] in (SUCCEEDED, FAILED):
            # Removed and listed again between two polls: an outcome never turns back into a ready row.
            current["end"] = record["t"]
            current = None
        if row is not None:
            if current is None:
                current = {"cells": [], "end": None}
                lives.append(current)
            if not current["cells"] or current["cells"][-1][1] != row:
                current["cells"].append((record["t"], row))
        elif current is not None:
            current["end"] = record["t"]
            current = None
    return lives


def judge_row(run, device, life_index, size, outcome, reached="program", must_see=(ERASING, PROGRAMMING)):
    """The row of one job: first ready, then only progress states the job's reports produce, in their order,
    then the outcome; constant path and version columns. Returns the life with the outcome's time."""
    path = devices.pipe_path(device["name"])
    lives = row_lives(run.records, path)
    expect(len(lives) > life_index, "row of %s listed %d time(s), expected a listing number %d" %
           (device["name"], len(lives), life_index + 1))
    life = lives[life_index]
    cells = [row for _, row in life["cells"]]
    what = "row of %s, listing %d" % (device["name"], life_index + 1)
    sw, hw = listed_texts(device)
    for row in cells:
        expect_equal([row[0], row[2], row[3]], [path, sw, hw], what + ": path and version columns")
    states = [(row[1], row[4]) for row in cells]
    expect_equal(states[0], (READY, ""), what + ": first state")
    series = progress_series(size, "verify" if outcome == SUCCEEDED else reached)
    allowed = [(READY, "")] + series + [(outcome, "")]
    position = 0
    for state in states:
        while position < len(allowed) and allowed[position] != state:
            position += 1
        expect(position < len(allowed), "%s: %r out of order or not a report of this job; seen %s" %
               (what, state, states))
    expect_equal(states[-1], (outcome, ""), what + ": last state")
    for wanted in must_see if outcome == SUCCEEDED or reached in ("program", "verify") else ():
        expect(any(s == wanted for s, _ in states), "%s: %r never seen; seen %s" % (what, wanted, states))
    life["outcome_t"] = next(t for t, row in life["cells"] if row[1] == outcome)
    return life


def judge_session(transcript, name, session_index, size, provisioning, through=CMD_RELEASE, settings_crc=None):
    """The requests of one open of the device: the mode's commands in order, numbered from 1, with their
    fields. Returns the session's request lines."""
    sessions = devices.sessions(transcript, name)
    expect(len(sessions) > session_index, "%s: %d session(s), expected a session number %d" %
           (name, len(sessions), session_index + 1))
    got = sessions[session_index]
    wanted = expected_requests(size, provisioning, settings_crc, through)
    what = "%s, session %d" % (name, session_index + 1)
    summary = [(r["seq"], r["cmd"]) for r in got]
    for index, (command, fields) in enumerate(wanted):
        expect(index < len(got), "%s: only %d requests, expected %d; last %s" % (what, len(got), len(wanted),
                                                                                summary[-3:]))
        line = got[index]
        expect_equal((line["seq"], line["cmd"]), (index + 1, command), "%s: request %d (seq, cmd)" % (what, index + 1))
        expect_equal(line["size"], devices.REPORT_SIZE, "%s: request %d size" % (what, index + 1))
        for key, value in fields.items():
            expect_equal(line[key], value, "%s: request %d (cmd %d) %s" % (what, index + 1, command, key))
    expect_equal(len(got), len(wanted), "%s: number of requests (then %s)" % (what, summary[len(wanted):][:3]))
    # Each image checksum request after the first carries the device's answer to the one before.
    answers = {r["seq"]: r["checksum"] for r in devices.reports(transcript, name, "out")
               if r.get("size") == devices.REPORT_SIZE}
    checksums = [r for r in got if r["cmd"] == CMD_CHECKSUM]
    for before, after in zip(checksums, checksums[1:]):
        expect_equal(after["checksum"], answers.get(before["seq"]), "%s: seed of the checksum at offset %d" %
                     (what, after["offset"]))
    return got


def settings_payload(request):
    return devices.report_bytes(request)[25:25 + devices.SETTINGS_PAYLOAD]


def judge_provisioned(transcript, name, session_index, size, hops, company):
    """A provisioning job: returns the transmitter ID it wrote, after checking that the settings payload is
    the record of that ID and that the settings checksum seeds the image checksum."""
    sessions = devices.sessions(transcript, name)
    expect(len(sessions) > session_index, "%s: no session %d" % (name, session_index + 1))
    writes = [r for r in sessions[session_index] if r["cmd"] == CMD_WRITE_SETTINGS]
    expect_equal(len(writes), 1, "%s, session %d: settings writes" % (name, session_index + 1))
    payload = settings_payload(writes[0])
    txid = int.from_bytes(payload[:4], "little")
    record = settings_record(txid, company, hops)
    expect_equal(payload[:38].hex(), record.hex(), "%s: settings record for ID %d (%d hops, company %d)" %
                 (name, txid, hops, company))
    judge_session(transcript, name, session_index, size, True, settings_crc=crc32_update(0xFFFFFFFF, record))
    return txid, payload


def judge_exit(run, code):
    expect_equal(code, 0, "exit code")


def box_seen(box):
    return box["caption"], box["text"], box["buttons"], box.get("icon")


def judge_boxes_seen(run, expected):
    """Every message box that was ever open, by window, as (caption, text, buttons), in order of appearance."""
    seen = {}
    for record in run.records:
        for box in record.get("boxes", []):
            seen.setdefault(box["hwnd"], box_seen(box))
    expect_equal(list(seen.values()), expected, "message boxes")


def box_gone_at(run, hwnd):
    """Time of the first record, after the box was seen, without it."""
    seen = False
    for record in run.records:
        present = any(b["hwnd"] == hwnd for b in record.get("boxes", []))
        if present:
            seen = True
        elif seen:
            return record["t"]
    raise Failure("box %s never closed in the watch" % hwnd)


# ---- the scenarios ------------------------------------------------------------------------------------------------

def make_device(name, **keys):
    """A scenario's device: a flash that takes ERASE_MS to erase a block, so that the watch, which polls, sees
    the erase step of every row (nine blocks of the embedded image)."""
    keys.setdefault("eraseMs", ERASE_MS)
    return devices.device(name, **keys)


def embedded_image():
    import pe_resources
    data = pe_resources.PeFile(winelab.PRODUCT_EXE).resource(pe_resources.RT_RCDATA, 900)
    expect(data, "no embedded image in the program")
    return data


def provisioning_image():
    # A whole number of erase blocks, so that the extra erase request lands at the image's end.
    return random.Random(4242).randbytes(12 * 2048)


def scenario_normal(ctx):
    """Three devices with different version words, one of them noisy (stale and random reports before every
    reply, answers to writes): each row passes through the job's states to success and goes 2 s later; Close
    is refused meanwhile; each device got the normal-mode commands numbered from 1 and holds the embedded
    image; all are listed again, and Close then ends the program with 0."""
    image = embedded_image()
    device_list = [
        make_device("n-plain"),
        make_device("n-edges", versionA=0xFFFF000D, versionB=0x0003000A, hardwareA=0x00050006,
                       hardwareB=0x00030000),
        make_device("n-noisy", versionA=0xFFFFFFFF, versionB=0xFFFFFFFF, staleBeforeReply=2,
                       garbageBeforeReply=1, answerNoReplyCommands=True),
    ]
    names = [d["name"] for d in device_list]
    paths = [devices.pipe_path(n) for n in names]
    run = ctx.run("normal", device_list, flashbytes=len(image))
    listed = run.wait_listed(paths)
    expect_equal(listed["dialog"]["title"], TITLE, "title")
    expect_equal(run.stored_txid(), None, "stored TXID before the update")
    run.click(1)
    # Close is refused while the rows are busy and while they hold their outcome.
    run.wait_rows("all rows programming", lambda rows: len(rows) == 3 and all(r[1] == PROGRAMMING for r in rows), 10)
    run.click(2)
    run.wait_rows("a success", lambda rows: any(r[1] == SUCCEEDED for r in rows), 10)
    run.click(2)
    run.wait_transcript("release of every device", run.released(names), 30)
    run.wait_relisted(paths, 2)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    for device in device_list:
        life = judge_row(run, device, 0, len(image), SUCCEEDED)
        expect(life["end"] is not None, "row of %s never went" % device["name"])
        session = judge_session(transcript, device["name"], 0, len(image), False)
        judge_session(transcript, device["name"], 1, len(image), False, through="listing")
        # The release follows the success report at once; the row goes 2 s after that.
        expect_about(life["end"] - session[-1]["t"] / 1000.0, HOLD_S, "%s: release to row gone" % device["name"])
        flash, _ = run.final(device["name"])
        expect(flash == image, "%s: flash differs from the embedded image" % device["name"])
    expect_equal(run.stored_txid(), None, "stored TXID after normal-mode updates")


def scenario_provisioning(ctx):
    """Image file in the working directory and a stored TXID 4242: three devices get 4242-4244 with 16-hop
    records of company 1; then, with ID 4294967294 and company 70000 typed and "32 hops" chosen, they get
    4294967294, 4294967295 and 0 with 32-hop records of company 4464. The registry ends at 4245, then 1."""
    image = provisioning_image()
    device_list = [make_device("p-one"), make_device("p-two"), make_device("p-three")]
    names = [d["name"] for d in device_list]
    paths = [devices.pipe_path(n) for n in names]
    run = ctx.run("provisioning", device_list, image_file=image, stored_txid=4242, flashbytes=len(image))
    listed = run.wait_listed(paths)
    expect_equal(listed["dialog"]["title"], TITLE + " (*) (!)", "title")
    expect_equal([control_text(listed, 1005), control_text(listed, 1007)], ["4242", "1"], "ID and company fields")

    run.click(1)
    run.wait_transcript("first release of every device", run.released(names), 30)
    relisted = run.wait_relisted(paths, 2)
    expect_equal(control_text(relisted, 1005), "4245", "ID field after three successes")
    expect_equal(run.stored_txid(), 4245, "stored TXID after the first press")

    run.type(1005, "4294967294")
    run.type(1007, "70000")
    run.click(1010)
    # The system checks the clicked radio button before it clears the other one, so a dump may fall between
    # the two: wait for the pair to settle rather than judge the first dump that shows 32 hops.
    run.wait("32 hops checked and 16 hops cleared",
             lambda r: [(winelab.control(r, i) or {}).get("checked") for i in (1009, 1010)] == [False, True], 5)
    run.click(1)

    def second_release(transcript):
        return all(sum(r["cmd"] == CMD_RELEASE for r in devices.reports(transcript, n)) >= 2 for n in names)

    run.wait_transcript("second release of every device", second_release, 30)
    final_window = run.wait_relisted(paths, 3)
    expect_equal([control_text(final_window, 1005), control_text(final_window, 1007)], ["1", "70000"],
                 "ID and company fields after the second press")
    expect_equal(run.stored_txid(), 1, "stored TXID after the second press")
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    first_ids = {}
    second_ids = {}
    for device in device_list:
        name = device["name"]
        judge_row(run, device, 0, len(image), SUCCEEDED)
        judge_row(run, device, 1, len(image), SUCCEEDED)
        first_ids[name], _ = judge_provisioned(transcript, name, 0, len(image), 16, 1)
        second_ids[name], payload = judge_provisioned(transcript, name, 1, len(image), 32, 70000)
        flash, settings = run.final(name)
        expect(flash == image, "%s: flash differs from the image file" % name)
        expect_equal(settings.hex(), payload.hex(), "%s: settings block holds the last payload written" % name)
    expect_equal(sorted(first_ids.values()), [4242, 4243, 4244], "IDs of the first press")
    expect_equal(sorted(second_ids.values()), [0, 4294967294, 4294967295], "IDs of the second press")


def scenario_failures(ctx):
    """Three devices that fail at different steps, beside a good one: each ends in its own "Update failed." box
    captioned "Message"; Close is refused while they are shown; each row stays while its box is open and goes
    about 2 s after its OK, and the device is listed again. None of them gets CMD_COMPLETE or CMD_RELEASE."""
    image = embedded_image()
    erased = b"\xff" * len(image)
    good = make_device("f-good")
    # device, the last request it gets, how far its row gets, reply window to the failure, flash afterwards
    failing = [
        (make_device("f-no-settings", silentCommand=CMD_READ_SETTINGS), CMD_READ_SETTINGS, "start",
         REPLY_WINDOW_S, erased),
        (make_device("f-silent", silentCommand=CMD_CHECKSUM), CMD_CHECKSUM, "program", REPLY_WINDOW_S, image),
        (make_device("f-wrong", wrongChecksumCommand=CMD_CHECKSUM), CMD_CHECKSUM, "program", 0.0, image),
    ]
    failing_paths = [devices.pipe_path(f[0]["name"]) for f in failing]
    run = ctx.run("failures", [good] + [f[0] for f in failing], flashbytes=len(image))
    run.wait_listed([devices.pipe_path("f-good")] + failing_paths)
    run.click(1)
    boxes = run.wait("three failure boxes", lambda r: len(r.get("boxes", [])) == len(failing), 30)
    run.wait_relisted([devices.pipe_path("f-good")], 2)
    run.click(2)  # refused: failed rows are held
    time.sleep(HOLD_S + 0.5)  # the hold starts only when a box is closed: the rows must stay
    still = run.latest()
    expect(run.exit_record is None, "the program closed while failed rows were shown")
    expect_equal(sorted(r[0] for r in rows_of(still) if r[1] == FAILED), sorted(failing_paths),
                 "failed rows %.1f s after the last box opened" % (still["t"] - boxes["t"]))

    pressed = []
    for left in range(len(failing) - 1, -1, -1):
        pressed.append(run.box_ok())
        run.wait_rows("%d failed rows left" % left, lambda rows: sum(r[1] == FAILED for r in rows) == left, 10)
    run.wait_relisted(failing_paths, 2)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    expect_equal(len({box["hwnd"] for box in pressed}), len(failing), "distinct boxes pressed")
    judge_boxes_seen(run, [FAILURE_BOX] * len(failing))
    judge_row(run, good, 0, len(image), SUCCEEDED)
    judge_session(transcript, "f-good", 0, len(image), False)
    expect(run.final("f-good")[0] == image, "f-good: flash differs from the embedded image")
    gone = []
    for device, last_command, reached, window, flash in failing:
        name = device["name"]
        life = judge_row(run, device, 0, len(image), FAILED, reached)
        expect(life["end"] is not None, "failed row of %s never went" % name)
        gone.append((life["end"], name))
        session = judge_session(transcript, name, 0, len(image), False, through=last_command)
        judge_session(transcript, name, 1, len(image), False, through="listing")
        expect_about(life["outcome_t"] - session[-1]["t"] / 1000.0, window, "%s: last request to failed row" % name)
        expect(run.final(name)[0] == flash, "%s: flash is not what the failed step left" % name)
    # Each OK lets exactly one row go, about 2 s after the press.
    gone.sort()
    for box, (row_end, name) in zip(pressed, gone):
        expect_about(row_end - box["t"], HOLD_S, "%s: OK pressed to row gone" % name)
    for (row_end, name), later in zip(gone, pressed[1:]):
        expect(row_end < later["t"], "%s: its row went only after a later box was closed" % name)
    expect_equal(run.stored_txid(), None, "stored TXID in normal mode")


def scenario_provisioning_failure(ctx):
    """Provisioning with a device that answers the settings checksum wrongly: it fails after its image is
    written and before any image checksum; its ID stays spent, so the registry counts both devices. Then a
    number set into the ID field without the modified mark is taken on the next press."""
    image = provisioning_image()
    good = make_device("pf-good")
    bad = make_device("pf-bad", wrongChecksumCommand=CMD_SETTINGS_CHECKSUM)
    run = ctx.run("provisioning-failure", [good, bad], image_file=image, stored_txid=500, flashbytes=len(image))
    run.wait_listed([devices.pipe_path("pf-good"), devices.pipe_path("pf-bad")])
    run.click(1)
    box = run.wait("the failure box", lambda r: r.get("boxes"), 30)
    expect_equal([box_seen(b) for b in box["boxes"]], [FAILURE_BOX],
                 "boxes")
    run.wait_transcript("release of pf-good", run.released(["pf-good"]), 20)
    run.box_ok()
    paths = [devices.pipe_path("pf-good"), devices.pipe_path("pf-bad")]
    run.wait_relisted(paths, 2)
    shown = control_text(run.latest(), 1005)
    stored = run.stored_txid()

    # A number put into the field without the edit control's modified mark (as another program sets it)
    # is still taken, since it differs from the one shown.
    run.paste(1005, "9000")
    run.click(1)
    run.wait("the second failure box", lambda r: r.get("boxes"), 30)
    run.wait_transcript("second release of pf-good",
                        lambda t: sum(r["cmd"] == CMD_RELEASE for r in devices.reports(t, "pf-good")) >= 2, 20)
    run.box_ok()
    run.wait_relisted(paths, 3)
    stored_after_paste = run.stored_txid()
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_row(run, good, 0, len(image), SUCCEEDED)
    judge_row(run, bad, 0, len(image), FAILED, "program")
    good_id, _ = judge_provisioned(transcript, "pf-good", 0, len(image), 16, 1)
    session = judge_session(transcript, "pf-bad", 0, len(image), True, through=CMD_SETTINGS_CHECKSUM)
    bad_payload = settings_payload(next(r for r in session if r["cmd"] == CMD_WRITE_SETTINGS))
    bad_id = int.from_bytes(bad_payload[:4], "little")
    expect_equal(bad_payload[:38].hex(), settings_record(bad_id, 1, 16).hex(), "pf-bad: settings record")
    expect_equal(sorted([good_id, bad_id]), [500, 501], "IDs handed out")
    expect_equal(stored, 502, "stored TXID: the failed job's ID stays spent")
    expect_equal(shown, "502", "ID field after the success and the failure")
    expect(run.final("pf-bad")[0] == image, "pf-bad: the image was written before the settings check")
    second_good = judge_provisioned(transcript, "pf-good", 1, len(image), 16, 1)[0]
    second_bad = int.from_bytes(settings_payload(next(
        r for r in devices.sessions(transcript, "pf-bad")[1] if r["cmd"] == CMD_WRITE_SETTINGS))[:4], "little")
    expect_equal(sorted([second_good, second_bad]), [9000, 9001], "IDs after the pasted 9000")
    expect_equal(stored_after_paste, 9002, "stored TXID after the pasted 9000")


def scenario_downgrade_warning(ctx):
    """A listed device at the accepted limits, then a device with version code 14: the downgrade warning with
    its exact text, caption and only an OK button; after OK the program ends with exit code 0, since the one
    row is ready. The warned device was queried once and never listed or closed."""
    device_list = [
        make_device("w-limits", versionA=0xFFFF000D, versionB=0x0003000A, hardwareB=0x00030000),
        make_device("w-newer", versionA=0x0001000E),
    ]
    run = ctx.run("downgrade", device_list)
    box_record = run.wait("a warning box", lambda r: r.get("boxes"), 20)
    run.wait_listed([devices.pipe_path("w-limits")], timeout=5)
    expect_equal(len(box_record["boxes"]), 1, "boxes open")
    pressed = run.box_ok()
    closed_ms = pressed["t"] * 1000
    code = run.wait_exit(15)
    transcript = run.stop_devices()

    judge_exit(run, code)
    expect_equal(box_seen(pressed), DOWNGRADE_BOX, "the box pressed")
    judge_boxes_seen(run, [DOWNGRADE_BOX])
    expect_equal([row_of(r, devices.pipe_path("w-newer")) for r in run.records if row_of(r, devices.pipe_path("w-newer"))],
                 [], "rows of the warned device")
    for name in ("w-limits", "w-newer"):
        judge_session(transcript, name, 0, 0, False, through="listing")
        expect_equal(len(devices.sessions(transcript, name)), 1, "%s: sessions" % name)
        closes = [e["t"] for e in devices.events(transcript, name, "disconnected")]
        expect(all(t > closed_ms - 1000 * EARLY_S for t in closes), "%s: closed while the program ran" % name)
    expect_equal(run.stored_txid(), None, "stored TXID")


def scenario_hardware_warning(ctx):
    """A device is being updated when one with hardware word B 0x30001 (and version code 14) is plugged in:
    only the hardware warning shows; OK on it does not close the window while the row is busy; the update
    ends normally, the device is listed again, the warned one is never warned about again; Close gives 0."""
    image = embedded_image()
    good = make_device("h-good")
    bad = make_device("h-bad", hardwareB=0x00030001, versionA=0x0007000E)
    run = ctx.run("hardware", [good, dict(bad, present=False)], flashbytes=len(image))
    run.wait_listed([devices.pipe_path("h-good")])
    run.click(1)
    run.wait_rows("the update under way", lambda rows: rows and rows[0][1] in (ERASING, PROGRAMMING), 10)
    run.hot_plug([good, bad])
    box = run.wait("a warning box", lambda r: r.get("boxes"), 10)
    expect_equal([box_seen(b) for b in box["boxes"]],
                 [HARDWARE_BOX], "warning box")
    pressed = run.box_ok()
    closed_at = box_gone_at_wait(run, pressed["hwnd"])
    busy = [r for r in run.records if r["t"] <= closed_at and r.get("dialog")][-1]
    expect(rows_of(busy) and rows_of(busy)[0][1] != READY, "the row was not busy when the warning closed: %s" %
           rows_of(busy))
    run.wait_relisted([devices.pipe_path("h-good")], 2)
    time.sleep(1.0)  # a second warning would have come by now
    expect(run.exit_record is None and run.product.running(), "the program ended although a row was busy")
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [HARDWARE_BOX])
    judge_row(run, good, 0, len(image), SUCCEEDED)
    judge_session(transcript, "h-good", 0, len(image), False)
    judge_session(transcript, "h-bad", 0, 0, False, through="listing")
    expect_equal(len(devices.sessions(transcript, "h-bad")), 1, "h-bad: sessions")
    expect(run.final("h-good")[0] == image, "h-good: flash differs from the embedded image")
    expect_equal(run.stored_txid(), None, "stored TXID")


def box_gone_at_wait(run, hwnd, timeout=10):
    run.wait("box %s closed" % hwnd, lambda r: not any(b["hwnd"] == hwnd for b in r.get("boxes", [])), timeout)
    return box_gone_at(run, hwnd)


def scenario_ten_devices(ctx):
    """Eleven devices attached: ten are listed and the eleventh is not even opened while the table is full;
    one press updates the ten in parallel; they leave the bus for their application after the release, and
    the eleventh is listed once the first row has gone."""
    image = embedded_image()
    ten = [make_device("t%02d" % i, leaveBusOnRelease=True) for i in range(1, 11)]
    eleventh = make_device("t11")
    names = [d["name"] for d in ten]
    run = ctx.run("ten", ten + [eleventh], flashbytes=len(image))
    run.wait_listed([devices.pipe_path(n) for n in names], timeout=30)
    time.sleep(1.2)  # two full-table tests of the monitor
    early = devices.read_transcript(run.workspace.transcript)
    expect_equal(devices.events(early, "t11", "connected"), [], "t11 opened while ten rows were listed")
    run.click(1)
    run.wait_transcript("release of all ten", run.released(names), 40)
    run.wait_listed([devices.pipe_path("t11")], timeout=15)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    expect(max(len(rows_of(r)) for r in run.records) <= 10, "more than ten rows at once")
    programming = []
    releases = []
    for device in ten:
        # Reading ten rows takes the watch about as long as the erase step lasts: it may miss that step.
        judge_row(run, device, 0, len(image), SUCCEEDED, must_see=(PROGRAMMING,))
        session = judge_session(transcript, device["name"], 0, len(image), False)
        writes = [r["t"] for r in session if r["cmd"] == CMD_WRITE]
        programming.append((writes[0], writes[-1]))
        releases.append(session[-1]["t"])
        expect_equal(len(devices.events(transcript, device["name"], "unplugged")), 1, "%s left the bus" % device["name"])
        expect(run.final(device["name"])[0] == image, "%s: flash differs from the embedded image" % device["name"])
    # All ten programmed at once: the last to begin began before the first to end had ended.
    last_first = max(first for first, _ in programming)
    first_last = min(last for _, last in programming)
    expect(last_first < first_last, "the ten never programmed at once: last first write %.0f, first last write %.0f"
           % (last_first, first_last))
    connected = devices.events(transcript, "t11", "connected")
    expect(connected, "t11 was never opened")
    expect(connected[0]["t"] >= min(releases) + (HOLD_S - EARLY_S) * 1000,
           "t11 opened %.0f ms after the first release, before any row could go" % (connected[0]["t"] - min(releases)))
    judge_session(transcript, "t11", 0, 0, False, through="listing")
    expect_equal(run.stored_txid(), None, "stored TXID")


def scenario_largest_image(ctx):
    """An image file of exactly 0x1A000 bytes, no stored TXID: the job gets ID 1000, erases 53 blocks (the last
    at the image's end), programs 416 chunks, checksums in two chained requests, and leaves 1001 in the
    registry."""
    image = random.Random(0x1A000).randbytes(0x1A000)
    device = make_device("l-max")
    run = ctx.run("largest", [device], image_file=image, flashbytes=len(image))
    run.wait_listed([devices.pipe_path("l-max")])
    run.click(1)
    run.wait_transcript("the release", run.released(["l-max"]), 60)
    run.wait_relisted([devices.pipe_path("l-max")], 2)
    stored = run.stored_txid()
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    # The row may show 100 % while verifying (the erase share is under 15.5 % here), only for some 25 ms.
    judge_row(run, device, 0, len(image), SUCCEEDED)
    txid, _ = judge_provisioned(transcript, "l-max", 0, len(image), 16, 1)
    expect_equal(txid, 1000, "first ID without a stored one")
    expect_equal(stored, 1001, "stored TXID")
    expect(run.final("l-max")[0] == image, "l-max: flash differs from the image file")


def scenario_oversized_image(ctx):
    """An image file one byte over 0x1A000: the job fails before any request and before taking an ID; the row
    goes from ready straight to failed; the stored TXID and the ID field stay."""
    image = bytes(0x1A001)
    device = make_device("o-big")
    run = ctx.run("oversized", [device], image_file=image, stored_txid=77)
    run.wait_listed([devices.pipe_path("o-big")])
    run.click(1)
    box = run.wait("the failure box", lambda r: r.get("boxes"), 10)
    expect_equal([box_seen(b) for b in box["boxes"]], [FAILURE_BOX],
                 "boxes")
    run.box_ok()
    relisted = run.wait_relisted([devices.pipe_path("o-big")], 2)
    stored = run.stored_txid()
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_row(run, device, 0, len(image), FAILED, "none")
    judge_session(transcript, "o-big", 0, 0, True, through="listing")
    judge_session(transcript, "o-big", 1, 0, True, through="listing")
    expect_equal(stored, 77, "stored TXID after a job refused for its size")
    expect_equal(control_text(relisted, 1005), "77", "ID field")


def scenario_vendor_argument(ctx):
    """With the argument 1209ffff devices of vendor 0x1209 are listed beside those of 0x284E, in enumeration
    order, product 0x802E only; with seven digits the argument is ignored. Devices not taken are opened,
    identified and closed without a request."""
    extra = make_device("v-extra", vendor=0x1209)
    own = make_device("v-own")
    other = make_device("v-other-product", vendor=0x1209, product=0x802F)
    for args, listed, skipped in ((["1209ffff"], [extra, own], [other]), (["1209FFF"], [own], [extra, other])):
        run = ctx.run("vendor-%s" % args[0], [extra, own, other], args=args)
        window = run.wait_listed([devices.pipe_path(d["name"]) for d in listed])
        time.sleep(1.2)  # two more scans
        window = run.latest()
        expect_equal([r[0] for r in rows_of(window)], [devices.pipe_path(d["name"]) for d in listed],
                     "rows with argument %s" % args[0])
        code = run.close_window()
        transcript = run.stop_devices()
        judge_exit(run, code)
        for device in listed:
            judge_session(transcript, device["name"], 0, 0, False, through="listing")
        for device in skipped:
            expect(devices.events(transcript, device["name"], "connected"), "%s never opened" % device["name"])
            expect_equal(devices.reports(transcript, device["name"]), [], "%s: requests" % device["name"])
        run.close()


# ---- a station that keeps working: broken transmitters, a restart, a huge file, a second copy --------------------

def judge_paced_opens(transcript, name):
    """A device that keeps failing its info query is opened again, but not more often than once per scan pause."""
    opens = [line["t"] / 1000.0 for line in devices.events(transcript, name, "connected")]
    expect(len(opens) >= 2, "%s: opened %d time(s), expected to be asked again" % (name, len(opens)))
    span = opens[-1] - opens[0]
    expect(len(opens) - 1 <= span / SCAN_PAUSE_S + 1, "%s: %d opens in %.1f s" % (name, len(opens), span))


def scenario_broken_transmitters(ctx):
    """First in enumeration order a device that answers its info query short, then one that stops reading at
    once (its writes stay pending): neither keeps the two devices behind them from being listed, the short one
    is opened again at most once per scan pause. Of the two updated, the one that stops reading at its tenth
    write fails 2 s after its last request with "Update failed."; the other succeeds; Close then ends with 0."""
    image = embedded_image()
    stalled_write = 2 + 1 + len(image) // 2048 + 1 + 10  # the queries, the settings read, the erases, 10 writes
    device_list = [make_device("k-short", shortReplyCommand=CMD_GET_INFO),
                   make_device("k-deaf", stallAtRequest=1),
                   make_device("k-good"),
                   make_device("k-stuck", stallAtRequest=stalled_write)]
    paths = [devices.pipe_path(n) for n in ("k-good", "k-stuck")]
    run = ctx.run("broken", device_list, flashbytes=len(image))
    run.wait_listed(paths)
    run.click(1)
    box = run.wait("the failure box", lambda r: r.get("boxes"), 15)
    expect_equal([box_seen(b) for b in box["boxes"]], [FAILURE_BOX], "boxes")
    run.wait_transcript("release of k-good", run.released(["k-good"]), 30)
    run.box_ok()
    run.wait_rows("the stuck row gone", lambda rows: paths[1] not in [r[0] for r in rows], 10)
    time.sleep(3 * SCAN_PAUSE_S)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_row(run, device_list[2], 0, len(image), SUCCEEDED)
    life = judge_row(run, device_list[3], 0, len(image), FAILED)
    got = devices.sessions(transcript, "k-stuck")[0]
    expect_equal([(r["seq"], r["cmd"]) for r in got],
                 [(i + 1, c) for i, (c, _) in enumerate(expected_requests(len(image), False)[:stalled_write - 1])],
                 "k-stuck: requests up to the stalled one")
    expect_about(life["outcome_t"] - got[-1]["t"] / 1000.0, REPLY_WINDOW_S, "k-stuck: last request to failed row")
    judge_paced_opens(transcript, "k-short")
    expect_equal(len(devices.sessions(transcript, "k-deaf")), 1, "k-deaf: opens (held by its stalled write after)")
    expect_equal(devices.reports(transcript, "k-deaf"), [], "k-deaf: requests read")
    for name in ("k-short", "k-deaf"):
        expect(row_lives(run.records, devices.pipe_path(name)) == [], "%s was listed" % name)


def scenario_quit_while_flashing(ctx):
    """Two devices: while both are ready a restart or logoff may go on; while their jobs run the dialog answers
    the session query with no. A WM_QUIT posted to the dialog meanwhile ends its loop, yet the program ends
    (with 0) only after both jobs have ended, and both devices hold the whole embedded image."""
    image = embedded_image()
    device_list = [make_device("q-one"), make_device("q-two")]
    names = [d["name"] for d in device_list]
    run = ctx.run("quit", device_list, flashbytes=len(image))
    run.wait_listed([devices.pipe_path(n) for n in names])
    expect_equal(run.act("query-end-session")["endSession"], True, "session query while all are ready")
    run.click(1)
    run.wait_rows("both rows programming", lambda rows: len(rows) == 2 and all(r[1] == PROGRAMMING for r in rows), 10)
    expect_equal(run.act("query-end-session")["endSession"], False, "session query while flashing")
    run.act("post-quit")
    code = run.wait_exit(30)
    transcript = run.stop_devices()

    judge_exit(run, code)
    for name in names:
        session = judge_session(transcript, name, 0, len(image), False)
        expect(run.final(name)[0] == image, "%s: flash differs from the embedded image" % name)
        # The worker holds the outcome, removes its row and closes the device before the process may end.
        expect(run.exit_record["t"] >= session[-1]["t"] / 1000.0 + HOLD_S - EARLY_S,
               "%s: the program ended %.3f s after the release" % (name, run.exit_record["t"] - session[-1]["t"] / 1000.0))


def update_and_close(run, name):
    """Update pressed for one device; once it is listed again, Close. The stored TXID before the Close, the
    exit code and the whole transcript."""
    run.click(1)
    run.wait_transcript("the release", run.released([name]), 30)
    run.wait_relisted([devices.pipe_path(name)], 2)
    stored = run.stored_txid()
    code = run.close_window()
    return stored, code, run.stop_devices()


def scenario_huge_image_file(ctx):
    """Image files of 4 GiB + 17,544 bytes and of exactly 4 GiB (sparse): neither can be taken whole, so each
    counts as unreadable: normal mode, the plain title, and the device gets the embedded image."""
    image = embedded_image()
    for size in (4 * 2 ** 30 + 17544, 4 * 2 ** 30):
        name = "h-%d" % size
        run = ctx.run("huge-%d" % size, [make_device(name)], sparse_image_size=size, flashbytes=len(image))
        listed = run.wait_listed([devices.pipe_path(name)])
        expect_equal(listed["dialog"]["title"], TITLE, "title with an image file of %d bytes" % size)
        stored, code, transcript = update_and_close(run, name)
        judge_exit(run, code)
        judge_session(transcript, name, 0, len(image), False)
        expect(run.final(name)[0] == image, "%s: flash differs from the embedded image" % name)
        expect_equal(stored, None, "stored TXID")
        run.close()


def scenario_second_copy(ctx):
    """While a copy runs in provisioning mode, a second copy started in provisioning mode opens no window and
    ends with 0 by itself; a copy started in normal mode meanwhile runs on. The first copy's device then gets
    ID 500, the one the first copy showed, and the registry ends at 501."""
    image = provisioning_image()
    run = ctx.run("first-copy", [make_device("c-one")], image_file=image, stored_txid=500, flashbytes=len(image))
    listed = run.wait_listed([devices.pipe_path("c-one")])
    expect_equal(listed["dialog"]["title"], TITLE + " (*) (!)", "title of the first copy")

    def start_copy(cwd):
        return run.prefix.start_product(cwd=cwd, extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                                        extra_env=devices.shim_variables(run.workspace.config))

    second = start_copy(run.cwd)
    expect_equal(second.wait(30), 0, "exit code of the second provisioning copy")
    normal = start_copy(run.prefix.make_dir("normal-cwd"))
    expect_equal(normal.wait(3), None, "a normal-mode copy beside it ended")
    normal.kill()

    stored, code, transcript = update_and_close(run, "c-one")
    judge_exit(run, code)
    txid, _ = judge_provisioned(transcript, "c-one", 0, len(image), 16, 1)
    expect_equal(txid, 500, "ID of the first copy's device")
    expect_equal(stored, 501, "stored TXID")


# name, function, needs Wine
SCENARIOS = [
    ("reference settings record matches the worked example", lambda ctx: check_reference(), False),
    ("ten devices listed at once, the eleventh waits; ten updated in parallel", scenario_ten_devices, True),
    ("provisioning: consecutive IDs, 16 hops, then 32 hops with typed ID and company code", scenario_provisioning, True),
    ("largest image file: 53 erases, two chained checksums, ID 1000 from no stored value", scenario_largest_image, True),
    ("failures: no settings reply, silent and wrong checksum; each row held until its OK", scenario_failures, True),
    ("provisioning failure: wrong settings checksum, its ID stays spent", scenario_provisioning_failure, True),
    ("image file one byte too large: every job fails before any request, no ID taken", scenario_oversized_image, True),
    ("command-line vendor ID: its devices listed too; a 7-digit argument is ignored", scenario_vendor_argument, True),
    ("normal mode: three devices updated, removed after 2 s and listed again", scenario_normal, True),
    ("hardware warning while a row is busy: window stays; exit 0 after Close", scenario_hardware_warning, True),
    ("downgrade warning: exact text, then exit 0 with only a ready row", scenario_downgrade_warning, True),
    ("broken transmitters first in order: others listed, no spin; a stalled write fails its job", scenario_broken_transmitters, True),
    ("WM_QUIT while two jobs run: session refused meanwhile, exit 0 only after both, whole image", scenario_quit_while_flashing, True),
    ("image files of 4 GiB and more count as unreadable: normal mode, embedded image", scenario_huge_image_file, True),
    ("second copy in provisioning mode: no window, exit 0; a normal-mode copy runs beside", scenario_second_copy, True),
]


# ---- running ---------------------------------------------------------------------------------------------------------

class Context:
    """What one scenario started, so that its evidence can be printed and everything closed."""

    def __init__(self, lab, tag):
        self.lab = lab
        self.tag = tag
        self.runs = []

    def run(self, name, *args, **kwargs):
        run = Run(self.lab, "%s-%s" % (self.tag, name), *args, **kwargs)
        self.runs.append(run)
        return run

    def close(self):
        for run in self.runs:
            try:
                run.close()
            except Exception:
                pass


def run_one(lab, index, name, function):
    ctx = Context(lab, "s%d" % index)
    started = time.monotonic()
    try:
        function(ctx)
        return True, "PASS  %s (%.1f s)" % (name, time.monotonic() - started)
    except Failure as failure:
        text = "FAIL  %s: %s" % (name, failure)
    except Exception:
        text = "FAIL  %s: %s" % (name, traceback.format_exc().rstrip())
    evidence = []
    for run in ctx.runs:
        try:
            evidence.append(run.evidence())
        except Exception:
            evidence.append("  run %s: no evidence (%s)" % (run.name, traceback.format_exc().splitlines()[-1]))
    ctx.close()
    return False, "\n".join([text] + evidence)


def main():
    global winelab
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build")
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("-k", action="append", default=[])
    options = parser.parse_args()
    if options.build:
        os.environ["VK_BUILD_DIR"] = os.path.abspath(options.build)
    import winelab as lab_module
    winelab = lab_module
    for tool in (winelab.PRODUCT_EXE, winelab.OPERATOR_EXE):
        if not os.path.exists(tool):
            print("missing %s: build with cmake --preset win32 && cmake --build --preset win32" % tool)
            return 1

    chosen = [(i, s) for i, s in enumerate(SCENARIOS) if not options.k or any(k in s[0] for k in options.k)]
    results = []
    for index, (name, function, wine) in chosen:
        if not wine:
            results.append(run_one(None, index, name, function))
            print(results[-1][1], flush=True)
    work = [(index, name, function) for index, (name, function, wine) in chosen if wine]
    jobs = options.jobs or max(1, min(len(work), len(os.sched_getaffinity(0)) // 2))
    root = tempfile.mkdtemp(prefix="vk-scenarios-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # atexit then closes every lab

    pending = queue.Queue()
    for item in work:
        pending.put(item)
    lock = threading.Lock()
    labs = []

    def worker(number):
        lab = winelab.Lab(root=os.path.join(root, "lab%d" % number), keep=options.keep)
        with lock:
            labs.append(lab)
        try:
            lab.start()
        except Exception:
            failure = traceback.format_exc().rstrip()
            while True:
                try:
                    index, name, _ = pending.get_nowait()
                except queue.Empty:
                    return
                with lock:
                    results.append((False, "FAIL  %s: no Wine lab: %s" % (name, failure)))
                    print(results[-1][1], flush=True)
        while True:
            try:
                index, name, function = pending.get_nowait()
            except queue.Empty:
                break
            result = run_one(lab, index, name, function)
            with lock:
                results.append(result)
                print(result[1], flush=True)
        lab.close()

    threads = [threading.Thread(target=worker, args=(n,), daemon=True) for n in range(jobs)]
    for thread in threads:
        thread.start()
    limit = time.monotonic() + 60 + SCENARIO_LIMIT_S * (len(work) + jobs - 1) // jobs
    for thread in threads:
        thread.join(max(0.0, limit - time.monotonic()))
    if any(thread.is_alive() for thread in threads):
        with lock:
            results.append((False, "FAIL  scenarios did not end in time; everything they started is ended"))
            print(results[-1][1], flush=True)
        for lab in labs:
            lab.close()
    if options.keep:
        print("prefixes, transcripts and watch logs kept in %s" % root)
    else:
        import shutil
        shutil.rmtree(root, ignore_errors=True)
    passed = sum(1 for ok, _ in results if ok)
    failed = len(results) - passed
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
