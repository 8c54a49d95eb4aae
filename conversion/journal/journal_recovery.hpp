#pragma once
// Finishing an interrupted conversion: its record found, checked, undone.
// Keeps rules 3 and 4 (conversion/safety_rules.hpp).
//
// Guarantees: the record of a file's interrupted run is looked for where a
// run may have kept it (its own journal beside the file or in the user's
// state folder, the record of a batch run in its folder, beside or in the
// state folder, and the reused journals of the release before), and is
// undone only if it is the program's own (see OwnPath: no links, the right
// owner, writable by nobody else) and belongs to the file: the same file,
// size and first bytes (as many as the file has, up to 64: a header cannot
// claim fewer), and every recorded byte as the run found it or left it. So
// a journal that came back after a power cut, one of a file since
// replaced, or one someone made up is never undone over bytes it did not
// write. A record torn by a crash is ignored: it is only ever the last
// one, and its changes never reached the file.
//
// A record whose header names a file that had this file's number and no
// longer exists (told by the file's birth, where the file system gives
// one: see FileIdentity) is removed, not refused, and named in
// Recovery::removed. A record of the release before carries no birth and
// is checked as before.
//
// Refuses: a record of another file (FileProblem::Foreign, left where it
// is); two unfinished records naming one file (which is the later cannot
// be told); a journal another user may have written, which is never read,
// written or removed, only named in Recovery::leftAlone.

#include "file_system.hpp"
#include "journal_format.hpp"
#include "run_records.hpp"

#include <string>
#include <vector>

namespace blevox {

struct Recovery {
    // An interrupted run's changes were put back (looking only: would be).
    bool finished = false;
    // Journals by the file's names that this user did not write; left alone.
    std::vector<std::string> leftAlone;
    // Records of a file that no longer exists, whose number this file took;
    // removed (looking only: passed over, not named).
    std::vector<std::string> removed;
};

// Puts back the bytes an interrupted conversion of the open file may have
// changed, and removes its record; an empty or torn one is removed too.
// `restoring` is set once a byte of the file may have been written. A
// record `records` holds (the caller's own run) is read as that run took
// it; any other that holds an unfinished entry of the file is taken up to
// say it is put back, and refused (FileProblem::InUse) while another run
// holds it.
Recovery UndoInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path, bool& restoring,
                            RunRecords* records = nullptr);

// The same checks without changing anything, for runs that must not:
// whether the file has an interrupted run that converting it would finish.
Recovery HasInterruptedRun(FileSystem& system, RandomAccessFile& file, const std::string& path,
                           RunRecords* records = nullptr);

// Removes the reused journals of the release before beside the file at
// `path` that hold no record and that no conversion holds: left by a run
// that was stopped, they would otherwise stay until a conversion there
// looks for records. Only journals this user made are removed. Quiet: one
// that cannot be removed holds nothing anyway.
void RemoveAbandonedJournals(FileSystem& system, const std::string& path);

}  // namespace blevox
