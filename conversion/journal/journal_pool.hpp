#pragma once
// The reused journals of a batch run, one per file being converted at once.

#include "file_error.hpp"
#include "file_system.hpp"
#include "journal_names.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace blevox {

// Journal files for a run of many conversions, reused from one file to the
// next. A file of its own per conversion costs a new name, a sync of the
// folder and a removal each time, and a file system does those one at a
// time per folder; a journal that is already there and already durable
// costs only the write and the sync of the record itself. A later
// conversion finds such a record by looking through the folder, since its
// name no longer says which file it is for.
//
// Safe to use from several threads at once.
class JournalPool {
public:
    struct PooledJournal {
        OwnPath folder, path;
        std::string holder;  // the file whose record it takes while taken
        std::unique_ptr<RandomAccessFile> file;
        // Where the last record was, and whether its clearing is known to be
        // on storage: until it is, that record must not be written over.
        std::uint64_t lastStart = 0, lastEnd = 0;
        bool clearingStored = true;
    };

    explicit JournalPool(FileSystem& system);
    ~JournalPool();  // Close(), quietly
    JournalPool(const JournalPool&) = delete;
    JournalPool& operator=(const JournalPool&) = delete;

    // A journal beside the file at `path`, open as `model`, that no
    // conversion is using: one given back, or a new one, made durable
    // first. Throws FileError (FileProblem::Untrusted where the folder is
    // not the program's own).
    std::unique_ptr<PooledJournal> Take(const std::string& path, RandomAccessFile& model);
    // Back for the next conversion; only once its record was cleared. A
    // journal that is dropped instead stays on disk with its record.
    void Give(std::unique_ptr<PooledJournal> pooled);
    // Whether a journal was taken for the file at `path` and not given back:
    // its conversion has begun to change it.
    bool TakenFor(const std::string& path) const;
    // Whether the journal was made by this run. Its record, if any, is of a
    // file this run has open or no longer converts, so a conversion of this
    // run need not read it.
    bool Made(const std::string& journalPath) const;
    // Removes the journals that were given back, then their folders if
    // empty. With `durably`, each folder's removals reach storage before
    // this returns, so that no record they held can come back after a
    // power cut: one sync of a folder, not one of each journal. Returns
    // false if some journal could not be removed, or its removal stored.
    bool Close(bool durably = false);

    // Everything a run makes or opens in a journals folder, the journals and
    // the run's other files and folders alike, goes through these three, so
    // that what is checked of one is checked of all (see OwnPath; `model`
    // is the file a journal is for, none for the run's own files). A folder
    // that is already there is no error.
    void MakeFolder(const OwnPath& path, RandomAccessFile* model = nullptr);
    std::unique_ptr<RandomAccessFile> CreateIn(const OwnPath& path, RandomAccessFile* model = nullptr);
    std::unique_ptr<RandomAccessFile> OpenIn(const OwnPath& path, Lock access, RandomAccessFile* model = nullptr);

private:
    std::unique_ptr<PooledJournal> Create(const OwnPath& folder, RandomAccessFile& model);
    void MakeDurableFolder(const OwnPath& folder, RandomAccessFile& model);
    std::unique_ptr<RandomAccessFile> CreateNamed(const OwnPath& path, RandomAccessFile& model);
    // Marks a new journal as cleared and makes it durable; one that cannot
    // be is removed, and the file let go of.
    void WriteCleared(std::unique_ptr<RandomAccessFile>& file, const OwnPath& path);

    FileSystem& system_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::unique_ptr<PooledJournal>>> idle_;  // by folder
    std::map<std::string, OwnPath> folders_;                          // the same folders
    std::set<std::string> made_;
    std::multiset<std::string> holders_;
    std::set<std::string> durableFolders_;
};

// A number that tells one conversion's records from another's in a reused
// journal; it also names new reused journals.
std::uint64_t NewRunTag();

}  // namespace blevox
