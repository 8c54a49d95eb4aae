#pragma once
// The Win32 runner: a conversion on a worker thread while the windows stay painted.

#include "convert_command.hpp"

#include <windows.h>

#include <functional>

namespace blevox {

// The command F5 sends to the window it is pressed in, whichever of its
// controls has the focus, as an accelerator would.
constexpr WORD kRefreshCommand = 0x7F05;

// What the user did with keyboard and mouse, in any window of the program,
// title bars and frames included.
bool IsUserInput(UINT message);

// Decides which of the user's input messages are thrown away: all of them
// while a conversion runs, and afterwards those made before it ended that
// the system delivers late. A click made while waiting can then never
// start a second conversion once the first is over.
class InputFilter {
public:
    void Close() { closed_ = true; }
    void Open(DWORD now)
    {
        closed_ = false;
        endedAt_ = now;
        ended_ = true;
    }
    bool Drops(const MSG& message) const;

private:
    bool closed_ = false;
    bool ended_ = false;
    DWORD endedAt_ = 0;
};

// Runs the conversion on a worker thread while this thread keeps handling
// its windows' messages, so they repaint and the wait notice shows, and
// drops every key and click that arrives meanwhile.
class BackgroundRunner final : public ConversionRunner {
public:
    void Run(const std::function<void()>& work) override;
    const InputFilter& filter() const { return filter_; }
    bool running() const { return running_; }

private:
    InputFilter filter_;
    bool running_ = false;
};

// The program's message loop: keyboard navigation between controls, F5,
// and the filter's rule for late input. Returns the exit code.
int RunMessageLoop(const InputFilter& filter);

}  // namespace blevox
