"""The scenarios of a station on the line: transmitters plugged in and pulled out while the program runs,
done rows, automatic start, the ID each transmitter was given in its row, and the ID field while rows are
busy. Listed in scenarios.py with the others."""
import time

import devices
import ui
import winelab
from devices import CMD_CHECKSUM, CMD_ERASE_SETTINGS, CMD_READ_SETTINGS
from judge import expect, expect_equal
from scenario_judges import (EARLY_S, LATE_S, SCAN_PAUSE_S, judge_boxes_seen, judge_exit, judge_provisioned,
                             judge_row, judge_session, settings_payload)
from scenario_run import control_text, row_lives, row_of, rows_of

ERASE_MS = 20
# Nine erases of this length: a job long enough to be met while it runs.
SLOW_ERASE_MS = 400
# A row gone within a second of its device: the scan pause and a scan; the watch's slack on top.
GONE_WITHIN_S = 1.0


def make_device(name, **keys):
    keys.setdefault("eraseMs", ERASE_MS)
    return devices.device(name, **keys)


def provisioning_image():
    import random
    return random.Random(1919).randbytes(8 * 2048)


def left_at(transcript, name, index=0):
    """When the server pulled the device out (its pipe gone), in seconds on the watch's clock."""
    pulled = [e for e in devices.events(transcript, name, "unplugged") if e.get("pulled")]
    expect(len(pulled) > index, "%s was pulled out %d times" % (name, len(pulled)))
    return pulled[index]["t"] / 1000.0


def judge_gone_soon(run, transcript, name, life_index, pull_index=0):
    """The device's row went after the device was pulled out, and not later than a second after it."""
    lives = row_lives(run.records, devices.pipe_path(name))
    expect(len(lives) > life_index, "%s: %d listings" % (name, len(lives)))
    life = lives[life_index]
    expect(life["end"] is not None, "%s: its row never went" % name)
    left = left_at(transcript, name, pull_index)
    expect(life["end"] >= left - EARLY_S, "%s: its row went %.3f s before the device did" % (name, left - life["end"]))
    expect(life["end_since"] - left <= GONE_WITHIN_S + LATE_S,
           "%s: its row went between %.3f and %.3f s after the device" % (name, life["end_since"] - left,
                                                                           life["end"] - left))


def jobs_of(transcript, name):
    """The device's sessions that ran a job (their first request after the two queries)."""
    return [s for s in devices.sessions(transcript, name)
            if len(s) > 2 and s[2]["cmd"] in (CMD_READ_SETTINGS, CMD_ERASE_SETTINGS)]


def scenario_pulled(ctx):
    """Transmitters pulled out: one ready, one done (updated and still in its bootloader), one while its job
    runs. The ready and the done rows go within a second of their transmitters, the running job fails as
    ever ("Update failed." and its box) and its row goes 2 s after OK; none is listed again, and Close then
    ends the program with 0, as nothing is left."""
    image_size = 17544
    ready = make_device("u-ready")
    done = make_device("u-done")
    running = make_device("u-running", eraseMs=SLOW_ERASE_MS, present=False)
    run = ctx.run("pulled", [ready, done, running], flashbytes=image_size)
    paths = {d["name"]: devices.pipe_path(d["name"]) for d in (ready, done, running)}
    run.wait_listed([paths["u-ready"], paths["u-done"]])
    run.pull("u-ready")
    run.wait_rows("u-ready gone", lambda rows: paths["u-ready"] not in [r[0] for r in rows], 10)
    run.click(ui.IDOK)
    run.wait_done([paths["u-done"]])
    run.pull("u-done")
    run.wait_rows("u-done gone", lambda rows: paths["u-done"] not in [r[0] for r in rows], 10)

    run.hot_plug([dict(running, present=True)])
    run.wait_listed([paths["u-running"]])
    run.click(ui.IDOK)
    run.wait_rows("u-running erasing", lambda rows: any(r[1] == ui.texts.ERASING for r in rows), 10)
    run.pull("u-running")
    run.wait("the failure box", lambda r: r.get("boxes"), 10)
    run.wait_rows("u-running failed", lambda rows: any(r[1] == ui.texts.FAILED for r in rows), 10)
    pressed = run.box_ok()
    run.wait_rows("no row", lambda rows: not rows, 10)
    time.sleep(3 * SCAN_PAUSE_S)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_gone_soon(run, transcript, "u-ready", 0)
    judge_gone_soon(run, transcript, "u-done", 1)
    life = judge_row(run, running, 0, image_size, ui.texts.FAILED, "program", must_see=(ui.texts.ERASING,))
    expect(life["end"] - pressed["t"] >= 2.0 - EARLY_S, "u-running: its row went %.3f s after OK" %
           (life["end"] - pressed["t"]))
    for name in ("u-ready", "u-done", "u-running"):
        expect_equal(len(row_lives(run.records, paths[name])), 2 if name == "u-done" else 1,
                     "%s: listings" % name)
    judge_session(transcript, "u-done", 0, image_size, False)
    expect_equal(len(jobs_of(transcript, "u-done")), 1, "u-done: jobs")
    expect_equal(len(jobs_of(transcript, "u-ready")), 0, "u-ready: jobs")


def scenario_done_until_unplugged(ctx):
    """A transmitter that stays in its bootloader after its release is listed again as "Done - unplug it"
    with its versions: Update passes it by, a restart or logoff may go on, and it goes with its unplugging;
    plugged in again it is ready and updated anew. One pulled out during its hold and plugged in again after
    a scan is ready at once. A failed one is listed ready for its retry."""
    image_size = 17544
    stays = make_device("d-stays", versionB=0x00020004, hardwareA=0x00030005)
    gap = make_device("d-gap")
    fails = make_device("d-fails", wrongChecksumCommand=CMD_CHECKSUM)
    run = ctx.run("done", [stays, gap, fails], flashbytes=image_size)
    paths = {d["name"]: devices.pipe_path(d["name"]) for d in (stays, gap, fails)}
    run.wait_listed(list(paths.values()))
    run.click(ui.IDOK)
    run.wait_rows("d-gap's success", lambda rows: any(r[0] == paths["d-gap"] and r[1] == ui.texts.SUCCEEDED
                                                      for r in rows), 20)
    # Out during the 2 s hold; in again once its row has gone and a scan has seen it gone.
    run.pull("d-gap")
    run.wait_rows("d-gap's row gone", lambda rows: paths["d-gap"] not in [r[0] for r in rows], 10)
    time.sleep(3 * SCAN_PAUSE_S)
    run.plug(gap)
    run.wait("the failure box", lambda r: r.get("boxes"), 20)
    run.box_ok()
    done = run.wait_done([paths["d-stays"]])
    run.wait_relisted([paths["d-gap"]], 2)
    run.wait_relisted([paths["d-fails"]], 2)
    row = row_of(done, paths["d-stays"])
    expect_equal(row[1:5], [ui.texts.DONE, "2.4.7", "1.2.3.5", ""], "the done row")
    expect_equal(run.act("query-end-session")["endSession"], True, "a restart or logoff beside a done row")

    # Update starts the two ready rows and passes the done one by.
    run.click(ui.IDOK)
    run.wait("the second failure box", lambda r: r.get("boxes"), 20)
    run.box_ok()
    run.wait_relisted([paths["d-fails"]], 3)
    run.wait_done([paths["d-gap"]], 3)
    run.pull("d-stays")
    run.wait_rows("d-stays gone", lambda rows: paths["d-stays"] not in [r[0] for r in rows], 10)
    run.plug(stays)
    run.wait_relisted([paths["d-stays"]], 3)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [(ui.texts.FAILURE_CAPTION, ui.texts.FAILED, [{"id": ui.IDOK, "text": "OK"}], True)] * 2)
    expect_equal(len(jobs_of(transcript, "d-stays")), 1, "d-stays: jobs, the second Update passing it by")
    # Plugged in again under its name after the gap: another device to the server, with a job of its own.
    expect_equal(len(jobs_of(transcript, "d-gap")), 2, "d-gap: jobs, the second after it came back")
    expect_equal(len(jobs_of(transcript, "d-fails")), 2, "d-fails: jobs, the retry included")
    judge_row(run, stays, 0, image_size, ui.texts.SUCCEEDED)
    lives = row_lives(run.records, paths["d-stays"])
    expect_equal([life["cells"][-1][1][1] for life in lives], [ui.texts.SUCCEEDED, ui.texts.DONE, ui.texts.READY],
                 "d-stays: how each of its listings ended")
    expect_equal(len({row[1] for _, row in lives[1]["cells"]}), 1, "d-stays: its done row never changed")


def scenario_automatic_start(ctx):
    """Provisioning mode with automatic start: the box is off at the start; ticked, it starts the ready row,
    and each transmitter plugged in afterwards, one after another, starts as soon as it is listed. Each row
    shows the ID its transmitter received on the wire while the job runs and once it is done; the IDs follow
    one another from the stored one, and the ID field moves on at each hand-out. Unticked, a transmitter
    plugged in stays ready."""
    image = provisioning_image()
    first = make_device("a-first")
    later = [make_device("a-later%d" % n, eraseMs=100) for n in range(3)]
    last = make_device("a-last")
    run = ctx.run("automatic", [first], image_file=image, stored_txid=7100, flashbytes=len(image))
    listed = run.wait_listed([devices.pipe_path("a-first")])
    expect_equal((winelab.control(listed, ui.controls.IDC_AUTO_START) or {}).get("checked"), False,
                 "automatic start at the start")
    run.click(ui.controls.IDC_AUTO_START)
    run.wait("automatic start ticked", lambda r: (winelab.control(r, ui.controls.IDC_AUTO_START) or {}).get("checked"), 5)
    for device in later:
        time.sleep(0.7)
        run.plug(device)
    names = [first["name"]] + [d["name"] for d in later]
    run.wait_transcript("release of every transmitter", run.released(names), 40)
    run.wait_done([devices.pipe_path(n) for n in names])
    run.click(ui.controls.IDC_AUTO_START)
    run.wait("automatic start unticked",
             lambda r: (winelab.control(r, ui.controls.IDC_AUTO_START) or {}).get("checked") is False, 5)
    run.plug(last)
    run.wait_ready(devices.pipe_path("a-last"))
    time.sleep(2 * SCAN_PAUSE_S)
    still = row_of(run.latest(), devices.pipe_path("a-last"))
    expect(still is not None and still[1] == ui.texts.READY, "a-last with automatic start off: %s" % (still,))
    shown_field = control_text(run.latest(), ui.controls.IDC_TXID)
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    judge_boxes_seen(run, [])
    given = []
    judge_row(run, first, 0, len(image), ui.texts.SUCCEEDED)
    job_states = {ui.texts.READY, ui.texts.STARTED, ui.texts.ERASING, ui.texts.PROGRAMMING, ui.texts.VERIFYING,
                  ui.texts.SUCCEEDED}
    for device in [first] + later:
        name = device["name"]
        txid, _ = judge_provisioned(transcript, name, 0, len(image), 16, 1)
        given.append(txid)
        lives = row_lives(run.records, devices.pipe_path(name))
        # Started as soon as listed, a row may show ready too briefly for the watch to see it.
        statuses = [row[1] for _, row in lives[0]["cells"]]
        expect(set(statuses) <= job_states and statuses[-1] == ui.texts.SUCCEEDED, "%s: its row showed %s" %
               (name, statuses))
        ids = {row[5] for _, row in lives[0]["cells"] if row[1] != ui.texts.READY}
        expect_equal(ids - {""}, {str(txid)}, "%s: IDs its row showed while its job ran" % name)
        expect_equal({row[5] for _, row in lives[1]["cells"]}, {str(txid)}, "%s: ID on its done row" % name)
    expect_equal(sorted(given), list(range(7100, 7104)), "IDs handed out")
    expect_equal(shown_field, "7104", "ID field once every ID was handed out")
    expect_equal(jobs_of(transcript, "a-last"), [], "a-last: jobs")


def scenario_typed_id_kept(ctx):
    """Provisioning mode: once a job has taken its ID the field shows the next one at once, while the row is
    still busy; digits typed into the field meanwhile stay, marked as typed, through the outcome, and the next
    start takes them."""
    image = provisioning_image()
    slow = make_device("t-slow", eraseMs=SLOW_ERASE_MS)
    later = make_device("t-later", present=False)
    run = ctx.run("typed-id", [slow, later], image_file=image, stored_txid=300, flashbytes=len(image))
    run.wait_listed([devices.pipe_path("t-slow")])
    run.click(ui.IDOK)
    busy = run.wait_rows("t-slow erasing", lambda rows: rows and rows[0][1] == ui.texts.ERASING, 10)
    expect_equal(control_text(busy, ui.controls.IDC_TXID), "301", "ID field while the first job erases")
    run.type(ui.controls.IDC_TXID, "8000")
    run.wait_done([devices.pipe_path("t-slow")])
    time.sleep(0.5)
    kept = run.latest()
    expect_equal(control_text(kept, ui.controls.IDC_TXID), "8000", "ID field after the outcome")
    run.hot_plug([slow, dict(later, present=True)])
    run.wait_ready(devices.pipe_path("t-later"))
    run.click(ui.IDOK)
    run.wait_done([devices.pipe_path("t-later")])
    final = run.latest()
    code = run.close_window()
    transcript = run.stop_devices()

    judge_exit(run, code)
    expect_equal(judge_provisioned(transcript, "t-slow", 0, len(image), 16, 1)[0], 300, "t-slow's ID")
    expect_equal(judge_provisioned(transcript, "t-later", 0, len(image), 16, 1)[0], 8000, "t-later's ID")
    expect_equal(control_text(final, ui.controls.IDC_TXID), "8001", "ID field at the end")
    expect_equal(run.stored_txid(), 8001, "stored TXID")
    payload = settings_payload(next(r for r in devices.sessions(transcript, "t-later")[0]
                                    if r["cmd"] == devices.CMD_WRITE_SETTINGS))
    expect_equal(int.from_bytes(payload[:4], "little"), 8000, "t-later: the ID on the wire")


SCENARIOS = [
    ("the list follows the bus: ready and done rows go within a second, a running job fails", scenario_pulled),
    ("done until unplugged: Update passes it by; after a gap or a failure it is ready", scenario_done_until_unplugged),
    ("automatic start, transmitters plugged one after another: each row shows its ID", scenario_automatic_start),
    ("the ID field shows the next ID at each hand-out and keeps what is typed meanwhile", scenario_typed_id_kept),
]
