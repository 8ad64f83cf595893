#!/usr/bin/env python3
"""Checks of the Windows-only code, through the real program under Wine: the stored transmitter ID as the
registry hands it over, the ID field's number, a short reply and a failing attribute query as the HID calls
see them, the owners and icons of the message boxes, the image file that cannot be read, the window's
icons, the one provisioning copy when its lock's name is held otherwise, the common controls asked for and a
dialog that cannot be created, the list's columns at a larger display scale, and the program's own DLL loads
where the system has no default DLL directories. Nothing else reaches this code: the native tests link the simulated platform.

    python3 tests/wine/win32_checks.py [--build DIR] [--keep] [-k WORD]

--build DIR   the win32 build folder (default: VK_BUILD_DIR, else build/win32)
--keep        keep the Wine prefixes and logs (their folder is printed)
-k WORD       only the checks whose name contains WORD (may be given several times)

Prints one line per check and "N passed, M failed"; exits 1 when any check failed.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import devices  # noqa: E402
import runner  # noqa: E402
import winelab  # noqa: E402
from judge import Failure, expect, expect_equal  # noqa: E402

TITLE = "CORVANE Corvane-ZR5 firmware update"
IMAGE_FILE = "Corvane-ZR5.bin"
TXID_KEY = r"HKEY_CURRENT_USER\Software\Bramwell\Update Veltra-K4"
READY = "Ready for update"
TXID_FIELD = 1005


def shown_state(prefix, cwd, extra_env=None, extra_dll_overrides=""):
    """Starts the program in `cwd`, returns the dialog as first shown, and closes it again."""
    product = prefix.start_product(cwd=cwd, extra_env=extra_env, extra_dll_overrides=extra_dll_overrides)
    try:
        return prefix.operator("wait-dialog", timeout_ms=20000)
    finally:
        prefix.operator("click", "2", check=False)
        if product.wait(15) is None:
            product.kill()


def control_of(state, control_id):
    found = winelab.control(state, control_id)
    expect(found is not None, "control %d missing" % control_id)
    return found


def import_txid(prefix, value_line):
    """Stores "TXID" exactly as written in .reg syntax, whatever its type and size."""
    path = os.path.join(prefix.path, "work", "txid.reg")
    with open(path, "w", encoding="utf-16") as out:
        out.write("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\"TXID\"=%s\r\n" % (TXID_KEY, value_line))
    prefix.reg_delete(winelab.TXID_KEY, "TXID")
    prefix.wine_run(["reg", "import", winelab.windows_path(path)])


# ---- the stored transmitter ID ---------------------------------------------------------------------------------

# (case, the value in .reg syntax, its type as the registry reports it, the number field 1005 shows)
STORED_TXIDS = [
    ("REG_SZ holding a number", '"5000"', "REG_SZ", "1000"),
    ("REG_BINARY of four bytes", "hex:88,13,00,00", "REG_BINARY", "1000"),
    ("REG_QWORD", "hex(b):88,13,00,00,00,00,00,00", "REG_QWORD", "1000"),
    ("REG_DWORD of two bytes", "hex(4):88,13", "REG_DWORD", "1000"),
    ("REG_DWORD of four bytes", "dword:00001388", "REG_DWORD", "5000"),
    ("an ID of 2^31 or more is unsigned", "dword:fffffffe", "REG_DWORD", "4294967294"),
]


def check_stored_txids(ctx):
    prefix = ctx.lab.new_prefix("txid")
    try:
        cwd = prefix.make_dir("cwd")
        with open(os.path.join(cwd, IMAGE_FILE), "wb"):
            pass  # an empty image file is enough for provisioning mode
        wrong = []
        for name, value_line, kind, shown in STORED_TXIDS:
            import_txid(prefix, value_line)
            stored = prefix.reg_query(winelab.TXID_KEY, "TXID")
            expect(stored is not None and stored[0] == kind, "%s: the registry holds %r" % (name, stored))
            state = shown_state(prefix, cwd)
            text = control_of(state, TXID_FIELD)["text"]
            if text != shown:
                wrong.append("%s: field %d shows %r, expected %r" % (name, TXID_FIELD, text, shown))
        expect(not wrong, "; ".join(wrong))
    finally:
        prefix.close()


# ---- with simulated devices ----------------------------------------------------------------------------------------

class DeviceRun:
    """The program with the shims and the device server on `device_list`; ends everything in close()."""

    def __init__(self, ctx, name, device_list):
        self.prefix = ctx.lab.new_prefix(name)
        devices.install_shims(self.prefix.path, ctx.build.tools)
        self.workspace = devices.Workspace(self.prefix.make_dir("sim"))
        self.server = devices.start_server(self.prefix.env, ctx.build.server_exe, self.workspace, device_list)
        self.prefix.processes.append(self.server)
        self.shim_log = os.path.join(self.workspace.folder, "shim.log")
        self.product = self.prefix.start_product(
            cwd=self.prefix.make_dir("cwd"), extra_dll_overrides=devices.SHIM_DLL_OVERRIDES,
            extra_env=devices.shim_variables(self.workspace.config, self.shim_log))

    def state(self):
        return self.prefix.operator("dump", timeout_ms=20000)

    def wait_state(self, what, predicate, timeout):
        end = time.monotonic() + timeout
        while True:
            state = self.prefix.operator("dump", timeout_ms=20000, check=False)
            if state.get("dialog") and predicate(state):
                return state
            if time.monotonic() >= end:
                raise Failure("no %s within %.0f s; last seen %r" % (what, timeout, state))
            time.sleep(0.1)

    def transcript(self):
        return devices.read_transcript(self.workspace.transcript)

    def close(self):
        self.prefix.close()


def rows(state):
    return state["dialog"]["rows"]


def check_short_reply(ctx):
    # A reply of fewer than 281 bytes fails the exchange at once: the monitor closes the device and asks
    # again without waiting out the 2000 ms window, and never lists it.
    run = DeviceRun(ctx, "short-reply", [devices.device("s", shortReplyCommand=devices.CMD_GET_INFO)])
    try:
        run.prefix.operator("wait-dialog", timeout_ms=20000)
        end = time.monotonic() + 20
        while True:
            asked = [r for r in devices.reports(run.transcript(), "s") if r.get("cmd") == devices.CMD_GET_INFO]
            if len(asked) >= 3 or time.monotonic() >= end:
                break
            time.sleep(0.1)
        expect(len(asked) >= 3, "the device was asked %d times in 20 s" % len(asked))
        gaps = [later["t"] - earlier["t"] for earlier, later in zip(asked, asked[1:])]
        # Waiting out the window would put 2000 ms and a scan pause between two queries; a busy machine may
        # stretch the pause, never make up the window.
        expect(max(gaps[:2]) < 2000, "a short reply was waited for: %s ms between the queries" % gaps[:2])
        expect_equal(rows(run.state()), [], "rows")
    finally:
        run.close()


def check_failing_attribute_query(ctx):
    # Each failed query must close the device; a handle kept open would hold the pipe's one instance and the
    # device could never be opened again.
    run = DeviceRun(ctx, "attributes", [devices.device("a", attributesFailFirst=3)])
    try:
        run.wait_state("the device listed", lambda s: [r[1] for r in rows(s)] == [READY], 20)
        with open(run.shim_log, encoding="utf-8", errors="replace") as log:
            failed = sum(1 for line in log if "HidD_GetAttributes(a): failed as asked" in line)
        expect_equal(failed, 3, "attribute queries failed before the listing")
    finally:
        run.close()


def check_window_icons(ctx):
    run = DeviceRun(ctx, "icons", [devices.device("i")])
    try:
        run.wait_state("the device listed", lambda s: [r[1] for r in rows(s)] == [READY], 20)
        with open(run.shim_log, encoding="utf-8", errors="replace") as log:
            seen = [line.split("window icons: ", 1)[1].strip() for line in log if "window icons: " in line]
        expect_equal(seen, ["dialog=1 big=1 small=1"], "the window's icons as the program sees them")
    finally:
        run.close()


def wait_box(run):
    state = run.prefix.operator("wait-box", timeout_ms=20000)
    expect_equal(len(state["boxes"]), 1, "open message boxes")
    return state


def check_failure_box(ctx):
    # The first request of the job makes the device leave: the job fails at once.
    run = DeviceRun(ctx, "failure-box", [devices.device("f", unplugAtRequest=3)])
    try:
        run.wait_state("the device listed", lambda s: [r[1] for r in rows(s)] == [READY], 20)
        run.prefix.operator("click", "1")
        state = wait_box(run)
        box = state["boxes"][0]
        expect_equal((box["caption"], box["text"]), ("Message", "Update failed."), "the failure box")
        expect_equal(box["owner"], state["dialog"]["hwnd"], "owner of the failure box")
        expect_equal(box["icon"], True, "the failure box shows the error icon")
        run.prefix.operator("box-ok")
    finally:
        run.close()


def check_warning_box(ctx):
    run = DeviceRun(ctx, "warning-box", [devices.device("w", hardwareB=0x30001)])
    try:
        state = wait_box(run)
        box = state["boxes"][0]
        expect_equal((box["caption"], box["text"]), ("Warning\uff01", "Warning: Hardware not compatible\uff01"),
                     "the warning box")
        expect_equal(box["owner"], state["dialog"]["hwnd"], "owner of the warning box")
        expect_equal(box["icon"], False, "the warning box shows no icon")
        run.prefix.operator("box-ok")
        expect(run.product.wait(15) is not None, "the window did not close after the warning")
    finally:
        run.close()


# ---- an image file that cannot be read -----------------------------------------------------------------------------

def expect_normal_mode(state, what):
    expect_equal(state["dialog"]["title"], TITLE, "title with %s" % what)
    expect_equal(control_of(state, TXID_FIELD)["visible"], False, "transmitter ID field shown with %s" % what)


def check_image_held_by_another_process(ctx):
    prefix = ctx.lab.new_prefix("held")
    try:
        cwd = prefix.make_dir("cwd")
        image = os.path.join(cwd, IMAGE_FILE)
        with open(image, "wb") as out:
            out.write(b"\xA5" * 1024)
        prefix.hold_elsewhere(["hold", winelab.windows_path(image), "60000"])
        expect_normal_mode(shown_state(prefix, cwd), "the image file held open for writing elsewhere")
    finally:
        prefix.close()


def check_image_name_is_a_directory(ctx):
    prefix = ctx.lab.new_prefix("directory")
    try:
        cwd = prefix.make_dir("cwd")
        os.makedirs(os.path.join(cwd, IMAGE_FILE))
        expect_normal_mode(shown_state(prefix, cwd), "a directory of the image file's name")
    finally:
        prefix.close()


# ---- the one provisioning copy ---------------------------------------------------------------------------------

PROVISIONING_LOCK = r"Local\Update Veltra-K4 provisioning"
COPY_DENIED = ("Provisioning cannot start: another copy of this program, started with other rights (for example as "
               "administrator), may be provisioning. Close it, then start this program again.")
COPY_UNCHECKED = ("Provisioning cannot start: it cannot be checked that no other copy of this program is "
                  "provisioning. Close every other copy, or restart the computer, then start this program again.")
STARTUP_FAILED_CODE = 0xFF  # the low 8 bits of 0xFFFFFFFF, as the Linux process ends

# (case, how another process holds the lock's name, the box the program shows instead of its window)
HELD_LOCKS = [
    ("a lock this copy may not open, as an elevated copy's", "sealed-mutex", COPY_DENIED),
    ("an object of another kind under the lock's name", "event", COPY_UNCHECKED),
]


def provisioning_cwd(prefix):
    cwd = prefix.make_dir("cwd")
    with open(os.path.join(cwd, IMAGE_FILE), "wb"):
        pass  # an empty image file is enough for provisioning mode
    return cwd


def check_provisioning_lock_held_otherwise(ctx):
    prefix = ctx.lab.new_prefix("held-lock")
    try:
        cwd = provisioning_cwd(prefix)
        for name, kind, text in HELD_LOCKS:
            holder = prefix.hold_elsewhere(["hold-name", kind, PROVISIONING_LOCK, "60000"])
            product = prefix.start_product(cwd=cwd)
            state = prefix.operator("wait-box", timeout_ms=20000)
            expect_equal(state["dialog"], None, "%s: the main window" % name)
            expect_equal(len(state["boxes"]), 1, "%s: open message boxes" % name)
            box = state["boxes"][0]
            expect_equal((box["caption"], box["text"], box["icon"]), (TITLE, text, True), "%s: the box" % name)
            prefix.operator("box-ok")
            expect_equal(product.wait(15), STARTUP_FAILED_CODE, "%s: exit code" % name)
            holder.kill()
            holder.wait()
    finally:
        prefix.close()


# Wine's relay trace of the two calls, in the order the program makes them.
RELAYED = "kernel32.CreateMutexW;advapi32.RegOpenKeyExW"


def check_copy_rule_before_stored_txid(ctx):
    # A copy that read the counter before it knew it was the only one could carry one from before another
    # copy's last hand-out.
    prefix = ctx.lab.new_prefix("lock-order")
    try:
        cwd = provisioning_cwd(prefix)
        prefix.reg_add(r"HKCU\Software\Wine\Debug", "RelayInclude", "REG_SZ", RELAYED)
        product = prefix.start_product(cwd=cwd, extra_env={"WINEDEBUG": "+relay"})
        prefix.operator("wait-dialog", timeout_ms=20000)
        prefix.operator("click", "2")
        expect_equal(product.wait(15), 0, "exit code after Close")
        with open(product.log_path, encoding="utf-8", errors="replace") as log:
            calls = [line for line in log if "Call " in line]
        locked = [i for i, line in enumerate(calls) if "CreateMutexW" in line and "Veltra-K4 provisioning" in line]
        read = [i for i, line in enumerate(calls) if "RegOpenKeyExW" in line and "Bramwell" in line]
        expect(locked and read, "the trace shows no lock (%d) or no read of the stored TXID (%d)" %
               (len(locked), len(read)))
        expect(locked[0] < read[0], "the stored TXID was read before the provisioning lock was taken")
    finally:
        prefix.close()


# ---- the common controls and the dialog ---------------------------------------------------------------------------

ICC_LISTVIEW_CLASSES = 0x1
ICC_PROGRESS_CLASS = 0x20
LIST_CLASS_IN_TEMPLATE = "SYSLISTVIEW32".encode("utf-16-le")  # as the resource compiler writes it
WINDOW_FAILED = "The program's window cannot be opened. Restart the computer, then start the program again."


def check_list_view_class_asked_for(ctx):
    # Wine registers every class whatever is asked, Windows's version 6 only those asked for: read the ask
    # itself from Wine's trace of the call.
    prefix = ctx.lab.new_prefix("classes")
    try:
        product = prefix.start_product(cwd=prefix.make_dir("cwd"), extra_env={"WINEDEBUG": "trace+commctrl"})
        prefix.operator("wait-dialog", timeout_ms=20000)
        prefix.operator("click", "2")
        expect_equal(product.wait(15), 0, "exit code after Close")
        with open(product.log_path, encoding="utf-8", errors="replace") as log:
            asked = [int(line.rsplit(None, 1)[1], 16) for line in log if ":InitCommonControlsEx 0x" in line]
        expect_equal(len(asked), 1, "InitCommonControlsEx calls in the trace")
        wanted = ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS
        expect(asked[0] & wanted == wanted, "classes asked for: 0x%x, lacking 0x%x" % (asked[0], wanted & ~asked[0]))
    finally:
        prefix.close()


def check_dialog_that_cannot_be_created(ctx):
    # The program with its list view's class misspelt in the dialog template, and nothing else changed: the
    # dialog manager cannot create the dialog.
    prefix = ctx.lab.new_prefix("no-dialog")
    try:
        with open(ctx.build.product_exe, "rb") as program:
            data = program.read()
        expect_equal(data.count(LIST_CLASS_IN_TEMPLATE), 1, "the list view's class in the program")
        exe = os.path.join(prefix.make_dir("program"), "UpdateVeltraK4.exe")
        with open(exe, "wb") as out:
            out.write(data.replace(LIST_CLASS_IN_TEMPLATE, "SYSLISTVIEW3X".encode("utf-16-le")))
        product = prefix.start_product(cwd=prefix.make_dir("cwd"), exe=exe)
        state = prefix.operator("wait-box", timeout_ms=20000)
        expect_equal(len(state["boxes"]), 1, "open message boxes")
        box = state["boxes"][0]
        expect_equal((box["caption"], box["text"], box["icon"]), (TITLE, WINDOW_FAILED, True), "the box")
        prefix.operator("box-ok")
        expect_equal(product.wait(15), STARTUP_FAILED_CODE, "exit code")
    finally:
        prefix.close()


# ---- display scale ---------------------------------------------------------------------------------------------

# The list's columns at 96 DPI, and at 150 %.
COLUMN_WIDTHS_96_DPI = [300, 150, 70, 70, 70]
SCALED_DPI = 144


def check_columns_scaled_with_the_display(ctx):
    prefix = ctx.lab.new_prefix("dpi")
    try:
        prefix.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", SCALED_DPI)
        widths = shown_state(prefix, prefix.make_dir("cwd"))["dialog"]["widths"]
        expect_equal(widths, [w * SCALED_DPI // 96 for w in COLUMN_WIDTHS_96_DPI], "column widths at %d DPI" % SCALED_DPI)
    finally:
        prefix.close()


# ---- DLLs on a Windows without default DLL directories ----------------------------------------------------------

def check_system_dll_by_full_path(ctx):
    # Wine has SetDefaultDllDirectories, so the program never takes this way here: the probe links the
    # program's own loader and leaves the default directories unset, as a bare Windows 7 does. A hid.dll
    # lies beside it, in its current directory and in the system folder.
    prefix = ctx.lab.new_prefix("full-path")
    try:
        tool = os.path.join(prefix.make_dir("tool"), "dll_search_check.exe")
        shutil.copy2(ctx.build.dll_search_exe, tool)
        cwd = prefix.make_dir("cwd")
        for folder in (os.path.dirname(tool), cwd):
            shutil.copy2(ctx.build.planted_hid_dll, os.path.join(folder, "hid.dll"))
        prefix.install_system_dll(ctx.build.planted_hid_dll)
        env = prefix.product_env(extra_dll_overrides="hid=n")

        def loaded(how):
            with tempfile.TemporaryFile() as out:
                code = subprocess.run(["wine", tool, how, "hid.dll"], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.DEVNULL, timeout=60).returncode
                out.seek(0)
                answer = out.read().decode("utf-8", "replace")
            expect_equal(code, 0, "exit code of the probe (%s)" % how)
            return json.loads(answer.strip().splitlines()[-1])["loaded"]
        expect_equal(loaded("program"), r"C:\windows\system32\hid.dll", "the hid.dll the program loads")
        # The search the program avoids would have taken the planted one.
        expect_equal(loaded("bare"), winelab.windows_path(os.path.join(os.path.dirname(tool), "hid.dll")),
                     "the hid.dll a load by bare name takes")
    finally:
        prefix.close()


CHECKS = [
    ("stored TXID of other types or sizes counts as absent; IDs are shown unsigned", check_stored_txids),
    ("a reply shorter than 281 bytes fails the exchange at once", check_short_reply),
    ("a device whose attribute query fails is closed and listed once it answers", check_failing_attribute_query),
    ("the window's big and small icons are set", check_window_icons),
    ("the failure box is owned by the dialog and shows the error icon", check_failure_box),
    ("the warning box is owned by the dialog and shows no icon", check_warning_box),
    ("an image file held open for writing by another process gives normal mode", check_image_held_by_another_process),
    ("a directory named like the image file gives normal mode", check_image_name_is_a_directory),
    ("provisioning does not start while another process holds the lock's name otherwise",
     check_provisioning_lock_held_otherwise),
    ("the copy rule is settled before the stored TXID is read", check_copy_rule_before_stored_txid),
    ("the list view's class is asked of the common controls", check_list_view_class_asked_for),
    ("a dialog that cannot be created: a box and exit code 0xFFFFFFFF, not 0", check_dialog_that_cannot_be_created),
    ("at 150 % display scale the list's columns are 150 % wide", check_columns_scaled_with_the_display),
    ("without default DLL directories hid.dll comes from the system folder by its full path",
     check_system_dll_by_full_path),
]


class Context:
    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=winelab.default_build_dir())
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("-k", dest="words", action="append", default=[])
    options = parser.parse_args()

    ctx = Context()
    ctx.build = winelab.Build(options.build)
    missing = ctx.build.missing()
    if missing:
        print(missing)
        return 1

    tally = runner.Tally()
    root = tempfile.mkdtemp(prefix="vk-win32-checks-")
    ctx.lab = winelab.Lab(ctx.build, root=root, keep=options.keep)

    def checks():
        for name, function in CHECKS:
            if not options.words or any(word in name for word in options.words):
                tally.check(name, function, ctx)
    tally.in_lab(ctx.lab, checks)
    if options.keep:
        print("prefixes and logs kept in %s" % root)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
