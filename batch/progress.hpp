#pragma once
// The progress line of a long run, drawn only on a terminal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace blevox::batch {

// Work is long enough to show progress when there are many files or one
// big one; a short run never draws it, so it cannot flicker.
constexpr std::size_t kManyFiles = 100;
constexpr std::uint64_t kBigFile = 64ull << 20;
bool WorthShowing(std::size_t files, std::uint64_t currentFileSize);

// The text of the progress line, at most `width` columns: files done of
// all, and for a big file how far into it the run is.
std::string ProgressText(std::size_t done, std::size_t files, const std::string& current,
                         std::uint64_t currentDone, std::uint64_t currentSize, std::size_t width = 79);

// The progress line of a run asked to stop, which waits for the files
// being converted: the prefix before the usual text, made narrower by it.
extern const char kStoppingPrefix[];
std::string StoppingText(const std::string& progress);

// Code points in valid UTF-8: the columns a name takes, near enough.
std::size_t Columns(const std::string& utf8);

// The line is redrawn at most this often; a run waits this long for its
// next file before it looks at the line again.
constexpr std::chrono::milliseconds kRedrawInterval{100};

// The progress line of a run on a terminal: drawn over itself with
// carriage returns, and wiped before any other line is written. A run not
// on a terminal gets one that draws nothing.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, std::size_t files, bool shown);

    // Many files are long work even when each is quick: the line is there
    // from the start, so a run that ends fast still showed it.
    void Begin();
    // The file the run waits for, and how many are done before it.
    void Update(std::size_t filesDone, const std::string& current, std::uint64_t currentDone,
                std::uint64_t currentSize);
    void Wipe();

private:
    void Draw(const std::string& text);

    std::ostream& err_;
    const std::size_t files_;
    const bool shown_;
    std::size_t columns_ = 0;  // of what is on the terminal now
    std::chrono::steady_clock::time_point lastDrawn_ = std::chrono::steady_clock::now() - kRedrawInterval;
    bool stopShown_ = false;
};

}  // namespace blevox::batch
