"""The verdicts on one scenario's run: each row's life, each device's requests, the provisioned records, the
message boxes, the result record and the exit code."""
import csv
import datetime
import hashlib
import re

import devices
import ui
from devices import CMD_CHECKSUM, CMD_RELEASE, CMD_WRITE_SETTINGS
from judge import Failure, expect, expect_equal
from scenario_oracle import crc32_update, expected_requests, progress_series, settings_record
from scenario_run import listed_texts, row_lives

SCAN_PAUSE_S = 0.5
# Slack on times seen from outside: the watch polls every WATCH_MS and shares the machine with the rest.
EARLY_S = 0.1
LATE_S = 1.2
# How long a row holds its outcome before it goes.
HOLD_S = 2.0


def expect_seen_about(since, t, reference, expected, what):
    """A change the watch saw come about after `since` and by `t`, expected `expected` s after `reference`: a
    fault only when all of that span is too early or all of it too late, so a watch that got to the window
    late on a busy machine is no fault of the program."""
    expect(t - reference >= expected - EARLY_S and since - reference <= expected + LATE_S,
           "%s: between %.3f and %.3f s, expected about %.1f s" % (what, since - reference, t - reference, expected))


def judge_row(run, device, life_index, size, outcome, reached="program", must_see=None):
    """The row of one job: first ready, then only progress states the job's reports produce, in their order,
    then the outcome; constant path and version columns. Returns the life with the outcome's time.

    The watch polls, and a busy machine can keep it from the window for a while: a state that must be seen
    yet was not is a fault only when the watch looked often enough to see it, that is when its blind span
    there was shorter than the state lasts at the least (the outcome the 2 s hold, the erase step its blocks'
    erase time)."""
    if must_see is None:
        must_see = (ui.texts.ERASING, ui.texts.PROGRAMMING)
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
    expect_equal(states[0], (ui.texts.READY, ""), what + ": first state")
    series = progress_series(size, "verify" if outcome == ui.texts.SUCCEEDED else reached)
    allowed = [(ui.texts.READY, "")] + series + [(outcome, "")]
    position = 0
    for state in states:
        while position < len(allowed) and allowed[position] != state:
            position += 1
        expect(position < len(allowed), "%s: %r out of order or not a report of this job; seen %s" %
               (what, state, states))

    def blind_before(index):
        """How long the watch could not see what came between cell index - 1 and cell index (or the end)."""
        if index < len(cells):
            return life["cells"][index][0] - life["cell_since"][index]
        return life["end"] - life["end_since"] if life["end"] is not None else 0.0

    def missed(status, shortest_s):
        """Whether a state never seen may have fallen in a blind span of the watch: the span where it belonged
        lasted at least as long as the state does."""
        order = [s for s, _ in allowed]
        after = next((i for i, (s, _) in enumerate(states) if order.index(s) > order.index(status)), len(states))
        return blind_before(after) >= shortest_s

    if states[-1] != (outcome, ""):
        expect(life["end"] is not None and missed(outcome, HOLD_S - EARLY_S),
               "%s: last state: got %r, expected %r" % (what, states[-1], (outcome, "")))
        life["outcome_t"], life["outcome_since"] = life["end"], life["end_since"]
    else:
        at = states.index((outcome, ""))
        life["outcome_t"], life["outcome_since"] = life["cells"][at][0], life["cell_since"][at]
    shortest = {ui.texts.ERASING: (size // 2048) * device.get("eraseMs", 0) / 1000.0}
    for wanted in must_see if outcome == ui.texts.SUCCEEDED or reached in ("program", "verify") else ():
        expect(any(s == wanted for s, _ in states) or (wanted in shortest and missed(wanted, shortest[wanted])),
               "%s: %r never seen; seen %s" % (what, wanted, states))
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


def judge_paced_opens(transcript, name):
    """A device that keeps failing its info query is opened again, but not more often than once per scan pause."""
    opens = [line["t"] / 1000.0 for line in devices.events(transcript, name, "connected")]
    expect(len(opens) >= 2, "%s: opened %d time(s), expected to be asked again" % (name, len(opens)))
    span = opens[-1] - opens[0]
    expect(len(opens) - 1 <= span / SCAN_PAUSE_S + 1, "%s: %d opens in %.1f s" % (name, len(opens), span))


RESULTS_HEADER = ("time_utc,station,mode,bus,hardware_version,software_version,image_sha256,transmitter_id,"
                  "company_code,hops,event,failed_step,duration_ms")
RESULT_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def judge_results(run, image, jobs, provisioning, started_utc, company=1, hops=16):
    """The result record: its header, then for each job (device, transmitter ID or None, "succeeded" or
    "failed", failed step) a started line and later its outcome line, every field as the row and the wire
    showed it, and no other line. Returns the lines as lists of fields."""
    data = run.results()
    expect(data.endswith(b"\r\n"), "the record does not end with CRLF")
    text = data.decode("utf-8")
    lines = text.split("\r\n")[:-1]
    expect(all("\n" not in line and "\r" not in line for line in lines), "a bare line break in the record")
    expect_equal(lines[0] if lines else None, RESULTS_HEADER, "the record's header")
    rows = list(csv.reader(lines[1:]))
    for row in rows:
        expect_equal(len(row), 13, "fields of the line %s" % row)
    stations = {row[1] for row in rows}
    expect(len(stations) == 1 and "" not in stations, "one named station in every line: %s" % sorted(stations))
    digest = hashlib.sha256(image).hexdigest()
    ended_utc = datetime.datetime.now(datetime.timezone.utc)
    for row in rows:
        expect(RESULT_TIME.match(row[0]), "time %r" % row[0])
        at = datetime.datetime.strptime(row[0], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
        expect(started_utc - datetime.timedelta(seconds=2) <= at <= ended_utc + datetime.timedelta(seconds=2),
               "time %s outside the run" % row[0])
    expect_equal(len(rows), 2 * len(jobs), "lines in the record")
    for device, txid, outcome, step in jobs:
        path = devices.pipe_path(device["name"])
        mine = [row for row in rows if row[3] == path]
        expect_equal([row[10] for row in mine], ["started", outcome], "%s: events" % device["name"])
        software, hardware = listed_texts(device)
        identity = [str(txid), str(company), str(hops)] if txid is not None else ["", "", ""]
        for row, event, failed_step in zip(mine, ("started", outcome), ("", step or "")):
            expect_equal(row[2:10], ["provisioning" if provisioning else "normal", path, hardware, software, digest]
                         + identity, "%s: the %s line's fields" % (device["name"], event))
            expect_equal(row[11], failed_step, "%s: the %s line's failed step" % (device["name"], event))
        expect_equal(mine[0][12], "", "%s: the started line's duration" % device["name"])
        expect(mine[1][12].isdigit() and int(mine[1][12]) > 0, "%s: duration %r" % (device["name"], mine[1][12]))
    return rows
