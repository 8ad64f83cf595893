"""What the tests read off the program's window, named as the program names it: control IDs from
res/resource.h, texts from the string table of the program under test (the smoke tests check that table
word for word). Call load() with the program before reading a text."""
import os
import re

import pe_resources

RESOURCE_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "resource.h")
MESSAGES_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "common", "messages.h")

# The dialog's Update and Close buttons carry the system's own IDs, not ours.
IDOK = 1
IDCANCEL = 2


def read_resource_ids(path=RESOURCE_H):
    """{name: number} of every #define in the resource header."""
    with open(path, encoding="utf-8") as source:
        return {name: int(value, 0) for name, value in
                re.findall(r"^\s*#define\s+(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\s*$", source.read(), re.M)}


globals().update((name, value) for name, value in read_resource_ids().items() if name.startswith("IDC_"))


def read_engine_messages(path=MESSAGES_H):
    """{name: number} of the engine's window messages (UM_ADD_DEVICE, ...), which any program can send."""
    with open(path, encoding="utf-8") as source:
        return {name: int(value, 0) for name, value in
                re.findall(r"^constexpr uint32_t (UM_\w+) = (0x[0-9A-Fa-f]+);", source.read(), re.M)}


globals().update(read_engine_messages())

# Fixed in the program's code rather than in its string table; each ends in U+FF01.
WARNING_CAPTION = "Warning\uff01"
HARDWARE_WARNING = "Warning: Hardware not compatible\uff01"
DOWNGRADE_WARNING = "Warning:  Can not downgrade to an earlier version\uff01"

# Module name: string ID, for the texts load() reads from the program.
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
}


def load(product_exe):
    """Reads the texts of this program: TITLE, READY, ... become module attributes."""
    ids = read_resource_ids()
    table = pe_resources.string_table(pe_resources.PeFile(product_exe))
    for name, string_id in _TEXTS.items():
        number = ids[string_id]
        if number not in table:
            raise RuntimeError("%s has no string %s (%d)" % (product_exe, string_id, number))
        globals()[name] = table[number]
