#pragma once
// The durable list of the files a run of many conversions has finished.
// Keeps rule 9 (conversion/safety_rules.hpp).

#include "file_error.hpp"
#include "file_system.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace blevox {

// A file as a run left it: which file, its size, and a digest of all its
// bytes. The bytes, not the modification time, tell whether it changed
// since: a sync of the data alone does not store the time, so after a
// power cut it can be the one from before the run; Windows may set it
// only when the file is closed; and a copy of the original put back over
// the file from a backup brings back its old time as well.
struct FinishedEntry {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
};

// Reads all `size` bytes of the file and digests them.
std::uint64_t ContentDigest(RandomAccessFile& file, std::uint64_t size);

// The entries of a list file, in the order found; torn or cleared slots
// are passed over.
std::vector<FinishedEntry> ReadFinished(RandomAccessFile& file);

class ListSyncers;

// A run's list, appended to by its conversions at once. An entry's Add
// returns only once the entry is on storage, with the list's name and its
// folders' names: a file's record of its run may be cleared only after
// that, or a power cut could leave neither, and the next run would convert
// the file a second time. One sync covers every entry written before it
// starts (group commit), so many files waiting at once cost about one sync
// between them.
//
// The list file is written in place, in slots of its own size that never
// straddle a sector, and grown in zeroed chunks, so that the sync of an
// entry carries no change of the file's size. Entries found in it when it
// is taken (a run that was stopped) stay; new ones go after them.
class FinishedList {
public:
    // Takes the open list file at `path` (held against other runs by its
    // lock) and reads the entries already in it. `names` are the paths
    // whose folder's entries must be synced before the first entry counts:
    // the list's own, then its folders' up to the one holding the models.
    FinishedList(FileSystem& system, std::unique_ptr<RandomAccessFile> file, std::string path,
                 std::vector<std::string> names);
    ~FinishedList();
    FinishedList(const FinishedList&) = delete;
    FinishedList& operator=(const FinishedList&) = delete;

    const std::vector<FinishedEntry>& earlier() const { return earlier_; }

    // Durable on return. Throws FileError; once a sync has failed, every
    // later Add fails too, since what reached storage is then unknown.
    void Add(const FinishedEntry& entry) { WaitStored(Write(entry)); }
    // The two halves of Add, so that the wait for the entry's sync can
    // overlap other work, such as the sync of the file itself. Write
    // returns the ticket WaitStored waits for.
    std::uint64_t Write(const FinishedEntry& entry);
    void WaitStored(std::uint64_t ticket);

    // With syncers, each entry written asks them for a sync at once, so
    // that an entry written before its file's own sync is mostly stored by
    // the time that sync returns. Without, the waiters sync, one for all.
    // Set before the first entry; the syncers must stop before the list
    // is closed.
    void SyncWith(ListSyncers* syncers) { syncers_ = syncers; }
    // For the syncers: one sync of what is written and not yet covered.
    void SyncPending();

    // With `remove`, the list goes while still held, so that no other run
    // can take it up meanwhile; otherwise it is only let go of.
    void Close(bool remove);

private:
    void SyncOnce(std::unique_lock<std::mutex>& lock);

    FileSystem& system_;
    std::unique_ptr<RandomAccessFile> file_;
    std::string path_;
    std::vector<std::string> names_;
    std::vector<FinishedEntry> earlier_;

    std::mutex mutex_;
    std::condition_variable stored_;
    ListSyncers* syncers_ = nullptr;
    bool queued_ = false;  // the syncers were asked and have not begun
    std::uint64_t nextSlot_ = 0;   // where the next entry goes
    std::uint64_t allocated_ = 0;  // bytes of the file already there
    std::uint64_t written_ = 0;    // entries written by this run
    std::uint64_t started_ = 0;    // of those, how many a started sync covers
    std::uint64_t durable_ = 0;    // of those, how many a finished sync covers
    std::size_t inFlight_ = 0;     // syncs under way
    bool naming_ = false;          // a sync is storing the names
    bool namesDurable_ = false;
    std::optional<FileError> broken_;
};

// Threads that sync the lists of a run whenever an entry waits in one,
// several syncs at once if need be, beside the syncs of the files. Safe
// from several threads at once.
class ListSyncers {
public:
    explicit ListSyncers(unsigned threads);
    ~ListSyncers();  // Stop()
    ListSyncers(const ListSyncers&) = delete;
    ListSyncers& operator=(const ListSyncers&) = delete;

    void Wake(FinishedList& list);
    // Returns once no list is being synced by them any more.
    void Stop();

private:
    void Run();

    unsigned threads_;
    std::vector<std::thread> running_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<FinishedList*> queue_;
    bool stopping_ = false;
};

}  // namespace blevox
