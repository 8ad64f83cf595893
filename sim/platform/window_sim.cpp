/*
 * Runs a dialog without a screen: one UI thread takes sent messages, operator actions and the
 * timer in turn and passes each to the installed procedure by its number. A sender on another
 * thread queues a pointer to a record on its own stack and sleeps until the UI thread has filled
 * in the answer, while a sender on the UI thread runs the handler nested. Rows, boxes, logs and
 * strings are plain data under WindowMutex, which is let go around the procedure and the observers
 * so that they can call back in. SimWindowStart opens the window and waits for its initialisation;
 * SimWindowStop first lets the simulated threads finish against the live window and then ends the
 * loop.
 */
#include "sim/platform/window_sim.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "common/messages.h"
#include "platform/system.h"
#include "platform/window.h"
#include "res/resource.h"
#include "res/strings.h"
#include "sim/platform/fields_sim.h"
#include "sim/platform/system_sim.h"

namespace {

// A message sent from another thread, waiting for the UI thread; the sender waits until `done`.
struct PendingMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    // Written before `done` under WindowMutex, so a sender that sees `done` also sees its answer.
    intptr_t result;
    bool done;
};

enum OperatorAction { PRESS_UPDATE, PRESS_CLOSE, CLICK_AUTO_START };

// The pointers are read without WindowMutex. Each use loads its pointer once into a local, so the
// pointer tested is the one called even if a test clears it in between.
std::atomic<SimWindowProcedure> Procedure{nullptr};
std::atomic<SimWindowStartUp> StartUp{nullptr};
std::atomic<SimMessageHook> MessageHook{nullptr};
std::atomic<SimMessageObserver> MessageObserver{nullptr};
std::atomic<SimListObserver> ListObserver{nullptr};
// A default id matches no running thread, so OnUiThread is false while no window has been started.
std::atomic<std::thread::id> UiThreadId{std::thread::id()};

// Everything below is guarded by WindowMutex; WindowChanged wakes every waiter on any change.
std::mutex WindowMutex;
std::condition_variable WindowChanged;

std::thread UiThread;
bool Accepting = false;    // the window exists and takes messages
bool InitDone = false;
bool DialogEnded = false;
bool QuitLoop = false;     // the test stops the UI thread
bool Stopping = false;     // boxes close at once
std::deque<PendingMessage*> SentQueue;
std::deque<OperatorAction> Actions;
// Actions are numbered from 1 as they are posted and run in that order, so ActionsFinished >= n
// means that action n is over.
uint64_t ActionsPosted = 0;
uint64_t ActionsStarted = 0;
uint64_t ActionsFinished = 0;
// A count and not a flag: a message handled inside one box can open another on the same thread.
uint32_t UiBoxesOpen = 0;
bool TimerSet = false;  // the window's one timer
uint32_t TimerStartMs = 0;
uint32_t TimerMs = 0;
bool TimerRefused = false;

std::vector<SimRow> Rows;
std::vector<SimListEvent> ListLog;
std::vector<SimHandledMessage> MessageLog;
std::vector<SimMessageBox> Boxes;
uint32_t BoxCloseDelayMs = SIM_DEFAULT_BOX_DELAY_MS;
bool BoxesHeld = false;
// A box remembers the value it opened under and closes once it differs, so a release closes held
// boxes too but leaves later ones open.
uint64_t ReleaseGeneration = 0;  // advanced by every SimReleaseBoxes
std::vector<SimSessionHold> SessionHolds;

std::u16string Title;
bool IconsShown = false;
bool DetailsView = false;
std::vector<SimListColumn> Columns;

std::map<uint32_t, std::u16string> ProgramStrings();
// Filled before main runs, so strings can be loaded without any reset.
std::map<uint32_t, std::u16string> Strings = ProgramStrings();

bool OnUiThread() { return std::this_thread::get_id() == UiThreadId.load(); }

std::map<uint32_t, std::u16string> ProgramStrings() {
// Each table entry becomes one initialiser of the map. The empty u"" joins the literal after it
// and makes it UTF-16: an entry (1, "Go") gives {1, u"Go"}.
#define SIM_STRING(id, text) {id, u"" text},
    return {PROGRAM_STRINGS(SIM_STRING)};
#undef SIM_STRING
}

// Replaces the whole map, so removed entries return and changed texts are undone. The callers hold
// WindowMutex.
void FillStrings() { Strings = ProgramStrings(); }

// A window without a procedure handles nothing. What the initialisation starts (the monitor) runs for the
// life of the program.
intptr_t CallProcedure(uint32_t message) {
    SimWindowProcedure procedure = Procedure.load();
    if (procedure == nullptr) return 0;
    if (message == WINDOW_INIT) SimStartLifelongThreads(true);
    const intptr_t result = procedure(message);
    SimStartLifelongThreads(false);
    return result;
}

// The dialog procedure of the headless window; runs on the UI thread without the lock.
intptr_t Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam, bool fromUiThread) {
    {
        SimHandledMessage logged{GetTicks(), message, wParam, lParam, fromUiThread};
        std::lock_guard<std::mutex> lock(WindowMutex);
        // Logged before the observer and the procedure run, so both already find the message in
        // SimMessageLog.
        MessageLog.push_back(logged);
    }
    if (SimMessageObserver observer = MessageObserver.load()) observer(message, wParam, lParam);
    return CallProcedure(message);
}

// Handles one waiting sent message; called and returns with the lock held.
void HandleOneSent(std::unique_lock<std::mutex>& lock) {
    PendingMessage* pending = SentQueue.front();
    // Taken off the queue before the lock is let go, as the handler may open a box whose loop
    // handles further sent messages and must not meet this one again.
    SentQueue.pop_front();
    lock.unlock();
    const intptr_t result = Dispatch(pending->message, pending->wParam, pending->lParam, false);
    lock.lock();
    pending->result = result;
    // From here the sender may return as soon as it gets the lock, and the record on its stack is
    // gone: `pending` must not be touched after the lock is released.
    pending->done = true;
    SimNotify(WindowChanged);
}

// Virtual milliseconds until the timer runs out; 0 once it has.
uint32_t TimerRemainingMs() {
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // passed, which leaves 18 of a 50 ms timer.
    const uint32_t passed = GetTicks() - TimerStartMs;
    return passed >= TimerMs ? 0 : TimerMs - passed;
}

bool TimerDue() { return TimerSet && TimerRemainingMs() == 0; }

// The timer's message, as a message loop dispatches it; called and returns with the lock held.
void FireTimer(std::unique_lock<std::mutex>& lock) {
    // The timer fires once. It is cleared before the handler runs, so a timer the handler starts
    // survives. The message goes straight to the procedure and appears neither in the log nor at
    // the observer.
    TimerSet = false;
    lock.unlock();
    CallProcedure(WINDOW_HOLD_TIMER);
    lock.lock();
}

// Waits for a change, or for the timer, at most `ms` virtual milliseconds (0: no limit but the timer).
void WaitOnUiThread(std::unique_lock<std::mutex>& lock, uint32_t ms) {
    // The nearer limit wins: with 50 asked for and 20 left on the timer it waits 20, and with 0
    // asked for also 20. Callers test TimerDue first, because 0 stands for no limit here.
    if (TimerSet && (ms == 0 || TimerRemainingMs() < ms)) ms = TimerRemainingMs();
    if (ms == 0)
        SimWait(WindowChanged, lock);
    else
        SimWaitFor(WindowChanged, lock, ms);
}

// Called without WindowMutex, as the handlers may use functions that take it. Operator actions
// skip Dispatch, so they are not in the message log.
void RunAction(OperatorAction action) {
    switch (action) {
    case PRESS_UPDATE: CallProcedure(WINDOW_UPDATE_PRESSED); return;
    case PRESS_CLOSE: CallProcedure(WINDOW_CLOSE_PRESSED); return;
    case CLICK_AUTO_START:
        // An automatic check box changes its mark before it tells its dialog.
        SimSetChecked(IDC_AUTO_START, !IsButtonChecked(IDC_AUTO_START));
        CallProcedure(WINDOW_AUTO_START_CLICKED);
        return;
    }
}

void UiMain() {
    SimClockEnterThread();
    // Set before the start-up function and the initialisation, so that whatever they send to the
    // window runs nested. Queued instead, it would wait for a loop that this same thread has not
    // reached.
    UiThreadId = std::this_thread::get_id();
    // Start-up's part, then the controls as the dialog template makes them; the procedure then initialises
    // the window.
    if (SimWindowStartUp startUp = StartUp.load()) startUp();
    SimFieldsReset();
    {
        std::lock_guard<std::mutex> lock(WindowMutex);
        Title.clear();
        IconsShown = false;
        DetailsView = false;
        Columns.clear();
    }
    // Called directly, so neither the message log nor the message observer sees the initialisation
    // itself.
    CallProcedure(WINDOW_INIT);
    std::unique_lock<std::mutex> lock(WindowMutex);
    // Set even when the initialisation ended the dialog; SimWindowStart then returns and the loop
    // below is never entered.
    InitDone = true;
    SimNotify(WindowChanged);
    // Each turn handles one thing, sent messages before actions and actions before the timer. The
    // two end flags are read between turns, so a handler always runs to its end, but what is still
    // queued then is dropped.
    while (!DialogEnded && !QuitLoop) {
        if (!SentQueue.empty()) {
            HandleOneSent(lock);
        } else if (!Actions.empty()) {
            const OperatorAction action = Actions.front();
            Actions.pop_front();
            // Counted before the lock is let go, so that PressButton can tell a box opened by this
            // action from one that was open before it.
            ++ActionsStarted;
            lock.unlock();
            RunAction(action);
            lock.lock();
            ++ActionsFinished;
            SimNotify(WindowChanged);
        } else if (TimerDue()) {
            FireTimer(lock);
        } else {
            WaitOnUiThread(lock, 0);
        }
    }
    // The window is gone: whoever waits for it, or sends to it from now on, gets 0 at once.
    Accepting = false;
    // The senders of these records sleep in SendToMainWindow; each record must be marked done
    // before its pointer is dropped, or its sender would wait for ever.
    for (PendingMessage* pending : SentQueue) {
        pending->result = 0;
        pending->done = true;
    }
    SentQueue.clear();
    Actions.clear();
    SimNotify(WindowChanged);
    SimClockLeaveThread();
}

bool PressButton(OperatorAction action) {
    std::unique_lock<std::mutex> lock(WindowMutex);
    if (!Accepting) return false;
    Actions.push_back(action);
    const uint64_t id = ++ActionsPosted;
    SimNotify(WindowChanged);
    // The third press has id 3 and is over when ActionsFinished reaches 3. If its handler opens a
    // box, ActionsStarted is 3 and UiBoxesOpen is 1, so the test regains control and can release
    // the box. A box opened earlier by a sent message does not end the wait, as the press has not
    // started.
    WindowChanged.wait(lock, [id] {
        return !Accepting || ActionsFinished >= id || (ActionsStarted >= id && UiBoxesOpen > 0);
    });
    return true;
}

// With the lock held; returns the event for the observer, which is told once the lock is let go.
SimListEvent AddListEvent(SimListChange change, uint32_t row, uint32_t column, const std::u16string& text,
                          const std::u16string& path) {
    ListLog.push_back(SimListEvent{GetTicks(), change, row, column, text, path});
    // Returned by value, since another thread may grow or clear the log once the lock is let go.
    return ListLog.back();
}

void TellListObserver(const SimListEvent& event) {
    if (SimListObserver observer = ListObserver.load()) observer(event);
}

// Shows a box on the calling thread until the operator closes it. On the UI thread it goes on handling
// sent messages meanwhile, as a modal loop does.
void ShowBox(SimBoxKind kind, const char16_t* text, const char16_t* caption) {
    SimTraceRecord(SIM_TRACE_BOX, kind);
    const bool onUi = OnUiThread();
    std::unique_lock<std::mutex> lock(WindowMutex);
    const uint32_t shown = GetTicks();
    // An index and not a reference: other threads can add boxes while this one waits, which may
    // move the elements. The list must not be cleared while a box is open.
    const size_t index = Boxes.size();
    Boxes.push_back(SimMessageBox{kind, text, caption, std::this_thread::get_id(), onUi, shown, 0, true});
    const uint64_t generation = ReleaseGeneration;
    if (onUi) ++UiBoxesOpen;
    SimNotify(WindowChanged);
    // Closing is tested before any more messages are taken, so a steady stream of them cannot keep
    // a box open. Operator actions are not looked at here, as the box disables the dialog.
    for (;;) {
        if (Stopping || ReleaseGeneration != generation) break;
        // The delay is read again on each turn, so a new one applies to open boxes. Shown at 100
        // with a delay of 50, a box woken at 120 waits 30 more; one whose hold ends at 400 closes
        // at once.
        const uint32_t elapsed = GetTicks() - shown;
        if (!BoxesHeld && elapsed >= BoxCloseDelayMs) break;
        // The handler runs inside this call. If it opens a box of its own, this one can close only
        // after that one has.
        if (onUi && !SentQueue.empty()) {
            HandleOneSent(lock);
            continue;
        }
        if (onUi && TimerDue()) {
            FireTimer(lock);
            continue;
        }
        // A box on another thread handles no messages and leaves the UI thread free to go on.
        if (!onUi)
            BoxesHeld ? SimWait(WindowChanged, lock) : SimWaitFor(WindowChanged, lock, BoxCloseDelayMs - elapsed);
        else
            WaitOnUiThread(lock, BoxesHeld ? 0 : BoxCloseDelayMs - elapsed);
    }
    Boxes[index].open = false;
    Boxes[index].closedMs = GetTicks();
    if (onUi) --UiBoxesOpen;
    SimNotify(WindowChanged);
}

}  // namespace

// ---- test controls --------------------------------------------------------------------------------------

void SimSetWindowProcedure(SimWindowProcedure procedure) { Procedure = procedure; }
void SimSetWindowStartUp(SimWindowStartUp startUp) { StartUp = startUp; }
void SimSetMessageHook(SimMessageHook hook) { MessageHook = hook; }
void SimSetMessageObserver(SimMessageObserver observer) { MessageObserver = observer; }
void SimSetListObserver(SimListObserver observer) { ListObserver = observer; }

// Leaves the procedure, hook and observers in place. The title, icons and columns are cleared by
// UiMain at the next start.
void SimWindowReset() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    Rows.clear();
    ListLog.clear();
    MessageLog.clear();
    Boxes.clear();
    SessionHolds.clear();
    FillStrings();
    BoxCloseDelayMs = SIM_DEFAULT_BOX_DELAY_MS;
    BoxesHeld = false;
    TimerRefused = false;
}

// Keeps the box delay, the hold on boxes, the strings, the session holds and the timer refusal, so
// a test can set them up before it opens the window.
void SimWindowStart() {
    std::unique_lock<std::mutex> lock(WindowMutex);
    if (Accepting) return;  // already open
    // Assigning a new thread to one still joinable would terminate the program, so the old one is
    // joined first.
    if (UiThread.joinable()) {
        // A dialog that ended by itself: its UI thread is done or about to be.
        lock.unlock();
        UiThread.join();
        lock.lock();
    }
    Rows.clear();
    ListLog.clear();
    MessageLog.clear();
    Boxes.clear();
    SentQueue.clear();
    Actions.clear();
    // All three restart together. If a closing window dropped a press, leaving 5 posted and 4
    // finished, the next press would get id 6 but finish as 5, and its caller would wait on.
    ActionsPosted = ActionsStarted = ActionsFinished = 0;
    UiBoxesOpen = 0;
    TimerSet = false;
    DialogEnded = false;
    QuitLoop = false;
    Stopping = false;
    // Still true from an earlier window; left so, the wait below would return before the new
    // initialisation had run.
    InitDone = false;
    // Messages sent during the initialisation wait for the loop, as they do for a real dialog.
    Accepting = true;
    // Admitted before it exists, so the clock counts the thread even while the host has not yet
    // let it run.
    SimClockAdmitThread();
    UiThread = std::thread(UiMain);
    // The wait also lets go of the mutex, which UiMain needs before it can reset the controls.
    WindowChanged.wait(lock, [] { return InitDone; });
}

bool SimWindowStop(uint32_t realTimeoutMs) {
    {
        std::lock_guard<std::mutex> lock(WindowMutex);
        Stopping = true;
        SimNotify(WindowChanged);
    }
    // Called without the lock and with the loop still running: threads that are ending may have to
    // send messages and get their answers first.
    const bool allEnded = SimStopThreads(realTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(WindowMutex);
        QuitLoop = true;
        SimNotify(WindowChanged);
    }
    // This join has no time limit; realTimeoutMs bounds only the wait for the other threads.
    if (UiThread.joinable()) UiThread.join();
    std::lock_guard<std::mutex> lock(WindowMutex);
    // The library may give an ended thread's id to a new one, which would then pass for the UI
    // thread.
    UiThreadId = std::thread::id();
    Accepting = false;
    Stopping = false;
    return allEnded;
}

// Only ends the loop; the thread is joined by the next SimWindowStart or SimWindowStop. A box open
// on the UI thread has to close first, as ShowBox does not look at QuitLoop. Must not be called on
// the UI thread, which would wait for itself.
void SimQuitWindow() {
    std::unique_lock<std::mutex> lock(WindowMutex);
    QuitLoop = true;
    SimNotify(WindowChanged);
    WindowChanged.wait(lock, [] { return !Accepting; });
}

uint32_t SimSentMessagesWaiting() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    // The message being handled has already left the queue and is not counted.
    return uint32_t(SentQueue.size());
}

bool SimDialogEnded() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return DialogEnded;
}

bool SimPressUpdate() { return PressButton(PRESS_UPDATE); }
bool SimPressClose() { return PressButton(PRESS_CLOSE); }
bool SimClickAutoStart() { return PressButton(CLICK_AUTO_START); }

std::vector<SimRow> SimRows() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return Rows;
}

std::vector<std::array<std::string, SIM_COLUMNS>> SimRowsUtf8() {
    std::vector<std::array<std::string, SIM_COLUMNS>> rows;
    // Works on the copy that SimRows returns, so the conversion does not hold the lock.
    for (const SimRow& row : SimRows()) {
        std::array<std::string, SIM_COLUMNS> cells;
        for (uint32_t c = 0; c < SIM_COLUMNS; ++c) cells[c] = SimUtf8(row.cells[c]);
        rows.push_back(cells);
    }
    return rows;
}

std::vector<SimListEvent> SimListLog() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return ListLog;
}

std::u16string SimWindowTitle() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return Title;
}

bool SimWindowIconsShown() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return IconsShown;
}

bool SimListDetailsView() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return DetailsView;
}

std::vector<SimListColumn> SimListColumns() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return Columns;
}

std::vector<SimHandledMessage> SimMessageLog() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return MessageLog;
}

void SimStringsReset() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    FillStrings();
}

void SimRemoveString(uint32_t id) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    Strings.erase(id);
}

void SimSetString(uint32_t id, const std::u16string& text) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    // An empty text makes LoadStringResource fail just as a removed entry does.
    Strings[id] = text;
}

std::vector<SimMessageBox> SimMessageBoxes() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return Boxes;
}

void SimSetBoxCloseDelay(uint32_t virtualMs) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    BoxCloseDelayMs = virtualMs;
    // Wakes open boxes to work out their remaining time afresh.
    SimNotify(WindowChanged);
}

void SimHoldBoxes(bool hold) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    BoxesHeld = hold;
    SimNotify(WindowChanged);
}

void SimReleaseBoxes() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    ++ReleaseGeneration;
    SimNotify(WindowChanged);
}

std::string SimUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The second unit is then skipped.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            // The first byte carries the top bits, each later one six more: 0xE9 becomes C3 A9.
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            // 0x1F600 becomes F0 9F 98 80.
            out += char(0xF0 | code >> 18);
            out += char(0x80 | (code >> 12 & 0x3F));
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// ---- the platform's window calls ------------------------------------------------------------------------

intptr_t SendToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Traced before anything else, so messages that go to a hook or to a closed window are in the
    // trace too. It keeps only the low 32 bits of wParam; the message log keeps all.
    SimTraceRecord(SIM_TRACE_MESSAGE, message, uint32_t(wParam));
    if (SimMessageHook hook = MessageHook.load()) return hook(message, wParam, lParam);
    // A window procedure that sends to its own window runs the handler at once, nested.
    if (OnUiThread()) return Dispatch(message, wParam, lParam, true);
    std::unique_lock<std::mutex> lock(WindowMutex);
    // Tested under the same lock as the push below, so the window cannot close in between and
    // leave a record that nobody marks done.
    if (!Accepting) return 0;
    PendingMessage pending{message, wParam, lParam, 0, false};
    SentQueue.push_back(&pending);
    SimNotify(WindowChanged);
    while (!pending.done) SimWait(WindowChanged, lock);
    return pending.result;
}

void SetSessionHeld(bool held) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    // Added on each call, even when the value is the same as before; the last entry is the current
    // state.
    SessionHolds.push_back(SimSessionHold{GetTicks(), held});
}

std::vector<SimSessionHold> SimSessionHolds() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return SessionHolds;
}

bool SimSessionHeld() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    return !SessionHolds.empty() && SessionHolds.back().held;
}

bool StartHoldTimer(uint32_t ms) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    // A refused start leaves a timer that is already running as it was. An accepted one replaces
    // it and counts from now.
    if (TimerRefused) return false;
    TimerSet = true;
    TimerStartMs = GetTicks();
    TimerMs = ms;
    // The UI thread may be asleep without a limit and must work out its wait again.
    SimNotify(WindowChanged);
    return true;
}

void SimRefuseHoldTimer(bool refuse) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    TimerRefused = refuse;
}

void EndMainDialog() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    // Only sets the flag: the running handler goes on to its end, and the loop stops at its next
    // turn.
    DialogEnded = true;
    SimNotify(WindowChanged);
}

// Returns after the window has handled the request, whose answer is dropped.
void RequestMainWindowClose() { SendToMainWindow(WINDOW_CLOSE_REQUESTED, 0, 0); }

void SetMainWindowTitle(const char16_t* title) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    Title = title;
}

void ShowMainWindowIcons() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    IconsShown = true;
}

void ListUseDetailsView() {
    std::lock_guard<std::mutex> lock(WindowMutex);
    DetailsView = true;
}

void ListAddColumn(uint32_t index, const char16_t* header, uint32_t width) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    // An index past the end appends: 9 with two columns becomes 2.
    if (index > Columns.size()) index = uint32_t(Columns.size());
    Columns.insert(Columns.begin() + index, SimListColumn{header, width});
}

void ShowFailureMessage(const char16_t* text, const char16_t* caption) { ShowBox(SIM_BOX_FAILURE, text, caption); }
void ShowWarningMessage(const char16_t* text, const char16_t* caption) { ShowBox(SIM_BOX_WARNING, text, caption); }

void ListInsertRow(uint32_t row, const char16_t* path) {
    SimListEvent event;
    {
        std::lock_guard<std::mutex> lock(WindowMutex);
        if (row > Rows.size()) row = uint32_t(Rows.size());  // the list appends past its end
        SimRow inserted;
        inserted.cells[0] = path;
        Rows.insert(Rows.begin() + row, inserted);
        // Logs the place the row really took, so a request for row 9 in a list of two is recorded
        // as row 2.
        event = AddListEvent(SIM_ROW_INSERTED, row, 0, path, path);
    }
    TellListObserver(event);
}

// Column 1 is the row's status.
constexpr uint32_t STATUS_COLUMN = 1;

void ListSetCell(uint32_t row, uint32_t column, const char16_t* text) {
    // Traced before the checks below, so a status for a row that does not exist is recorded as
    // asked for though nothing is shown.
    if (column == STATUS_COLUMN) SimTraceRecord(SIM_TRACE_STATUS, row, 0, text);
    SimListEvent event;
    {
        std::lock_guard<std::mutex> lock(WindowMutex);
        // A cell of a column the list does not have is shown nowhere.
        if (row >= Rows.size() || column >= SIM_COLUMNS || column >= Columns.size()) return;
        Rows[row].cells[column] = text;
        // Column 0 is read after the write, so an event that changes the path carries the new one.
        event = AddListEvent(SIM_CELL_SET, row, column, text, Rows[row].cells[0]);
    }
    TellListObserver(event);
}

void ListDeleteRow(uint32_t row) {
    SimListEvent event;
    {
        std::lock_guard<std::mutex> lock(WindowMutex);
        if (row >= Rows.size()) return;
        // Copied before the erase, which destroys the row's text.
        const std::u16string path = Rows[row].cells[0];
        Rows.erase(Rows.begin() + row);
        event = AddListEvent(SIM_ROW_DELETED, row, 0, u"", path);
    }
    TellListObserver(event);
}

bool LoadStringResource(uint32_t id, char16_t* buffer, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(WindowMutex);
    auto found = Strings.find(id);
    // A capacity of 0 is refused before `capacity - 1` could wrap to a huge length. On failure the
    // buffer is left as it was.
    if (capacity == 0 || found == Strings.end() || found->second.empty()) return false;
    // Cut to the buffer, as the system's loader does.
    const size_t length = found->second.size() < capacity - 1 ? found->second.size() : capacity - 1;
    // `copy` writes no terminator, hence the line after next puts one. A text of 6 units in a
    // buffer of 4 gives 3 units and the zero.
    found->second.copy(buffer, length);
    buffer[length] = 0;
    return true;
}
