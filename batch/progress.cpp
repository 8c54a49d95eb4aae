#include "progress.hpp"

#include "report_lines.hpp"
#include "stop_request.hpp"

#include <ostream>

namespace blevox::batch {

const char kStoppingPrefix[] = "stopping, no new file started: ";

bool WorthShowing(std::size_t files, std::uint64_t currentFileSize)
{
    return files >= kManyFiles || currentFileSize >= kBigFile;
}

std::string StoppingText(const std::string& progress)
{
    return kStoppingPrefix + progress;
}

std::size_t Columns(const std::string& utf8)
{
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string ProgressText(std::size_t done, std::size_t files, const std::string& current,
                         std::uint64_t currentDone, std::uint64_t currentSize, std::size_t width)
{
    std::string text = std::to_string(done) + " of " + std::to_string(files) + " files";
    if (currentSize < kBigFile || current.empty()) return text;
    text += ", " + std::to_string(currentDone * 100 / currentSize) + "% of ";
    // The name's start is what is cut, so the file's own name stays in view.
    std::string name = DisplayName(current);
    const std::size_t room = width > Columns(text) ? width - Columns(text) : 0;
    if (Columns(name) > room) {
        const std::string ellipsis = "...";
        while (!name.empty() && Columns(name) + ellipsis.size() > room) {
            std::size_t cut = 1;
            while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
            name.erase(0, cut);
        }
        name = ellipsis + name;
    }
    return text + name;
}

ProgressLine::ProgressLine(std::ostream& err, std::size_t files, bool shown)
    : err_(err), files_(files), shown_(shown)
{
}

void ProgressLine::Begin()
{
    if (shown_ && WorthShowing(files_, 0)) {
        Draw(ProgressText(0, files_, {}, 0, 0));
        lastDrawn_ = std::chrono::steady_clock::now();
    }
}

void ProgressLine::Update(std::size_t filesDone, const std::string& current, std::uint64_t currentDone,
                          std::uint64_t currentSize)
{
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool stopping = StopRequested() != StopCause::None;
    // Stopping is shown at once, even on a run too short for a progress
    // line: the wait for the files being converted must not look like a
    // hang.
    if ((stopping && !stopShown_) || (WorthShowing(files_, currentSize) && now - lastDrawn_ >= kRedrawInterval)) {
        const std::string text = ProgressText(filesDone, files_, current, currentDone, currentSize,
                                              79 - (stopping ? Columns(kStoppingPrefix) : 0));
        Draw(stopping ? StoppingText(text) : text);
        lastDrawn_ = now;
        stopShown_ = stopping;
    }
}

void ProgressLine::Draw(const std::string& text)
{
    std::string line = "\r" + text;
    const std::size_t columns = Columns(text);
    if (columns < columns_) line += std::string(columns_ - columns, ' ') + "\r" + text;
    err_ << line << std::flush;
    columns_ = columns;
}

void ProgressLine::Wipe()
{
    if (columns_ == 0) return;
    err_ << '\r' << std::string(columns_, ' ') << '\r' << std::flush;
    columns_ = 0;
}

}  // namespace blevox::batch
