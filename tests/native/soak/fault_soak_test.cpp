// Fault soak: hundreds of whole jobs on up to ten simulated devices at a time, each device with faults
// drawn from a fixed seed, the operator pressing Update at random moments, also while other jobs run.
// At the end no device may be reported updated that does not hold the image (and, when provisioning, the
// record of its own ID); every failure must have reached its row as a failure; no exchange may have waited
// beyond the reply window; no device handle or thread may be left behind; no transmitter ID may have been
// handed out twice, and the stored ID must follow the last one handed out. The result record must account
// for every job, with its outcome as the row showed it, and for every ID handed out.
//
// Environment: SOAK_JOBS (jobs per mode, default 500), SOAK_SEED, SOAK_CLOCK_SCALE (default 25; 10 under
// AddressSanitizer, 5 under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "app/device_rows.h"
#include "engine_fixture.h"
#include "provision/transmitter_identity.h"
#include "update/device_monitor.h"
#include "update/update_job.h"

namespace engine {
namespace {

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? uint32_t(std::strtoul(text, nullptr, 0)) : fallback;
}

// Sanitizers slow every thread down and now and then stall the whole process for a good part of a second
// of real time; a slower clock keeps such a stall from looking like an exchange beyond its window.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SOAK_UNDER_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(SOAK_UNDER_TSAN)
constexpr double DEFAULT_SCALE = 5;
constexpr uint32_t REAL_SLACK_MS = 300;
#elif defined(__SANITIZE_ADDRESS__) || defined(SOAK_UNDER_ASAN)
constexpr double DEFAULT_SCALE = 10;
constexpr uint32_t REAL_SLACK_MS = 100;
#else
constexpr double DEFAULT_SCALE = CLOCK_SCALE;
constexpr uint32_t REAL_SLACK_MS = 50;
#endif

double EnvScale() {
    const char* text = std::getenv("SOAK_CLOCK_SCALE");
    return text && *text ? std::atof(text) : DEFAULT_SCALE;
}

// Starts just below the wrap of the counter, so that 4294967295 is followed by 0 during the run.
constexpr uint32_t START_TXID = 0xFFFFFF00u;
constexpr uint16_t SOAK_COMPANY = 4660;
constexpr uint32_t TRICKLE_EVERY_MS = 150;
constexpr uint32_t TRICKLE_SEQUENCE = 0x80000000u;  // far from any number a job reaches
// Longest run of pauses between two requests of a job: an erase pause and two step pauses.
constexpr uint32_t LONGEST_PAUSES_MS = ERASE_PAUSE_MS + 2 * STEP_PAUSE_MS;

enum FaultKind {
    FAULT_NONE,
    FAULT_SILENT,           // an awaited request goes unanswered (also the monitor's version query)
    FAULT_UNPLUG,           // the device leaves the bus at a request of its job
    FAULT_SHORT,            // a command is answered with a short report
    FAULT_STALE,            // reports with earlier numbers before every reply
    FAULT_GARBAGE,          // reports of random bytes before every reply
    FAULT_WRONG_CHECKSUM,   // a checksum command answered with a wrong value
    FAULT_ANSWER_NO_REPLY,  // the device also answers the commands that await nothing
    FAULT_TRICKLE,          // unasked reports keep coming while the job runs, sometimes with a silence
    FAULT_MIXED,            // stale, garbage, unasked answers and trickle together
    FAULT_KINDS
};

const char* const FAULT_NAMES[FAULT_KINDS] = {"none",           "silent",          "unplug",  "short reply",
                                              "stale",          "garbage",         "wrong checksum",
                                              "answer no-reply", "trickle",        "mixed"};

struct Plan {
    FaultKind kind;
    SimFaults faults;
    bool trickle;
    bool succeeds;     // what the job must come to
    uint32_t command;  // the command a silence, short reply or wrong checksum strikes
};

// One attached device, which gets exactly one job. The observer fills the middle part on the UI thread.
struct Device {
    uint32_t id;
    std::u16string path;
    Plan plan;
    uint32_t listings = 0;
    uint32_t listedMs = 0;
    bool started = false;
    uint32_t successes = 0;
    uint32_t failures = 0;
    uint32_t outcomeMs = 0;
    bool removed = false;
    // Test thread only.
    bool pressedFor = false;
    uint32_t lastTrickleMs = 0;
    uint32_t trickled = 0;
};

std::mutex SoakMutex;  // guards the devices' observed fields and the map; taken before the bus lock
std::map<std::u16string, Device*> ByPath;
uint32_t StrayListings = 0;

// Follows each device through what its row shows; runs on the UI thread.
void Observe(const SimListEvent& event) {
    uint32_t detach = 0;
    {
        std::lock_guard<std::mutex> lock(SoakMutex);
        auto found = ByPath.find(event.path);
        if (found == ByPath.end()) {
            if (event.change == SIM_ROW_INSERTED) ++StrayListings;
            return;
        }
        Device& device = *found->second;
        if (event.change == SIM_ROW_INSERTED) {
            ++device.listings;
            device.listedMs = event.timeMs;
            return;
        }
        if (event.change == SIM_ROW_DELETED) {
            device.removed = true;
            return;
        }
        if (event.column != 1) return;
        if (event.text == u"Update in progress...") device.started = true;
        const bool succeeded = event.text == u"Update was successful.";
        const bool failed = event.text == u"Update failed.";
        if (succeeded) ++device.successes;
        if (failed) ++device.failures;
        if (succeeded || failed) device.outcomeMs = event.timeMs;
        // The operator unplugs a failed device, so that it is not listed and updated a second time.
        if (failed) detach = device.id;
    }
    if (detach) SimBusDetach(detach);
}

struct Figures {
    uint32_t jobs = 0;
    uint32_t successes = 0;
    uint32_t failures = 0;
    uint32_t byKind[FAULT_KINDS] = {};
    uint32_t presses = 0;
    uint32_t largestPress = 0;
    uint32_t mostAtOnce = 0;
    uint32_t longestFailureWaitMs = 0;  // last request to the failure report
    uint32_t longestGapMs = 0;          // between two requests of one job
    uint32_t longestGapAfter = 0;       // the command before it
    FaultKind longestGapKind = FAULT_NONE;
    uint32_t longestListingMs = 0;      // version query to listing
    uint32_t trickled = 0;
    uint32_t idsSeen = 0;
    uint32_t handOuts = 0;
    double realSeconds = 0;
    uint32_t virtualSeconds = 0;
};

class FaultSoakTest : public EngineTest {
protected:
    std::mt19937 random;
    std::vector<std::unique_ptr<Device>> devices;
    Figures figures;
    std::set<uint32_t> idsHandedOut;
    uint32_t tolerance = TOLERANCE_MS;

    uint32_t Draw(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random); }

    // A random awaited command of a job, and one of its occurrences.
    uint32_t AwaitedCommand(uint32_t* occurrence) {
        std::vector<CommandRun> awaited;
        for (const CommandRun& run : ExpectedRuns(ProvisioningMode, Firmware.size)) {
            const uint32_t command = run.first;
            if (command != CMD_GET_INFO && command != CMD_GET_VERSION && command != CMD_WRITE &&
                command != CMD_WRITE_SETTINGS && command != CMD_RELEASE)
                awaited.push_back(run);
        }
        const CommandRun& chosen = awaited[Draw(0, uint32_t(awaited.size() - 1))];
        *occurrence = Draw(1, chosen.second);
        return chosen.first;
    }

    Plan DrawPlan() {
        Plan plan{FaultKind(Draw(0, FAULT_KINDS - 1)), SimFaults(), false, true, 0};
        SimFaults& faults = plan.faults;
        uint32_t occurrence = 1;
        switch (plan.kind) {
        case FAULT_NONE: break;
        case FAULT_SILENT:
            // Now and then the monitor's version query: the device is listed all the same, with version 0.
            plan.command = Draw(0, 5) == 0 ? CMD_GET_VERSION : AwaitedCommand(&occurrence);
            faults.silentCommand = plan.command;
            faults.silentFrom = occurrence;
            plan.succeeds = plan.command == CMD_GET_VERSION;
            break;
        case FAULT_UNPLUG: {
            uint32_t total = 0;
            for (const CommandRun& run : ExpectedRuns(ProvisioningMode, Firmware.size)) total += run.second;
            faults.unplugAtRequest = Draw(3, total);
            // The last request is the release, sent after the success has been reported.
            plan.succeeds = faults.unplugAtRequest == total;
            break;
        }
        case FAULT_SHORT:
            plan.command = Draw(0, 5) == 0 ? CMD_GET_VERSION : AwaitedCommand(&occurrence);
            faults.shortReplyCommand = plan.command;
            plan.succeeds = plan.command == CMD_GET_VERSION;
            break;
        case FAULT_STALE: faults.staleBeforeReply = Draw(1, 5); break;
        case FAULT_GARBAGE: faults.garbageBeforeReply = Draw(1, 5); break;
        case FAULT_WRONG_CHECKSUM:
            plan.command = Draw(0, 1) ? CMD_CHECKSUM : CMD_SETTINGS_CHECKSUM;
            faults.wrongChecksumCommand = plan.command;
            // Only provisioning asks for the settings checksum.
            plan.succeeds = plan.command == CMD_SETTINGS_CHECKSUM && !ProvisioningMode;
            break;
        case FAULT_ANSWER_NO_REPLY: faults.answerNoReplyCommands = true; break;
        case FAULT_TRICKLE:
            plan.trickle = true;
            if (Draw(0, 1)) {
                plan.command = AwaitedCommand(&occurrence);
                faults.silentCommand = plan.command;
                faults.silentFrom = occurrence;
                plan.succeeds = false;
            }
            break;
        case FAULT_MIXED:
            faults.staleBeforeReply = Draw(0, 3);
            faults.garbageBeforeReply = Draw(0, 3);
            faults.answerNoReplyCommands = Draw(0, 1) != 0;
            plan.trickle = Draw(0, 1) != 0;
            break;
        case FAULT_KINDS: break;
        }
        return plan;
    }

    Device* AttachDevice() {
        auto device = std::make_unique<Device>();
        device->plan = DrawPlan();
        Device* attached = device.get();
        // The monitor may list the device as soon as it is attached: it must be known by then, faults included.
        std::lock_guard<std::mutex> lock(SoakMutex);
        device->id = SimBusAttachDevice(Leaving(), u"", -1, device->plan.faults);
        device->path = SimBusPath(device->id);
        ByPath[attached->path] = attached;
        devices.push_back(std::move(device));
        return attached;
    }

    // An unasked report with a number no request of the job carries, while the job runs.
    void Trickle(Device& device, uint32_t now) {
        if (now - device.lastTrickleMs < TRICKLE_EVERY_MS) return;
        device.lastTrickleMs = now;
        const uint32_t sequence = TRICKLE_SEQUENCE + device.trickled++;
        SimBusWithDevice(device.id, [sequence](SimDevice& simulated) {
            std::vector<uint8_t> report(REPORT_SIZE, 0x5A);
            report[REPORT_ID_AT] = 0;
            PutLe32(report.data() + SEQUENCE_AT, sequence);
            simulated.outbox.push_back(report);
        });
    }

    // Everything one finished device must show; then its memory is given back.
    void CheckFinished(const Device& device) {
        const Plan& plan = device.plan;
        SCOPED_TRACE(std::string(FAULT_NAMES[plan.kind]) + " command " + std::to_string(plan.command) +
                     " unplug " + std::to_string(plan.faults.unplugAtRequest) + " trickle " +
                     std::to_string(plan.trickle) + " device " + std::to_string(device.id));
        const SimDevice simulated = SimBusDeviceSnapshot(device.id);
        ++figures.jobs;
        ++figures.byKind[plan.kind];
        figures.trickled += device.trickled;

        EXPECT_EQ(device.listings, 1u) << "listed more than once";
        EXPECT_EQ(device.successes + device.failures, 1u) << "one outcome per job";
        const bool succeeded = device.successes == 1 && device.failures == 0;
        EXPECT_EQ(succeeded, plan.succeeds);
        if (succeeded) {
            ++figures.successes;
            EXPECT_TRUE(std::equal(image.begin(), image.end(), simulated.flash.begin()))
                << "reported updated without holding the image";
        } else {
            ++figures.failures;
        }

        const std::vector<SimRequest>& transcript = simulated.transcript;
        EXPECT_GE(transcript.size(), 2u);
        if (transcript.size() < 2) return;

        // The monitor's version query, answered or not, ends within the window.
        const uint32_t listing = device.listedMs - transcript[1].timeMs;
        figures.longestListingMs = std::max(figures.longestListingMs, listing);
        EXPECT_LE(listing, REPLY_WINDOW_MS + tolerance);
        if (plan.succeeds && plan.command == CMD_GET_VERSION && plan.kind == FAULT_SILENT) {
            EXPECT_GE(listing, REPLY_WINDOW_MS);
        }

        // Between two requests of the job: at most one exchange and the pauses.
        for (size_t i = 3; i < transcript.size(); ++i) {
            const uint32_t gap = transcript[i].timeMs - transcript[i - 1].timeMs;
            if (gap > figures.longestGapMs) {
                figures.longestGapMs = gap;
                figures.longestGapAfter = CommandOf(transcript[i - 1]);
                figures.longestGapKind = plan.kind;
            }
            EXPECT_LE(gap, REPLY_WINDOW_MS + LONGEST_PAUSES_MS + tolerance) << "before request " << i + 1;
        }
        if (!succeeded && device.failures == 1) {
            const uint32_t wait = device.outcomeMs - transcript.back().timeMs;
            figures.longestFailureWaitMs = std::max(figures.longestFailureWaitMs, wait);
            EXPECT_LE(wait, REPLY_WINDOW_MS + LONGEST_PAUSES_MS + tolerance) << "the failure came late";
            // Reports that do not match must not cut the window short.
            if (plan.faults.silentCommand != 0) {
                EXPECT_GE(wait, REPLY_WINDOW_MS);
            }
        }

        if (ProvisioningMode) {
            for (const SimRequest& request : transcript) {
                if (CommandOf(request) != CMD_WRITE_SETTINGS) continue;
                const uint32_t txid = GetLe32(request.bytes.data() + DATA_AT);
                EXPECT_TRUE(idsHandedOut.insert(txid).second) << "transmitter ID " << txid << " handed out twice";
                EXPECT_LT(txid - START_TXID, uint32_t(devices.size())) << "ID outside the hand-outs";
            }
            if (succeeded) {
                SettingsRecord record;
                BuildSettingsRecord(&record, GetLe32(simulated.settings.data()));
                EXPECT_TRUE(std::equal(record.bytes, record.bytes + SETTINGS_RECORD_SIZE, simulated.settings.begin()))
                    << "reported updated without the record of its ID";
                EXPECT_EQ(GetLe16(simulated.settings.data() + 36), SOAK_COMPANY);
            }
        }

        SimBusWithDevice(device.id, [](SimDevice& finished) {
            finished.flash = std::vector<uint8_t>();
            finished.settings = std::vector<uint8_t>();
            finished.transcript = std::vector<SimRequest>();
        });
    }

    // Each device's lines: one started line, then one outcome line, the one its row showed; in provisioning
    // mode both naming the same ID, and every ID handed out named by exactly one job.
    void CheckRecord() {
        std::map<std::string, std::vector<std::vector<std::string>>> byBus;
        const std::string content = SimRecordFileContent();
        size_t at = content.find("\r\n");
        ASSERT_NE(at, std::string::npos) << "no header";
        for (at += 2; at < content.size();) {
            const size_t end = content.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "a line without its CRLF";
            std::vector<std::string> fields(1);
            for (size_t i = at; i < end; ++i) {
                if (content[i] == ',')
                    fields.emplace_back();
                else
                    fields.back() += content[i];
            }
            ASSERT_EQ(fields.size(), 13u) << content.substr(at, end - at);
            byBus[fields[3]].push_back(fields);
            at = end + 2;
        }
        std::set<uint32_t> recordedIds;
        for (const auto& device : devices) {
            const std::vector<std::vector<std::string>>& lines = byBus[SimUtf8(device->path)];
            ASSERT_EQ(lines.size(), 2u) << SimUtf8(device->path);
            EXPECT_EQ(lines[0][10], "started");
            EXPECT_EQ(lines[1][10], device->failures == 0 ? "succeeded" : "failed");
            EXPECT_EQ(lines[1][11].empty(), device->failures == 0) << "a failed line names its step";
            EXPECT_EQ(lines[0][7], lines[1][7]);
            if (!ProvisioningMode) continue;
            const uint32_t txid = uint32_t(std::stoul(lines[0][7]));
            EXPECT_TRUE(recordedIds.insert(txid).second) << "ID " << txid << " recorded for two jobs";
        }
        if (!ProvisioningMode) return;
        EXPECT_EQ(recordedIds.size(), devices.size()) << "an ID handed out is missing from the record";
        for (uint32_t txid : idsHandedOut) EXPECT_EQ(recordedIds.count(txid), 1u) << "ID " << txid << " on the wire";
    }

    static uint16_t GetLe16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

    void RunSoak(bool provisioning) {
        const uint32_t jobs = EnvNumber("SOAK_JOBS", 500);
        const double scale = EnvScale();
        random.seed(EnvNumber("SOAK_SEED", 20240611) + (provisioning ? 1 : 0));
        SimClockConfigure(scale, 0);
        // Slack of real time for a busy machine, however fast the clock runs.
        tolerance = std::max<uint32_t>(TOLERANCE_MS, uint32_t(REAL_SLACK_MS * scale));
        {
            std::lock_guard<std::mutex> lock(SoakMutex);
            ByPath.clear();
            StrayListings = 0;
        }
        if (provisioning) {
            Provisioning();
            SimRegistrySetDword(START_TXID);
            LoadNextTxid();
        }
        SimRecordFilePlace(RESULTS_FILE_NAME);
        LoadResultRecord();
        const uint32_t threadsBefore = SimThreadsStarted();
        const uint32_t locksBefore = SimTxidLocksTaken();
        const auto realStart = std::chrono::steady_clock::now();
        const uint32_t virtualStart = GetTicks();
        // Generous, and in real time: on a loaded machine the driver's own work costs more virtual time, so a
        // virtual budget would end a healthy soak early. This only keeps a stuck soak from running for ever.
        const auto budget = std::chrono::seconds(120 + jobs);

        SimSetListObserver(Observe);
        SimWindowStart();
        if (provisioning) {
            SimTypeIntoField(IDC_COMPANY_CODE, u"4660");
            SimSetChecked(IDC_HOPS32, true);
        }

        std::vector<Device*> live;
        uint32_t pressTarget = Draw(1, MAX_DEVICES);
        while (figures.jobs < jobs) {
            const uint32_t now = GetTicks();
            if (std::chrono::steady_clock::now() - realStart > budget) {
                ADD_FAILURE() << "soak did not finish: " << figures.jobs << " of " << jobs << " jobs done";
                break;
            }
            // Finished: removed from the list and closed by its worker.
            std::vector<Device*> finished;
            std::vector<Device*> ready;
            uint32_t unpressed = 0;
            uint32_t running = 0;
            {
                std::lock_guard<std::mutex> lock(SoakMutex);
                for (Device* device : live) {
                    if (device->removed) finished.push_back(device);
                    if (device->started && !device->removed) ++running;
                    if (!device->started && !device->pressedFor) {
                        ++unpressed;
                        if (device->listings > 0) ready.push_back(device);
                    }
                }
            }
            figures.mostAtOnce = std::max(figures.mostAtOnce, running);
            for (Device* device : finished) {
                if (SimBusIsOpen(device->id)) continue;
                CheckFinished(*device);
                live.erase(std::find(live.begin(), live.end(), device));
            }
            while (live.size() < MAX_DEVICES && devices.size() < jobs) live.push_back(AttachDevice());

            for (Device* device : live) {
                bool trickling;
                {
                    std::lock_guard<std::mutex> lock(SoakMutex);
                    trickling = device->plan.trickle && device->started && device->successes + device->failures == 0;
                }
                // Stops after three windows, so that an exchange that never ends still lets the soak end.
                if (trickling && device->trickled < 3 * REPLY_WINDOW_MS / TRICKLE_EVERY_MS) Trickle(*device, now);
            }

            // Presses of every size, also while earlier jobs run.
            if (!ready.empty() && ready.size() >= std::min(pressTarget, unpressed)) {
                for (Device* device : ready) device->pressedFor = true;
                ASSERT_TRUE(SimPressUpdate());
                ++figures.presses;
                figures.largestPress = std::max(figures.largestPress, uint32_t(ready.size()));
                pressTarget = Draw(1, MAX_DEVICES);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        // Nothing left behind: no row, no open device, no worker; only the monitor still runs.
        EXPECT_TRUE(WaitUntil([] { return SimRunningThreads() == 1; }, 5000)) << SimRunningThreads() << " threads";
        EXPECT_EQ(SimBusOpenHandles(), 0u);
        EXPECT_EQ(RowCount(), 0u);
        EXPECT_EQ(SimThreadsStarted() - threadsBefore, figures.jobs + 1) << "one worker per job and the monitor";
        {
            std::lock_guard<std::mutex> lock(SoakMutex);
            EXPECT_EQ(StrayListings, 0u);
        }
        // Every failure reached its row and its worker's message.
        std::map<std::u16string, std::u16string> lastStatus;
        for (const SimListEvent& event : SimListLog())
            if (event.change == SIM_CELL_SET && event.column == 1) lastStatus[event.path] = event.text;
        for (const auto& device : devices) {
            if (device->failures == 0) continue;
            EXPECT_EQ(lastStatus[device->path], u"Update failed.") << SimUtf8(device->path);
        }
        uint32_t failureBoxes = 0;
        for (const SimMessageBox& box : SimMessageBoxes()) {
            EXPECT_FALSE(box.open);
            EXPECT_EQ(box.kind, SIM_BOX_FAILURE);
            ++failureBoxes;
        }
        EXPECT_EQ(failureBoxes, figures.failures);

        if (provisioning) {
            // One hand-out per job, consecutive from the stored start, and the next one stored.
            figures.handOuts = SimTxidLocksTaken() - locksBefore;
            figures.idsSeen = uint32_t(idsHandedOut.size());
            EXPECT_EQ(figures.handOuts, figures.jobs);
            uint32_t stored = 0;
            EXPECT_TRUE(SimRegistryGetDword(&stored));
            EXPECT_EQ(stored, START_TXID + figures.handOuts);
            EXPECT_EQ(NextTxid.load(), stored);
            EXPECT_EQ(SimRegistryWritesOutsideTxidLock(), 0u);
        }

        CheckRecord();

        figures.virtualSeconds = (GetTicks() - virtualStart) / 1000;
        EXPECT_TRUE(SimWindowStop());
        EXPECT_EQ(SimBusInterfaceLists(), 0u);
        figures.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
        Print(provisioning);
    }

    void Print(bool provisioning) const {
        std::printf("soak %s: %u jobs, %u succeeded, %u failed; %u presses (largest %u), at most %u jobs at once\n",
                    provisioning ? "provisioning" : "normal", figures.jobs, figures.successes, figures.failures,
                    figures.presses, figures.largestPress, figures.mostAtOnce);
        std::printf("  faults:");
        for (int kind = 0; kind < FAULT_KINDS; ++kind) std::printf(" %s %u;", FAULT_NAMES[kind], figures.byKind[kind]);
        std::printf("\n  longest: failure after its last request %u ms, gap between requests %u ms (after command %u, "
                    "fault %s), listing after the version query %u ms (window %u ms, tolerance %u ms); %u unasked reports trickled\n",
                    figures.longestFailureWaitMs, figures.longestGapMs, figures.longestGapAfter,
                    FAULT_NAMES[figures.longestGapKind], figures.longestListingMs, REPLY_WINDOW_MS,
                    tolerance, figures.trickled);
        if (provisioning)
            std::printf("  transmitter IDs: %u handed out, %u seen on devices, all distinct; stored next %u\n",
                        figures.handOuts, figures.idsSeen, NextTxid.load());
        std::printf("  %u s virtual in %.1f s real (clock x%.0f)\n", figures.virtualSeconds, figures.realSeconds,
                    SimClockScale());
    }
};

TEST_F(FaultSoakTest, NormalMode) { RunSoak(false); }

TEST_F(FaultSoakTest, ProvisioningMode) { RunSoak(true); }

}  // namespace
}  // namespace engine
