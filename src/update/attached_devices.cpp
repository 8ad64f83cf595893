#include "update/attached_devices.h"

#include "platform/system.h"

namespace {

struct Attached {
    char16_t path[PATH_UNITS];
    AttachedListing listing;
};

// Only the monitor adds, forgets and so moves entries, always with the lock held; so the monitor may read the
// paths without it. A worker touches an entry only with the lock held.
Attached Table[ATTACHED_ROOM];
uint32_t Count = 0;

// With the lock held, or on the monitor.
Attached* Find(const char16_t* path) {
    for (uint32_t i = 0; i < Count; ++i)
        if (SamePath(Table[i].path, path)) return &Table[i];
    return nullptr;
}

}  // namespace

void ResetAttachedDevices() {
    LockAttachedDevices();
    Count = 0;
    UnlockAttachedDevices();
}

bool NoteListing(const char16_t* path, AttachedListing* listing) {
    LockAttachedDevices();
    Attached* attached = Find(path);
    if (attached == nullptr && Count < ATTACHED_ROOM) {
        attached = &Table[Count++];
        CopyPath(attached->path, path);
        attached->listing = AttachedListing();
    }
    if (attached != nullptr) *listing = attached->listing;
    UnlockAttachedDevices();
    return attached != nullptr;
}

bool AttachedRoomLeft() {
    LockAttachedDevices();
    const bool room = Count < ATTACHED_ROOM;
    UnlockAttachedDevices();
    return room;
}

uint32_t ForgetDeparted(HidInterfaceList* list, char16_t departed[][PATH_UNITS]) {
    // The list is walked without the lock: a workers' note waits for no system call.
    bool seen[ATTACHED_ROOM] = {};
    char16_t path[HID_QUERY_PATH_UNITS];
    for (uint32_t index = 0;; ++index) {
        const HidPathResult result = HidGetInterfacePath(list, index, path);
        if (result == HID_PATH_END) break;
        // A path that cannot be had is none of these: each of them was had once, and fits.
        if (result == HID_PATH_FAILED) continue;
        for (uint32_t i = 0; i < Count; ++i) seen[i] = seen[i] || SamePath(Table[i].path, path);
    }
    LockAttachedDevices();
    uint32_t kept = 0;
    uint32_t gone = 0;
    for (uint32_t i = 0; i < Count; ++i) {
        if (!seen[i]) {
            CopyPath(departed[gone++], Table[i].path);
            continue;
        }
        if (kept != i) Table[kept] = Table[i];
        ++kept;
    }
    Count = kept;
    UnlockAttachedDevices();
    return gone;
}

void NoteSucceeded(const char16_t* path, bool hasTxid, uint32_t txid) {
    LockAttachedDevices();
    if (Attached* attached = Find(path)) attached->listing = AttachedListing{true, hasTxid, txid};
    UnlockAttachedDevices();
}
