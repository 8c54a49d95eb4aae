#pragma once
// The progress line of a long run, drawn only on a terminal.

#include <cstddef>
#include <cstdint>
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

}  // namespace blevox::batch
