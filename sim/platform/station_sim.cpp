/*
 * Answers the product's queries for the computer's name and the UTC time from two variables that
 * tests can set, both guarded by StationLock so that a reader on another thread gets a whole
 * value.
 */
#include "sim/platform/station_sim.h"

#include <mutex>

namespace {

std::mutex StationLock;
std::u16string Name = SIM_STATION_NAME;
UtcTime Time = SIM_UTC_TIME;

}  // namespace

void SimStationReset() {
    std::lock_guard<std::mutex> hold(StationLock);
    Name = SIM_STATION_NAME;
    Time = SIM_UTC_TIME;
}

void SimSetStationName(const std::u16string& name) {
    std::lock_guard<std::mutex> hold(StationLock);
    Name = name;
}

void SimSetUtcTime(const UtcTime& time) {
    std::lock_guard<std::mutex> hold(StationLock);
    Time = time;
}

void ReadUtcTime(UtcTime* time) {
    std::lock_guard<std::mutex> hold(StationLock);
    *time = Time;
}

// As the system's query: false when the name and its terminator do not fit.
bool ReadStationName(char16_t* name, uint32_t capacity) {
    std::lock_guard<std::mutex> hold(StationLock);
    // The default name has 8 characters and needs a capacity of 9; on failure `name` is left
    // untouched.
    if (Name.empty() || Name.size() + 1 > capacity) return false;
    Name.copy(name, Name.size());
    name[Name.size()] = 0;
    return true;
}
