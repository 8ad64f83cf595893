"""What the tests read off the program's window, named as the program names it: control IDs from
res/resource.h and the engine's message numbers from src/common/messages.h, read from the headers; texts from
the string table of the program under test (the smoke tests check that table word for word), read by load().

    ui.controls.IDC_TXID, ui.messages.UM_SET_STATUS, ui.load(exe).SUCCEEDED (afterwards ui.texts.SUCCEEDED)
"""
import os
import re
import types

import pe_resources

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCE_H = os.path.join(HERE, "..", "..", "res", "resource.h")
MESSAGES_H = os.path.join(HERE, "..", "..", "src", "common", "messages.h")

# The dialog's Update and Close buttons carry the system's own IDs, not ours.
IDOK = 1
IDCANCEL = 2

# The window's own messages, as the system numbers them.
WM_INITDIALOG = 0x0110

# Fixed in the program's code rather than in its string table; each ends in U+FF01.
WARNING_CAPTION = "Warning\uff01"
HARDWARE_WARNING = "Warning: Hardware not compatible\uff01"
DOWNGRADE_WARNING = "Warning:  Can not downgrade to an earlier version\uff01"


def read_constants(path, pattern):
    """{name: number} of the constants `pattern` (a regular expression with the name and value groups) finds."""
    with open(path, encoding="utf-8") as source:
        return {name: int(value, 0) for name, value in re.findall(pattern, source.read(), re.M)}


def read_resource_ids(path=RESOURCE_H):
    """{name: number} of every #define in the resource header."""
    return read_constants(path, r"^\s*#define\s+(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\s*$")


def read_engine_messages(path=MESSAGES_H):
    """{name: number} of the engine's window messages (UM_ADD_DEVICE, ...), which any program can send."""
    return read_constants(path, r"^constexpr uint32_t (UM_\w+) = (0x[0-9A-Fa-f]+);")


controls = types.SimpleNamespace(**{name: value for name, value in read_resource_ids().items()
                                    if name.startswith("IDC_")})
messages = types.SimpleNamespace(**read_engine_messages())

# Attribute name: string ID, for the texts load() reads from the program.
_TEXTS = {
    "TITLE": "IDS_TITLE",
    "READY": "IDS_READY",
    "STARTED": "IDS_IN_PROGRESS",
    "ERASING": "IDS_ERASING",
    "PROGRAMMING": "IDS_PROGRAMMING",
    "VERIFYING": "IDS_VERIFYING",
    "SUCCEEDED": "IDS_SUCCEEDED",
    "FAILED": "IDS_FAILED",
    "FAILURE_CAPTION": "IDS_MESSAGE_CAPTION",
    "DONE": "IDS_DONE",
    "TXID_COLUMN": "IDS_COLUMN_TXID",
    "RECORD_KEPT": "IDS_RECORD_KEPT",
    "RECORD_LINE_LOST": "IDS_RECORD_LINE_LOST",
    "ID_BLOCK_USED_UP": "IDS_ID_BLOCK_USED_UP",
    "ID_ABOVE_BLOCK": "IDS_ID_ABOVE_BLOCK",
}

texts = None  # the texts of the program last loaded


def load(product_exe):
    """The texts of this program (TITLE, READY, ...), also kept as ui.texts."""
    global texts
    ids = read_resource_ids()
    table = pe_resources.string_table(pe_resources.PeFile(product_exe))
    found = {}
    for name, string_id in _TEXTS.items():
        number = ids[string_id]
        if number not in table:
            raise RuntimeError("%s has no string %s (%d)" % (product_exe, string_id, number))
        found[name] = table[number]
    texts = types.SimpleNamespace(**found)
    return texts
