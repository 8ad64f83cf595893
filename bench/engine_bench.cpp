// Benchmarks of the whole engine on simulated devices with real pauses (clock scale 1): the headless main
// window, the monitor and the update workers, as in the program, with the simulated HID bus in place of
// the system's. Prints each figure against its goal; it asserts nothing.
//
//   cmake --preset bench && cmake --build --preset bench && build/bench/bench/vk_bench
//   build/bench/bench/vk_bench quick      fewer repetitions, same scenarios
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/device_entry.h"
#include "common/messages.h"
#include "common/settings.h"
#include "link/bootloader_commands.h"
#include "platform/system.h"
#include "sim/platform/hid_sim.h"
#include "sim/platform/registry_sim.h"
#include "sim/platform/system_sim.h"
#include "sim/platform/window_sim.h"
#include "tests/native/program_window.h"
#include "update/device_monitor.h"
#include "update/update_job.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t BUILT_IN_IMAGE_SIZE = 17544;

// The pauses of one normal-mode job alone: erase, write and checksum pauses and the five step pauses.
uint32_t PauseFloorMs(uint32_t size) {
    const uint32_t erases = size / ERASE_BLOCK_SIZE + 1;
    const uint32_t writes = (size + WRITE_CHUNK_SIZE - 1) / WRITE_CHUNK_SIZE;
    const uint32_t checksums = (size + CHECKSUM_CHUNK_SIZE - 1) / CHECKSUM_CHUNK_SIZE;
    return erases * ERASE_PAUSE_MS + writes * WRITE_PAUSE_MS + checksums * CHECKSUM_PAUSE_MS + 5 * STEP_PAUSE_MS;
}

// Pauses in one normal-mode job, each of which the platform may overrun a little.
uint32_t PausesPerJob(uint32_t size) {
    return size / ERASE_BLOCK_SIZE + 1 + (size + WRITE_CHUNK_SIZE - 1) / WRITE_CHUNK_SIZE +
           (size + CHECKSUM_CHUNK_SIZE - 1) / CHECKSUM_CHUNK_SIZE + 5;
}

// Measured by Calibrate: how much longer than asked a pause of the simulated platform takes here.
double PauseOverrunMs = 0;
// Measured by Calibrate: the CPU share of ten threads that only pause, as ten jobs do.
double PausingCpuPercent = 0;

double Seconds(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double ProcessCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// ---- what the window handles, with real time stamps ------------------------------------------------------

std::mutex EventMutex;
std::condition_variable EventSeen;
std::map<std::u16string, SteadyClock::time_point> ListedAt;  // by path
std::map<std::u16string, SteadyClock::time_point> SucceededAt;
uint32_t Failures = 0;
uint32_t MessagesHandled = 0;  // the engine's messages

void ObserveMessage(uint32_t message, uintptr_t, intptr_t) {
    if (!IsEngineMessage(message)) return;
    std::lock_guard<std::mutex> lock(EventMutex);
    ++MessagesHandled;
}

// What the rows show, as it is shown.
void ObserveList(const SimListEvent& event) {
    const SteadyClock::time_point now = SteadyClock::now();
    std::lock_guard<std::mutex> lock(EventMutex);
    if (event.change == SIM_ROW_INSERTED) {
        ListedAt[event.path] = now;
    } else if (event.change == SIM_CELL_SET && event.column == 1) {
        if (event.text == u"Update was successful.") SucceededAt[event.path] = now;
        if (event.text == u"Update failed.") ++Failures;
    } else {
        return;
    }
    EventSeen.notify_all();
}

// Waits (without polling) until `done` holds, at most `limitSeconds`.
template <typename Done>
bool WaitFor(Done done, double limitSeconds) {
    std::unique_lock<std::mutex> lock(EventMutex);
    return EventSeen.wait_for(lock, std::chrono::duration<double>(limitSeconds), done);
}

std::vector<uint8_t> Image;

void UseImage(uint32_t size) {
    Image.resize(size);
    uint32_t x = 0x13579BDF;
    for (uint8_t& byte : Image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = uint8_t(x >> 7);
    }
    Firmware = FirmwareImage{Image.data(), size};
}

// A fresh program run: real-time clock, empty bus, window not yet open, normal mode.
void Reset() {
    SimClockConfigure(1.0, 0);
    SimBusReset();
    SimWindowReset();
    UseProgramWindow();
    SimRegistryClear();
    ExtraVendorId = DEVICE_VENDOR_ID;
    ProvisioningMode = false;
    ImageFromFile = false;
    std::lock_guard<std::mutex> lock(EventMutex);
    ListedAt.clear();
    SucceededAt.clear();
    Failures = 0;
}

uint32_t AttachDevice() {
    SimDeviceConfig config;
    config.leaveBusOnRelease = true;  // as a real device does, so it is not listed again
    return SimBusAttachDevice(config);
}

bool HoldsImage(uint32_t id) {
    const SimDevice device = SimBusDeviceSnapshot(id);
    return device.released && std::equal(Image.begin(), Image.end(), device.flash.begin());
}

struct PressResult {
    bool ok;
    double wallSeconds;    // the press to the last success report
    double cpuSeconds;     // of the whole process over the same time
    uint32_t messages;     // window messages handled over the same time
};

// Attaches `devices` devices, waits until all are listed, presses Update once and waits for every success.
PressResult UpdateByOnePress(uint32_t devices, uint32_t size) {
    Reset();
    UseImage(size);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < devices; ++i) ids.push_back(AttachDevice());
    SimWindowStart();
    PressResult result{false, 0, 0, 0};
    uint32_t messagesBefore;
    if (!WaitFor([devices] { return ListedAt.size() == devices; }, 10)) {
        std::printf("  (not every device was listed)\n");
        SimWindowStop();
        return result;
    }
    // Let the monitor's listing traffic settle into its scan pause before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const double limit = 3.0 * PauseFloorMs(size) / 1000 + 10;
    {
        std::lock_guard<std::mutex> lock(EventMutex);
        messagesBefore = MessagesHandled;
    }
    const double cpuBefore = ProcessCpuSeconds();
    const SteadyClock::time_point pressed = SteadyClock::now();
    SimPressUpdate();
    const bool allDone = WaitFor([devices] { return SucceededAt.size() + Failures >= devices; }, limit);
    const double cpuAfter = ProcessCpuSeconds();
    {
        std::lock_guard<std::mutex> lock(EventMutex);
        SteadyClock::time_point last = pressed;
        for (const auto& success : SucceededAt) last = std::max(last, success.second);
        result.wallSeconds = Seconds(pressed, last);
        result.messages = MessagesHandled - messagesBefore;
        result.ok = allDone && Failures == 0 && SucceededAt.size() == devices;
    }
    result.cpuSeconds = cpuAfter - cpuBefore;
    // The worker's removal follows two seconds after the success; the release has been written by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(OUTCOME_HOLD_MS + 200));
    for (uint32_t id : ids) result.ok = result.ok && HoldsImage(id);
    SimWindowStop();
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void SingleJob(uint32_t size, uint32_t runs) {
    const uint32_t floorMs = PauseFloorMs(size);
    std::vector<double> times;
    bool ok = true;
    for (uint32_t run = 0; run < runs; ++run) {
        const PressResult result = UpdateByOnePress(1, size);
        ok = ok && result.ok;
        times.push_back(result.wallSeconds * 1000);
    }
    const double median = Median(times);
    std::printf("one job, %u bytes: %.1f ms (min %.1f, max %.1f over %u runs) against its pause floor %u ms: "
                "%.4fx (goal <= 1.01x)%s\n",
                size, median, *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), runs, floorMs, median / floorMs,
                ok ? "" : "  [A JOB FAILED]");
    // What is left once the platform's overrun of each pause is taken off: the engine's own share.
    const double overrun = PausesPerJob(size) * PauseOverrunMs;
    std::printf("  of the %.1f ms beyond the floor, %.1f ms are the platform's overrun of %u pauses; without it "
                "%.4fx\n",
                median - floorMs, overrun, PausesPerJob(size), (median - overrun) / floorMs);
}

void ParallelPresses(uint32_t runs) {
    const uint32_t counts[] = {1, 2, 5, 10};
    std::map<uint32_t, double> wall;
    std::map<uint32_t, double> cpu;
    uint32_t messages = 0;
    bool ok = true;
    for (uint32_t devices : counts) {
        std::vector<double> walls;
        std::vector<double> cpus;
        for (uint32_t run = 0; run < runs; ++run) {
            const PressResult result = UpdateByOnePress(devices, BUILT_IN_IMAGE_SIZE);
            ok = ok && result.ok;
            walls.push_back(result.wallSeconds * 1000);
            cpus.push_back(result.cpuSeconds * 1000);
            messages = result.messages;
        }
        wall[devices] = Median(walls);
        cpu[devices] = Median(cpus);
    }
    for (uint32_t devices : counts)
        std::printf("%2u device(s) by one press: %.1f ms, %.4fx one device's %.1f ms (goal <= 1.02x)%s\n", devices,
                    wall[devices], wall[devices] / wall[1], wall[1], ok ? "" : "  [A JOB FAILED]");
    std::printf("CPU while 10 devices update: %.1f ms of CPU in %.1f ms: %.2f %% of one core (goal <= 1 %%); "
                "the platform's pauses alone take %.2f %%, and %u synchronous window messages went to the UI thread\n",
                cpu[10], wall[10], 100 * cpu[10] / wall[10], PausingCpuPercent, messages);
}

void Idle(double seconds) {
    Reset();
    SimWindowStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpuBefore = ProcessCpuSeconds();
    const SteadyClock::time_point start = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = Seconds(start, SteadyClock::now());
    SimWindowStop();
    std::printf("CPU while idle with no device: %.2f ms of CPU in %.1f s: %.4f %% of one core (goal ~ 0)\n",
                cpu * 1000, wall, 100 * cpu / wall);
}

// A device becomes findable at a random moment of the monitor's scan cycle; how long until its row.
void Discovery(uint32_t trials) {
    Reset();
    UseImage(BUILT_IN_IMAGE_SIZE);
    SimWindowStart();
    std::mt19937 random(7);
    std::vector<double> latencies;
    std::vector<double> queries;  // the first query to the row: the two exchanges and the listing
    uint32_t listed = 0;
    for (uint32_t trial = 0; trial < trials; ++trial) {
        if (listed == MAX_DEVICES - 1) {  // a full table would stop the scans
            SimWindowStop();
            Reset();
            SimWindowStart();
            listed = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
        const uint32_t attachedTicks = GetTicks();
        const SteadyClock::time_point attached = SteadyClock::now();
        const uint32_t id = AttachDevice();
        const std::u16string path = SimBusPath(id);
        if (!WaitFor([&path] { return ListedAt.count(path) > 0; }, 5)) {
            std::printf("  (a device was not listed)\n");
            break;
        }
        ++listed;
        SteadyClock::time_point at;
        {
            std::lock_guard<std::mutex> lock(EventMutex);
            at = ListedAt[path];
        }
        latencies.push_back(Seconds(attached, at) * 1000);
        const SimDevice device = SimBusDeviceSnapshot(id);
        if (!device.transcript.empty()) {
            const uint32_t firstQuery = device.transcript[0].timeMs - attachedTicks;
            queries.push_back(latencies.back() - firstQuery);
        }
    }
    SimWindowStop();
    if (latencies.empty()) return;
    const double worst = *std::max_element(latencies.begin(), latencies.end());
    double mean = 0;
    for (double latency : latencies) mean += latency;
    mean /= double(latencies.size());
    const double worstQueries = queries.empty() ? 0 : *std::max_element(queries.begin(), queries.end());
    std::printf("findable to listed: mean %.1f ms, worst %.1f ms over %zu devices; first query to row at most "
                "%.1f ms; worst %.4fx the scan pause of %u ms (goal: the scan pause plus two exchanges)\n",
                mean, worst, latencies.size(), worstQueries, worst / SCAN_PAUSE_MS, SCAN_PAUSE_MS);
}

// What this machine's simulated platform costs before the engine does anything: how long its pauses
// really take, and the CPU that ten threads spend on the pauses of one job each and nothing else.
void Calibrate() {
    const uint32_t pausesPerJob = PausesPerJob(BUILT_IN_IMAGE_SIZE);
    for (uint32_t ms : {ERASE_PAUSE_MS, STEP_PAUSE_MS, CHECKSUM_PAUSE_MS}) {
        double total = 0;
        const uint32_t count = 40;
        for (uint32_t i = 0; i < count; ++i) {
            const SteadyClock::time_point start = SteadyClock::now();
            SleepMs(ms);
            total += Seconds(start, SteadyClock::now()) * 1000 - ms;
        }
        std::printf("platform: a pause of %u ms takes %.3f ms more on average\n", ms, total / count);
        if (ms == WRITE_PAUSE_MS) PauseOverrunMs = total / count;
    }
    const double cpuBefore = ProcessCpuSeconds();
    const SteadyClock::time_point start = SteadyClock::now();
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < MAX_DEVICES; ++i)
        threads.emplace_back([pausesPerJob] {
            for (uint32_t pause = 0; pause < pausesPerJob; ++pause) SleepMs(WRITE_PAUSE_MS);
        });
    for (std::thread& thread : threads) thread.join();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = Seconds(start, SteadyClock::now());
    std::printf("platform: 10 threads pausing %u x %u ms and nothing else: %.1f ms of CPU in %.1f ms: %.2f %% of one "
                "core\n",
                pausesPerJob, WRITE_PAUSE_MS, cpu * 1000, wall * 1000, 100 * cpu / wall);
    PausingCpuPercent = 100 * cpu / wall;
}

bool Wanted(int argc, char** argv, const char* name) {
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "quick") == 0) continue;
        any = true;
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return !any;
}

}  // namespace

// Arguments: "quick" for fewer repetitions; scenario names (job, large-job, presses, idle,
// discovery) to run only those.
int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) quick = quick || std::strcmp(argv[i], "quick") == 0;
    SimSetMessageObserver(ObserveMessage);
    SimSetListObserver(ObserveList);
    std::printf("engine benchmarks on simulated devices, real pauses%s\n", quick ? " (quick)" : "");
    // The job figures are read against the platform's own overrun, so it is always measured.
    Calibrate();
    if (Wanted(argc, argv, "job")) SingleJob(BUILT_IN_IMAGE_SIZE, quick ? 1 : 5);
    if (Wanted(argc, argv, "large-job")) SingleJob(MAX_IMAGE_SIZE, quick ? 1 : 3);
    if (Wanted(argc, argv, "presses")) ParallelPresses(quick ? 1 : 3);
    if (Wanted(argc, argv, "idle")) Idle(10);
    if (Wanted(argc, argv, "discovery")) Discovery(quick ? 5 : 20);
    return 0;
}
