// What the parts of one step cost on the running system (under Wine: what Wine makes of them), each timed
// on the performance counter over many rounds, printed as least, median, mean and most. Not a test; run by hand:
//   wine build/win32-bench/bench-plain/step_costs.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

LARGE_INTEGER Frequency;

double NowUs() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1e6 / double(Frequency.QuadPart);
}

// Times `rounds` calls of `step`, less `expectedUs` each, and prints the least, median, mean and most.
template <typename Step>
void Report(const char* what, int rounds, double expectedUs, Step step) {
    std::vector<double> costs;
    costs.reserve(rounds);
    for (int round = 0; round < rounds; ++round) {
        const double start = NowUs();
        step();
        costs.push_back(NowUs() - start - expectedUs);
    }
    double sum = 0;
    for (double cost : costs) sum += cost;
    std::sort(costs.begin(), costs.end());
    std::printf("%-52s least %8.1f  median %8.1f  mean %8.1f  most %8.1f us\n", what, costs.front(),
                costs[costs.size() / 2], sum / double(costs.size()), costs.back());
}

LRESULT CALLBACK Answer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND Window = nullptr;
HANDLE WindowReady = nullptr;

// A window on a thread of its own, as the main window is to a worker.
DWORD WINAPI RunWindow(void*) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Answer;
    windowClass.lpszClassName = L"StepCosts";
    RegisterClassW(&windowClass);
    Window = CreateWindowW(L"StepCosts", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetEvent(WindowReady);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QueryPerformanceFrequency(&Frequency);
    const int rounds = argc > 1 ? std::max(9, std::atoi(argv[1])) : 200;
    std::printf("%d rounds each\n", rounds);

    for (DWORD ms : {25u, 10u, 1u}) {
        char what[64];
        std::snprintf(what, sizeof what, "Sleep(%lu): lateness", static_cast<unsigned long>(ms));
        Report(what, rounds, ms * 1000.0, [ms] { Sleep(ms); });
    }

    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer) {
        Report("high-resolution timer, 25 ms: lateness", rounds, 25000.0, [timer] {
            LARGE_INTEGER due;
            due.QuadPart = -250000;
            SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
            WaitForSingleObject(timer, INFINITE);
        });
        CloseHandle(timer);
    } else {
        std::printf("no high-resolution timer here\n");
    }

    Report("CreateEventW + CloseHandle (an event per transfer)", rounds, 0, [] {
        CloseHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    });
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Report("WaitForSingleObject on a set event", rounds, 0, [event] { WaitForSingleObject(event, 0); });
    Report("ResetEvent", rounds, 0, [event] { ResetEvent(event); });
    CloseHandle(event);

    // A report written on an overlapped pipe and taken off its other end, as the device server does: the
    // plain build's way (an event made for the transfer, always waited on) against the program's (the
    // thread's one event, no wait for a transfer already done). The difference is what a report saves.
    HANDLE server = CreateNamedPipeW(L"\\\\.\\pipe\\vk-step-costs", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                     nullptr);
    HANDLE client = CreateFileW(L"\\\\.\\pipe\\vk-step-costs", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE) {
        static BYTE report[281];
        static BYTE taken[281];
        HANDLE threadEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE drainEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto writeReport = [&](bool own) {
            OVERLAPPED transfer = {};
            transfer.hEvent = own ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : threadEvent;
            DWORD moved = 0;
            WriteFile(client, report, sizeof report, nullptr, &transfer);
            if (own || !HasOverlappedIoCompleted(&transfer)) WaitForSingleObject(transfer.hEvent, 2000);
            GetOverlappedResult(client, &transfer, &moved, TRUE);
            if (own) CloseHandle(transfer.hEvent);
            OVERLAPPED drain = {};
            drain.hEvent = drainEvent;
            ReadFile(server, taken, sizeof taken, nullptr, &drain);
            GetOverlappedResult(server, &drain, &moved, TRUE);
        };
        Report("a report written and taken, an event made for it", rounds, 0, [&] { writeReport(true); });
        Report("a report written and taken, the thread's event", rounds, 0, [&] { writeReport(false); });
        CloseHandle(threadEvent);
        CloseHandle(drainEvent);
    }
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);

    WindowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, RunWindow, nullptr, 0, nullptr);
    WaitForSingleObject(WindowReady, INFINITE);
    if (Window) {
        Report("SendMessageW to a window of another thread", rounds, 0,
               [] { SendMessageW(Window, WM_APP + 1, 0, 0); });
        PostMessageW(Window, WM_QUIT, 0, 0);
    }
    WaitForSingleObject(thread, 2000);
    return 0;
}
