#include "batch_folders.hpp"

#include "forwarding_file.hpp"
#include "forwarding_file_system.hpp"
#include "paths.hpp"

#include "journal.hpp"
#include "journal_names.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace blevox {
namespace {

// Beside the journals, in a folder of its own: a look for journals passes
// over folders, so no conversion ever takes the list for an abandoned
// journal and removes it.
constexpr char kRunFolder[] = "run";
constexpr char kListName[] = "finished";
// A run that is ending removes the list and its folders; one that starts
// just then makes them again.
constexpr int kAttempts = 5;
constexpr int kWaitsForAMaker = 5;
// Syncs of a list that may be under way at once, beside the files' own.
constexpr unsigned kSyncers = 4;
// What a list's maker writes first: a slot that reads as no entry.
constexpr char kNothing[64] = {};

// The folder of a path as the user named it: "m" for "m/a.mdl", "." for a
// bare name.
std::string Shown(const std::string& path) { return FolderOf(path); }

FileError AsRecordError(const FileError& e)
{
    return FileError(e.path(), FileOperation::Record, e.reason(), e.problem());
}

// A file being converted whose last sync before its record is cleared
// writes the file's entry into the list first, so that the entry's own
// sync can overlap the file's rather than follow it. The entry may reach
// storage before the file's bytes do: until the record is cleared, the
// record still wins (see the header), so that is harmless. Only a sync
// after the conversion's own changes writes one (the conversion holds a
// journal by then); the sync that ends the undo of an interrupted run does
// not, as the bytes are not this run's yet.
class EntryFirstFile final : public ForwardingFile {
public:
    EntryFirstFile(std::unique_ptr<RandomAccessFile> inner, FinishedList& list, const JournalPool& journals,
                   std::string path)
        : ForwardingFile(std::move(inner)), list_(list), journals_(journals), path_(std::move(path))
    {
    }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
    {
        changed_ = true;
        ForwardingFile::WriteAt(offset, data, n);
    }
    // It writes nothing of its own into the file.
    bool OthersKeptOut() override { return inner().OthersKeptOut(); }
    void Flush() override
    {
        if (changed_ && journals_.TakenFor(path_)) {
            FinishedEntry entry;
            entry.identity = inner().Identity();
            entry.size = inner().Size();
            entry.digest = ContentDigest(inner(), entry.size);
            ticket_ = list_.Write(entry);
            changed_ = false;
        }
        ForwardingFile::Flush();
    }

    // The entry written at the last sync, unless the file changed since.
    std::uint64_t ticket() const { return changed_ ? 0 : ticket_; }

private:
    FinishedList& list_;
    const JournalPool& journals_;
    std::string path_;
    bool changed_ = false;
    std::uint64_t ticket_ = 0;
};

// The file system as one conversion sees it: the file it converts comes as
// an EntryFirstFile, everything else as it is, the program's own files
// with the system's own checks.
class EntryFirstSystem final : public ForwardingFileSystem {
public:
    EntryFirstSystem(FileSystem& system, FinishedList& list, const JournalPool& journals, std::string path)
        : ForwardingFileSystem(system), list_(list), journals_(journals), path_(std::move(path))
    {
    }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& p, Lock access) override
    {
        std::unique_ptr<RandomAccessFile> file = ForwardingFileSystem::OpenExisting(p, access);
        if (p != path_ || !Writes(access)) return file;
        return std::make_unique<EntryFirstFile>(std::move(file), list_, journals_, path_);
    }

private:
    FinishedList& list_;
    const JournalPool& journals_;
    std::string path_;
};

}  // namespace

BatchFolders::BatchFolders(FileSystem& system, JournalPool& journals, bool dryRun, bool syncInBackground)
    : system_(system), journals_(journals), dryRun_(dryRun)
{
    if (syncInBackground && !dryRun) syncers_ = std::make_unique<ListSyncers>(kSyncers);
}

BatchFolders::~BatchFolders()
{
    try {
        Close();
    } catch (...) {
    }
}

void BatchFolders::Take(const std::vector<FileFound>& files)
{
    for (const FileFound& found : files) {
        const std::string& path = found.path;
        OwnPath journals = ReusedJournalsFolder(path);
        journals.holds = OwnPath::Holding{NamePart(path), found.identity};
        auto it = byName_.find(journals.Full());
        const std::size_t index = it != byName_.end() ? it->second : TakeFolder(path, journals);
        byName_[journals.Full()] = index;
        ++folders_[index]->info.files;
    }
}

std::size_t BatchFolders::TakeFolder(const std::string& path, const OwnPath& journals)
{
    auto held = std::make_unique<Held>();
    held->info.shown = Shown(path);
    held->journals = journals;
    held->runFolder = journals.Child(kRunFolder);
    held->listFolders = {journals, held->runFolder};
    held->example = path;
    // Another name of a folder already taken (a link to it): the same list.
    std::optional<FileIdentity> identity;
    try {
        const std::string folder = FolderPart(path);
        identity = system_.Inspect(folder.empty() ? "." : folder).identity;
    } catch (const FileError&) {
    }
    if (identity) {
        auto same = byIdentity_.find(*identity);
        if (same != byIdentity_.end()) return same->second;
    }
    if (!dryRun_) {
        try {
            held->runHold = system_.LockFolder(FolderPart(path));
        } catch (const FileError& e) {
            if (e.problem() == FileProblem::InUse) held->info.otherRun = true;
            else held->info.problem = AsRecordError(e);
        }
    }
    if (!held->info.leftAlone()) TakePlace(*held, identity);
    // Placed where the run found its files, the names below are checked
    // from here on by each model's own conversion: a model the user
    // removes during the run must not keep its folder's list from going.
    held->journals.holds.reset();
    held->runFolder.holds.reset();
    for (OwnPath& folder : held->listFolders) folder.holds.reset();
    held->settled.assign(held->earlier.size(), false);
    folders_.push_back(std::move(held));
    const std::size_t index = folders_.size() - 1;
    if (identity) byIdentity_[*identity] = index;
    return index;
}

// Where the folder's list goes, and what a stopped run left in it.
void BatchFolders::TakePlace(Held& held, const std::optional<FileIdentity>& folder)
{
    const OwnPath& journals = held.journals;
    std::optional<FileError> notBeside;  // why nothing can be kept beside the files
    try {
        // A dry run makes nothing, but reads only a list this user could
        // have written, as a run would.
        if (dryRun_) system_.CheckOwnFolder(journals, nullptr);
        else journals_.MakeFolder(journals);
        try {
            system_.Inspect(journals.Full());
            held.exists = true;
        } catch (const FileError& e) {
            if (!dryRun_) held.info.problem = AsRecordError(e);
        }
    } catch (const FileError& e) {
        // Nor can a journal be made here, or the folder by that name is not
        // this user's: the list goes to the state folder.
        notBeside = e;
    }
    if (!held.exists && !held.info.problem) PlaceInState(held, folder);
    if (dryRun_) {
        if (held.exists || held.inState) ReadEarlier(held);
    } else if (!held.info.problem) {
        const bool beside = held.exists;
        if (held.exists || held.inState) Hold(held);
        // A journals folder by that name that another user holds: Hold let
        // it go, and the list goes to the state folder.
        if (beside && !held.exists && !held.info.leftAlone() && PlaceInState(held, folder)) Hold(held);
        // Killed and run again, a run that kept no list would convert its
        // finished files a second time: such a folder is left alone.
        if (!held.list && !held.info.leftAlone())
            held.info.problem =
                FileError(held.info.shown, FileOperation::Record,
                          (notBeside ? notBeside->reason() + "; " : std::string()) +
                              "there is no state folder to keep the list of the files this run finishes in");
    }
    // What a stopped run kept in the state folder while nothing could be
    // kept beside these files, where now something can.
    if (held.exists && !held.info.leftAlone()) ReadStateList(held, folder);
}

// The state folder's place for the lists of a folder, named by its number:
// none without a state folder, or where the folder could not be told.
std::optional<OwnPath> BatchFolders::StateRunFolderOf(const std::optional<FileIdentity>& folder)
{
    if (!folder) return std::nullopt;
    const std::optional<OwnPath> state = system_.UserStateFolder();
    if (!state) return std::nullopt;
    return StateRunFolder(*state, *folder);
}

// The list of a folder the run can keep nothing in, in the user's state
// folder; false where it has none (see StateRunFolderOf).
bool BatchFolders::PlaceInState(Held& held, const std::optional<FileIdentity>& folder)
{
    const std::optional<OwnPath> runFolder = StateRunFolderOf(folder);
    if (!runFolder) return false;
    held.inState = true;
    held.runFolder = *runFolder;
    // Its folders may not be there yet, from the first below the base on.
    const OwnPath state{runFolder->base, {runFolder->inner.begin(), runFolder->inner.end() - 1}};
    held.listFolders.clear();
    for (std::size_t n = 1; n <= state.inner.size(); ++n)
        held.listFolders.push_back({state.base, {state.inner.begin(), state.inner.begin() + n}});
    held.listFolders.push_back(held.runFolder);
    return true;
}

void BatchFolders::ReadStateList(Held& held, const std::optional<FileIdentity>& folder)
{
    const std::optional<OwnPath> runFolder = StateRunFolderOf(folder);
    if (!runFolder) return;
    try {
        std::unique_ptr<RandomAccessFile> list =
            journals_.OpenIn(runFolder->Child(kListName), dryRun_ ? Lock::None : Lock::Claim);
        const std::vector<FinishedEntry> entries = ReadFinished(*list);
        held.earlier.insert(held.earlier.end(), entries.begin(), entries.end());
        if (!dryRun_) {
            held.stateList = std::move(list);
            held.stateRunFolder = *runFolder;
        }
    } catch (const FileError& e) {
        // Held by a run of this user's that keeps it there still.
        if (e.problem() == FileProblem::InUse) {
            held.info.otherRun = true;
            if (held.list) held.list->Close(false);
            held.list.reset();
        }
        // None, or one that is not this user's: nothing to pass over. A run
        // killed before it made its list may have left the folder for it;
        // a run making one just now makes the folder again.
        if (e.problem() == FileProblem::Missing && !dryRun_) {
            try {
                system_.RemoveOwnFolder(*runFolder);
            } catch (const FileError&) {
            }
        }
    }
}

void BatchFolders::ReadEarlier(Held& held)
{
    try {
        auto list = journals_.OpenIn(held.runFolder.Child(kListName), Lock::None);
        held.earlier = ReadFinished(*list);
    } catch (const FileError&) {
        // None, or none that can be read: every file counts as to convert.
    }
}

void BatchFolders::Hold(Held& held)
{
    const OwnPath listPath = held.runFolder.Child(kListName);
    // Synced before the first entry counts: the list's name, then each
    // folder's in the one holding it, the models' folder or the state
    // folder's last.
    std::vector<std::string> names{listPath.Full()};
    for (auto it = held.listFolders.rbegin(); it != held.listFolders.rend(); ++it) names.push_back(it->Full());
    int newlyMade = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            for (const OwnPath& folder : held.listFolders) journals_.MakeFolder(folder);
            std::unique_ptr<RandomAccessFile> file;
            switch (TakeList(listPath, newlyMade, file)) {
            case Taken::OtherRun: held.info.otherRun = true; return;
            case Taken::NotYet: --attempt; continue;
            case Taken::Held: break;
            }
            held.list = std::make_unique<FinishedList>(system_, std::move(file), listPath.Full(), names);
            held.earlier = held.list->earlier();
            held.list->SyncWith(syncers_.get());
            return;
        } catch (const FileError& e) {
            if (e.problem() == FileProblem::InUse) {
                held.info.otherRun = true;
                return;
            }
            if (e.problem() == FileProblem::Missing && attempt < kAttempts) continue;
            // A list in a folder another user holds would be theirs to
            // change: none is kept, and the files go as alone.
            if (e.problem() == FileProblem::Untrusted && !held.inState) {
                held.exists = false;
                return;
            }
            // In the state folder the reason alone would not say where.
            held.info.problem = held.inState ? FileError(e.path(), FileOperation::Record,
                                                         e.path() + ": " + e.reason(), e.problem())
                                             : AsRecordError(e);
            return;
        }
    }
}

BatchFolders::Taken BatchFolders::TakeList(const OwnPath& listPath, int& newlyMade,
                                           std::unique_ptr<RandomAccessFile>& file)
{
    try {
        file = journals_.CreateIn(listPath);
        // Where making it waits for its lock, another run took it up between
        // its creation and the lock, worked, and removed it: this run's files
        // were that run's to convert.
        bool same = false;
        try {
            same = system_.Inspect(listPath.Full()).identity == file->Identity();
        } catch (const FileError&) {
        }
        if (!same) return Taken::OtherRun;
        // Never empty once its maker holds it (see below).
        file->WriteAt(0, kNothing, sizeof kNothing);
        return Taken::Held;
    } catch (const FileError& e) {
        if (e.problem() != FileProblem::AlreadyExists) throw;
    }
    // Left by a run that was stopped, or held by one that is working.
    file = journals_.OpenIn(listPath, Lock::Claim);
    // An empty one may be a run's that has made it and not yet locked it;
    // holding it now would keep that run waiting for the lock until this
    // one ends. So it is let go of for a moment first; one that stays empty
    // was left so by a run stopped just then.
    if (file->Size() == 0 && ++newlyMade < kWaitsForAMaker) {
        file.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return Taken::NotYet;
    }
    return Taken::Held;
}

BatchFolders::FileResult BatchFolders::Convert(const std::string& path, const FileIdentity& identity,
                                               ConversionOptions options)
{
    FileResult result;
    result.outcome.path = path;
    auto it = byName_.find(JournalFolderFor(path));
    if (it != byName_.end()) {
        result.folder = it->second;
        Held& held = *folders_[it->second];
        if (held.info.leftAlone()) {
            result.verdict = Verdict::LeftAlone;
            result.outcome.result = ConversionOutcome::Result::Failed;
            result.outcome.fileState = FileState::Unchanged;
            result.outcome.error = held.info.otherRun ? FileError(held.info.shown, FileOperation::Open,
                                                                  "another conversion run is working in this folder",
                                                                  FileProblem::InUse)
                                                      : *held.info.problem;
            return result;
        }
        if (FinishedBefore(held, path, identity)) {
            result.verdict = Verdict::FinishedEarlier;
            result.outcome.result = ConversionOutcome::Result::Converted;
            return result;
        }
    }
    Held* held = result.folder != kNoFolder ? folders_[result.folder].get() : nullptr;
    options.dryRun = dryRun_;
    // Reused journals only beside a list there: a file finished with one
    // must be listed before its record goes, and a list in the state folder
    // goes with files that keep a record each, beside them or in the state
    // folder too.
    const bool listed = !dryRun_ && held && held->list;
    options.journals = listed && !held->inState ? &journals_ : nullptr;
    options.finished = listed ? this : nullptr;
    options.expected = identity;
    if (listed && !held->inState) {
        EntryFirstSystem system(system_, *held->list, journals_, path);
        result.outcome = ConvertFile(system, path, options);
    } else {
        result.outcome = ConvertFile(system_, path, options);
    }
    return result;
}

bool BatchFolders::FinishedBefore(Held& held, const std::string& path, const FileIdentity& identity)
{
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < held.earlier.size(); ++i)
        if (held.earlier[i].identity == identity) candidates.push_back(i);
    if (candidates.empty()) return false;
    try {
        std::unique_ptr<RandomAccessFile> file = system_.OpenExisting(path, Lock::Shared);
        // Replaced since the run began: that file's own conversion tells.
        if (file->Identity() != identity) return false;
        const std::uint64_t size = file->Size();
        bool same = false;
        if (std::any_of(candidates.begin(), candidates.end(), [&](std::size_t i) { return held.earlier[i].size == size; })) {
            const std::uint64_t digest = ContentDigest(*file, size);
            same = std::any_of(candidates.begin(), candidates.end(), [&](std::size_t i) {
                return held.earlier[i].size == size && held.earlier[i].digest == digest;
            });
        }
        // A record wins over the entry (see the header): undoing it and
        // converting again gives one conversion's bytes either way.
        if (same && HasInterruptedRun(system_, *file, path, held.inState ? nullptr : &journals_).finished) same = false;
        file->Close();
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i : candidates) held.settled[i] = true;
        return same;
    } catch (const FileError&) {
        return false;  // the conversion runs into it again, and says what it is
    }
}

void BatchFolders::Finished(const std::string& path, RandomAccessFile& file)
{
    auto it = byName_.find(JournalFolderFor(path));
    Held* held = it != byName_.end() ? folders_[it->second].get() : nullptr;
    if (!held || !held->list)
        throw FileError(JournalFolderFor(path), FileOperation::Record,
                        held && held->info.problem ? held->info.problem->reason()
                                                   : "No list of the files this run finished could be kept");
    // Written already at the file's last sync, as it mostly is.
    if (auto* early = dynamic_cast<EntryFirstFile*>(&file); early && early->ticket() != 0) {
        held->list->WaitStored(early->ticket());
        return;
    }
    FinishedEntry entry;
    entry.identity = file.Identity();
    entry.size = file.Size();
    entry.digest = ContentDigest(file, entry.size);
    held->list->Add(entry);
}

// An entry of a file that is no longer in the folder (removed, or saved
// anew under its name) is needed by no later run either.
void BatchFolders::SettleGone(Held& held)
{
    std::vector<bool> gone(held.earlier.size(), true);
    const std::string folder = FolderPart(held.example);
    try {
        for (const FolderEntry& entry : system_.ListFolder(folder.empty() ? "." : folder)) {
            // Only what could be a model: a folder or a file of the program's
            // own made since may have the number a removed model had.
            if (entry.kind == FolderEntry::Kind::Folder || entry.name.rfind(".blevox-", 0) == 0) continue;
            FileIdentity there;
            try {
                there = system_.Inspect(folder + entry.name).identity;
            } catch (const FileError&) {
                continue;
            }
            for (std::size_t i = 0; i < held.earlier.size(); ++i)
                if (held.earlier[i].identity == there) gone[i] = false;
        }
    } catch (const FileError&) {
        return;  // it cannot be told: the entries stay
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < gone.size(); ++i)
        if (gone[i]) held.settled[i] = true;
}

void BatchFolders::Close(bool keep)
{
    // A list goes only once no record of a file it lists can come back:
    // otherwise a power cut could leave a record of one finished file, and
    // the run would look stopped with its other finished files unlisted.
    // So the reused journals go first, their removal on storage: one sync
    // of their folder rather than one of each. A list that stays needs
    // none of that: where a record and an entry both name a file, the
    // record wins.
    if (syncers_) syncers_->Stop();
    const bool stored = journals_.Close(!keep && !dryRun_) || dryRun_;
    for (auto& held : folders_) {
        // Everything else that goes comes before the list: once it is gone,
        // a run killed here looks finished.
        const bool ours = !dryRun_ && held->exists && !held->info.leftAlone();
        if (ours) RemoveAbandonedJournals(system_, held->example, &journals_);
        if (held->list) {
            auto dealtWithAll = [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                return std::all_of(held->settled.begin(), held->settled.end(), [](bool b) { return b; });
            };
            bool dealtWith = dealtWithAll();
            if (!dealtWith) {
                SettleGone(*held);
                dealtWith = dealtWithAll();
            }
            dealtWith = dealtWith && stored && !keep;
            held->list->Close(dealtWith);
            held->list.reset();
            if (dealtWith) {
                try {
                    system_.RemoveOwnFolder(held->runFolder);
                } catch (const FileError&) {
                }
            }
            if (held->stateList) CloseStateList(*held, dealtWith);
        }
        if (!ours) continue;
        held->exists = false;
        try {
            system_.RemoveOwnFolder(held->journals);  // once nothing else is in it
        } catch (const FileError&) {
        }
    }
}

// A stopped run's list from the state folder goes with the list beside
// the files, once every entry of both was dealt with; removed while still
// held, as the list beside is.
void BatchFolders::CloseStateList(Held& held, bool remove)
{
    const OwnPath listPath = held.stateRunFolder.Child(kListName);
    FileIdentity identity;
    bool again = false;
    try {
        identity = held.stateList->Identity();
        if (remove) system_.RemoveOwn(listPath, identity);
    } catch (const FileError& e) {
        // Where an open file cannot be removed (Win32 without delete
        // sharing), it goes once let go of; a run that takes it up in
        // between finds every file it lists as finished.
        again = remove && e.problem() == FileProblem::InUse;
    }
    try {
        held.stateList->Close();
        if (again) system_.RemoveOwn(listPath, identity);
    } catch (const FileError&) {
    }
    held.stateList.reset();
    if (!remove) return;
    try {
        system_.RemoveOwnFolder(held.stateRunFolder);
    } catch (const FileError&) {
    }
}

}  // namespace blevox
