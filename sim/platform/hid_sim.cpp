/*
 * Plays the system's HID layer on a bus held in memory. Tests attach, change and detach interfaces
 * through the SimBus calls; the program lists the paths, opens one, and writes and reads reports
 * through the Hid calls, which hand them to the simulated device. Both sides share the tables
 * under BusMutex. A transfer that has to wait gives up the mutex while it does, so it looks its
 * handle up again afterwards and fails if the handle or the device has gone. Time-outs run on the
 * virtual clock.
 */
#include "platform/hid.h"
#include "platform/system.h"
#include "sim/platform/hid_sim.h"
#include "sim/platform/system_sim.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// An open handle: which interface it belongs to.
struct DeviceObject {
    // An id and not a pointer, so each call finds the interface afresh in the table.
    uint32_t interfaceId;
};

// A snapshot: a path in it may belong to an interface that has left since, and opening that path
// then fails.
struct HidInterfaceList {
    std::vector<std::u16string> paths;  // as enumerated when the list was made
};

namespace {

// KIND_REFUSING is listed but cannot be opened. KIND_OTHER opens and reports its own vendor and
// product, takes any report and never answers, so a read from it ends by time-out.
enum InterfaceKind { KIND_DEVICE, KIND_REFUSING, KIND_OTHER };

struct SimInterface {
    uint32_t id = 0;
    InterfaceKind kind = KIND_DEVICE;
    std::u16string path;
    uint16_t vendorId = 0;  // of KIND_OTHER
    uint16_t productId = 0;
    SimDevice device;       // of KIND_DEVICE
    bool detached = false;
    // Null while closed. One handle at a time: HidOpenDevice refuses a second open until
    // HidCloseDevice clears this.
    DeviceObject* openHandle = nullptr;
    uint32_t openAttempts = 0;
    uint32_t writeDelayMs = 0;
};

// Everything below is guarded by BusMutex; BusChanged wakes readers when an outbox fills or a device goes.
std::mutex BusMutex;
// Shared by all interfaces, so a wake-up may concern another device; a waiter must test its own
// condition again.
std::condition_variable BusChanged;
// Detached interfaces stay here, so a test can still read their path, flash or transcript. The
// unique_ptr keeps an entry's address fixed while others are added.
std::map<uint32_t, std::unique_ptr<SimInterface>> Interfaces;  // every interface since the reset, by id
std::vector<uint32_t> Order;                                     // enumeration order of the attached ones
std::set<DeviceObject*> OpenHandles;
std::set<HidInterfaceList*> Lists;
// Not set back by SimBusReset, so an id, or a default path made from it, from before a reset does
// not come up again.
uint32_t NextId = 1;
bool ListingFails = false;

SimInterface* Find(uint32_t id) {
    auto it = Interfaces.find(id);
    return it == Interfaces.end() ? nullptr : it->second.get();
}

SimInterface* FindHandle(DeviceHandle handle) {
    // The set is searched before the handle is dereferenced, because a closed handle points to
    // deleted memory.
    return OpenHandles.count(handle) ? Find(handle->interfaceId) : nullptr;
}

// On the bus: attached, and a device has not left it by itself (unplug fault, release to the application).
bool Present(const SimInterface& entry) {
    // SimBusDetach takes an interface out of Order, but a device that leaves by itself stays in
    // it, so whoever walks Order has to ask this as well.
    return !entry.detached && !(entry.kind == KIND_DEVICE && entry.device.unplugged);
}

uint32_t Attach(std::unique_ptr<SimInterface> entry, int32_t position) {
    std::lock_guard<std::mutex> lock(BusMutex);
    const uint32_t id = NextId++;
    entry->id = id;
    if (entry->path.empty()) {
        // The id makes the default path unique: id 3 gives a path with "sim&3" in it. The vendor
        // and product in the text are fixed and need not match what HidGetAttributes reports.
        const std::string text = "\\\\?\\hid#vid_284e&pid_802e#sim&" + std::to_string(id) +
                                 "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        entry->path.assign(text.begin(), text.end());
    }
    // A negative position, or one past the end, appends. With two interfaces attached, 1 inserts
    // between them and 5 becomes 2.
    if (position < 0 || size_t(position) > Order.size()) position = int32_t(Order.size());
    Order.insert(Order.begin() + position, id);
    Interfaces[id] = std::move(entry);
    return id;
}

// Waits for a change on the bus until `timeoutMs` of the virtual clock have passed since `start`; false
// once they have. Measured on the virtual clock, the clock the caller's time-out is given in.
bool WaitForBus(std::unique_lock<std::mutex>& lock, uint32_t start, uint32_t timeoutMs) {
    // Unsigned subtraction, so the result also holds when the tick count wraps round between the
    // two readings.
    const uint32_t elapsed = GetTicks() - start;
    if (elapsed >= timeoutMs) return false;
    // True is returned even if this wait ran to its end, which gives the caller one last look at
    // the bus. With a time-out of 100, a call at 40 waits up to 60 more and returns true; the next
    // call, at 100, returns false.
    SimWaitFor(BusChanged, lock, timeoutMs - elapsed);
    return true;
}

}  // namespace

// ---- test controls --------------------------------------------------------------------------------------

void SimBusReset() {
    std::lock_guard<std::mutex> lock(BusMutex);
    // Handles and lists that the program has not released are freed here. A transfer that is
    // blocked meanwhile is woken by the notify below and looks its handle up again.
    for (DeviceObject* handle : OpenHandles) delete handle;
    for (HidInterfaceList* list : Lists) delete list;
    OpenHandles.clear();
    Lists.clear();
    Interfaces.clear();
    Order.clear();
    ListingFails = false;
    SimNotify(BusChanged);
}

uint32_t SimBusAttachDevice(const SimDeviceConfig& config, const std::u16string& path, int32_t position,
                            const SimFaults& faults) {
    auto entry = std::make_unique<SimInterface>();
    entry->kind = KIND_DEVICE;
    entry->path = path;
    SimDeviceInit(entry->device, config);
    // Set after SimDeviceInit, so these faults stand whatever it writes, and before Attach, so no
    // other thread sees the device without them.
    entry->device.faults = faults;
    return Attach(std::move(entry), position);
}

uint32_t SimBusAttachRefusing(const std::u16string& path, int32_t position) {
    auto entry = std::make_unique<SimInterface>();
    entry->kind = KIND_REFUSING;
    entry->path = path;
    return Attach(std::move(entry), position);
}

uint32_t SimBusAttachOther(uint16_t vendorId, uint16_t productId, const std::u16string& path, int32_t position) {
    auto entry = std::make_unique<SimInterface>();
    entry->kind = KIND_OTHER;
    entry->path = path;
    entry->vendorId = vendorId;
    entry->productId = productId;
    return Attach(std::move(entry), position);
}

bool SimBusDetach(uint32_t id) {
    std::lock_guard<std::mutex> lock(BusMutex);
    SimInterface* entry = Find(id);
    if (!entry) return false;
    entry->detached = true;
    // Marks the device itself too, so a snapshot shows it as unplugged. The notify then ends
    // blocked transfers at once instead of at their time-out.
    if (entry->kind == KIND_DEVICE) entry->device.unplugged = true;
    Order.erase(std::remove(Order.begin(), Order.end(), id), Order.end());
    SimNotify(BusChanged);
    return true;
}

std::u16string SimBusPath(uint32_t id) {
    std::lock_guard<std::mutex> lock(BusMutex);
    SimInterface* entry = Find(id);
    return entry ? entry->path : std::u16string();
}

bool SimBusWithDevice(uint32_t id, const std::function<void(SimDevice&)>& access) {
    std::lock_guard<std::mutex> lock(BusMutex);
    SimInterface* entry = Find(id);
    if (!entry || entry->kind != KIND_DEVICE) return false;
    // Runs with BusMutex held: the callback must not call any SimBus or Hid function that locks
    // it, or the thread deadlocks. The notify follows because the callback may have changed what a
    // blocked transfer waits for.
    access(entry->device);
    SimNotify(BusChanged);
    return true;
}

SimDevice SimBusDeviceSnapshot(uint32_t id) {
    SimDevice copy;
    // For an unknown id or another kind of interface the callback does not run, and the caller
    // gets a default SimDevice.
    SimBusWithDevice(id, [&copy](SimDevice& device) { copy = device; });
    return copy;
}

void SimBusSetFaults(uint32_t id, const SimFaults& faults) {
    SimBusWithDevice(id, [&faults](SimDevice& device) { device.faults = faults; });
}

uint32_t SimBusOpenHandles() {
    std::lock_guard<std::mutex> lock(BusMutex);
    return uint32_t(OpenHandles.size());
}

bool SimBusIsOpen(uint32_t id) {
    std::lock_guard<std::mutex> lock(BusMutex);
    SimInterface* entry = Find(id);
    return entry && entry->openHandle;
}

uint32_t SimBusOpenAttempts(uint32_t id) {
    std::lock_guard<std::mutex> lock(BusMutex);
    SimInterface* entry = Find(id);
    return entry ? entry->openAttempts : 0;
}

uint32_t SimBusInterfaceLists() {
    std::lock_guard<std::mutex> lock(BusMutex);
    return uint32_t(Lists.size());
}

void SimBusSetWriteDelay(uint32_t id, uint32_t virtualMs) {
    std::lock_guard<std::mutex> lock(BusMutex);
    if (SimInterface* entry = Find(id)) entry->writeDelayMs = virtualMs;
}

void SimBusFailListing(bool fail) {
    std::lock_guard<std::mutex> lock(BusMutex);
    ListingFails = fail;
}

// ---- the platform's HID calls ---------------------------------------------------------------------------

bool HidListInterfaces(HidInterfaceList** list) {
    // Comes before the lock, so BusMutex is not held during this call.
    SimEndLifelongThreadIfStopping();
    std::lock_guard<std::mutex> lock(BusMutex);
    if (ListingFails) return false;
    auto* made = new HidInterfaceList;
    for (uint32_t id : Order) {
        const SimInterface& entry = *Find(id);
        if (Present(entry)) made->paths.push_back(entry.path);
    }
    Lists.insert(made);
    *list = made;
    return true;
}

HidPathResult HidGetInterfacePath(HidInterfaceList* list, uint32_t index, char16_t* path) {
    std::lock_guard<std::mutex> lock(BusMutex);
    // A released list reads as one at its end, so a loop over the indexes stops.
    if (!Lists.count(list) || index >= list->paths.size()) return HID_PATH_END;
    const std::u16string& found = list->paths[index];
    // The terminating zero needs a unit as well, so a path of exactly HID_QUERY_PATH_UNITS units
    // is already too long. Only this index fails; the caller can go on to the next.
    if (found.size() >= HID_QUERY_PATH_UNITS) return HID_PATH_FAILED;
    std::copy(found.begin(), found.end(), path);
    path[found.size()] = 0;
    return HID_PATH_OK;
}

void HidReleaseInterfaces(HidInterfaceList* list) {
    std::lock_guard<std::mutex> lock(BusMutex);
    if (Lists.erase(list)) delete list;
}

bool HidOpenDevice(const char16_t* path, DeviceHandle* device) {
    std::lock_guard<std::mutex> lock(BusMutex);
    const std::u16string wanted(path);
    for (uint32_t id : Order) {
        SimInterface& entry = *Find(id);
        if (entry.path != wanted) continue;
        // Counted before the checks, so refused attempts count too. The first interface with this
        // path decides: if it refuses, a later one with the same path is not tried.
        ++entry.openAttempts;
        if (!Present(entry) || entry.kind == KIND_REFUSING || entry.openHandle) return false;
        entry.openHandle = new DeviceObject{id};
        OpenHandles.insert(entry.openHandle);
        *device = entry.openHandle;
        return true;
    }
    return false;
}

bool HidGetAttributes(DeviceHandle device, uint16_t* vendorId, uint16_t* productId) {
    std::lock_guard<std::mutex> lock(BusMutex);
    SimInterface* entry = FindHandle(device);
    if (!entry || !Present(*entry)) return false;
    *vendorId = entry->kind == KIND_DEVICE ? entry->device.config.vendorId : entry->vendorId;
    *productId = entry->kind == KIND_DEVICE ? entry->device.config.productId : entry->productId;
    return true;
}

void HidCloseDevice(DeviceHandle device) {
    // Traced before the handle is checked, so a repeated close shows in the trace although it does
    // nothing else.
    SimTraceRecord(SIM_TRACE_CLOSE, 0);
    std::lock_guard<std::mutex> lock(BusMutex);
    if (!OpenHandles.erase(device)) return;
    if (SimInterface* entry = Find(device->interfaceId)) entry->openHandle = nullptr;
    delete device;
}

bool HidWriteReport(DeviceHandle device, const uint8_t* report, uint32_t size, uint32_t timeoutMs) {
    // The command is four bytes from COMMAND_AT; a report too short to hold them all is traced as
    // 0.
    SimTraceRecord(SIM_TRACE_WRITE, size > COMMAND_AT + 3 ? GetLe32(report + COMMAND_AT) : 0);
    std::unique_lock<std::mutex> lock(BusMutex);
    const uint32_t start = GetTicks();
    SimInterface* entry = FindHandle(device);
    if (entry && entry->writeDelayMs > 0) {
        // A slow transfer: the report reaches the device only when the write is done, or not at all when
        // that is past the time-out. Not a pause of the core's, so not traced as one.
        const uint32_t delayMs = entry->writeDelayMs;
        // Any change on the bus wakes the wait early, so it repeats until the shorter of the two
        // times is over. With a delay of 30 and a time-out of 100 the report goes on after 30, and
        // a stall below has 70 left, as both count from the same start. With a delay of 300 the
        // write fails at 100.
        while (WaitForBus(lock, start, std::min(delayMs, timeoutMs))) {
        }
        if (delayMs > timeoutMs) return false;
        // The mutex was free during the wait, so the handle may have been closed or the bus reset;
        // the old pointer must not be used.
        entry = FindHandle(device);
    }
    for (;;) {
        if (!entry || !Present(*entry)) return false;
        if (entry->kind != KIND_DEVICE) return true;  // another kind of device takes the report and ignores it
        if (!SimDeviceStalled(entry->device)) break;
        // A stalled device holds the write until the time-out, or until the device goes or recovers.
        if (!WaitForBus(lock, start, timeoutMs)) return false;
        entry = FindHandle(device);
    }
    const bool taken = SimDeviceReceive(entry->device, report, size, GetTicks());
    SimNotify(BusChanged);
    return taken;
}

bool HidReadReport(DeviceHandle device, uint8_t* report, uint32_t size, uint32_t timeoutMs) {
    SimTraceRecord(SIM_TRACE_READ, timeoutMs);
    std::unique_lock<std::mutex> lock(BusMutex);
    const uint32_t start = GetTicks();
    std::vector<uint8_t> received;
    for (;;) {
        SimInterface* entry = FindHandle(device);
        if (!entry || !Present(*entry)) return false;
        // The outbox is looked at before the time, so a reply already there is taken even with a
        // time-out of 0.
        if (entry->kind == KIND_DEVICE && SimDeviceTakeReply(entry->device, received)) break;
        if (!WaitForBus(lock, start, timeoutMs)) return false;
    }
    // A reply of another length fails the read at once, with the caller's buffer untouched, rather
    // than being cut or padded.
    if (received.size() != size) return false;
    std::copy(received.begin(), received.end(), report);
    return true;
}
