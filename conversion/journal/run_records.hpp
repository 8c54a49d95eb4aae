#pragma once
// The records a batch run holds, one per folder it converts in (see
// run_record.hpp for what one keeps).

#include "file_error.hpp"
#include "file_system.hpp"
#include "run_record.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace blevox {

// Safe to use from several threads at once.
class RunRecords {
public:
    explicit RunRecords(FileSystem& system);
    ~RunRecords();  // Close(), quietly
    RunRecords(const RunRecords&) = delete;
    RunRecords& operator=(const RunRecords&) = delete;

    // Keeps a record this run took; with `forFolder` (a journals folder, as
    // JournalFolderFor names it), the files of that folder go into it.
    RunRecord& Keep(std::unique_ptr<RunRecord> record, const std::string& forFolder = {});
    // The files of another name of that folder (a link to it) go there too.
    void Route(const std::string& forFolder, RunRecord& record);
    // The record this run holds at `path`, or null.
    RunRecord* Holding(const OwnPath& path);

    // The record for the file at `path`, open as `model`: the one kept for
    // its folder, or one made beside it now. Throws FileError
    // (FileProblem::Untrusted where the folder is not the program's own,
    // InUse where another run holds its record).
    RunRecord& For(const std::string& path, RandomAccessFile& model);

    // Whether a look through the journals folder `folder` found no file in
    // it during this run: the release before's reused journals, which this
    // one never makes, cannot be there then.
    bool FreeOfOldJournals(const std::string& folder);
    void SawFreeOfOldJournals(const std::string& folder);

    // Lets go of every record; one that holds nothing a later run needs
    // (every file in it done or put back) and that the caller did not keep
    // goes, its removal on storage. Returns false if one that should have
    // gone could not.
    bool Close();

    // Everything a run makes, opens or removes among its own files goes
    // through a folder had here, so that what is checked of one is checked
    // of all (see OwnPath; `model` is the file a record is for, none for the
    // run's own files). With `create`, missing folders are made. A folder
    // is opened once and held for the run, for every model it checks alike
    // (OwnFolder::Trusts), each model's own folder checked to hold it still;
    // one removed meanwhile is opened again. A path that must still hold a
    // file (OwnPath::holds) is checked at once and not held.
    std::shared_ptr<OwnFolder> Folder(const OwnPath& path, RandomAccessFile* model = nullptr, bool create = false);
    // Removes the folder at `path` if it is empty, letting go first of the
    // folders held at or below it (Win32 removes no folder held open).
    void RemoveFolder(const OwnPath& path);

private:
    FileSystem& system_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<RunRecord>> held_;  // by path
    std::map<std::string, RunRecord*> byFolder_;
    std::set<std::string> freeOfOldJournals_;
    std::mutex foldersMutex_;
    std::map<std::string, std::vector<std::shared_ptr<OwnFolder>>> folders_;  // by path
};

// Where a run keeps its record for the models of a folder, below that
// folder's journals folder (or the state folder's run folder).
OwnPath RecordIn(const OwnPath& runFolder);
// The folder for it below a journals folder: a look for the reused
// journals of the release before passes over folders.
OwnPath RunFolderIn(const OwnPath& journals);
OwnPath RunFolderBeside(const std::string& path);

// Takes up the record at `path` (made if there is none), its folders
// `folders` made first, outermost first, and holds it: Taken::OtherRun
// where another run holds it. `names` are synced before its first entry
// counts.
enum class Taken { Held, OtherRun };
Taken TakeRecord(FileSystem& system, RunRecords& records, const OwnPath& path, const std::vector<OwnPath>& folders,
                 RandomAccessFile* model, std::unique_ptr<RunRecord>& taken);

}  // namespace blevox
