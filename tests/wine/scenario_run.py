"""One start of the program for a scenario: a fresh prefix with the shims, the device server, the program and
a watch of its window; the operator's actions, waits on what the watch and the devices saw, and the evidence
printed when a judge fails."""
import json
import os
import time

import devices
import ui
import winelab
from devices import CMD_RELEASE
from judge import Failure

IMAGE_FILE = "Corvane-ZR5.bin"
RESULTS_FILE = "UpdateVeltraK4-results.csv"
WATCH_MS = 40
# Long enough for the monitor's scan, one pause apart, to see a transmitter gone.
REPLUG_GAP_S = 1.5
SCENARIO_LIMIT_S = 240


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
                 sparse_image_size=None, results_file=None, txid_block_last=None):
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
        build = lab.build
        devices.install_shims(self.prefix.path, build.tools)
        self.workspace = devices.Workspace(self.prefix.make_dir("sim"))
        self.flashbytes = flashbytes
        self.server = devices.start_server(self.prefix.env, build.server_exe,
                                           self.workspace, device_list, flashbytes=flashbytes)
        self.prefix.processes.append(self.server)
        self.bus = devices.Bus(self.workspace, device_list, flashbytes)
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
        if txid_block_last is not None:
            self.prefix.set_txid_block_last(txid_block_last)
        self.results_path = os.path.join(self.cwd, RESULTS_FILE)
        if results_file is not None:  # the bytes the result record starts with
            with open(self.results_path, "wb") as out:
                out.write(results_file)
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

    def wait_relisted(self, paths, listings, timeout=15, status=None):
        """Waits until every one of these devices has been listed `listings` times and shows `status` now (by
        default ready, as a failed transmitter is listed again; a successful one that stays is done)."""
        status = status or ui.texts.READY

        def done(records):
            for path in paths:
                lives = row_lives(records, path)
                if len(lives) < listings or lives[-1]["end"] is not None or lives[-1]["cells"][-1][1][1] != status:
                    return False
            return True
        return self.wait_history("%s listed %d times, %s" % (sorted(paths), listings, status), done, timeout)

    def wait_done(self, paths, listings=2, timeout=15):
        """Waits until these devices, updated and still attached, are listed again as done."""
        return self.wait_relisted(paths, listings, timeout, status=ui.texts.DONE)

    def wait_ready(self, path, timeout=20):
        """Waits until this device's row shows it ready, whatever else is listed."""
        return self.wait_rows("%s ready" % path,
                              lambda rows: any(r[0] == path and r[1] == ui.texts.READY for r in rows), timeout)

    def wait_rows(self, what, predicate, timeout):
        return self.wait(what, lambda r: dialog_shown(r) and predicate(rows_of(r)), timeout)

    def wait_listed(self, paths, timeout=20):
        """Waits until exactly these devices are listed, all ready."""
        want = sorted(paths)
        return self.wait_rows("rows %s all ready" % want,
                              lambda rows: sorted(r[0] for r in rows) == want and all(r[1] == ui.texts.READY for r in rows),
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
        try:
            answer = self.prefix.operator(*args, timeout_ms=10000)
        except RuntimeError as error:
            self.actions.append((args, {"error": str(error)}))
            raise
        self.actions.append((args, answer))
        return answer

    def click(self, control_id):
        return self.act("click", str(control_id))

    def type(self, control_id, text):
        return self.act("type", str(control_id), text)

    def paste(self, control_id, text):
        return self.act("paste", str(control_id), text)

    def send(self, message, wparam, lparam, count, step):
        """Sends the dialog `message` `count` times as another program can, lParam growing by `step`; a
        parameter "remote" is a block placed in the program. Returns the operator's answer: "sent",
        "answered" and, with a block, "remoteIntact"."""
        return self.act("send", str(message), str(wparam), str(lparam), str(count), str(step))

    def box_ok(self):
        """Presses OK on a message box; returns the box as seen and the time of the press."""
        answer = self.act("box-ok")
        return dict(answer["pressed"], t=answer["t"])

    def close_window(self, timeout=15):
        """Presses Close and returns the full exit code of the program."""
        self.click(ui.IDCANCEL)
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
        """Writes another device list: devices only in it are plugged in, those only in the old one pulled out."""
        self.device_list = device_list
        self.bus.replace(device_list)

    def plug(self, *entries):
        """Plugs in fresh transmitters (last in enumeration order); returns once the bus shows them."""
        self.bus.plug(*entries)
        self.device_list = self.bus.devices

    def pull(self, *names):
        """Pulls transmitters out, whatever their rows show; returns once the bus no longer shows them."""
        self.bus.pull(*names)
        self.device_list = self.bus.devices

    def replug(self, *names, gap_s=REPLUG_GAP_S):
        """Pulls transmitters out and plugs them in again once a scan has seen them gone: each comes back as a
        fresh device, listed ready, however it was listed before."""
        entries = [entry for entry in self.device_list if entry["name"] in names]
        self.pull(*names)
        time.sleep(gap_s)
        self.plug(*entries)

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

    def results(self):
        """The result record's bytes as they are now."""
        with open(self.results_path, "rb") as source:
            return source.read()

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
        for args, answer in self.actions[-6:]:
            lines.append("    operator %s at %s: %s" % (" ".join(args), answer.get("t", "?"),
                                                       answer.get("error", "done")))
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


def row_lives(records, path):
    """Each stretch during which the device's row was listed: its distinct cell states with the time each was
    first seen, and the time of the first record without the row, or with the row listed anew (None while
    still listed). Beside each time, when the watch's poll before it began ("cell_since", "end_since"): the
    change came about after that and by the time, however late the watch got to see it."""
    lives = []
    current = None

    def end(record):
        current["end"] = record["t"]
        current["end_since"] = record.get("since", record["t"])

    for record in records:
        if not dialog_shown(record):
            continue
        row = row_of(record, path)
        if row is not None and current is not None and row[1] in (ui.texts.READY, ui.texts.DONE) and \
                current["cells"][-1][1][1] in (ui.texts.SUCCEEDED, ui.texts.FAILED):
            # Removed and listed again between two polls: an outcome never turns back into a ready or done row.
            end(record)
            current = None
        if row is not None:
            if current is None:
                current = {"cells": [], "cell_since": [], "end": None, "end_since": None}
                lives.append(current)
            if not current["cells"] or current["cells"][-1][1] != row:
                current["cells"].append((record["t"], row))
                current["cell_since"].append(record.get("since", record["t"]))
        elif current is not None:
            end(record)
            current = None
    return lives
