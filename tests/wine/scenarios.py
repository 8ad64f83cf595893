#!/usr/bin/env python3
"""End-to-end scenarios: the real program under Wine, simulated transmitters on named pipes, an operator
driving the window from outside. Each scenario is judged from what an operator and the devices see: the
list rows and message boxes (operator.exe watch), the devices' transcript and final flash and settings,
the stored transmitter ID and the exit code. The model of what must be seen is scenario_oracle.py, one
start of the program scenario_run.py, the verdicts scenario_judges.py.

    python3 tests/wine/scenarios.py [--build DIR] [--jobs N] [--keep] [-k WORD]

--build DIR   the win32 build folder (default: VK_BUILD_DIR, else build/win32)
--jobs N      scenarios run at once, each worker with its own X server and prefixes (default: cores / 2)
--keep        keep prefixes, device lists, transcripts and watch logs (their folder is printed)
-k WORD       only the scenarios whose name contains WORD (may be given several times)

Prints one line per scenario, what was seen when one fails, and "N passed, M failed"; exits 1 on a failure.
A worker whose Wine lab does not start leaves its scenarios to the other workers; only when no lab starts
do the scenarios fail, each with the reason.
"""
import argparse
import datetime
import os
import queue
import random
import shutil
import signal
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import devices  # noqa: E402
import pe_resources  # noqa: E402
import runner  # noqa: E402
import scenario_station  # noqa: E402
import ui  # noqa: E402
import winelab  # noqa: E402
from devices import (CMD_CHECKSUM, CMD_GET_INFO, CMD_READ_SETTINGS, CMD_RELEASE, CMD_SETTINGS_CHECKSUM,  # noqa: E402
                     CMD_WRITE, CMD_WRITE_SETTINGS)
from judge import expect, expect_equal  # noqa: E402
from scenario_judges import (EARLY_S, HOLD_S, SCAN_PAUSE_S, box_gone_at, box_seen, expect_seen_about, judge_boxes_seen,  # noqa: E402
                             judge_exit, judge_paced_opens, judge_provisioned, judge_results, judge_row,
                             judge_session, settings_payload)
from scenario_oracle import check_reference, crc32_update, expected_requests, settings_record  # noqa: E402
from scenario_run import SCENARIO_LIMIT_S, Run, control_text, dialog_shown, row_lives, row_of, rows_of  # noqa: E402

OK_ONLY = [{"id": ui.IDOK, "text": "OK"}]
# caption, text, buttons, icon: the failure box shows the error icon, the warnings none
HARDWARE_BOX = (ui.WARNING_CAPTION, ui.HARDWARE_WARNING, OK_ONLY, False)
DOWNGRADE_BOX = (ui.WARNING_CAPTION, ui.DOWNGRADE_WARNING, OK_ONLY, False)


def failure_box():
    return (ui.texts.FAILURE_CAPTION, ui.texts.FAILED, OK_ONLY, True)


REPLY_WINDOW_S = 2.0
ERASE_MS = 20


def make_device(name, **keys):
    """A scenario's device: a flash that takes ERASE_MS to erase a block, so that the watch, which polls, sees
    the erase step of every row (nine blocks of the embedded image)."""
    keys.setdefault("eraseMs", ERASE_MS)
    return devices.device(name, **keys)


def embedded_image(ctx):
    data = pe_resources.PeFile(ctx.lab.build.product_exe).resource(pe_resources.RT_RCDATA, 900)
    expect(data, "no embedded image in the program")
    return data


def provisioning_image():
    # A whole number of erase blocks, so that the extra erase request lands at the image's end.
    return random.Random(4242).randbytes(12 * 2048)


def scenario_normal(ctx):
    """Three devices with different version words, one of them noisy (stale and random reports before every
    reply, answers to writes): each row passes through the job's states to success and goes 2 s later; Close
    is refused meanwhile; each device got the normal-mode commands numbered from 1 and holds the embedded
    image; all are listed again as done, and Close then ends the program with 0."""
    image = embedded_image(ctx)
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
    expect_equal(listed["dialog"]["title"], ui.texts.TITLE, "title")
    expect_equal(run.stored_txid(), None, "stored TXID before the update")
    run.click(ui.IDOK)
    # Close is refused while the rows are busy and while they hold their outcome.
    run.wait_rows("all rows programming", lambda rows: len(rows) == 3 and all(r[1] == ui.texts.PROGRAMMING for r in rows), 10)
    refused = [run.click(ui.IDCANCEL)["t"]]
    run.wait_rows("a success", lambda rows: any(r[1] == ui.texts.SUCCEEDED for r in rows), 10)
    refused.append(run.click(ui.IDCANCEL)["t"])
    run.wait_transcript("release of every device", run.released(names), 30)
    run.wait_done(paths)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    for t in refused:  # a press that came after every row was ready again would prove nothing
        before = [r for r in run.records if r["t"] <= t and dialog_shown(r)][-1]
        expect(any(row[1] != ui.texts.READY for row in rows_of(before)), "Close pressed at %.3f with every row ready" % t)
    judge_boxes_seen(run, [])
    for device in device_list:
        life = judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED)
        expect(life["end"] is not None, "row of %s never went" % device["name"])
        session = judge_session(transcript, device["name"], 0, len(image), False)
        judge_session(transcript, device["name"], 1, len(image), False, through="listing")
        # The release follows the success report at once; the row goes 2 s after that.
        expect_seen_about(life["end_since"], life["end"], session[-1]["t"] / 1000.0, HOLD_S,
                          "%s: release to row gone" % device["name"])
        flash, _ = run.final(device["name"])
        expect(flash == image, "%s: flash differs from the embedded image" % device["name"])
    expect_equal(run.stored_txid(), None, "stored TXID after normal-mode updates")


def scenario_provisioning(ctx):
    """Image file in the working directory and a stored TXID 4242: three devices get 4242-4244 with 16-hop
    records of company 1, and their rows, listed again as done, show the ID each received; then, plugged in
    again and with ID 4294967294 and company 70000 typed and "32 hops" chosen, they get 4294967294,
    4294967295 and 0 with 32-hop records of company 4464. The registry ends at 4245, then 1."""
    image = provisioning_image()
    device_list = [make_device("p-one"), make_device("p-two"), make_device("p-three")]
    names = [d["name"] for d in device_list]
    paths = [devices.pipe_path(n) for n in names]
    run = ctx.run("provisioning", device_list, image_file=image, stored_txid=4242, flashbytes=len(image))
    listed = run.wait_listed(paths)
    expect_equal(listed["dialog"]["title"], ui.texts.TITLE + " (*) (!)", "title")
    expect_equal([control_text(listed, ui.controls.IDC_TXID), control_text(listed, ui.controls.IDC_COMPANY_CODE)], ["4242", "1"],
                 "ID and company fields")

    run.click(ui.IDOK)
    run.wait_transcript("first release of every device", run.released(names), 30)
    relisted = run.wait_done(paths)
    expect_equal(control_text(relisted, ui.controls.IDC_TXID), "4245", "ID field after three successes")
    expect_equal(run.stored_txid(), 4245, "stored TXID after the first press")
    done_ids = {row[0]: row[5] for row in rows_of(relisted)}
    run.replug(*names)
    run.wait_relisted(paths, 3)

    run.type(ui.controls.IDC_TXID, "4294967294")
    run.type(ui.controls.IDC_COMPANY_CODE, "70000")
    run.click(ui.controls.IDC_HOPS32)
    # The system checks the clicked radio button before it clears the other one, so a dump may fall between
    # the two: wait for the pair to settle rather than judge the first dump that shows 32 hops.
    run.wait("32 hops checked and 16 hops cleared",
             lambda r: [(winelab.control(r, i) or {}).get("checked")
                        for i in (ui.controls.IDC_HOPS16, ui.controls.IDC_HOPS32)] == [False, True], 5)
    run.click(ui.IDOK)

    def second_release(transcript):
        return all(sum(r["cmd"] == CMD_RELEASE for r in devices.reports(transcript, n)) >= 2 for n in names)

    run.wait_transcript("second release of every device", second_release, 30)
    final_window = run.wait_done(paths, 4)
    expect_equal([control_text(final_window, ui.controls.IDC_TXID), control_text(final_window, ui.controls.IDC_COMPANY_CODE)],
                 ["1", "70000"],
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
        judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED)
        judge_row(run, device, 2, len(image), ui.texts.SUCCEEDED)
        first_ids[name], _ = judge_provisioned(transcript, name, 0, len(image), 16, 1)
        expect_equal(done_ids[devices.pipe_path(name)], str(first_ids[name]), "%s: ID on its done row" % name)
        # Its second session is its listing as done; the third, plugged in again, its second job.
        second_ids[name], payload = judge_provisioned(transcript, name, 2, len(image), 32, 70000)
        flash, settings = run.final(name)
        expect(flash == image, "%s: flash differs from the image file" % name)
        expect_equal(settings.hex(), payload.hex(), "%s: settings block holds the last payload written" % name)
    expect_equal(sorted(first_ids.values()), [4242, 4243, 4244], "IDs of the first press")
    expect_equal(sorted(second_ids.values()), [0, 4294967294, 4294967295], "IDs of the second press")


def scenario_failures(ctx):
    """Three devices that fail at different steps, beside a good one: each ends in its own "Update failed." box
    captioned "Message"; Close is refused while they are shown; each row stays while its box is open and goes
    about 2 s after its OK, and the device is listed again, ready for a retry. None of them gets CMD_COMPLETE or
    CMD_RELEASE. The good one is listed again as done."""
    image = embedded_image(ctx)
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
    run.click(ui.IDOK)
    boxes = run.wait("three failure boxes", lambda r: len(r.get("boxes", [])) == len(failing), 30)
    run.wait_done([devices.pipe_path("f-good")])
    run.click(ui.IDCANCEL)  # refused: failed rows are held
    time.sleep(HOLD_S + 0.5)  # the hold starts only when a box is closed: the rows must stay
    still = run.latest()
    expect(run.exit_record is None, "the program closed while failed rows were shown")
    expect_equal(sorted(r[0] for r in rows_of(still) if r[1] == ui.texts.FAILED), sorted(failing_paths),
                 "failed rows %.1f s after the last box opened" % (still["t"] - boxes["t"]))

    pressed = []
    for left in range(len(failing) - 1, -1, -1):
        pressed.append(run.box_ok())
        run.wait_rows("%d failed rows left" % left, lambda rows: sum(r[1] == ui.texts.FAILED for r in rows) == left, 10)
    run.wait_relisted(failing_paths, 2)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    expect_equal(len({box["hwnd"] for box in pressed}), len(failing), "distinct boxes pressed")
    judge_boxes_seen(run, [failure_box()] * len(failing))
    judge_row(run, good, 0, len(image), ui.texts.SUCCEEDED)
    judge_session(transcript, "f-good", 0, len(image), False)
    expect(run.final("f-good")[0] == image, "f-good: flash differs from the embedded image")
    gone = []
    for device, last_command, reached, window, flash in failing:
        name = device["name"]
        life = judge_row(run, device, 0, len(image), ui.texts.FAILED, reached)
        expect(life["end"] is not None, "failed row of %s never went" % name)
        gone.append((life["end"], life["end_since"], name))
        session = judge_session(transcript, name, 0, len(image), False, through=last_command)
        judge_session(transcript, name, 1, len(image), False, through="listing")
        expect_seen_about(life["outcome_since"], life["outcome_t"], session[-1]["t"] / 1000.0, window,
                          "%s: last request to failed row" % name)
        expect(run.final(name)[0] == flash, "%s: flash is not what the failed step left" % name)
    # Each OK lets exactly one row go, about 2 s after the press.
    gone.sort()
    for box, (row_end, row_end_since, name) in zip(pressed, gone):
        expect_seen_about(row_end_since, row_end, box["t"], HOLD_S, "%s: OK pressed to row gone" % name)
    for (_, row_end_since, name), later in zip(gone, pressed[1:]):
        expect(row_end_since < later["t"], "%s: its row went only after a later box was closed" % name)
    expect_equal(run.stored_txid(), None, "stored TXID in normal mode")


def scenario_provisioning_failure(ctx):
    """Provisioning with a device that answers the settings checksum wrongly: it fails after its image is
    written and before any image checksum; its ID stays spent, so the registry counts both devices. Then, the
    good one plugged in again, a number set into the ID field without the modified mark is taken on the next
    press."""
    image = provisioning_image()
    good = make_device("pf-good")
    bad = make_device("pf-bad", wrongChecksumCommand=CMD_SETTINGS_CHECKSUM)
    run = ctx.run("provisioning-failure", [good, bad], image_file=image, stored_txid=500, flashbytes=len(image))
    run.wait_listed([devices.pipe_path("pf-good"), devices.pipe_path("pf-bad")])
    run.click(ui.IDOK)
    box = run.wait("the failure box", lambda r: r.get("boxes"), 30)
    expect_equal([box_seen(b) for b in box["boxes"]], [failure_box()],
                 "boxes")
    run.wait_transcript("release of pf-good", run.released(["pf-good"]), 20)
    run.box_ok()
    paths = [devices.pipe_path("pf-good"), devices.pipe_path("pf-bad")]
    run.wait_done(paths[:1])
    run.wait_relisted(paths[1:], 2)
    shown = control_text(run.latest(), 1005)
    stored = run.stored_txid()
    run.replug("pf-good")
    run.wait_relisted(paths[:1], 3)

    # A number put into the field without the edit control's modified mark (as another program sets it)
    # is still taken, since it differs from the one shown.
    run.paste(ui.controls.IDC_TXID, "9000")
    run.click(ui.IDOK)
    run.wait("the second failure box", lambda r: r.get("boxes"), 30)
    run.wait_transcript("second release of pf-good",
                        lambda t: sum(r["cmd"] == CMD_RELEASE for r in devices.reports(t, "pf-good")) >= 2, 20)
    run.box_ok()
    run.wait_done(paths[:1], 4)
    run.wait_relisted(paths[1:], 3)
    stored_after_paste = run.stored_txid()
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_row(run, good, 0, len(image), ui.texts.SUCCEEDED)
    judge_row(run, bad, 0, len(image), ui.texts.FAILED, "program")
    good_id, _ = judge_provisioned(transcript, "pf-good", 0, len(image), 16, 1)
    session = judge_session(transcript, "pf-bad", 0, len(image), True, through=CMD_SETTINGS_CHECKSUM)
    bad_payload = settings_payload(next(r for r in session if r["cmd"] == CMD_WRITE_SETTINGS))
    bad_id = int.from_bytes(bad_payload[:4], "little")
    expect_equal(bad_payload[:38].hex(), settings_record(bad_id, 1, 16).hex(), "pf-bad: settings record")
    expect_equal(sorted([good_id, bad_id]), [500, 501], "IDs handed out")
    expect_equal(stored, 502, "stored TXID: the failed job's ID stays spent")
    expect_equal(shown, "502", "ID field after the success and the failure")
    expect(run.final("pf-bad")[0] == image, "pf-bad: the image was written before the settings check")
    second_good = judge_provisioned(transcript, "pf-good", 2, len(image), 16, 1)[0]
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
    ends normally, the device is listed again as done, the warned one is never warned about again; Close gives
    0."""
    image = embedded_image(ctx)
    good = make_device("h-good", eraseMs=600)  # nine slow erases: the warning comes and goes during the job
    bad = make_device("h-bad", hardwareB=0x00030001, versionA=0x0007000E)
    run = ctx.run("hardware", [good, dict(bad, present=False)], flashbytes=len(image))
    run.wait_listed([devices.pipe_path("h-good")])
    run.click(ui.IDOK)
    run.wait_rows("the update under way", lambda rows: rows and rows[0][1] in (ui.texts.ERASING, ui.texts.PROGRAMMING), 10)
    run.hot_plug([good, bad])
    box = run.wait("a warning box", lambda r: r.get("boxes"), 10)
    expect_equal([box_seen(b) for b in box["boxes"]],
                 [HARDWARE_BOX], "warning box")
    pressed = run.box_ok()
    closed_at = box_gone_at_wait(run, pressed["hwnd"])
    busy = [r for r in run.records if r["t"] <= closed_at and r.get("dialog")][-1]
    expect(rows_of(busy) and rows_of(busy)[0][1] != ui.texts.READY, "the row was not busy when the warning closed: %s" %
           rows_of(busy))
    run.wait_done([devices.pipe_path("h-good")])
    time.sleep(1.0)  # a second warning would have come by now
    expect(run.exit_record is None and run.product.running(), "the program ended although a row was busy")
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [HARDWARE_BOX])
    judge_row(run, good, 0, len(image), ui.texts.SUCCEEDED)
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
    image = embedded_image(ctx)
    ten = [make_device("t%02d" % i, leaveBusOnRelease=True) for i in range(1, 11)]
    eleventh = make_device("t11")
    names = [d["name"] for d in ten]
    run = ctx.run("ten", ten + [eleventh], flashbytes=len(image))
    run.wait_listed([devices.pipe_path(n) for n in names], timeout=30)
    time.sleep(1.2)  # two full-table tests of the monitor
    early = devices.read_transcript(run.workspace.transcript)
    expect_equal(devices.events(early, "t11", "connected"), [], "t11 opened while ten rows were listed")
    run.click(ui.IDOK)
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
        judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED, must_see=(ui.texts.PROGRAMMING,))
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
    run.click(ui.IDOK)
    run.wait_transcript("the release", run.released(["l-max"]), 60)
    run.wait_done([devices.pipe_path("l-max")])
    stored = run.stored_txid()
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    # The row may show 100 % while verifying (the erase share is under 15.5 % here), only for some 25 ms.
    judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED)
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
    run.click(ui.IDOK)
    box = run.wait("the failure box", lambda r: r.get("boxes"), 10)
    expect_equal([box_seen(b) for b in box["boxes"]], [failure_box()],
                 "boxes")
    run.box_ok()
    relisted = run.wait_relisted([devices.pipe_path("o-big")], 2)
    stored = run.stored_txid()
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_row(run, device, 0, len(image), ui.texts.FAILED, "none")
    judge_session(transcript, "o-big", 0, 0, True, through="listing")
    judge_session(transcript, "o-big", 1, 0, True, through="listing")
    expect_equal(stored, 77, "stored TXID after a job refused for its size")
    expect_equal(control_text(relisted, ui.controls.IDC_TXID), "77", "ID field")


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


# ---- engine messages from another program ---------------------------------------------------------------------------

# Handle values a process is likely to hold, one of them the device's: every forgery is sent to each.
HANDLE_SWEEP = ("4", 512, 4)  # first lParam, count, step


def forge(run, message, wparam, lparam=HANDLE_SWEEP[0], count=HANDLE_SWEEP[1], step=HANDLE_SWEEP[2]):
    """Sends the dialog `message` as another program can; returns the operator's answer."""
    answer = run.send(message, wparam, lparam, count, step)
    expect_equal(answer["answered"], answer["sent"], "forged 0x%X: messages the window answered" % message)
    return answer


def press_while_busy(run, path, control_id):
    """Presses a button only while the device's row shows a job state (a job that ended meanwhile would make
    the press mean something else), then checks that the program still runs with the row listed."""
    before = row_of(run.act("dump"), path)
    if before is None or before[1] not in (ui.texts.STARTED, ui.texts.ERASING, ui.texts.PROGRAMMING, ui.texts.VERIFYING):
        return False
    run.click(control_id)
    expect(row_of(run.act("wait-dialog"), path) is not None,
           "button %d while the job ran ended the program or dropped the row" % control_id)
    return True


def scenario_forged_messages(ctx):
    """Another program sends the engine's messages while a job runs: adds and copies naming addresses in the
    program, ready, above-failed and removal for every likely handle, progress for a ready row, and a removal
    again while the row holds its success. The program lives, no row appears that no device stands behind,
    Close stays refused, a second Update starts nothing, the row keeps its success its 2 s, and the device
    gets one whole job and the embedded image, then is listed again as done."""
    image = embedded_image(ctx)
    # Nine slow erases, each answered well inside the reply window: the forgeries, 512 messages a batch, all
    # meet the running job even when a busy machine takes seconds for a batch.
    device = make_device("f-target", eraseMs=1200)
    path = devices.pipe_path(device["name"])
    run = ctx.run("forged", [device], flashbytes=len(image))
    run.wait_listed([path])
    forge(run, ui.messages.UM_SET_STATUS, (40 << 16) | 3)  # progress for the ready row
    answer = forge(run, ui.messages.UM_ADD_DEVICE, 0, "remote", count=12, step=0)
    expect(answer["remoteIntact"], "an add wrote into the program's block")
    run.click(ui.IDOK)
    run.wait_rows("the job erasing", lambda rows: any(r[1] == ui.texts.ERASING for r in rows), 10)
    busy_closes = int(press_while_busy(run, path, ui.IDCANCEL))
    for wparam in (0, 7, 0xFFFF):  # ready, and states above failed
        forge(run, ui.messages.UM_SET_STATUS, wparam)
    forge(run, ui.messages.UM_REMOVE_DEVICE, 0)
    answer = forge(run, ui.messages.UM_GET_DEVICE, "remote")
    expect(answer["remoteIntact"], "a copy was written into the program's block")
    forge(run, ui.messages.UM_ADD_DEVICE, 0, "remote", count=12, step=0)
    busy_closes += int(press_while_busy(run, path, ui.IDCANCEL))
    press_while_busy(run, path, ui.IDOK)  # a second worker on the handle would open a second session mid-job
    run.wait_rows("the success", lambda rows: any(r[0] == path and r[1] == ui.texts.SUCCEEDED for r in rows), 30)
    forge(run, ui.messages.UM_REMOVE_DEVICE, 0)  # while the row holds its outcome, its worker holds the device
    run.wait_transcript("release of the device", run.released([device["name"]]), 30)
    run.wait_done([path])
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    expect(busy_closes >= 1, "Close was never pressed while the job ran")
    strangers = sorted({row[0] for record in run.records for row in rows_of(record)} - {path})
    expect_equal(strangers, [], "rows no device stands behind")
    life = judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED)
    sessions = devices.sessions(transcript, device["name"])
    expect_equal(len(sessions), 2, "sessions of the device: the job, then the next listing")
    expect_seen_about(life["end_since"], life["end"], sessions[0][-1]["t"] / 1000.0, HOLD_S,
                      "release to row gone, a removal forged meanwhile")
    judge_session(transcript, device["name"], 0, len(image), False)
    judge_session(transcript, device["name"], 1, len(image), False, through="listing")
    flash, _ = run.final(device["name"])
    expect(flash == image, "flash differs from the embedded image")


def scenario_second_initialisation(ctx):
    """Provisioning mode, a stored TXID 900 and one device listed; the operator types company code 77 and
    chooses "32 hops", then another program sends the dialog WM_INITDIALOG three times. Only the first
    initialisation counts: the list keeps its six columns, the title and the operator's choices stay, no
    second monitor starts, so four devices plugged in afterwards are all listed and none is held unlisted, and
    Update gives all five 32-hop records of company 77 with the IDs 900 to 904."""
    image = provisioning_image()
    first = make_device("i-first")
    later = [make_device("i-later%d" % n) for n in range(4)]
    names = [d["name"] for d in [first] + later]
    paths = [devices.pipe_path(n) for n in names]
    run = ctx.run("reinit", [first] + [dict(d, present=False) for d in later], image_file=image,
                  stored_txid=900, flashbytes=len(image))
    listed = run.wait_listed(paths[:1])
    title = listed["dialog"]["title"]
    expect_equal(title, ui.texts.TITLE + " (*) (!)", "title")
    run.type(ui.controls.IDC_COMPANY_CODE, "77")
    run.click(ui.controls.IDC_HOPS32)
    run.wait("32 hops checked and 16 hops cleared",
             lambda r: [(winelab.control(r, i) or {}).get("checked")
                        for i in (ui.controls.IDC_HOPS16, ui.controls.IDC_HOPS32)] == [False, True], 5)
    forge(run, ui.WM_INITDIALOG, 0, 0, count=3, step=0)
    run.hot_plug([first] + later)
    window = run.wait_listed(paths)
    expect_equal(window["dialog"]["columnCount"], 6, "list columns after the forged initialisations")
    expect_equal(window["dialog"]["title"], title, "title after the forged initialisations")
    expect_equal([control_text(window, ui.controls.IDC_TXID), control_text(window, ui.controls.IDC_COMPANY_CODE)],
                 ["900", "77"], "ID and company fields after the forged initialisations")
    expect_equal([(winelab.control(window, i) or {}).get("checked")
                  for i in (ui.controls.IDC_HOPS16, ui.controls.IDC_HOPS32)], [False, True], "hop choice")
    run.click(ui.IDOK)
    run.wait_transcript("release of every device", run.released(names), 30)
    run.wait_done(paths)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    ids = []
    for device in [first] + later:
        # One open for the listing and the job, one for the next listing: no second monitor held it between.
        expect_equal(len(devices.sessions(transcript, device["name"])), 2, "%s: sessions" % device["name"])
        judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED)
        txid, _ = judge_provisioned(transcript, device["name"], 0, len(image), 32, 77)
        ids.append(txid)
    expect_equal(sorted(ids), [900, 901, 902, 903, 904], "IDs handed out")


# ---- a station that keeps working: broken transmitters, a restart, a huge file, a second copy --------------------

def scenario_broken_transmitters(ctx):
    """First in enumeration order a device that answers its info query short, then one that stops reading at
    once (its writes stay pending): neither keeps the two devices behind them from being listed, the short one
    is opened again at most once per scan pause. Of the two updated, the one that stops reading at its tenth
    write fails 2 s after its last request with "Update failed."; the other succeeds; Close then ends with 0."""
    image = embedded_image(ctx)
    stalled_write = 2 + 1 + len(image) // 2048 + 1 + 10  # the queries, the settings read, the erases, 10 writes
    device_list = [make_device("k-short", shortReplyCommand=CMD_GET_INFO),
                   make_device("k-deaf", stallAtRequest=1),
                   make_device("k-good"),
                   make_device("k-stuck", stallAtRequest=stalled_write)]
    paths = [devices.pipe_path(n) for n in ("k-good", "k-stuck")]
    run = ctx.run("broken", device_list, flashbytes=len(image))
    run.wait_listed(paths)
    run.click(ui.IDOK)
    box = run.wait("the failure box", lambda r: r.get("boxes"), 15)
    expect_equal([box_seen(b) for b in box["boxes"]], [failure_box()], "boxes")
    run.wait_transcript("release of k-good", run.released(["k-good"]), 30)
    run.box_ok()
    run.wait_rows("the stuck row gone", lambda rows: paths[1] not in [r[0] for r in rows], 10)
    time.sleep(3 * SCAN_PAUSE_S)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_row(run, device_list[2], 0, len(image), ui.texts.SUCCEEDED)
    life = judge_row(run, device_list[3], 0, len(image), ui.texts.FAILED)
    got = devices.sessions(transcript, "k-stuck")[0]
    expect_equal([(r["seq"], r["cmd"]) for r in got],
                 [(i + 1, c) for i, (c, _) in enumerate(expected_requests(len(image), False)[:stalled_write - 1])],
                 "k-stuck: requests up to the stalled one")
    expect_seen_about(life["outcome_since"], life["outcome_t"], got[-1]["t"] / 1000.0, REPLY_WINDOW_S,
                      "k-stuck: last request to failed row")
    judge_paced_opens(transcript, "k-short")
    expect_equal(len(devices.sessions(transcript, "k-deaf")), 1, "k-deaf: opens (held by its stalled write after)")
    expect_equal(devices.reports(transcript, "k-deaf"), [], "k-deaf: requests read")
    for name in ("k-short", "k-deaf"):
        expect(row_lives(run.records, devices.pipe_path(name)) == [], "%s was listed" % name)


def scenario_quit_while_flashing(ctx):
    """Two devices: while both are ready a restart or logoff may go on; while their jobs run the dialog answers
    the session query with no. A WM_QUIT posted to the dialog meanwhile ends its loop, yet the program ends
    (with 0) only after both jobs have ended, and both devices hold the whole embedded image."""
    image = embedded_image(ctx)
    device_list = [make_device("q-one"), make_device("q-two")]
    names = [d["name"] for d in device_list]
    run = ctx.run("quit", device_list, flashbytes=len(image))
    run.wait_listed([devices.pipe_path(n) for n in names])
    expect_equal(run.act("query-end-session")["endSession"], True, "session query while all are ready")
    run.click(ui.IDOK)
    run.wait_rows("both rows programming",
                  lambda rows: len(rows) == 2 and all(r[1] == ui.texts.PROGRAMMING for r in rows), 10)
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
    """Update pressed for one device; once it is listed again as done, Close. The stored TXID before the Close,
    the exit code and the whole transcript."""
    run.click(ui.IDOK)
    run.wait_transcript("the release", run.released([name]), 30)
    run.wait_done([devices.pipe_path(name)])
    stored = run.stored_txid()
    code = run.close_window()
    return stored, code, run.stop_devices()


def scenario_huge_image_file(ctx):
    """Image files of 4 GiB + 17,544 bytes and of exactly 4 GiB (sparse): neither can be taken whole, so each
    counts as unreadable: normal mode, the plain title, and the device gets the embedded image."""
    image = embedded_image(ctx)
    for size in (4 * 2 ** 30 + 17544, 4 * 2 ** 30):
        name = "h-%d" % size
        run = ctx.run("huge-%d" % size, [make_device(name)], sparse_image_size=size, flashbytes=len(image))
        listed = run.wait_listed([devices.pipe_path(name)])
        expect_equal(listed["dialog"]["title"], ui.texts.TITLE, "title with an image file of %d bytes" % size)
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
    expect_equal(listed["dialog"]["title"], ui.texts.TITLE + " (*) (!)", "title of the first copy")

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

# ---- the result record and the station's ID block ---------------------------------------------------------------

# The second copy of the program runs under its own file name, so that the operator can tell its window apart.
SECOND_COPY_EXE = "UpdateVeltraK4-second.exe"


def results_box(text, value):
    return (ui.texts.FAILURE_CAPTION, text.replace("%s", value), OK_ONLY, True)


def scenario_results_record(ctx):
    """Provisioning with an empty result record in the working folder and a stored TXID 700: four devices, one
    answering the image checksum wrongly. The window says where the record is kept; the record gets its
    header, then for each device a started line and its outcome, the failed one at "verify", each naming the
    ID its device was sent, the image's SHA-256, the versions the row showed, the station and UTC times."""
    image = provisioning_image()
    good = [make_device("r-one"), make_device("r-two", versionA=0x0005000C, hardwareA=0x00020001),
            make_device("r-three")]
    bad = make_device("r-bad", wrongChecksumCommand=CMD_CHECKSUM)
    device_list = good + [bad]
    names = [d["name"] for d in device_list]
    paths = [devices.pipe_path(n) for n in names]
    started_utc = datetime.datetime.now(datetime.timezone.utc)
    run = ctx.run("results", device_list, image_file=image, stored_txid=700, flashbytes=len(image),
                  results_file=b"")
    listed = run.wait_listed(paths)
    line = winelab.control(listed, ui.controls.IDC_RECORD_KEPT)
    expect(line is not None and line["visible"], "the record's line is not shown")
    expect_equal(line["text"].lower(),
                 ui.texts.RECORD_KEPT.replace("%s", winelab.windows_path(run.results_path)).lower(), "the record's line")
    expect_equal(run.results(), b"", "the record before any job")
    run.click(ui.IDOK)
    run.wait("the failure box", lambda r: r.get("boxes"), 30)
    # The outcome line is on disk before the row shows the outcome, so before the box too.
    outcomes = [entry for entry in run.results().split(b"\r\n") if b",failed," in entry]
    expect_equal(len(outcomes), 1, "failed lines on disk while the failure box is shown")
    run.wait_transcript("release of the good devices", run.released([d["name"] for d in good]), 30)
    run.box_ok()
    done = run.wait_done(paths[:len(good)])
    run.wait_relisted(paths[len(good):], 2)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [failure_box()])
    jobs = []
    for device in good:
        judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED)
        txid, _ = judge_provisioned(transcript, device["name"], 0, len(image), 16, 1)
        jobs.append((device, txid, "succeeded", None))
        expect_equal(row_of(done, devices.pipe_path(device["name"]))[5], str(txid),
                     "%s: the ID its done row shows" % device["name"])
    judge_row(run, bad, 0, len(image), ui.texts.FAILED)
    written = next(r for r in devices.sessions(transcript, "r-bad")[0] if r["cmd"] == CMD_WRITE_SETTINGS)
    bad_id = int.from_bytes(settings_payload(written)[:4], "little")
    judge_session(transcript, "r-bad", 0, len(image), True, through=CMD_CHECKSUM,
                  settings_crc=crc32_update(0xFFFFFFFF, settings_record(bad_id, 1, 16)))
    jobs.append((bad, bad_id, "failed", "verify"))
    expect_equal(sorted(job[1] for job in jobs), [700, 701, 702, 703], "IDs on the wire")
    judge_results(run, image, jobs, True, started_utc)
    expect_equal(run.stored_txid(), 704, "stored TXID")


def scenario_results_held(ctx):
    """The result record held open without sharing by another process: Update fails the job before it takes
    an ID or sends a request (the failure box, the row listed again, the stored TXID unchanged, the file
    untouched). Once the other process has let go, the next press provisions the device with that same ID
    and records it."""
    image = provisioning_image()
    device = make_device("h-one")
    path = devices.pipe_path("h-one")
    started_utc = datetime.datetime.now(datetime.timezone.utc)
    run = ctx.run("results-held", [device], image_file=image, stored_txid=300, flashbytes=len(image),
                  results_file=b"")
    run.wait_listed([path])
    holder = run.prefix.hold_elsewhere(["hold", winelab.windows_path(run.results_path), "120000"])
    run.click(ui.IDOK)
    box = run.wait("the failure box", lambda r: r.get("boxes"), 20)
    expect_equal([box_seen(b) for b in box["boxes"]], [failure_box()], "boxes")
    run.box_ok()
    relisted = run.wait_relisted([path], 2)
    expect_equal(run.stored_txid(), 300, "stored TXID after the refused job")
    expect_equal(control_text(relisted, ui.controls.IDC_TXID), "300", "ID field after the refused job")
    holder.kill()
    holder.wait()
    expect_equal(run.results(), b"", "the held record after the refused job")

    run.click(ui.IDOK)
    run.wait_transcript("release of h-one", run.released(["h-one"]), 30)
    run.wait_done([path], 3)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [failure_box()])
    judge_row(run, device, 0, len(image), ui.texts.FAILED, "none")
    judge_session(transcript, "h-one", 0, 0, True, through="listing")
    judge_row(run, device, 1, len(image), ui.texts.SUCCEEDED)
    txid, _ = judge_provisioned(transcript, "h-one", 1, len(image), 16, 1)
    expect_equal(txid, 300, "the ID the refused job did not take")
    judge_results(run, image, [(device, 300, "succeeded", None)], True, started_utc)
    expect_equal(run.stored_txid(), 301, "stored TXID")


def scenario_id_block(ctx):
    """A station block ending at 1001 (TXIDLast) with TXID 1000 and three devices: two are provisioned with
    1000 and 1001, the third is sent nothing and fails with the box that the block is used up, naming 1001;
    the counter stops at 1002 and the record names only the two IDs. A start ID typed above the block is then
    refused with its box, starts nothing, and the field shows 1002 again."""
    image = provisioning_image()
    device_list = [make_device("b-one"), make_device("b-two"), make_device("b-three")]
    names = [d["name"] for d in device_list]
    paths = [devices.pipe_path(n) for n in names]
    started_utc = datetime.datetime.now(datetime.timezone.utc)
    run = ctx.run("id-block", device_list, image_file=image, stored_txid=1000, txid_block_last=1001,
                  flashbytes=len(image), results_file=b"")
    run.wait_listed(paths)
    run.click(ui.IDOK)
    box = run.wait("the used-up box", lambda r: r.get("boxes"), 30)
    expect_equal([box_seen(b) for b in box["boxes"]], [results_box(ui.texts.ID_BLOCK_USED_UP, "1001")], "boxes")

    def two_released(transcript):
        return sum(any(r["cmd"] == CMD_RELEASE for r in devices.reports(transcript, n)) for n in names) == 2
    transcript = run.wait_transcript("release of two devices", two_released, 30)
    refused = [n for n in names if not any(r["cmd"] == CMD_RELEASE for r in devices.reports(transcript, n))][0]
    run.box_ok()
    run.wait_done([devices.pipe_path(n) for n in names if n != refused])
    relisted = run.wait_relisted([devices.pipe_path(refused)], 2)
    expect_equal(control_text(relisted, ui.controls.IDC_TXID), "1002", "ID field after the block was used up")

    run.type(ui.controls.IDC_TXID, "5000")
    run.click(ui.IDOK)
    box = run.wait("the refused ID's box", lambda r: r.get("boxes"), 10)
    expect_equal([box_seen(b) for b in box["boxes"]], [results_box(ui.texts.ID_ABOVE_BLOCK, "1001")], "boxes")
    run.box_ok()
    after = run.wait("the ID field shown again", lambda r: not r.get("boxes") and
                     control_text(r, ui.controls.IDC_TXID) == "1002", 5)
    expect(all(row[1] in (ui.texts.READY, ui.texts.DONE) for row in rows_of(after)),
           "a job started after the refused ID: %s" % rows_of(after))
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [results_box(ui.texts.ID_BLOCK_USED_UP, "1001"),
                           results_box(ui.texts.ID_ABOVE_BLOCK, "1001")])
    jobs = []
    for device in device_list:
        name = device["name"]
        expect_equal(len(devices.sessions(transcript, name)), 2, "%s: sessions" % name)
        if name == refused:
            judge_row(run, device, 0, len(image), ui.texts.FAILED, "none")
            judge_session(transcript, name, 0, 0, True, through="listing")
            continue
        judge_row(run, device, 0, len(image), ui.texts.SUCCEEDED)
        txid, _ = judge_provisioned(transcript, name, 0, len(image), 16, 1)
        jobs.append((device, txid, "succeeded", None))
    expect_equal(sorted(job[1] for job in jobs), [1000, 1001], "IDs on the wire")
    judge_results(run, image, jobs, True, started_utc)
    expect_equal(run.stored_txid(), 1002, "stored TXID")


def scenario_results_two_copies(ctx):
    """Two copies in normal mode in one working folder, each with three transmitters of its own, pressed at
    about the same time: the shared result record gets one header and twelve whole lines, each device's
    started line before its succeeded line."""
    image = embedded_image(ctx)
    first = [make_device("t1-%d" % i) for i in range(3)]
    second = [make_device("t2-%d" % i) for i in range(3)]
    started_utc = datetime.datetime.now(datetime.timezone.utc)
    run = ctx.run("two-copies", first, flashbytes=len(image), results_file=b"")
    run.wait_listed([devices.pipe_path(d["name"]) for d in first])
    workspace = devices.Workspace(run.prefix.make_dir("sim-second"))
    server = devices.start_server(run.prefix.env, ctx.lab.build.server_exe, workspace, second,
                                  flashbytes=len(image))
    run.prefix.processes.append(server)
    exe = os.path.join(run.prefix.make_dir("second-program"), SECOND_COPY_EXE)
    shutil.copy2(ctx.lab.build.product_exe, exe)
    copy = run.prefix.start_product(cwd=run.cwd, exe=exe, extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
                                    extra_env=devices.shim_variables(workspace.config))
    as_second = ["--exe", SECOND_COPY_EXE]

    def second_rows():
        state = run.prefix.operator(*as_second, "dump")
        return [row[1] for row in rows_of(state)]
    expect(winelab.wait_until(lambda: second_rows() == [ui.texts.READY] * 3, 20), "the second copy's rows: %s" %
           second_rows())
    run.prefix.operator(*as_second, "click", str(ui.IDOK))
    run.click(ui.IDOK)
    run.wait_transcript("release of the first copy's devices", run.released([d["name"] for d in first]), 30)
    end = time.monotonic() + 30
    while not run.released([d["name"] for d in second])(devices.read_transcript(workspace.transcript)):
        expect(time.monotonic() < end, "the second copy's devices were not all released within 30 s")
        time.sleep(0.1)
    expect(winelab.wait_until(lambda: second_rows() == [ui.texts.DONE] * 3, 10), "the second copy's rows: %s" %
           second_rows())
    run.prefix.operator(*as_second, "click", str(ui.IDCANCEL))
    expect_equal(copy.wait(15), 0, "exit code of the second copy")
    run.wait_done([devices.pipe_path(d["name"]) for d in first])
    code = run.close_window()
    run.stop_devices()
    devices.stop_server(server, workspace)

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    judge_results(run, image, [(d, None, "succeeded", None) for d in first + second], False, started_utc)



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
    ("normal mode: three devices updated, removed after 2 s and listed again as done", scenario_normal, True),
    ("hardware warning while a row is busy: window stays; exit 0 after Close", scenario_hardware_warning, True),
    ("downgrade warning: exact text, then exit 0 with only a ready row", scenario_downgrade_warning, True),
    ("forged engine messages while a job runs: one whole job, no stranger row, Close refused", scenario_forged_messages, True),
    ("forged second initialisation: five columns, one monitor, the operator's choices kept", scenario_second_initialisation, True),
    ("broken transmitters first in order: others listed, no spin; a stalled write fails its job", scenario_broken_transmitters, True),
    ("WM_QUIT while two jobs run: session refused meanwhile, exit 0 only after both, whole image", scenario_quit_while_flashing, True),
    ("image files of 4 GiB and more count as unreadable: normal mode, embedded image", scenario_huge_image_file, True),
    ("second copy in provisioning mode: no window, exit 0; a normal-mode copy runs beside", scenario_second_copy, True),
    ("result record: four provisioned, one failing at verification; every ID and outcome on the wire recorded",
     scenario_results_record, True),
    ("result record held without sharing elsewhere: no ID taken, nothing sent; then recorded", scenario_results_held,
     True),
    ("station ID block used up part-way through a press; a typed ID above it refused", scenario_id_block, True),
    ("result record shared by two normal-mode copies: one header, whole lines", scenario_results_two_copies, True),
]
# A station on the line, all with Wine.
SCENARIOS += [(name, function, True) for name, function in scenario_station.SCENARIOS]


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


def run_one(tally, lab, index, name, function):
    ctx = Context(lab, "s%d" % index)
    started = time.monotonic()
    problem = runner.attempt(function, ctx)
    evidence = []
    if problem is not None:
        for run in ctx.runs:
            try:
                evidence.append(run.evidence())
            except Exception:
                evidence.append("  run %s: no evidence (%s)" % (run.name, traceback.format_exc().splitlines()[-1]))
    ctx.close()
    tally.record("%s (%.1f s)" % (name, time.monotonic() - started), problem, "\n".join(evidence))


def run_queue(tally, work, jobs, make_lab):
    """Runs the (index, name, function) items on `jobs` workers, each with the lab make_lab(number) gives.
    A worker whose lab does not start takes no item; the last one to give up fails what is left."""
    pending = queue.Queue()
    for item in work:
        pending.put(item)
    lock = threading.Lock()
    labs = []
    working = [jobs]  # workers that have not given up: while one is left, it takes what remains

    def give_up(number, failure):
        print("worker %d: no Wine lab, its scenarios go to the other workers: %s" % (number, failure), flush=True)
        with lock:
            working[0] -= 1
            last = working[0] == 0
        while last:
            try:
                _, name, _ = pending.get_nowait()
            except queue.Empty:
                return
            tally.record(name, "no Wine lab started: %s" % failure)

    def worker(number):
        lab = make_lab(number)
        with lock:
            labs.append(lab)
        try:
            lab.start()
        except Exception:
            failure = traceback.format_exc().rstrip()
            lab.close()
            give_up(number, failure)
            return
        while True:
            try:
                index, name, function = pending.get_nowait()
            except queue.Empty:
                break
            run_one(tally, lab, index, name, function)
        lab.close()

    threads = [threading.Thread(target=worker, args=(n,), daemon=True) for n in range(jobs)]
    for thread in threads:
        thread.start()
    limit = time.monotonic() + 60 + SCENARIO_LIMIT_S * (len(work) + jobs - 1) // jobs
    for thread in threads:
        thread.join(max(0.0, limit - time.monotonic()))
    if any(thread.is_alive() for thread in threads):
        tally.record("scenarios", "did not end in time; everything they started is ended")
        for lab in labs:
            lab.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=winelab.default_build_dir())
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("-k", action="append", default=[])
    options = parser.parse_args()
    build = winelab.Build(options.build)
    missing = build.missing()
    if missing:
        print(missing)
        return 1
    ui.load(build.product_exe)

    chosen = [(i, s) for i, s in enumerate(SCENARIOS) if not options.k or any(k in s[0] for k in options.k)]
    tally = runner.Tally()
    for index, (name, function, wine) in chosen:
        if not wine:
            run_one(tally, None, index, name, function)
    work = [(index, name, function) for index, (name, function, wine) in chosen if wine]
    jobs = options.jobs or max(1, min(len(work), len(os.sched_getaffinity(0)) // 2))
    root = tempfile.mkdtemp(prefix="vk-scenarios-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # atexit then closes every lab
    if work:
        run_queue(tally, work, jobs,
                  lambda number: winelab.Lab(build, root=os.path.join(root, "lab%d" % number), keep=options.keep))
    if options.keep:
        print("prefixes, transcripts and watch logs kept in %s" % root)
    else:
        shutil.rmtree(root, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
