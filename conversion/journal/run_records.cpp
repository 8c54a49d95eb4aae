#include "run_records.hpp"

#include "journal_names.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace blevox {
namespace {

constexpr char kRunFolder[] = "run";
constexpr char kRecordName[] = "record";
// A run that is ending removes its record and folders; one that starts
// just then makes them again.
constexpr int kAttempts = 5;
constexpr int kWaitsForAMaker = 5;

}  // namespace

OwnPath RecordIn(const OwnPath& runFolder) { return runFolder.Child(kRecordName); }

OwnPath RunFolderIn(const OwnPath& journals) { return journals.Child(kRunFolder); }

OwnPath RunFolderBeside(const std::string& path) { return RunFolderIn(ReusedJournalsFolder(path)); }

Taken TakeRecord(FileSystem& system, RunRecords& records, const OwnPath& path, const std::vector<OwnPath>& folders,
                 RandomAccessFile* model, std::unique_ptr<RunRecord>& taken)
{
    // Synced before the first entry counts: the record's name, then each
    // folder's in the one holding it.
    std::vector<std::string> names{path.Full()};
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) names.push_back(it->Full());
    int newlyMade = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            // Its folders are the ones on the way to it, made as needed.
            std::shared_ptr<OwnFolder> folder = records.Folder(path.Parent(), model, !folders.empty());
            std::unique_ptr<RandomAccessFile> file;
            try {
                file = folder->Create(path.Name());
                // Where making it waits for its lock, another run took it up
                // between its creation and the lock, worked, and removed it:
                // this run's files were that run's to convert.
                bool same = false;
                try {
                    same = system.Inspect(path.Full()).identity == file->Identity();
                } catch (const FileError&) {
                }
                if (!same) return Taken::OtherRun;
            } catch (const FileError& e) {
                if (e.problem() != FileProblem::AlreadyExists) throw;
                // Left by a run that was stopped, or held by one that works.
                file = folder->Open(path.Name(), Lock::Claim);
                // An empty one may be a run's that has made it and not yet
                // locked it; holding it now would keep that run waiting for
                // the lock until this one ends. So it is let go of for a
                // moment first; one that stays empty was left so by a run
                // stopped just then.
                if (file->Size() == 0 && ++newlyMade < kWaitsForAMaker) {
                    file.reset();
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                    --attempt;
                    continue;
                }
            }
            taken = std::make_unique<RunRecord>(system, std::move(folder), std::move(file), path, names);
            return Taken::Held;
        } catch (const FileError& e) {
            if (e.problem() == FileProblem::InUse) return Taken::OtherRun;
            if (e.problem() == FileProblem::Missing && attempt < kAttempts) continue;
            throw;
        }
    }
}

RunRecords::RunRecords(FileSystem& system) : system_(system) {}

RunRecords::~RunRecords()
{
    try {
        Close();
    } catch (...) {
    }
}

RunRecord& RunRecords::Keep(std::unique_ptr<RunRecord> record, const std::string& forFolder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    RunRecord& kept = *record;
    held_[record->path().Full()] = std::move(record);
    if (!forFolder.empty()) byFolder_[forFolder] = &kept;
    return kept;
}

void RunRecords::Route(const std::string& forFolder, RunRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    byFolder_[forFolder] = &record;
}

RunRecord* RunRecords::Holding(const OwnPath& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(path.Full());
    return it != held_.end() ? it->second.get() : nullptr;
}

RunRecord& RunRecords::For(const std::string& path, RandomAccessFile& model)
{
    const std::string folder = JournalFolderFor(path);
    RunRecord* kept = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byFolder_.find(folder);
        if (it != byFolder_.end()) kept = it->second;
    }
    if (kept) {
        // Used for a file only where its owner could have written the
        // record's folder too: one made for another owner's file may stand
        // in a folder that owner, not this one, holds. (The state folder is
        // this user's alone.) Looked at outside the lock, which every file
        // of the run takes: a record is let go of only once every file is
        // through.
        if (kept->path().Full() == RecordIn(RunFolderBeside(path)).Full())
            Folder(ReusedJournalsFolder(path), &model);
        return *kept;
    }
    // Files converted at once in one folder ask for its record at once;
    // one of them makes it, the others take it from the map.
    static std::mutex making;
    std::lock_guard<std::mutex> one(making);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byFolder_.find(folder);
        if (it != byFolder_.end()) return *it->second;
    }
    const OwnPath run = RunFolderBeside(path);
    std::unique_ptr<RunRecord> taken;
    if (TakeRecord(system_, *this, RecordIn(run), {ReusedJournalsFolder(path), run}, &model, taken) !=
        Taken::Held)
        throw FileError(folder, FileOperation::Record, "another conversion run is working in this folder",
                        FileProblem::InUse);
    return Keep(std::move(taken), folder);
}

bool RunRecords::FreeOfOldJournals(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return freeOfOldJournals_.count(folder) != 0;
}

void RunRecords::SawFreeOfOldJournals(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    freeOfOldJournals_.insert(folder);
}

bool RunRecords::Close()
{
    std::map<std::string, std::unique_ptr<RunRecord>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
        byFolder_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(foldersMutex_);
        folders_.clear();  // on Win32 a folder held open is not removed
    }
    bool removed = true;
    for (auto& [name, record] : held) {
        if (record->closed()) continue;  // let go of by its folder's owner already
        const bool needed = record->Unfinished();
        const OwnPath path = record->path();
        const bool gone = record->Close(!needed);
        if (!needed && !gone) removed = false;
        if (needed) continue;
        // Still holding another run's files, or one of a file that failed.
        try {
            const OwnPath run = path.Parent();
            system_.OpenOwnFolder(run.Parent(), nullptr)->RemoveFolder(run.Name());
            if (run.inner.size() > 1)
                system_.OpenOwnFolder(run.Parent().Parent(), nullptr)->RemoveFolder(run.Parent().Name());
        } catch (const FileError&) {
        }
    }
    return removed;
}

std::shared_ptr<OwnFolder> RunRecords::Folder(const OwnPath& path, RandomAccessFile* model, bool create)
{
    if (path.holds) return system_.OpenOwnFolder(path, model, create);
    const std::string key = path.Full();
    std::vector<std::shared_ptr<OwnFolder>> held;
    {
        std::lock_guard<std::mutex> lock(foldersMutex_);
        auto it = folders_.find(key);
        if (it != folders_.end()) held = it->second;
    }
    for (const std::shared_ptr<OwnFolder>& folder : held) {
        // The models' folders and the state folder are the user's, which no
        // run removes; only the program's own below them come and go.
        if (!folder->Trusts(model) || (!path.inner.empty() && folder->Gone())) continue;
        if (model) folder->CheckHolds(*model);
        return folder;
    }
    // Reached from the folder above, held as well: no folder on the way is
    // walked again.
    std::shared_ptr<OwnFolder> opened = path.inner.empty() ? std::shared_ptr<OwnFolder>(system_.OpenOwnFolder(path, model, create))
                                                           : Folder(path.Parent(), model, create)->Folder(path.Name(), create);
    std::lock_guard<std::mutex> lock(foldersMutex_);
    std::vector<std::shared_ptr<OwnFolder>>& kept = folders_[key];
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](const auto& f) { return f->Gone(); }), kept.end());
    kept.push_back(opened);
    return opened;
}

void RunRecords::RemoveFolder(const OwnPath& path)
{
    {
        const std::string key = path.Full();
        std::lock_guard<std::mutex> lock(foldersMutex_);
        for (auto it = folders_.lower_bound(key); it != folders_.end() && it->first.compare(0, key.size(), key) == 0;)
            it = folders_.erase(it);
    }
    Folder(path.Parent())->RemoveFolder(path.Name());
}

}  // namespace blevox
