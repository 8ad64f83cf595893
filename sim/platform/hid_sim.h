// Test controls of the simulated HID bus (native build only). The bus holds interfaces in enumeration
// order; each has a path and is one of: a simulated bootloader device, an interface that refuses every
// open (a keyboard the system holds), or one that opens but answers other vendor and product IDs.
// An interface path longer than 260 characters cannot be had from the path query, as on the real system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/sim_device.h"

// Detaches everything, forgets every handle and interface list, and clears the bus's own faults.
void SimBusReset();

// Each attach returns the interface's id (never 0). An empty path gives a unique one made from the id;
// `position` is the place in enumeration order (0 = first), past the end or negative = last. A device's
// faults are in place before it can be found.
uint32_t SimBusAttachDevice(const SimDeviceConfig& config = SimDeviceConfig(), const std::u16string& path = u"",
                            int32_t position = -1, const SimFaults& faults = SimFaults());
uint32_t SimBusAttachRefusing(const std::u16string& path = u"", int32_t position = -1);
uint32_t SimBusAttachOther(uint16_t vendorId, uint16_t productId, const std::u16string& path = u"",
                           int32_t position = -1);
// Unplugs the interface: it leaves the enumeration and every transfer on it fails; an open handle stays
// valid for HidCloseDevice. False for an unknown id.
bool SimBusDetach(uint32_t id);

std::u16string SimBusPath(uint32_t id);  // the interface's path; empty for an unknown id

// Runs `access` on the device behind `id` while holding the bus lock, then wakes waiting readers (so a
// report pushed into the outbox is delivered). False, without calling, when `id` is no simulated device.
// `access` must not call the bus or the HID functions: the lock is not recursive.
bool SimBusWithDevice(uint32_t id, const std::function<void(SimDevice&)>& access);
SimDevice SimBusDeviceSnapshot(uint32_t id);  // a copy taken under the lock; a default device if unknown
void SimBusSetFaults(uint32_t id, const SimFaults& faults);

uint32_t SimBusOpenHandles();          // handles opened and not yet closed, on the whole bus
bool SimBusIsOpen(uint32_t id);        // the interface is held open now
uint32_t SimBusOpenAttempts(uint32_t id);  // HidOpenDevice calls that named its path, successful or not
uint32_t SimBusInterfaceLists();       // lists from HidListInterfaces not yet released
void SimBusFailListing(bool fail);     // HidListInterfaces returns false while set
// Every write to the interface takes this many virtual milliseconds before the device has the report.
void SimBusSetWriteDelay(uint32_t id, uint32_t virtualMs);
