#include "stop_request.hpp"

#include <atomic>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace blevox::batch {
namespace {

// A plain int, so the store in a signal handler is lock-free everywhere.
std::atomic<int> requested{static_cast<int>(StopCause::None)};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> settled{-1};  // the run's own status, once told

// The status a second stop ends the program with.
int SecondStopStatus(int stopStatus)
{
    const int status = settled.load();
    return status >= 0 ? status : stopStatus;
}

}  // namespace

bool RequestStop(StopCause cause)
{
    int none = static_cast<int>(StopCause::None);
    return !requested.compare_exchange_strong(none, static_cast<int>(cause));
}

StopCause StopRequested() { return static_cast<StopCause>(requested.load()); }

void ClearStopRequest()
{
    requested.store(static_cast<int>(StopCause::None));
    settled.store(-1);
}

void SettleExitStatus(int status) { settled.store(status); }

const char* StopCauseName(StopCause cause)
{
    switch (cause) {
    case StopCause::None: break;
    case StopCause::Interrupt: return "SIGINT";
    case StopCause::Terminate: return "SIGTERM";
    case StopCause::HangUp: return "SIGHUP";
    case StopCause::CtrlC: return "Ctrl+C";
    case StopCause::CtrlBreak: return "Ctrl+Break";
    case StopCause::ConsoleClosed: return "the console closing";
    case StopCause::OutputClosed: return "a closed standard output";
    case StopCause::OutputFailed: return "a failing standard output";
    }
    return "";
}

int StopExitStatus(StopCause cause)
{
    // The numbers POSIX fixes for these three, the same on every system.
    switch (cause) {
    case StopCause::None: return 0;
#ifdef _WIN32
    case StopCause::OutputClosed: return 1;
#else
    case StopCause::OutputClosed: return 128 + 13;
#endif
    case StopCause::OutputFailed: return 1;
    case StopCause::HangUp: return 128 + 1;
    case StopCause::Terminate: return 128 + 15;
    default: return 128 + 2;
    }
}

#ifdef _WIN32

namespace {

HANDLE ended = nullptr;  // made before the handler is in place, never closed

}  // namespace

void RunEnded()
{
    if (ended) ::SetEvent(ended);
}

int __stdcall ConsoleControlHandler(unsigned long event)
{
    StopCause cause;
    switch (event) {
    case CTRL_C_EVENT: cause = StopCause::CtrlC; break;
    case CTRL_BREAK_EVENT: cause = StopCause::CtrlBreak; break;
    case CTRL_CLOSE_EVENT: cause = StopCause::ConsoleClosed; break;
    default: return FALSE;  // logoff and shutdown reach only services
    }
    if (RequestStop(cause)) ::TerminateProcess(::GetCurrentProcess(), SecondStopStatus(StopExitStatus(cause)));
    // The program ends as soon as this returns from a close, and the
    // system allows a few seconds at most: the files being converted
    // finish and the lists are kept in that time, or the journals see to
    // them on the next run.
    if (event == CTRL_CLOSE_EVENT && ended) ::WaitForSingleObject(ended, 4500);
    return TRUE;
}

void InstallStopHandlers()
{
    ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
}

#else

namespace {

extern "C" void OnStopSignal(int signal)
{
    const StopCause cause = signal == SIGTERM  ? StopCause::Terminate
                            : signal == SIGHUP ? StopCause::HangUp
                                               : StopCause::Interrupt;
    if (RequestStop(cause)) ::_exit(SecondStopStatus(128 + signal));
}

}  // namespace

void InstallStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A stop must not make a sync or a read fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old = {};
        // A run started in the background with its interrupts ignored
        // (nohup, `&` in a script) keeps them ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

#endif

}  // namespace blevox::batch
