#pragma once
// The walk through the windows a run's records name, with the file's bytes
// under them: what both the running conversion's read-back and put-back
// (written_changes) and the check of an interrupted run's record
// (journal_recovery) look at. Reads only; whoever visits decides.

#include "file_system.hpp"
#include "journal_format.hpp"
#include "reference_window.hpp"
#include "texture_refs.hpp"
#include "write_plan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox::journal {

// How much of the file is read at once: a put back writes a piece right
// after reading it, and another program's write between the two is lost.
constexpr std::size_t kWalkPiece = 65536;

// Goes through the windows of `records` in file order, one record in memory
// at a time (and the changes on either side of it, for the neighbours a
// window has across a record's edge), reading the file's bytes under them
// in merged reads of about kWalkPiece at most, cut only between windows
// that share no byte. `visit(change, neighbours, bytes)` is given each
// window's five bytes as read, or null for a window that reaches past
// `size`, and returns false to stop the walk, which then returns false.
// `read(begin, bytes)` is given each read once its windows were visited.
template <typename Visit, typename Read>
bool WalkWindows(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<RecordPlace>& records,
                 std::uint64_t size, Visit visit, Read read)
{
    std::vector<FileChange> previous, current, next;
    std::vector<FileSpan> windows, spans;
    std::vector<unsigned char> bytes;
    if (!records.empty()) current = ReadRecord(journal, records[0]);
    for (std::size_t r = 0; r < records.size(); ++r) {
        next = r + 1 < records.size() ? ReadRecord(journal, records[r + 1]) : std::vector<FileChange>();
        auto neighbours = [&](std::size_t j) {
            const FileChange& c = current[j];
            const FileChange* left = j > 0 ? &current[j - 1] : previous.empty() ? nullptr : &previous.back();
            const FileChange* right = j + 1 < current.size() ? &current[j + 1] : next.empty() ? nullptr : &next.front();
            ReferenceWindow::Neighbours n;
            if (left && ReferenceWindow::ShareAByte(left->offset, c.offset)) n.left = left->before;
            if (right && ReferenceWindow::ShareAByte(c.offset, right->offset)) n.right = right->before;
            return n;
        };
        // A record's offsets never decrease, so the windows past the end
        // are its last ones.
        std::size_t inside = 0;
        windows.clear();
        for (const FileChange& c : current) {
            if (size < ReferenceWindow::kSize || c.offset > size - ReferenceWindow::kSize) break;
            windows.push_back({c.offset, c.offset + ReferenceWindow::kSize});
            ++inside;
        }
        PlanWrites(file, windows, spans);
        std::size_t j = 0;
        for (const FileSpan& span : spans) {
            while (j < inside && current[j].offset < span.end) {
                const std::uint64_t begin = current[j].offset;
                std::uint64_t end = begin + ReferenceWindow::kSize;
                std::size_t last = j + 1;
                for (; last < inside && current[last].offset < span.end; ++last) {
                    const std::uint64_t o = current[last].offset;
                    if (o >= end && o + ReferenceWindow::kSize - begin > kWalkPiece) break;
                    end = std::max(end, o + ReferenceWindow::kSize);
                }
                bytes.resize(static_cast<std::size_t>(end - begin));
                file.ReadAt(begin, reinterpret_cast<char*>(bytes.data()), bytes.size());
                for (; j < last; ++j)
                    if (!visit(current[j], neighbours(j), bytes.data() + (current[j].offset - begin))) return false;
                read(begin, bytes);
            }
        }
        for (; j < current.size(); ++j)
            if (!visit(current[j], neighbours(j), nullptr)) return false;
        previous = std::move(current);
        current = std::move(next);
    }
    return true;
}

}  // namespace blevox::journal
