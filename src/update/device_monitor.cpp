#include "update/device_monitor.h"

#include "common/device_entry.h"
#include "common/device_table.h"
#include "common/messages.h"
#include "link/bootloader_commands.h"
#include "link/device_discovery.h"
#include "platform/hid.h"
#include "platform/system.h"
#include "platform/window.h"
#include "update/attached_devices.h"
#include "update/engine_channel.h"

namespace {

// Fixed in the program, not in the string table; each ends in U+FF01.
const char16_t WARNING_CAPTION[] = u"Warning\uFF01";
const char16_t HARDWARE_WARNING[] = u"Warning: Hardware not compatible\uFF01";
const char16_t DOWNGRADE_WARNING[] = u"Warning:  Can not downgrade to an earlier version\uFF01";

constexpr uint32_t NO_VERSION = 0xFFFFFFFF;

// The warning a device earns, or null when it may be listed. The hardware test comes first.
const char16_t* Refusal(uint32_t hardwareB, uint32_t versionA) {
    if (hardwareB > HARDWARE_LIMIT) return HARDWARE_WARNING;
    if (uint16_t(versionA & 0xFFFF) > DOWNGRADE_LIMIT) return DOWNGRADE_WARNING;
    return nullptr;
}

// One sweep through the enumeration order. Each scan goes on after the device found last, so a device
// whose query fails, early in the order, cannot keep the devices behind it from being listed.
struct ScanPass {
    uint32_t resumeAt;  // enumeration index where the next scan of this pass begins
    uint32_t startedAt;
    bool queryFailed;
};

void BeginPass(ScanPass* pass) {
    pass->resumeAt = 0;
    pass->startedAt = GetTicks();
    pass->queryFailed = false;
}

// The end of a pass whose last scan found nothing. A pass that found nothing at all pauses; one with a
// failed query lasts at least the pause, so that a device failing at once is not opened again sooner,
// while one that failed by its reply window is asked again straight away.
void EndPass(ScanPass* pass) {
    if (pass->resumeAt == 0) {
        SleepMs(SCAN_PAUSE_MS);
    } else if (pass->queryFailed) {
        const uint32_t elapsed = GetTicks() - pass->startedAt;
        if (elapsed < SCAN_PAUSE_MS) SleepMs(SCAN_PAUSE_MS - elapsed);
    }
    BeginPass(pass);
}

char16_t Departed[ATTACHED_ROOM][PATH_UNITS];

// One look at the bus, the list every scan begins with. Each listed device it no longer shows goes from the
// window's list: a ready or done row at once, a job's row as its worker meets the device gone. False when
// the system gives no list.
bool ScanBus(HidInterfaceList** list) {
    if (!HidListInterfaces(list)) return false;
    const uint32_t gone = ForgetDeparted(*list, Departed);
    for (uint32_t i = 0; i < gone; ++i) SendDeparture(Departed[i]);
    return true;
}

}  // namespace

uint32_t MonitorThread(void*) {
    ResetAttachedDevices();
    DeviceEntry found = DeviceEntry();
    ScanPass pass;
    BeginPass(&pass);
    for (;;) {
        HidInterfaceList* list = nullptr;
        if (!ScanBus(&list)) {
            EndPass(&pass);
            continue;
        }
        // Only this thread adds entries, so the room seen here is still there when the add arrives. A full
        // table is still looked at every pause, so that a device unplugged meanwhile goes from it.
        if (Devices.count.load() >= MAX_DEVICES || !AttachedRoomLeft()) {
            HidReleaseInterfaces(list);
            SleepMs(SCAN_PAUSE_MS);
            continue;
        }
        uint32_t foundIndex = 0;
        const bool opened = FindDeviceIn(list, &found.link, found.path, pass.resumeAt, &foundIndex);
        HidReleaseInterfaces(list);
        if (!opened) {
            EndPass(&pass);
            continue;
        }
        pass.resumeAt = foundIndex + 1;

        uint32_t hardwareA = 0;
        uint32_t hardwareB = 0;
        if (!QueryDeviceWords(&found.link, CMD_GET_INFO, &hardwareA, &hardwareB)) {
            // Closed, so a later pass finds and asks it again.
            HidCloseDevice(found.link.handle);
            pass.queryFailed = true;
            continue;
        }
        uint32_t versionA = 0;
        uint32_t versionB = 0;
        if (!QueryDeviceWords(&found.link, CMD_GET_VERSION, &versionA, &versionB)) versionA = versionB = 0;
        if (versionA == NO_VERSION && versionB == NO_VERSION) versionA = versionB = 0;

        if (const char16_t* warning = Refusal(hardwareB, versionA)) {
            // The device stays open and unlisted: the exclusive open keeps it from being found, and
            // warned about, again.
            ShowWarningMessage(warning, WARNING_CAPTION);
            RequestMainWindowClose();
            continue;
        }

        found.hardwareA = hardwareA;
        found.hardwareB = hardwareB;
        found.versionA = versionA;
        found.versionB = versionB;
        found.state = JOB_READY;
        // Done when its job succeeded and it has not left the bus since: listed so, it is never started.
        AttachedListing listing;
        if (!NoteListing(found.path, &listing)) {
            HidCloseDevice(found.link.handle);
            continue;
        }
        // The window copies the entry before the call returns; no pause, so further devices follow at once.
        SendListing(found, listing);
    }
}
