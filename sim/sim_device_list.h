// The list of simulated devices that the Wine tests write for the shim DLLs and the device server. One
// record per line; blank lines and lines starting with '#' are ignored:
//
//   server transcript=Z:\tmp\t.jsonl outdir=Z:\tmp\out flashbytes=17544 stopfile=Z:\tmp\stop bus=Z:\tmp\bus
//   device name=a path=\\.\pipe\vk-a vendor=0x284E product=0x802E silentCommand=6 ...
//
// Every record is a keyword followed by key=value words; values hold no spaces. Numbers are decimal or
// 0x-hexadecimal, flags 0 or 1. A device line's keys besides name and path are those of sim_device.h; a
// name stands for one device and is given once. Device lines keep their order: it is the enumeration
// order the shim reports.
//
// The list is the bus as the test wants it: a line written is a transmitter plugged in, a line taken out
// one pulled out. The server follows every change and writes the devices on the bus now, in the same
// format, to the bus file; the shim enumerates that file, so a device that left by itself (to its
// application) is gone from the enumeration too, as on a real bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_device.h"

struct SimServing {
    SIM_SERVING_KEYS(SIM_DECLARE_KEY)
};

struct SimListedDevice {
    std::string name;
    std::string path;  // interface path the shim reports: normally \\.\pipe\<name>
    SimDeviceConfig config;
    SimFaults faults;
    SimServing serving;
};

struct SimServerOptions {
    std::string transcript;   // JSON lines, one per report and event
    std::string outdir;       // final flash and settings per device
    std::string stopfile;     // the server ends when this file appears
    std::string bus;          // written by the server: the devices on the bus now, which the shim lists
    uint32_t flashBytes = 0;  // how much of each device's flash to save; 0: all of it
    bool stopOnStdinClose = false;
};

struct SimDeviceList {
    SimServerOptions server;
    std::vector<SimListedDevice> devices;
};

// Parses the whole text. An unknown keyword, key or value rejects the list: a test that misspells a fault
// must not run against a healthy device.
bool ParseSimDeviceList(const std::string& text, SimDeviceList* list, std::string* error);
