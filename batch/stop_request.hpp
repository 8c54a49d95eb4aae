#pragma once
// A request to stop a run, from a signal or the console: set by the handler, read by the run.

namespace blevox::batch {

// What asked the run to stop; None until something has. The last two are
// the run's own standard output: closed (a pipe whose reader went away, as
// after `| head -1`) or failing (a full disk). The lines it could not tell
// would be lost, so no file is started after them.
enum class StopCause {
    None,
    Interrupt,
    Terminate,
    HangUp,
    CtrlC,
    CtrlBreak,
    ConsoleClosed,
    OutputClosed,
    OutputFailed,
};

// Async-signal-safe: one lock-free atomic store, nothing allocated. The
// first cause wins; returns true when a stop had already been asked for,
// so the handler knows this is the second one.
bool RequestStop(StopCause cause);
StopCause StopRequested();
void ClearStopRequest();  // for the tests: a fresh run after a stopped one

// What the summary names it by ("SIGINT", "Ctrl+C", ...).
const char* StopCauseName(StopCause cause);
// The exit status of a run it stopped: 128 + the signal's number; on
// Windows 130, as for Ctrl+C, whatever the console event. A closed output
// is 141, as SIGPIPE would have made it, where the system has SIGPIPE;
// otherwise, and for a failing output, 1.
int StopExitStatus(StopCause cause);

// Once the run has told its summary: the status it ends with. From then
// on a second stop still ends the program at once, but with this status,
// not a stop's: the run was not stopped, and a status of 128 + N would
// send the user to run it again over files it finished (their list may be
// gone by then).
void SettleExitStatus(int status);

// Puts the handlers in place: SIGINT, SIGTERM and SIGHUP on POSIX, the
// console control handler on Windows. The first stops the run after the
// files being converted; the second ends the program at once, which the
// journals make safe (the next run finishes or undoes what was cut short).
void InstallStopHandlers();

#ifdef _WIN32
// The console control handler itself, reachable for the tests.
int __stdcall ConsoleControlHandler(unsigned long event);
// Once the run has told its summary and kept its lists: a console being
// closed waits for this before it lets the program end.
void RunEnded();
#endif

}  // namespace blevox::batch
