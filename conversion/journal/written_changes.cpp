#include "written_changes.hpp"

#include "record_windows.hpp"
#include "reference_window.hpp"
#include "texture_refs.hpp"
#include "write_plan.hpp"

#include <cstring>

namespace blevox {
namespace {

// Puts one record's bytes back, the later changes first, since a
// reference four bytes after another recorded the first one's result.
void Restore(RandomAccessFile& file, const std::vector<FileChange>& changes)
{
    std::vector<FileSpan> windows, writes;
    for (const FileChange& c : changes) windows.push_back({c.offset, c.offset + ReferenceWindow::kSize});
    PlanWrites(file, windows, writes);
    std::vector<char> buf;
    auto change = changes.rbegin();
    for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
        buf.resize(static_cast<std::size_t>(w->end - w->begin));
        file.ReadAt(w->begin, buf.data(), buf.size());
        for (; change != changes.rend() && change->offset >= w->begin; ++change)
            std::memcpy(buf.data() + (change->offset - w->begin), change->before, ReferenceWindow::kSize);
        file.WriteAt(w->begin, buf.data(), buf.size());
    }
}

}  // namespace

bool HoldsRecordedChanges(RandomAccessFile& file, RandomAccessFile& journal,
                          const std::vector<journal::RecordPlace>& records, std::uint64_t size)
{
    if (file.Size() != size) return false;
    return journal::WalkWindows(
        file, journal, records, size,
        [](const FileChange& c, const ReferenceWindow::Neighbours& n, const unsigned char* bytes) {
            return bytes && ReferenceWindow::AsLeft(c.before, n, bytes);
        },
        [](std::uint64_t, const std::vector<unsigned char>&) {});
}

void UndoRecords(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<journal::RecordPlace>& records)
{
    // The newest record first, so that every byte ends as the run found it.
    for (auto r = records.rbegin(); r != records.rend(); ++r) Restore(file, journal::ReadRecord(journal, *r));
    file.Flush();
}

bool PutBackRecordedBytes(RandomAccessFile& file, RandomAccessFile& journal,
                          const std::vector<journal::RecordPlace>& records)
{
    // A window goes back when none of its bytes is another program's: each
    // is as the run found it or wrote it, so a window the run had only
    // begun to write when it stopped goes back too. Which ones is told from
    // the bytes as read, before any of them is put back: two that share a
    // byte both look at it.
    // A shared byte was first the left one's, so its byte before the run
    // is that one's, whether or not that one goes back.
    struct Ours {
        const FileChange* change;
        unsigned char first;  // its first byte before the run
    };
    std::vector<Ours> ours;
    bool wrote = false;
    journal::WalkWindows(
        file, journal, records, file.Size(),
        [&](const FileChange& c, const ReferenceWindow::Neighbours& n, const unsigned char* bytes) {
            const unsigned char first = ReferenceWindow::FoundFirst(c.before, n);
            // One that holds its old bytes already is not written again.
            if (bytes && ReferenceWindow::FoundOrWritten(c.before, n, bytes) &&
                (bytes[0] != first || std::memcmp(bytes + 1, c.before + 1, ReferenceWindow::kSize - 1) != 0))
                ours.push_back({&c, first});
            return true;
        },
        [&](std::uint64_t begin, std::vector<unsigned char>& bytes) {
            if (ours.empty()) return;
            for (const Ours& o : ours) {
                unsigned char* at = bytes.data() + (o.change->offset - begin);
                std::memcpy(at, o.change->before, ReferenceWindow::kSize);
                at[0] = o.first;
            }
            // One write from the first window to the last, the bytes between
            // them as just read, as every write of the run goes: a write of
            // their own for each window (a system call per reference) would
            // stretch the moment after the read to many milliseconds, and
            // another program's writes into it would be undone. The reads
            // were planned around the file's holes, but another program may
            // have made one since: then only the windows themselves, each
            // run of touching ones in one write, so its zeros take no space.
            const std::uint64_t from = ours.front().change->offset;
            const std::uint64_t to = ours.back().change->offset + ReferenceWindow::kSize;
            const auto write = [&](std::uint64_t a, std::uint64_t b) {
                file.WriteAt(a, reinterpret_cast<const char*>(bytes.data() + (a - begin)),
                             static_cast<std::size_t>(b - a));
            };
            if (file.StoredUntil(from) >= to) {
                write(from, to);
            } else {
                for (std::size_t i = 0; i < ours.size();) {
                    const std::uint64_t a = ours[i].change->offset;
                    std::uint64_t b = a + ReferenceWindow::kSize;
                    for (++i; i < ours.size() && ours[i].change->offset <= b; ++i)
                        b = ours[i].change->offset + ReferenceWindow::kSize;
                    write(a, b);
                }
            }
            ours.clear();
            wrote = true;
        });
    return wrote;
}

}  // namespace blevox
