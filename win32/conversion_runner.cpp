#include "conversion_runner.hpp"

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>

namespace blevox {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using EventHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

void Dispatch(MSG& message)
{
    HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root && message.message == WM_KEYDOWN && message.wParam == VK_F5) {
        SendMessageW(root, WM_COMMAND, MAKEWPARAM(kRefreshCommand, 1), 0);
        return;
    }
    if (root && IsDialogMessageW(root, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

// Throws away the input already queued, taking in what the window system
// has delivered so far.
void DiscardQueuedInput()
{
    MSG message;
    static const UINT ranges[][2] = {{WM_KEYFIRST, WM_KEYLAST},
                                     {WM_MOUSEFIRST, WM_MOUSELAST},
                                     {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}};
    for (const auto& range : ranges)
        while (PeekMessageW(&message, nullptr, range[0], range[1], PM_REMOVE | PM_QS_INPUT)) {
        }
}

}  // namespace

bool IsUserInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) ||
           (message >= WM_NCMOUSEHOVER && message <= WM_MOUSELEAVE) || message == WM_INPUT ||
           (message >= WM_TOUCH && message <= 0x0257 /* the pointer messages */) || message == WM_APPCOMMAND;
}

// With an end time of 0x10, a message stamped 0xFFFFFFF0 gives a difference of -32 and is dropped,
// while one stamped 0x10 gives 0 and passes.
bool InputFilter::Drops(const MSG& message) const
{
    if (!IsUserInput(message.message)) return false;
    if (closed_) return true;
    // Message times are milliseconds that wrap; compare by difference.
    return ended_ && static_cast<LONG>(message.time - endedAt_) < 0;
}

void BackgroundRunner::Run(const std::function<void()>& work)
{
    EventHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::exception_ptr failure;
    filter_.Close();
    running_ = true;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it is carried
            // over and rethrown on the calling thread after the join.
            failure = std::current_exception();
        }
        SetEvent(done.get());
    });

    bool quit = false;
    int quitCode = 0;
    HANDLE handles[] = {done.get()};
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjectsEx(1, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // The worker still uses this function's locals, so a quit is held back until the join
            // and then posted again for the outer loop.
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(message.wParam);
            } else if (!filter_.Drops(message)) {
                Dispatch(message);
            }
        }
        // The work may have finished while messages were being handled, so the event is checked
        // again before the next wait.
        if (woke == WAIT_OBJECT_0 || WaitForSingleObject(done.get(), 0) == WAIT_OBJECT_0) break;
    }
    worker.join();
    running_ = false;

    DiscardQueuedInput();
    // A press whose release was thrown away leaves its control holding the
    // mouse, as if a button were still down.
    if (HWND captured = GetCapture(); captured && GetWindowThreadProcessId(captured, nullptr) == GetCurrentThreadId())
        ReleaseCapture();
    // GetTickCount runs on the same clock as message times, which the comparison in Drops relies
    // on.
    filter_.Open(GetTickCount());
    if (quit) PostQuitMessage(quitCode);
    if (failure) std::rethrow_exception(failure);
}

int RunMessageLoop(const InputFilter& filter)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (filter.Drops(message)) continue;
        Dispatch(message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace blevox
