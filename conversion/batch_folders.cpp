#include "batch_folders.hpp"

#include "paths.hpp"

#include "journal_recovery.hpp"
#include "journal_names.hpp"

#include <algorithm>
#include <chrono>
#include <set>

namespace blevox {
namespace {

// The list of finished files that the release before kept in the run
// folder: read, so that a run it left stopped is taken up, and removed
// with the record.
constexpr char kOldListName[] = "finished";

// The folder of a path as the user named it: "m" for "m/a.mdl", "." for a
// bare name.
std::string Shown(const std::string& path) { return FolderOf(path); }

FileError AsRecordError(const FileError& e)
{
    return FileError(e.path(), FileOperation::Record, e.reason(), e.problem());
}

}  // namespace

BatchFolders::BatchFolders(FileSystem& system, RunRecords& journals, bool dryRun)
    : system_(system), journals_(journals), dryRun_(dryRun)
{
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
        // Another name of the folder (a link to it) leads to the same record.
        if (RunRecord* record = folders_[index]->record) journals_.Route(journals.Full(), *record);
        ++folders_[index]->info.files;
    }
}

std::size_t BatchFolders::TakeFolder(const std::string& path, const OwnPath& journals)
{
    auto held = std::make_unique<Held>();
    held->info.shown = Shown(path);
    held->journals = journals;
    held->runFolder = RunFolderIn(journals);
    held->recordFolders = {journals, held->runFolder};
    held->example = path;
    // Another name of a folder already taken (a link to it): the same record.
    const std::optional<FileIdentity> identity = FolderIdentityOf(system_, path);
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
    // removes during the run must not keep its folder's record from going.
    held->journals.holds.reset();
    held->runFolder.holds.reset();
    for (OwnPath& folder : held->recordFolders) folder.holds.reset();
    held->settled.assign(held->earlier.size(), false);
    folders_.push_back(std::move(held));
    const std::size_t index = folders_.size() - 1;
    if (identity) byIdentity_[*identity] = index;
    return index;
}

// Where the folder's record goes, and what a stopped run left in it.
void BatchFolders::TakePlace(Held& held, const std::optional<FileIdentity>& folder)
{
    const OwnPath& journals = held.journals;
    std::optional<FileError> notBeside;  // why nothing can be kept beside the files
    try {
        // A dry run makes nothing, but reads only a record this user could
        // have written, as a run would.
        journals_.Folder(journals, nullptr, !dryRun_);
        try {
            system_.Inspect(journals.Full());
            held.exists = true;
        } catch (const FileError& e) {
            if (!dryRun_) held.info.problem = AsRecordError(e);
        }
    } catch (const FileError& e) {
        // Nor can a journal be made here, or the folder by that name is not
        // this user's: the record goes to the state folder.
        notBeside = e;
    }
    if (!held.exists && !held.info.problem) PlaceInState(held, folder);
    if (dryRun_) {
        if (held.exists || held.inState) ReadEarlier(held);
    } else if (!held.info.problem) {
        const bool beside = held.exists;
        if (held.exists || held.inState) Hold(held);
        // A journals folder by that name that another user holds: Hold let
        // it go, and the record goes to the state folder.
        if (beside && !held.exists && !held.info.leftAlone() && PlaceInState(held, folder)) Hold(held);
        // Killed and run again, a run that kept no record would convert its
        // finished files a second time: such a folder is left alone.
        if (!held.record && !held.info.leftAlone())
            held.info.problem =
                FileError(held.info.shown, FileOperation::Record,
                          (notBeside ? notBeside->reason() + "; " : std::string()) +
                              "there is no state folder to keep the record of this run in");
    }
    // What a stopped run kept in the state folder while nothing could be
    // kept beside these files, where now something can.
    if (held.exists && !held.info.leftAlone()) ReadStateRecord(held, folder);
}

// The state folder's place for the record of a folder, named by its number:
// none without a state folder, or where the folder could not be told.
std::optional<OwnPath> BatchFolders::StateRunFolderOf(const std::optional<FileIdentity>& folder)
{
    if (!folder) return std::nullopt;
    const std::optional<OwnPath> state = system_.UserStateFolder();
    if (!state) return std::nullopt;
    return StateRunFolder(*state, *folder);
}

// The record of a folder the run can keep nothing in, in the user's state
// folder; false where it has none (see StateRunFolderOf).
bool BatchFolders::PlaceInState(Held& held, const std::optional<FileIdentity>& folder)
{
    const std::optional<OwnPath> runFolder = StateRunFolderOf(folder);
    if (!runFolder) return false;
    held.inState = true;
    held.runFolder = *runFolder;
    // Its folders may not be there yet, from the first below the base on.
    const OwnPath state{runFolder->base, {runFolder->inner.begin(), runFolder->inner.end() - 1}};
    held.recordFolders.clear();
    for (std::size_t n = 1; n <= state.inner.size(); ++n)
        held.recordFolders.push_back({state.base, {state.inner.begin(), state.inner.begin() + n}});
    held.recordFolders.push_back(held.runFolder);
    return true;
}

void BatchFolders::AddEarlier(Held& held, const RecordContents& contents)
{
    // A file's newest entry says what the record knows of it: an open one
    // is undone by the file's conversion, whatever older DONE it has.
    std::set<FileIdentity> seen;
    for (auto f = contents.files.rbegin(); f != contents.files.rend(); ++f) {
        const FileIdentity identity{f->begin.device, f->begin.index, f->begin.birth};
        if (!seen.insert(identity).second || f->end != RecordedFile::End::Done) continue;
        held.earlier.push_back({identity, f->size, f->digest});
    }
}

void BatchFolders::AddOldList(Held& held, const OwnPath& runFolder)
{
    try {
        auto list = journals_.Folder(runFolder)->Open(kOldListName, Lock::None);
        const std::vector<FinishedEntry> entries = ReadFinished(*list);
        held.earlier.insert(held.earlier.end(), entries.begin(), entries.end());
        held.oldLists.push_back(runFolder.Child(kOldListName));
    } catch (const FileError&) {
        // None, or none that can be read.
    }
}

void BatchFolders::ReadStateRecord(Held& held, const std::optional<FileIdentity>& folder)
{
    const std::optional<OwnPath> runFolder = StateRunFolderOf(folder);
    if (!runFolder) return;
    AddOldList(held, *runFolder);
    const OwnPath path = RecordIn(*runFolder);
    try {
        std::shared_ptr<OwnFolder> in = journals_.Folder(*runFolder);
        std::unique_ptr<RandomAccessFile> file = in->Open(path.Name(), dryRun_ ? Lock::None : Lock::Claim);
        if (dryRun_) {
            AddEarlier(held, ReadRunRecord(*file));
            return;
        }
        // Taken up, so that the conversions of its open files can say they
        // put them back.
        RunRecord& record = journals_.Keep(std::make_unique<RunRecord>(system_, std::move(in), std::move(file), path,
                                                                       std::vector<std::string>{}));
        AddEarlier(held, record.earlier());
        held.stateRecord = &record;
        held.stateRunFolder = *runFolder;
    } catch (const FileError& e) {
        // Held by a run of this user's that keeps it there still.
        if (e.problem() == FileProblem::InUse) held.info.otherRun = true;
        // None, or one that is not this user's: nothing to pass over. A run
        // killed before it made its record may have left the folder for it;
        // a run making one just now makes the folder again.
        if (e.problem() == FileProblem::Missing && !dryRun_ && held.oldLists.empty()) {
            try {
                journals_.RemoveFolder(*runFolder);
            } catch (const FileError&) {
            }
        }
    }
}

void BatchFolders::ReadEarlier(Held& held)
{
    AddOldList(held, held.runFolder);
    try {
        auto record = journals_.Folder(held.runFolder)->Open(RecordIn(held.runFolder).Name(), Lock::None);
        AddEarlier(held, ReadRunRecord(*record));
    } catch (const FileError&) {
        // None, or none that can be read: every file counts as to convert.
    }
}

void BatchFolders::Hold(Held& held)
{
    try {
        std::unique_ptr<RunRecord> taken;
        if (TakeRecord(system_, journals_, RecordIn(held.runFolder), held.recordFolders, nullptr, taken) ==
            Taken::OtherRun) {
            held.info.otherRun = true;
            return;
        }
        held.record = &journals_.Keep(std::move(taken), JournalFolderFor(held.example));
        AddEarlier(held, held.record->earlier());
        AddOldList(held, held.runFolder);
    } catch (const FileError& e) {
        // A record in a folder another user holds would be theirs to
        // change: none is kept, and the files go as alone.
        if (e.problem() == FileProblem::Untrusted && !held.inState) {
            held.exists = false;
            return;
        }
        // In the state folder the reason alone would not say where.
        held.info.problem = held.inState ? FileError(e.path(), FileOperation::Record, e.path() + ": " + e.reason(),
                                                     e.problem())
                                         : AsRecordError(e);
    }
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
    // The run's record only where the folder has one this run holds: a file
    // finished elsewhere would not be known as finished to the next run.
    options.journals = !dryRun_ && held && held->record ? &journals_ : nullptr;
    options.expected = identity;
    result.outcome = ConvertFile(system_, path, options);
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
        if (same && HasInterruptedRun(system_, *file, path, &journals_).finished) same = false;
        file->Close();
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i : candidates) held.settled[i] = true;
        return same;
    } catch (const FileError&) {
        return false;  // the conversion runs into it again, and says what it is
    }
}

// A finished entry of a file that is no longer in the folder (removed,
// or saved anew under its name) is needed by no later run either. An open
// one is: the file may have been moved elsewhere with the stopped run's
// changes in it, and put back, only its undo makes it one conversion.
// Each record that keeps such entries goes into `kept`.
void BatchFolders::SettleGone(Held& held, std::vector<KeptRecord>& kept)
{
    std::vector<bool> gone(held.earlier.size(), true);
    std::set<FileIdentity> present;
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
            present.insert(there);
        }
    } catch (const FileError&) {
        return;  // it cannot be told: the entries stay
    }
    for (RunRecord* record : {held.record, held.stateRecord}) {
        if (!record) continue;
        std::size_t away = 0;
        for (const RecordedFile& f : record->earlier().files)
            if (f.end == RecordedFile::End::Open && present.count({f.begin.device, f.begin.index}) == 0 &&
                record->StillOpen(f))
                ++away;
        if (away > 0) kept.push_back({held.info.shown, record->path().Full(), away});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < gone.size(); ++i)
        if (gone[i]) held.settled[i] = true;
}

std::vector<BatchFolders::KeptRecord> BatchFolders::Close(bool keep)
{
    std::vector<KeptRecord> kept;
    // A record goes only once no other record of the run can come back
    // with an open entry after a power cut: otherwise the run would look
    // stopped, with the finished files of the folder whose record went
    // unknown to the next run. So every record's DONEs reach storage
    // first; a record that cannot be stored keeps them all.
    for (auto& held : folders_) {
        for (RunRecord* record : {held->record, held->stateRecord}) {
            if (!record || keep) continue;
            try {
                record->Sync();
            } catch (const FileError&) {
                keep = true;
            }
        }
    }
    for (auto& held : folders_) {
        // Everything else that goes comes before the record: once it is
        // gone, a run killed here looks finished.
        const bool ours = !dryRun_ && held->exists && !held->info.leftAlone();
        if (ours) RemoveAbandonedJournals(system_, held->example);
        if (held->record) {
            auto dealtWithAll = [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                return std::all_of(held->settled.begin(), held->settled.end(), [](bool b) { return b; });
            };
            bool dealtWith = !keep && dealtWithAll();
            if (!keep && (!dealtWith || held->record->Unfinished() ||
                          (held->stateRecord && held->stateRecord->Unfinished()))) {
                SettleGone(*held, kept);
                dealtWith = dealtWithAll();
            }
            // A file whose undo a failure left keeps the record for the next
            // run.
            dealtWith = dealtWith && !keep && !held->record->Unfinished() &&
                        !(held->stateRecord && held->stateRecord->Unfinished());
            if (held->stateRecord) {
                if (held->stateRecord->Close(dealtWith)) {
                    try {
                        journals_.RemoveFolder(held->stateRunFolder);
                    } catch (const FileError&) {
                    }
                }
                held->stateRecord = nullptr;
            }
            const bool removed = held->record->Close(dealtWith);
            held->record = nullptr;
            if (removed) {
                for (const OwnPath& list : held->oldLists) {
                    try {
                        journals_.Folder(list.Parent())->Remove(list.Name(), system_.Inspect(list.Full()).identity);
                    } catch (const FileError&) {
                    }
                }
                try {
                    journals_.RemoveFolder(held->runFolder);
                } catch (const FileError&) {
                }
            }
        }
        if (!ours) continue;
        held->exists = false;
        try {
            // once nothing else is in it
            journals_.RemoveFolder(held->journals);
        } catch (const FileError&) {
        }
    }
    return kept;
}

}  // namespace blevox
