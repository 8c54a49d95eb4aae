#pragma once
// The folders a run of many conversions works in, each held for the whole
// run, and what a stopped run there had already finished. Keeps rules 8, 9
// and 10 (conversion/safety_rules.hpp).

#include "convert_file.hpp"
#include "file_error.hpp"
#include "file_system.hpp"
#include "finished_entries.hpp"
#include "run_records.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

// What it guarantees: a run stopped by anything (a kill, a power cut, a
// closed terminal), started again with the same files, gives every file
// exactly one conversion overall; and two runs over one folder at once
// never both convert a file of it.
//
// How: in each folder's journals folder the run holds its record
// (run_record.hpp), locked for the whole run. A file's changes are undone
// from its BEGN and UNDO entries until its DONE says they are on storage,
// and the DONE tells the next run the file is finished: so after a stop
// every file the run touched is either to undo or finished, in one place.
// The next run passes over a finished file that is still byte for byte as
// the DONE says, and finishes every other one as usual. Where a file's
// newest entry is open, or it also has a journal of its own, that record
// wins: the file is undone and converted again, which gives exactly the
// bytes of one conversion.
//
// The record is taken by whoever finds it free and kept locked until the
// run ends, and so is the folder itself where the system can lock it
// (FileSystem::LockFolder, on Linux), which keeps apart runs whose lists
// are kept apart (on Windows nothing does: see docs/data-safety.md); a run that finds it held leaves the folder's files alone
// rather than wait, since once the other run ended they would be
// converted a second time. A run that went through all its files removes
// the record, unless it holds entries of files the run did not see (a run
// over fewer files than the stopped one) or a file's undo that a failure
// left: those are still needed. A run that stopped short of some of its
// files keeps every record.
//
// Where no journals folder can be kept beside the files (a folder the user
// may not write to, or one by that name that another user holds), the
// record goes to the user's state folder, named for the files' folder.
//
// What it refuses: a folder whose record cannot be kept, though a place for
// it can be made, is left alone too: converting there could not keep the
// promise. Only where there is no place at all (no journals folder and no
// state folder) are the files converted each as alone.
class BatchFolders final {
public:
    enum class Verdict {
        Convert,          // converted as usual; the outcome says how it went
        FinishedEarlier,  // a stopped run finished it, and it is as that run left it
        LeftAlone,        // its folder is held by another run, or its list could not be kept
    };

    struct Folder {
        std::string shown;      // the folder's path, as the user named it
        std::size_t files = 0;  // how many of the run's files are in it
        bool otherRun = false;  // another run holds it
        std::optional<FileError> problem;  // why else it was left alone
        bool leftAlone() const { return otherRun || problem.has_value(); }
    };

    struct FileResult {
        Verdict verdict = Verdict::Convert;
        std::size_t folder = kNoFolder;  // which folder() it is in
        ConversionOutcome outcome;
    };
    static constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);

    // A dry run only reads the records it finds, and holds nothing.
    BatchFolders(FileSystem& system, RunRecords& journals, bool dryRun);
    ~BatchFolders();  // Close(), quietly
    BatchFolders(const BatchFolders&) = delete;
    BatchFolders& operator=(const BatchFolders&) = delete;

    // Before any of the run's files is converted: takes the folder of each
    // regular file, in the order given. Two names of one folder are one.
    // Each file's identity is the one it had when the run found it: a
    // folder that no longer holds it there is not written.
    struct FileFound {
        std::string path;
        FileIdentity identity;
    };
    void Take(const std::vector<FileFound>& files);
    const Folder& folder(std::size_t index) const { return folders_[index]->info; }

    // One file of the run; safe from several threads at once. `options`
    // get the run's journals, and its dry run or not.
    FileResult Convert(const std::string& path, const FileIdentity& identity, ConversionOptions options);

    // After the run's last file: each record whose earlier entries were all
    // dealt with goes, with journals a stopped run of the release before
    // left empty, and the folders once nothing else is in them. A run that
    // did not convert every file (one failed, a folder was left alone, it
    // was stopped, its lines were not all told) passes `keep`: every record
    // stays, as after a kill, so the same command again converts only the
    // rest.
    //
    // A record goes too with an open entry of a file no longer in the
    // folder: it cannot be told whether that file was deleted, saved anew
    // or moved elsewhere, where it still holds the stopped run's changes.
    // Each such record stays, and is returned, so that the user is told.
    struct KeptRecord {
        std::string folder;     // as the user named it
        std::string record;     // the record's path
        std::size_t files = 0;  // its open entries of files not in the folder
    };
    std::vector<KeptRecord> Close(bool keep = false);

private:
    struct Held {
        Folder info;
        OwnPath journals;  // the journals folder, as first named
        OwnPath runFolder;  // where the record is
        std::vector<OwnPath> recordFolders;  // made in this order before the record, runFolder last
        bool inState = false;  // the record is in the user's state folder
        std::unique_ptr<FileSystem::FolderLock> runHold;  // against other runs, whoever's
        RunRecord* record = nullptr;  // held (by journals_), for a run that converts
        // A stopped run's record in the state folder, where the record is now
        // kept beside the files; held, for a run that converts.
        RunRecord* stateRecord = nullptr;
        OwnPath stateRunFolder;
        // Lists of finished files that the release before left, read.
        std::vector<OwnPath> oldLists;
        std::vector<FinishedEntry> earlier;  // what a stopped run finished
        std::vector<bool> settled;           // which of those this run dealt with; guarded by mutex_
        bool exists = false;                 // the journals folder is there
        std::string example;                 // a file of the folder, to find its journals by
    };

    std::size_t TakeFolder(const std::string& path, const OwnPath& journals);
    // `folder` is the models' folder's identity, where it could be told.
    void TakePlace(Held& held, const std::optional<FileIdentity>& folder);
    std::optional<OwnPath> StateRunFolderOf(const std::optional<FileIdentity>& folder);
    bool PlaceInState(Held& held, const std::optional<FileIdentity>& folder);
    void ReadStateRecord(Held& held, const std::optional<FileIdentity>& folder);
    void Hold(Held& held);
    // What a stopped run finished, from its record and any old list in
    // `runFolder`.
    void AddEarlier(Held& held, const RecordContents& contents);
    void AddOldList(Held& held, const OwnPath& runFolder);
    void ReadEarlier(Held& held);
    bool FinishedBefore(Held& held, const std::string& path, const FileIdentity& identity);
    void SettleGone(Held& held, std::vector<KeptRecord>& kept);

    FileSystem& system_;
    RunRecords& journals_;
    bool dryRun_;
    std::vector<std::unique_ptr<Held>> folders_;
    std::map<std::string, std::size_t> byName_;  // journals folder, as named, to its index
    std::map<FileIdentity, std::size_t> byIdentity_;
    std::mutex mutex_;
};

}  // namespace blevox
