#pragma once
// The record of a batch run in one folder: one append-only file that both
// undoes the files the run had begun and tells the next run which files it
// had finished. Keeps rules 1, 2 and 9 (conversion/safety_rules.hpp).
//
// Layout, all numbers little-endian:
//   header   "BLEVOXR1", u64 tag, u32 CRC
//   entries, one after another, each checked by a CRC that starts at the
//   seed of the session that wrote it:
//     "BEGN" u32 file, u32 n, n bytes: a journal header (journal_format.hpp)
//            naming the file, its size and first bytes; u32 CRC
//     "UNDO" u32 file, then one journal record (journal_format.hpp) whose
//            own CRC starts at the file's seed in the session
//     "DONE" u32 file, u64 size, u64 digest of all the converted bytes; CRC
//     "GONE" u32 file; CRC: its changes were put back, or never written
//     "SESS" u64 tag; CRC at the old seed: a new writer from here on, whose
//            entries start their CRCs at the new tag's seed
//
// Guarantees:
// - Entries are written in the order their offsets go, under one lock, and
//   a sync started after an entry was written covers it: so what a sync
//   acknowledged is a whole prefix of the file, and reading stops at the
//   first entry that does not check out, which was never acknowledged.
// - A writer that takes up a record left by a stopped run writes a SESS
//   first, at the end of what checks out: whatever a crash left past that
//   end was written under the old seed and no longer checks out, so it can
//   never be read as the new writer's.
// - A file's newest BEGN says what the record knows of it; an older one was
//   put back and stored before the newer was written. BEGN without DONE or
//   GONE: undo, newest first (rule 4 decides where). DONE: converted, and
//   passed over while its bytes still match.
// - Syncs of the record are shared by every file that waits at once (group
//   commit), two under way at most. A file's own data sync stays its own.
//
// Refuses: entries whose claimed sizes do not fit the file or exceed what
// a writer makes (read as the end), so nothing a record says makes the
// reader allocate more than the record holds.

#include "file_error.hpp"
#include "file_system.hpp"
#include "journal_format.hpp"

#include <condition_variable>
#include <map>
#include <set>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

// One file as a record tells it.
struct RecordedFile {
    enum class End { Open, Done, Gone };
    std::uint32_t number = 0;
    journal::Header begin;  // `at` is where in the record the header is
    std::vector<journal::RecordPlace> undo;
    End end = End::Open;
    std::uint64_t size = 0, digest = 0;  // Done: as the run left it
};

struct RecordContents {
    std::vector<RecordedFile> files;  // in the order begun; a file may be begun more than once
    std::uint64_t end = 0;            // where the next entry goes
    std::uint32_t seed = 0;           // of the last session
    std::uint32_t next = 1;           // the number the next file takes
    bool whole = false;               // a header that checks out
};

// Everything of the record that checks out. Throws FileError only where the
// record cannot be read.
RecordContents ReadRunRecord(RandomAccessFile& record);

// The file's newest entry in `contents` naming its number and device (or
// null): the one that says what the record knows of it.
const RecordedFile* NewestOf(const RecordContents& contents, const FileIdentity& identity);

// The seed a file's undo records start their CRC at.
std::uint32_t FileSeed(std::uint32_t sessionSeed, std::uint32_t number);

// A record held by its writer (its lock is the run's lock on the folder).
// Safe from several threads at once.
class RunRecord {
public:
    // Takes the open record at `path`, new and empty or left by a stopped
    // run, opened in `folder` (which it holds, to remove it from there).
    // `names` are synced, in order, before the first entry counts: the
    // record's own, then its folders' up to the one holding the models.
    // Throws FileError where it cannot be written.
    RunRecord(FileSystem& system, std::shared_ptr<OwnFolder> folder, std::unique_ptr<RandomAccessFile> file,
              OwnPath path, std::vector<std::string> names);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // What a stopped run left in it, as read when it was taken.
    const RecordContents& earlier() const { return earlier_; }
    const OwnPath& path() const { return path_; }
    RandomAccessFile& file() { return *file_; }

    // A file about to be changed: its BEGN, naming it as `header` (a journal
    // header) does, and the UNDO of its first changes, on storage on
    // return; `places` get where each record is. Returns the file's number.
    // The entries are made in `scratch`, the caller's, so that a file's
    // many records are made in the room the first one took: a fresh one
    // each time costs a dense file more in page faults than the encoding.
    std::uint32_t Begin(const FileIdentity& identity, const std::vector<unsigned char>& header,
                        const std::vector<FileChange>& changes, std::vector<journal::RecordPlace>& places,
                        std::vector<unsigned char>& scratch);
    // More of its changes, on storage on return.
    void Undo(std::uint32_t number, const std::vector<FileChange>& changes, std::vector<journal::RecordPlace>& places,
              std::vector<unsigned char>& scratch);
    // Its converted bytes are on storage. Not waited for: a DONE lost to a
    // power cut leaves a BEGN that is undone and converted again, which
    // gives the same bytes; the next sync of the record stores it anyway.
    void Done(std::uint32_t number, std::uint64_t size, std::uint64_t digest);
    // Its changes were put back, or never made, or its file is told gone (a
    // new file that took its number, told apart by birth); also
    // for a file of an earlier session. On storage on return.
    void Gone(std::uint32_t number);
    // Everything written so far, on storage on return.
    void Sync();
    // Whether some file's newest entry, in this session or an earlier one,
    // is still open: then the record must stay for the next run.
    bool Unfinished() const;
    // Whether `file`, of an earlier session, is still its file's newest
    // entry and open: nobody in this run has put it back or begun the
    // file again.
    bool StillOpen(const RecordedFile& file) const;

    // With `remove`, the record goes while still held, so that no other run
    // can take it up meanwhile, and its removal is made durable; otherwise
    // it is only let go of. Returns whether it went.
    bool Close(bool remove);
    bool closed() const;

private:
    std::uint32_t SeedFor(std::uint32_t number) const { return FileSeed(seed_, number); }
    // The entries' bytes at the end: returns where they went and the ticket
    // that WaitStored waits for. Throws FileError; once a write or a sync
    // has failed, every later call fails too, since what reached storage
    // is then unknown.
    std::uint64_t Append(const std::vector<unsigned char>& entries, std::uint64_t& at);
    void WaitStored(std::uint64_t ticket);
    void Opened(std::uint32_t number, const FileIdentity& identity);
    void Ended(std::uint32_t number);
    void SyncOnce(std::unique_lock<std::mutex>& lock);

    FileSystem& system_;
    std::shared_ptr<OwnFolder> folder_;
    std::unique_ptr<RandomAccessFile> file_;
    OwnPath path_;
    std::vector<std::string> names_;
    RecordContents earlier_;
    std::uint32_t seed_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stored_;
    std::uint32_t next_ = 1;
    std::uint64_t end_ = 0;        // where the next entry goes
    std::uint64_t allocated_ = 0;  // bytes of the file already there
    std::uint64_t started_ = 0;    // how far a started sync covers
    std::uint64_t durable_ = 0;    // how far a finished sync covers
    int syncing_ = 0;  // syncs under way
    static constexpr int kSyncsAtOnce = 2;
    std::optional<FileError> broken_;
    // Of every file begun, in this session or an earlier one: its identity,
    // and which number is its newest.
    std::map<std::uint32_t, FileIdentity> numbers_;
    std::map<FileIdentity, std::uint32_t> newest_;
    std::set<FileIdentity> open_;  // whose newest entry is open
};

// A number that tells one conversion's records from another's; also the
// tag of a record's session.
std::uint64_t NewRunTag();

}  // namespace blevox
