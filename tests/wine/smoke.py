#!/usr/bin/env python3
"""Smoke tests of the Windows program: the built PE file read without running it, then the program run
under Wine in normal and provisioning mode and read from outside by the operator driver.

    python3 tests/wine/smoke.py [--build DIR] [--screenshots DIR] [--keep] [--static-only] [--scenario NAME]

--build DIR        the win32 build folder (default: VK_BUILD_DIR, else build/win32)
--screenshots DIR  where the pictures of both modes go (default: DIR/wine-smoke in the build folder);
                   `--screenshots docs` refreshes the pictures of the documentation
--keep             keep the Wine prefixes and logs (their folder is printed)
--static-only      only the checks of the PE file; no Wine
--scenario NAME    under Wine, only the scenario of that name (may be given more than once)

The versions and the image it expects are the build's own: read from its generated version.h and its cache.

Prints one line per check and "N passed, M failed"; exits 1 when any check failed.
"""
import argparse
import os
import re
import shutil
import struct
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
REPO_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO_ROOT, "tools"))

import pe_resources as pe_res  # noqa: E402
import runner  # noqa: E402
import winelab  # noqa: E402
from judge import Failure, expect, expect_equal  # noqa: E402

TITLE = "CORVANE Corvane-ZR5 firmware update"
IMAGE_FILE = "Corvane-ZR5.bin"
STANDIN = os.path.join(REPO_ROOT, "res", "firmware-standin.bin")

# Window and control styles, with their Windows values.
WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_SYSMENU = 0x00C00000, 0x00800000, 0x00080000
WS_GROUP, WS_TABSTOP = 0x00020000, 0x00010000
DS_MODALFRAME, DS_CENTER, DS_SETFONT, DS_FIXEDSYS = 0x80, 0x800, 0x40, 0x8
SS_LEFT, SS_RIGHT, SS_NOPREFIX, SS_EDITCONTROL = 0x0, 0x2, 0x80, 0x2000
ES_NUMBER, ES_AUTOHSCROLL = 0x2000, 0x80
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX, BS_AUTORADIOBUTTON = 0x0, 0x1, 0x3, 0x9
LVS_REPORT, LVS_ALIGNLEFT = 0x1, 0x800

# The main dialog's controls in template order: ID, class, text, styles besides WS_CHILD, position, visible.
DIALOG_CONTROLS = [
    (0xFFFFFFFF, "STATIC", "Updated software version:", SS_RIGHT | WS_GROUP, (10, 13, 120, 8), True),
    (1002, "STATIC", "", SS_LEFT | WS_GROUP, (135, 13, 80, 8), True),
    (1004, "STATIC", "Transmitter ID:", SS_RIGHT | WS_GROUP, (220, 13, 60, 8), False),
    (1005, "EDIT", "", ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, (280, 11, 50, 14), False),
    (1006, "STATIC", "Company code:", SS_RIGHT | WS_GROUP, (210, 37, 70, 8), False),
    (1007, "EDIT", "", ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, (280, 35, 50, 14), False),
    (1009, "BUTTON", "16 hops", BS_AUTORADIOBUTTON | WS_GROUP, (370, 12, 41, 10), False),
    (1010, "BUTTON", "32 hops", BS_AUTORADIOBUTTON, (370, 36, 41, 10), False),
    (1012, "STATIC", "", SS_LEFT | SS_EDITCONTROL | SS_NOPREFIX | WS_GROUP, (10, 27, 195, 24), False),
    (1003, "SysListView32", "", LVS_REPORT | LVS_ALIGNLEFT | WS_BORDER | WS_GROUP, (10, 59, 450, 120), True),
    (1, "BUTTON", "Update", BS_DEFPUSHBUTTON | WS_TABSTOP, (150, 189, 70, 14), True),
    (2, "BUTTON", "Close", BS_PUSHBUTTON | WS_TABSTOP, (250, 189, 70, 14), True),
    (1011, "BUTTON", "Start each transmitter when attached", BS_AUTOCHECKBOX | WS_TABSTOP, (330, 191, 135, 10), True),
]

STRINGS = {
    101: TITLE, 103: "Ready for update", 104: "Update in progress...", 105: "Update was successful.",
    106: "Update failed.", 107: "Message", 108: "Erasing flash...", 109: "Programming flash...",
    110: "Verifying flash...", 112: "Bus", 113: "Status", 114: "SW version", 115: "HW version", 116: "Progress",
    117: "Done - unplug it", 118: "Transmitter ID",
    130: "Provisioning cannot start: another copy of this program, started with other rights (for example as "
         "administrator), may be provisioning. Close it, then start this program again.",
    131: "Provisioning cannot start: it cannot be checked that no other copy of this program is provisioning. "
         "Close every other copy, or restart the computer, then start this program again.",
    132: "The program's window cannot be opened. Restart the computer, then start the program again.",
    140: "Every result is recorded in %s",
    141: "This result could not be written to the result record. Add its line to the record by hand:",
    142: "The ID block of this station is used up: its last transmitter ID, %s, has been given out. Nothing "
         "was sent to the transmitter. Set a new block for this station before provisioning more.",
    143: "The transmitter ID typed is above the ID block of this station, whose last ID is %s. It is not "
         "taken, and nothing was started: the field shows the next ID again.",
}
COLUMNS = ["Bus", "Status", "SW version", "HW version", "Progress"]
COLUMN_WIDTHS = [300, 150, 70, 70, 70]
# Provisioning mode's sixth, the ID each transmitter is given, after the five that keep their widths.
TXID_COLUMN = ("Transmitter ID", 90)

PROVISIONING_CONTROLS = [1004, 1005, 1006, 1007, 1009, 1010]
ALWAYS_SHOWN = [-1, 1002, 1003, 1, 2, 1011]

# DLLs every Windows installation has. The program must bring nothing else, and must not bind hid.dll at
# load time: it loads that one itself, from the system folder only.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "setupapi.dll",
               "advapi32.dll", "msvcrt.dll", "winmm.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
               "ntdll.dll", "cfgmgr32.dll", "shlwapi.dll", "version.dll", "uxtheme.dll"}


# ---- the PE file ---------------------------------------------------------------------------------------------

def check_imports(ctx):
    pe = ctx.pe
    expect_equal(pe.machine, 0x14C, "machine (i386)")
    expect_equal(pe.subsystem, 2, "subsystem (Windows GUI)")
    names = [n.lower() for n in pe.imports()]
    expect("hid.dll" not in names, "hid.dll is bound at load time")
    foreign = sorted(set(names) - SYSTEM_DLLS)
    expect(not foreign, "imports DLLs that Windows does not bring: %s" % foreign)


WINDOWS_FUNCTIONS = os.path.join(HERE, "windows-functions.txt")
# Windows versions in the order they came, up to the oldest the program runs on: Windows 7 SP1 as installed.
WINDOWS_ORDER = ["2000", "XP", "XP SP1", "Vista", "7", "8", "10"]
OLDEST_WINDOWS = "7"


def read_windows_functions():
    """{(dll, function): first Windows} from the committed table."""
    table = {}
    with open(WINDOWS_FUNCTIONS, encoding="utf-8") as source:
        for line in source:
            if not line.strip() or line.startswith("#"):
                continue
            dll, function, rest = line.split(None, 2)
            first = re.match(r"(XP SP1|XP|2000|Vista|7|8|10)(\s|$)", rest)
            if first is None:
                raise ValueError("%s: no first Windows for %s" % (WINDOWS_FUNCTIONS, function))
            table[(dll.lower(), function)] = first.group(1)
    return table


def check_imported_functions(ctx):
    table = read_windows_functions()
    oldest = WINDOWS_ORDER.index(OLDEST_WINDOWS)
    unknown, too_new = [], []
    for dll, function in ctx.pe.imported_functions():
        first = table.get((dll.lower(), function))
        if first is None:
            unknown.append("%s!%s" % (dll, function))
        elif WINDOWS_ORDER.index(first) > oldest:
            too_new.append("%s!%s (Windows %s)" % (dll, function, first))
    expect(not too_new, "imports that Windows 7 SP1 without updates lacks: %s" % ", ".join(too_new))
    expect(not unknown, "imports not in %s (add each with its first Windows): %s" %
           (os.path.basename(WINDOWS_FUNCTIONS), ", ".join(unknown)))


# DllCharacteristics and file characteristics of the image header.
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
BASE_RELOCATION_DIRECTORY = 5


def check_hardening(ctx):
    pe = ctx.pe
    for flag, name in [(IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"),
                       (IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT (DEP)"),
                       (IMAGE_DLLCHARACTERISTICS_NO_SEH, "NO_SEH")]:
        expect(pe.dll_characteristics & flag, "DllCharacteristics 0x%04x lacks %s" % (pe.dll_characteristics, name))
    # Without its relocations the loader cannot move the image, whatever the header asks.
    expect(not pe.characteristics & IMAGE_FILE_RELOCS_STRIPPED, "relocations stripped: the image cannot move")
    expect(pe.directories[BASE_RELOCATION_DIRECTORY][1] > 0, "no base relocation table")
    expect(pe.symbol_table == 0 and pe.symbol_count == 0,
           "the exe carries a symbol table of %d entries" % pe.symbol_count)
    # The stack protector's failure path, linked in only when compiled functions check their canaries.
    expect(b"*** stack smashing detected ***" in pe.data, "no stack protector runtime in the exe")


IMAGE_REL_BASED_HIGHLOW = 3


def check_relocation_coverage(ctx):
    # The same objects linked again at another base: every byte that differs between the two files must be
    # part of an address the relocations name, and every address they name must differ by the bases'
    # difference; only the header's image base and checksum differ otherwise. Wine always loads the
    # program at its preferred base and would never show a miss.
    program = ctx.pe
    expect(os.path.exists(ctx.build.rebased_exe), "no rebased link at %s" % ctx.build.rebased_exe)
    rebased = pe_res.PeFile(ctx.build.rebased_exe)
    expect_equal(len(rebased.data), len(program.data), "size of the rebased link")
    expect(rebased.image_base != program.image_base, "both links have image base 0x%x" % program.image_base)
    delta = (rebased.image_base - program.image_base) & 0xFFFFFFFF
    moved = bytearray(program.data)
    struct.pack_into("<I", moved, program.image_base_at, rebased.image_base)
    moved[program.checksum_at:program.checksum_at + 4] = rebased.data[rebased.checksum_at:rebased.checksum_at + 4]
    relocations = program.base_relocations()
    kinds = sorted({kind for _, kind in relocations} - {IMAGE_REL_BASED_HIGHLOW})
    expect(not kinds, "relocations of other types than HIGHLOW: %s" % kinds)
    for rva, _ in relocations:
        at = program.file_offset(rva, 4)
        expect(at is not None, "a relocation at RVA 0x%x (%s) outside the file's data" % (rva, program.section_of(rva)))
        value = struct.unpack_from("<I", moved, at)[0]
        struct.pack_into("<I", moved, at, (value + delta) & 0xFFFFFFFF)
    if bytes(moved) != rebased.data:
        offsets = [i for i in range(len(moved)) if moved[i] != rebased.data[i]]
        where = []
        for offset in offsets[:8]:
            rva = next((va + offset - rawptr for name, va, _, rawptr, size in program.sections_raw
                        if rawptr <= offset < rawptr + size), None)
            where.append("0x%x" % offset if rva is None else "RVA 0x%x (%s)" % (rva, program.section_of(rva)))
        raise Failure("%d bytes differ from the rebased link after relocation, first at %s" %
                      (len(offsets), ", ".join(where)))
    expect(len(relocations) > 0, "no relocations")


def check_embedded_image(ctx):
    data = ctx.pe.resource(pe_res.RT_RCDATA, 900)
    expect(data is not None, "no RT_RCDATA resource 900")
    image = ctx.firmware_image_path
    with open(image, "rb") as f:
        expected = f.read()
    expect(data == expected, "resource 900 (%d bytes) differs from %s (%d bytes)" % (len(data), image, len(expected)))


def check_standin(ctx):
    import make_firmware_standin
    import make_icon
    with open(STANDIN, "rb") as f:
        standin = f.read()
    expect_equal(len(standin), 17544, "size of the stand-in image")
    expect(standin != b"\xff" * len(standin), "the stand-in image is erased flash")
    expect(standin == make_firmware_standin.standin_bytes(), "res/firmware-standin.bin is not what its generator writes")
    with open(os.path.join(REPO_ROOT, "res", "UpdateVeltraK4.ico"), "rb") as f:
        expect(f.read() == make_icon.icon_bytes(make_icon.draw()), "res/UpdateVeltraK4.ico is not what its generator writes")


def check_dialog_template(ctx):
    data = ctx.pe.resource(pe_res.RT_DIALOG, 101)
    expect(data is not None, "no dialog template 101")
    dialog = pe_res.decode_dialog_ex(data)
    expect_equal(dialog["style"], 0x80C808C8, "dialog style")
    expect_equal(dialog["style"], WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT |
                 DS_FIXEDSYS, "dialog style flags")
    expect_equal((dialog["ex_style"], dialog["help_id"]), (0, 0), "dialog extended style and help ID")
    expect_equal(dialog["rect"], (0, 0, 471, 213), "dialog position and size")
    expect_equal((dialog["menu"], dialog["class"], dialog["title"]), ("", "", ""), "menu, class and caption")
    expect_equal(dialog["font"], (8, "MS Shell Dlg", 400, 0, 1), "dialog font")
    controls = dialog["controls"]
    expect_equal(len(controls), len(DIALOG_CONTROLS), "number of controls")
    for position, (got, want) in enumerate(zip(controls, DIALOG_CONTROLS)):
        control_id, control_class, text, styles, rect, visible = want
        where = "control %d (ID %d)" % (position, control_id if control_id != 0xFFFFFFFF else -1)
        expect_equal(got["id"], control_id, where + " ID")
        # Window class names are not case-sensitive; the resource compiler writes the list view's in capitals.
        expect_equal(str(got["class"]).upper(), control_class.upper(), where + " class")
        expect_equal(got["text"], text, where + " text")
        style = WS_CHILD | styles | (WS_VISIBLE if visible else 0)
        expect(got["style"] == style, "%s style: got 0x%08X, expected 0x%08X" % (where, got["style"], style))
        expect_equal(got["rect"], rect, where + " position")
        expect_equal((got["ex_style"], got["help_id"], got["extra"]), (0, 0, 0), where + " extended style, help, data")


def check_strings(ctx):
    expect_equal(pe_res.string_table(ctx.pe), STRINGS, "string table")


def check_icon(ctx):
    data = ctx.pe.resource(pe_res.RT_GROUP_ICON, 103)
    expect(data is not None, "no icon group 103")
    images = pe_res.icon_group(data)
    expect_equal(len(images), 1, "images in icon group 103")
    width, height, colours, bits, icon_id = images[0]
    expect_equal((width, height), (48, 48), "icon size")
    expect_equal((colours, bits), (0, 8), "icon colours (0 means 256) and bits per pixel")
    icon = ctx.pe.resource(pe_res.RT_ICON, icon_id)
    expect(icon is not None and len(icon) >= 40 + 1024 + 48 * 48, "icon image %d missing or short" % icon_id)


WINDOWS_SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
# Windows 7, 8, 8.1, and 10 and 11, as the system names them in a manifest.
SUPPORTED_OS = ["{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]


def check_manifest(ctx):
    data = ctx.pe.resource(pe_res.RT_MANIFEST, 1)
    expect(data is not None, "no RT_MANIFEST 1")
    root = ElementTree.fromstring(data)
    levels = [e for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
    expect_equal([(e.get("level"), e.get("uiAccess")) for e in levels], [("asInvoker", "false")], "execution level")
    identities = [e for e in root.iter() if e.tag.endswith("dependentAssembly")]
    found = []
    for dependent in identities:
        for identity in dependent:
            found.append((identity.get("name"), identity.get("version"), identity.get("publicKeyToken")))
    expect_equal(found, [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")], "dependencies")
    own = [e for e in root if e.tag.endswith("assemblyIdentity")]
    expect_equal([(e.get("name"), e.get("version")) for e in own],
                 [("UpdateVeltraK4", ctx.tool_version + ".0")], "the program's own identity")
    # Aware of the system DPI and nothing more: the list's columns are scaled once, when the dialog opens,
    # so a per-monitor claim (which would leave them unscaled on a move to another monitor) would be wrong.
    dpi = [(e.tag, (e.text or "").strip()) for e in root.iter()
           if e.tag.endswith("}dpiAware") or e.tag.endswith("}dpiAwareness")]
    expect_equal(dpi, [("{%s}dpiAware" % WINDOWS_SETTINGS_2005, "true")], "DPI awareness")
    supported = [e.get("Id") for e in root.iter() if e.tag == "{%s}supportedOS" % COMPATIBILITY]
    expect_equal(supported, SUPPORTED_OS, "supported systems")


def check_version(ctx):
    data = ctx.pe.resource(pe_res.RT_VERSION, 1)
    expect(data is not None, "no version resource")
    file_version, product_version = pe_res.fixed_file_version(data)
    numbers = tuple(int(part) for part in ctx.tool_version.split(".")) + (0,)
    expect_equal(file_version, numbers, "file version")
    expect_equal(product_version, numbers, "product version")
    strings = pe_res.version_strings(data)
    expect_equal(strings.get("ProductName"), "Update Veltra-K4", "ProductName")
    expect_equal(strings.get("ProductVersion"), ctx.tool_version, "ProductVersion")
    expect_equal(strings.get("FileVersion"), ctx.tool_version, "FileVersion")
    description = "Update Veltra-K4" + (" - STAND-IN BUILD, NOT FOR TRANSMITTERS" if ctx.standin_build else "")
    expect_equal(strings.get("FileDescription"), description, "FileDescription")


STATIC_CHECKS = [
    ("imports: system DLLs only, no hid.dll", check_imports),
    ("imported functions: all in Windows 7 SP1 without updates", check_imported_functions),
    ("hardened image: ASLR, DEP, no SEH handlers, no symbols, stack protector", check_hardening),
    ("relocations cover every absolute address: the relocated image equals a link at another base",
     check_relocation_coverage),
    ("resource 900 holds the embedded image", check_embedded_image),
    ("committed stand-in image and icon match their generators", check_standin),
    ("dialog template 101 matches its table", check_dialog_template),
    ("string table 101-118 and start-up's boxes", check_strings),
    ("icon group 103: one 48x48 256-colour image", check_icon),
    ("manifest: the program's version, asInvoker, common controls 6, system DPI aware, Windows 7 to 11",
     check_manifest),
    ("version information: the program's version, a stand-in build marked", check_version),
]


# ---- under Wine ------------------------------------------------------------------------------------------------

# One row per start of the program. image: bytes of Corvane-ZR5.bin in the current directory (None: absent);
# beside: the program is run from a copy with the image file beside it instead; txid: stored value (None:
# absent); screenshot: file name of the picture of this mode; record: where an empty result-record file lies
# ("cwd", or "beside" the program; absent: nowhere).
SCENARIOS = [
    {"name": "normal mode", "image": None, "txid": None, "provisioning": False,
     "screenshot": "screenshot-normal.png"},
    {"name": "provisioning mode, no stored TXID", "image": "standin", "txid": None, "provisioning": True,
     "shown_txid": "1000", "screenshot": "screenshot-provisioning.png"},
    {"name": "provisioning mode, stored TXID 4242", "image": "standin", "txid": 4242, "provisioning": True,
     "shown_txid": "4242"},
    {"name": "empty image file still means provisioning mode", "image": b"", "txid": None, "provisioning": True,
     "shown_txid": "1000"},
    {"name": "image file beside the program but not in the current directory", "image": None, "beside": True,
     "txid": None, "provisioning": False},
    # planted: where a hid.dll that leaves a marker when loaded is put, and whether it must be loaded. The
    # system32 row shows that the marker does appear when the DLL lies where the program loads hid.dll from.
    {"name": "a hid.dll beside the program or in the current directory is never loaded", "image": None,
     "beside": True, "txid": None, "provisioning": False, "planted": "beside", "loaded": False},
    {"name": "a hid.dll in the system folder is loaded (the planted-DLL check sees loads)", "image": None,
     "txid": None, "provisioning": False, "planted": "system32", "loaded": True},
    {"name": "result record kept, normal mode", "image": None, "txid": None, "provisioning": False,
     "record": "cwd"},
    {"name": "result record kept, provisioning mode", "image": "standin", "txid": None, "provisioning": True,
     "shown_txid": "1000", "record": "cwd"},
    {"name": "a result-record file beside the program but not in the current directory", "image": None,
     "beside": True, "txid": None, "provisioning": False, "record": "beside"},
]

RESULTS_FILE = "UpdateVeltraK4-results.csv"

# Time for the monitor's first scan, which loads hid.dll, after the window is shown.
HID_LOAD_WAIT_S = 3.0


def check_window(ctx, state, scenario, cwd):
    dialog = state["dialog"]
    provisioning = scenario["provisioning"]
    expect_equal(dialog["title"], TITLE + (" (*) (!)" if provisioning else ""), "title")
    for control_id in ALWAYS_SHOWN:
        c = winelab.control(state, control_id)
        expect(c is not None and c["visible"], "control %d not shown" % control_id)
    for control_id in PROVISIONING_CONTROLS:
        c = winelab.control(state, control_id)
        expect(c is not None, "control %d missing" % control_id)
        expect_equal(c["visible"], provisioning, "visibility of control %d" % control_id)
    expect_equal(winelab.control(state, 1002)["text"], ctx.firmware_version, "image version (1002)")
    record_line = winelab.control(state, 1012)
    expect(record_line is not None, "control 1012 missing")
    kept = scenario.get("record") == "cwd"
    expect_equal(record_line["visible"], kept, "visibility of the record line (1012)")
    if kept:
        path = winelab.windows_path(os.path.join(cwd, RESULTS_FILE))
        expect_equal(record_line["text"].lower(), ("Every result is recorded in " + path).lower(), "record line")
        with open(os.path.join(cwd, RESULTS_FILE), "rb") as record:
            expect_equal(record.read(), b"", "record before any job")
    sixth = [TXID_COLUMN] if provisioning else []
    widths = COLUMN_WIDTHS
    expect_equal(dialog["columns"], COLUMNS + [c[0] for c in sixth], "column headers")
    expect_equal(dialog["widths"], widths + [c[1] for c in sixth], "column widths in pixels")
    expect_equal(winelab.control(state, 1011)["checked"], False, "automatic start, off at every start")
    expect_equal(dialog["listExStyle"], 0, "extended list view style")
    expect_equal(dialog["rows"], [], "rows with no device attached")
    expect_equal(state["boxes"], [], "message boxes")
    if provisioning:
        expect_equal(winelab.control(state, 1005)["text"], scenario["shown_txid"], "transmitter ID (1005)")
        expect_equal(winelab.control(state, 1007)["text"], "1", "company code (1007)")
        expect_equal(winelab.control(state, 1009)["checked"], True, "16 hops checked")
        expect_equal(winelab.control(state, 1010)["checked"], False, "32 hops checked")


def run_scenario(ctx, scenario, index):
    prefix = ctx.lab.new_prefix("s%d" % index)
    try:
        cwd = prefix.make_dir("cwd")
        exe = ctx.build.product_exe
        if scenario.get("beside"):
            beside = prefix.make_dir("program")
            exe = os.path.join(beside, "UpdateVeltraK4.exe")
            shutil.copy2(ctx.build.product_exe, exe)
            shutil.copy2(STANDIN, os.path.join(beside, IMAGE_FILE))
        image = scenario.get("image")
        if image is not None:
            with open(os.path.join(cwd, IMAGE_FILE), "wb") as f:
                if image == "standin":
                    with open(STANDIN, "rb") as standin:
                        f.write(standin.read())
                else:
                    f.write(image)
        if scenario["txid"] is not None:
            prefix.set_stored_txid(scenario["txid"])
        record = scenario.get("record")
        if record:
            open(os.path.join(cwd if record == "cwd" else os.path.dirname(exe), RESULTS_FILE), "wb").close()
        planted = scenario.get("planted")
        marker = os.path.join(prefix.path, "work", "hid-loaded.txt")
        product_env = {"PLANTED_DLL_MARKER": winelab.windows_path(marker)}
        if planted == "beside":
            shutil.copy2(ctx.build.planted_hid_dll, os.path.join(os.path.dirname(exe), "hid.dll"))
            shutil.copy2(ctx.build.planted_hid_dll, os.path.join(cwd, "hid.dll"))
        elif planted == "system32":
            prefix.install_system_dll(ctx.build.planted_hid_dll)

        product = prefix.start_product(cwd=cwd, exe=exe, extra_dll_overrides="hid=n" if planted else "",
                                       extra_env=product_env)
        state = prefix.operator("wait-dialog", timeout_ms=20000)
        check_window(ctx, state, scenario, cwd)
        if planted:
            loaded = winelab.wait_until(lambda: os.path.exists(marker), HID_LOAD_WAIT_S)
            expect_equal(bool(loaded), scenario["loaded"], "planted hid.dll loaded")
        if scenario.get("screenshot"):
            x, y, w, h = state["dialog"]["rect"]
            prefix.screenshot(os.path.join(ctx.screenshots, scenario["screenshot"]), crop=(x, y, w, h))

        prefix.operator("click", "2")
        code = product.wait(15)
        expect(code is not None, "the program still runs 15 s after Close")
        expect_equal(code, 0, "exit code after Close")
        if scenario["txid"] is None:
            expect_equal(prefix.stored_txid(), None, "stored TXID after a run without hand-out")
    finally:
        prefix.close()


# ---- running ------------------------------------------------------------------------------------------------------

class Context:
    pass


def read_cache_value(build_dir, name):
    path = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def read_versions(build_dir):
    """The program's version and the embedded firmware's, from the build's generated version.h."""
    path = os.path.join(build_dir, "generated", "version.h")
    with open(path) as f:
        text = f.read()
    found = dict(re.findall(r'^#define (VK_VERSION_STRING|VK_FIRMWARE_VERSION_STRING) "([^"]*)"', text, re.M))
    return found["VK_VERSION_STRING"], found["VK_FIRMWARE_VERSION_STRING"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=winelab.default_build_dir())
    parser.add_argument("--screenshots")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--static-only", action="store_true")
    parser.add_argument("--scenario", action="append", choices=[scenario["name"] for scenario in SCENARIOS])
    options = parser.parse_args()

    ctx = Context()
    ctx.build = winelab.Build(options.build)
    build_dir = ctx.build.folder
    if not os.path.exists(ctx.build.product_exe):
        print("no program at %s: build with cmake --preset win32 && cmake --build --preset win32" %
              ctx.build.product_exe)
        return 1
    ctx.pe = pe_res.PeFile(ctx.build.product_exe)
    image = read_cache_value(build_dir, "FIRMWARE_IMAGE") or STANDIN
    ctx.firmware_image_path = image if os.path.isabs(image) else os.path.join(REPO_ROOT, image)
    with open(ctx.firmware_image_path, "rb") as embedded, open(STANDIN, "rb") as standin:
        ctx.standin_build = embedded.read() == standin.read()
    ctx.tool_version, ctx.firmware_version = read_versions(build_dir)
    ctx.screenshots = os.path.abspath(options.screenshots or os.path.join(build_dir, "wine-smoke"))
    os.makedirs(ctx.screenshots, exist_ok=True)

    tally = runner.Tally()
    for name, function in STATIC_CHECKS:
        tally.check(name, function, ctx)

    if not options.static_only:
        root = tempfile.mkdtemp(prefix="vk-smoke-")
        ctx.lab = winelab.Lab(ctx.build, root=root, keep=options.keep)

        def wine_checks():
            for index, scenario in enumerate(SCENARIOS):
                if options.scenario and scenario["name"] not in options.scenario:
                    continue
                tally.check("wine: " + scenario["name"], run_scenario, ctx, scenario, index)
        tally.in_lab(ctx.lab, wine_checks)
        if options.keep:
            print("prefixes and logs kept in %s" % root)
        print("screenshots in %s" % ctx.screenshots)

    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
