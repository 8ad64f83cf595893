// The devices the monitor has listed, by interface path, from their first listing until a scan no longer
// finds their path on the bus, and whether a job on each has succeeded since. A device whose job succeeded
// and that has stayed on the bus (a slow restart, an application that does not start) is listed as done,
// never as ready: it must not be flashed, or given an ID, a second time. Once it has left the bus and comes
// back, it is a device like any other. A device unplugged and plugged in again between two scans has not
// left, as far as any scan can tell.
// The monitor lists and forgets; a worker notes its success. Both under the table's lock, for moments.
#pragma once

#include <cstdint>

#include "common/device_entry.h"
#include "platform/hid.h"

// Room for the rows, and for as many more devices again that were listed and wait to be listed again (a
// full table): far more than a station has ports. With no room left the monitor lists nothing new.
constexpr uint32_t ATTACHED_ROOM = 4 * MAX_DEVICES;

struct AttachedListing {
    bool done;     // its job succeeded since it came onto the bus
    bool hasTxid;  // that job gave it an ID (provisioning mode)
    uint32_t txid;
};

// Before the monitor starts: nothing attached.
void ResetAttachedDevices();

// The monitor, about to list the device at `path`: how it is to be listed. False, and nothing noted, when
// the path is new and there is no room for it.
bool NoteListing(const char16_t* path, AttachedListing* listing);
bool AttachedRoomLeft();

// The monitor, once per scan: forgets every device whose path `list` no longer shows, and gives back their
// paths (at most ATTACHED_ROOM) so that their rows can go. The number of paths given.
uint32_t ForgetDeparted(HidInterfaceList* list, char16_t departed[][PATH_UNITS]);

// A worker whose job has succeeded, before it shows the outcome. A device already forgotten has left the bus
// meanwhile, and is listed as new when it comes back.
void NoteSucceeded(const char16_t* path, bool hasTxid, uint32_t txid);
