#pragma once
// What the running conversion does with its own record at its end: reads
// back whether its changes stand, puts its bytes back where another program
// wrote meanwhile, or undoes them all when it is stopped. Beside the writer
// (journal.hpp), which calls it; the undo is the one an interrupted run's
// recovery applies too. Keeps rules 4 and 11 (conversion/safety_rules.hpp).
//
// Each reads one record at a time from `journal`, and the file's bytes
// under it in merged reads (record_windows.hpp).

#include "file_system.hpp"
#include "journal_format.hpp"

#include <cstdint>
#include <vector>

namespace blevox {

// Whether every change of `records` is still in the file as the run wrote
// it, the file `size` bytes long as the run found it.
bool HoldsRecordedChanges(RandomAccessFile& file, RandomAccessFile& journal,
                          const std::vector<journal::RecordPlace>& records, std::uint64_t size);

// Puts back the bytes the run found in every window of `records` that
// holds nothing but what the run found or wrote there, and leaves every
// other byte as it is: so a file another program wrote over with its
// original ends as that program wrote it, and one it wrote something else
// into keeps that. Returns whether it wrote anything; throws FileError.
bool PutBackRecordedBytes(RandomAccessFile& file, RandomAccessFile& journal,
                          const std::vector<journal::RecordPlace>& records);

// Puts back every change of `records`, newest first, and makes the file
// durable: the undo of an interrupted run once its record is checked, and
// of a run that stops itself before its end, once HoldsRecordedChanges said
// they stand.
void UndoRecords(RandomAccessFile& file, RandomAccessFile& journal, const std::vector<journal::RecordPlace>& records);

}  // namespace blevox
