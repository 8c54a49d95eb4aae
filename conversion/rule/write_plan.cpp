#include "write_plan.hpp"

#include <algorithm>

namespace blevox {

void PlanWrites(RandomAccessFile& file, const std::vector<FileSpan>& changed, std::vector<FileSpan>& writes)
{
    writes.clear();
    std::uint64_t storedFrom = 0, storedUntil = 0;  // a stretch known to be stored
    for (const FileSpan& next : changed) {
        if (!writes.empty() && next.begin <= writes.back().end + kMergeGap) {
            FileSpan& last = writes.back();
            if (next.begin <= last.end) {  // overlapping or touching: no gap at all
                last.end = std::max(last.end, next.end);
                continue;
            }
            // One look per stretch of stored data, not per change.
            if (!(last.end >= storedFrom && last.end < storedUntil)) {
                storedFrom = last.end;
                storedUntil = file.StoredUntil(last.end);
            }
            if (next.begin <= storedUntil) {
                last.end = next.end;
                continue;
            }
        }
        writes.push_back(next);
    }
}

}  // namespace blevox
