// Test controls of the simulated main window (native build only): a headless dialog with its own UI thread
// that handles sent messages one at a time while each sender waits, as a dialog's window procedure does; its
// list rows, string table and message boxes, all readable from the test thread at any time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// While a hook is set, SendToMainWindow calls it on the sender's thread instead of handing the message to
// the headless window: unit tests of code that reports to the window use it to record what was sent.
typedef intptr_t (*SimMessageHook)(uint32_t message, uintptr_t wParam, intptr_t lParam);
void SimSetMessageHook(SimMessageHook hook);

// ---- the dialog -----------------------------------------------------------------------------------------

// The window's procedure: the initialisation, the operator's presses, the timer and every sent message go to
// it on the UI thread, by their number alone, as the program's dialog procedure hands them on. The tests
// set it to the program's main-window procedure; without one the window handles nothing.
typedef intptr_t (*SimWindowProcedure)(uint32_t message);
void SimSetWindowProcedure(SimWindowProcedure procedure);
// Called on the new UI thread before the initialisation, as start-up prepares for the dialog: each window
// the simulator opens stands for a new run of the program. Null for none.
typedef void (*SimWindowStartUp)();
void SimSetWindowStartUp(SimWindowStartUp startUp);

// Clears rows, logs and boxes, restores the full string table, the default box delay, no hold and a timer
// that starts. Call it while the window is not running.
void SimWindowReset();

// Opens the dialog: a new UI thread resets the controls to the template's, hands WINDOW_INIT to the procedure
// and then handles messages. Returns once the initialisation is done. Rows and logs of an earlier run are
// cleared.
void SimWindowStart();
// Stops every simulated thread (open boxes close at once, the UI thread goes on handling their messages),
// then ends the UI thread. False when some thread did not end within realTimeoutMs.
bool SimWindowStop(uint32_t realTimeoutMs = 30000);
// The dialog has ended (by the close rule or at initialisation); its window takes no more messages.
bool SimDialogEnded();
// A WM_QUIT reaches the dialog's loop: the loop ends whatever the rows show, and the window is gone, so
// whoever waits for it, or sends to it from now on, gets 0 at once. Returns once it is gone.
void SimQuitWindow();

// Operator actions, taken by the UI thread in turn with the sent messages (never inside a message box the
// UI thread shows, as the box disables the dialog). Each returns once the UI thread has handled it, or once
// it is held in a message box the handling opened. False when the dialog is not running.
bool SimPressUpdate();
bool SimPressClose();
bool SimClickAutoStart();  // the check box "Start each transmitter when attached": ticks or unticks it

// Called on the UI thread with every message just before it is handled; null to remove.
typedef void (*SimMessageObserver)(uint32_t message, uintptr_t wParam, intptr_t lParam);
void SimSetMessageObserver(SimMessageObserver observer);
// Messages sent from other threads that wait for the UI thread to take them.
uint32_t SimSentMessagesWaiting();

// While set, StartHoldTimer fails, as on a system out of timers.
void SimRefuseHoldTimer(bool refuse);

// The frame as the initialisation left it.
std::u16string SimWindowTitle();
bool SimWindowIconsShown();

// ---- restart and logoff ---------------------------------------------------------------------------------

// Every change of the reason registered against a restart or logoff, in order. The system's question
// itself is the message WINDOW_QUERY_END_SESSION sent to the window: nonzero lets the session end.
struct SimSessionHold {
    uint32_t timeMs;  // virtual clock
    bool held;
};
std::vector<SimSessionHold> SimSessionHolds();
bool SimSessionHeld();  // a reason is registered now

// ---- the device list ------------------------------------------------------------------------------------

struct SimListColumn {
    std::u16string header;
    uint32_t width;
};
bool SimListDetailsView();
std::vector<SimListColumn> SimListColumns();

constexpr uint32_t SIM_COLUMNS = 6;  // the sixth only in provisioning mode; empty otherwise

struct SimRow {
    std::array<std::u16string, SIM_COLUMNS> cells;  // path, status, SW version, HW version, progress, ID
};
std::vector<SimRow> SimRows();
std::vector<std::array<std::string, SIM_COLUMNS>> SimRowsUtf8();

enum SimListChange { SIM_ROW_INSERTED, SIM_CELL_SET, SIM_ROW_DELETED };

struct SimListEvent {
    uint32_t timeMs;  // virtual clock
    SimListChange change;
    uint32_t row;
    uint32_t column;      // of SIM_CELL_SET; 0 otherwise
    std::u16string text;  // the cell's new text; the path of an inserted row
    std::u16string path;  // column 0 of the row concerned, so a device can be followed while rows shift
};
std::vector<SimListEvent> SimListLog();
// Called on the UI thread with every change of the list just after it is made, outside the window's own
// lock; null to remove. It must not wait for the UI thread.
typedef void (*SimListObserver)(const SimListEvent& event);
void SimSetListObserver(SimListObserver observer);

// ---- messages handled -----------------------------------------------------------------------------------

struct SimHandledMessage {
    uint32_t timeMs;  // virtual clock, when the UI thread took it
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool fromUiThread;  // sent by a handler to its own window
};
std::vector<SimHandledMessage> SimMessageLog();

// ---- string table ---------------------------------------------------------------------------------------

void SimStringsReset();  // every entry with the program's texts
void SimRemoveString(uint32_t id);
void SimSetString(uint32_t id, const std::u16string& text);

// ---- message boxes --------------------------------------------------------------------------------------

enum SimBoxKind { SIM_BOX_FAILURE, SIM_BOX_WARNING };

struct SimMessageBox {
    SimBoxKind kind;
    std::u16string text;
    std::u16string caption;
    std::thread::id thread;  // the thread that showed it and was held by it
    bool onUiThread;
    uint32_t shownMs;   // virtual clock
    uint32_t closedMs;  // virtual clock; meaningful once closed
    bool open;
};
std::vector<SimMessageBox> SimMessageBoxes();

constexpr uint32_t SIM_DEFAULT_BOX_DELAY_MS = 50;
// The operator closes each box this many virtual milliseconds after it appeared.
void SimSetBoxCloseDelay(uint32_t virtualMs);
// While held, boxes stay open until SimReleaseBoxes (or until the hold ends and their delay has passed).
void SimHoldBoxes(bool hold);
// The operator closes every open box now.
void SimReleaseBoxes();

// ---- text -----------------------------------------------------------------------------------------------

std::string SimUtf8(const std::u16string& text);
