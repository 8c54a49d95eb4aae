#pragma once
// Helpers for the tests of the journal and of everything above it: those
// of every room (file_test_support.hpp), the plain model under the tests'
// names, and where a file's record is.

#include "file_test_support.hpp"
#include "journal.hpp"
#include "journal_names.hpp"
#include "journal_recovery.hpp"
#include "rewrite_model.hpp"

#include <string>
#include <vector>

namespace blevox::testing {

using model::References;
using model::Rewrite;
using model::Touched;

// The lists of changes the rewriter hands its guard for `original`, one a
// batch, as a run of it records them.
inline std::vector<std::vector<FileChange>> ChangesOf(const std::string& original,
                                                      std::size_t blockSize = kDefaultBlockSize)
{
    struct Lists final : ChangeGuard {
        void BeforeWrite(const std::vector<FileChange>& changes) override { lists.push_back(changes); }
        std::vector<std::vector<FileChange>> lists;
    } lists;
    MemoryFile file(original);
    RewriteOptions options;
    options.blockSize = blockSize;
    options.guard = &lists;
    RewriteStats stats;
    RewriteTextureRefs(file, stats, options);
    return lists.lists;
}

// Where the journal of the file now at `path` is kept.
inline std::string JournalOf(const std::string& path)
{
    return BesideJournalPath(path, SystemFileSystem().Inspect(path).identity).Full();
}

// Whether a record of an unfinished run of the file is left: its own
// journal (whole or not), or a reused one that names it.
inline bool HasRecord(const std::string& path)
{
    if (Exists(JournalOf(path))) return true;
    auto file = SystemFileSystem().OpenExisting(path, Lock::Shared);
    return HasInterruptedRun(SystemFileSystem(), *file, path).finished;
}

}  // namespace blevox::testing
