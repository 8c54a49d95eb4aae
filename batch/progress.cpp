#include "progress.hpp"

#include "report_lines.hpp"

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

}  // namespace blevox::batch
