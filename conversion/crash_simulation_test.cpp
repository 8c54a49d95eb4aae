// A conversion is cut off at every operation in turn, as by a power cut:
// of the writes not yet flushed, only a random subset survives, cut at
// 512-byte sectors, and names created or removed since their folder was
// last synced may or may not survive (a folder lost takes its files with
// it). Converting again afterwards must give exactly the bytes of one
// uninterrupted conversion of the original. Both ways of keeping the
// record are cut off: a journal of the file's own, and the reused journals
// of a run of many files, one file at a time and several files at once,
// whose syncs then cross (the machine is cut at an operation while the
// run's threads go on, and what storage held at that moment is taken up).
#include "batch_folders.hpp"
#include "convert_file.hpp"
#include "journal.hpp"
#include "plain_own_folder.hpp"
#include "run_records.hpp"
#include "run_record.hpp"
#include "rewrite_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace blevox {
namespace {

struct Crashed {};  // not a FileError: nothing in the conversion may catch it

class CrashFileSystem final : public testing::PlainOwnFiles<FileSystem> {
public:
    struct Node {
        std::uint64_t index;
        std::string durable, current;
        std::vector<std::pair<std::uint64_t, std::string>> pending;  // writes since the last flush
    };
    using Names = std::map<std::string, std::shared_ptr<Node>>;
    using Folders = std::map<std::string, std::uint64_t>;  // to its index

    static std::string Parent(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

    void Put(const std::string& path, const std::string& bytes)
    {
        auto node = std::make_shared<Node>(Node{++lastIndex_, bytes, bytes, {}});
        names_[path] = durableNames_[path] = node;
    }
    void PutFolder(const std::string& path) { folders_[path] = durableFolders_[path] = ++lastIndex_; }
    std::string Content(const std::string& path) const { return names_.at(path)->current; }
    bool Has(const std::string& path) const { return names_.count(path) != 0; }
    // Looked up without counting as an operation of the run.
    FileIdentity IdentityOf(const std::string& path) const { return {1, names_.at(path)->index}; }
    void CrashAfter(int operations) { crashIn_ = operations; }
    // The machine as a power cut would leave it just before operation
    // `operations`, while the run itself goes on to its end: for runs of
    // several threads, which a crash thrown in one of them would not stop.
    void CutAfter(int operations, std::mt19937& rng)
    {
        snapshotIn_ = operations;
        snapshotRng_ = &rng;
    }
    std::shared_ptr<CrashFileSystem> cut() const { return snapshot_; }
    std::unique_lock<std::recursive_mutex> Guard() const { return std::unique_lock<std::recursive_mutex>(*mutex_); }
    int operations() const { return operations_; }
    // The next write of a journal's record fails, after some of it went out.
    void FailNextRecord() { failRecord_ = true; }
    // The operation at which it failed; 0 until it did.
    int failedAt() const { return failedAt_; }
    // How far into a reused journal a record reached.
    std::uint64_t longestRecord() const { return longestRecord_; }

    // The machine after a power cut at this instant.
    // With `newestOnly`, of each file's unsynced writes only the last one
    // survives: a disk that stores the latest write first and loses the
    // rest is the one that punishes a write let out before an earlier one
    // was stored.
    CrashFileSystem Survivors(std::mt19937& rng, bool newestOnly = false) const
    {
        CrashFileSystem after;
        after.lastIndex_ = lastIndex_;
        // A parent sorts before what is in it, so a folder lost takes the
        // folders inside it too.
        Folders all = durableFolders_;
        all.insert(folders_.begin(), folders_.end());
        for (const auto& [folder, index] : all) {
            // An unsynced new or removed folder may be lost.
            const bool there = folders_.count(folder) != 0, synced = durableFolders_.count(folder) != 0;
            if ((there == synced ? there : rng() % 2) && after.IsFolder(Parent(folder)))
                after.folders_[folder] = after.durableFolders_[folder] = index;
        }
        std::map<const Node*, std::shared_ptr<Node>> copied;
        auto survive = [&](const std::shared_ptr<Node>& node) {
            auto& copy = copied[node.get()];
            if (!copy) {
                copy = std::make_shared<Node>(Node{node->index, node->durable, node->durable, {}});
                for (std::size_t w = 0; w < node->pending.size(); ++w) {
                    const auto& [offset, bytes] = node->pending[w];
                    const bool last = w + 1 == node->pending.size();
                    for (std::uint64_t at = offset; at < offset + bytes.size();) {
                        std::uint64_t end = std::min<std::uint64_t>(offset + bytes.size(), (at / 512 + 1) * 512);
                        if (newestOnly ? last : rng() % 2) {
                            if (copy->current.size() < end) copy->current.resize(end, '\0');
                            copy->current.replace(at, end - at, bytes, at - offset, end - at);
                        }
                        at = end;
                    }
                }
                copy->durable = copy->current;
            }
            return copy;
        };
        std::map<std::string, bool> seen;
        for (const Names* names : {&names_, &durableNames_})
            for (const auto& entry : *names) seen[entry.first] = true;
        for (const auto& entry : seen) {
            const std::string& name = entry.first;
            auto now = names_.find(name), synced = durableNames_.find(name);
            bool inNow = now != names_.end(), inSynced = synced != durableNames_.end();
            // An unsynced change of a name may be lost.
            bool keepNow = inNow == inSynced || rng() % 2;
            std::shared_ptr<Node> node = keepNow ? (inNow ? now->second : nullptr) : (inSynced ? synced->second : nullptr);
            if (node && after.IsFolder(Parent(name))) after.names_[name] = after.durableNames_[name] = survive(node);
        }
        return after;
    }

    PathInfo Inspect(const std::string& path) override
    {
        const auto guard = Guard();
        Step();
        if (path == "/models") return {FolderEntry::Kind::Folder, {1, 0}};
        auto folder = folders_.find(path);
        if (folder != folders_.end()) return {FolderEntry::Kind::Folder, {1, folder->second}};
        auto it = names_.find(path);
        if (it == names_.end()) throw FileError(path, FileOperation::Open, "missing", FileProblem::Missing);
        return {FolderEntry::Kind::File, {1, it->second->index}};
    }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock) override
    {
        const auto guard = Guard();
        Step();
        auto it = names_.find(path);
        if (it == names_.end()) throw FileError(path, FileOperation::Open, "missing", FileProblem::Missing);
        return std::make_unique<File>(*this, path, it->second);
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override
    {
        const auto guard = Guard();
        Step();
        if (!IsFolder(Parent(path))) throw FileError(path, FileOperation::Open, "no folder", FileProblem::Missing);
        if (names_.count(path) || folders_.count(path))
            throw FileError(path, FileOperation::Open, "exists", FileProblem::AlreadyExists);
        auto node = std::make_shared<Node>(Node{++lastIndex_, "", "", {}});
        names_[path] = node;
        return std::make_unique<File>(*this, path, node);
    }
    void Remove(const std::string& path) override
    {
        const auto guard = Guard();
        Step();
        names_.erase(path);
    }
    void CreateFolder(const std::string& path) override
    {
        const auto guard = Guard();
        Step();
        if (!IsFolder(Parent(path))) throw FileError(path, FileOperation::Write, "no folder", FileProblem::Missing);
        if (names_.count(path) || folders_.count(path))
            throw FileError(path, FileOperation::Write, "exists", FileProblem::AlreadyExists);
        folders_[path] = ++lastIndex_;
    }
    void RemoveFolder(const std::string& path) override
    {
        const auto guard = Guard();
        Step();
        if (!folders_.count(path)) throw FileError(path, FileOperation::Write, "missing", FileProblem::Missing);
        for (const auto& entry : names_)
            if (Parent(entry.first) == path) throw FileError(path, FileOperation::Write, "not empty");
        for (const auto& entry : folders_)
            if (Parent(entry.first) == path) throw FileError(path, FileOperation::Write, "not empty");
        folders_.erase(path);
    }
    // Only the names in that one folder become durable.
    void SyncFolderOf(const std::string& path) override
    {
        const auto guard = Guard();
        Step();
        const std::string folder = Parent(path);
        for (auto it = durableNames_.begin(); it != durableNames_.end();)
            it = Parent(it->first) == folder && !names_.count(it->first) ? durableNames_.erase(it) : std::next(it);
        for (const auto& entry : names_)
            if (Parent(entry.first) == folder) durableNames_[entry.first] = entry.second;
        for (auto it = durableFolders_.begin(); it != durableFolders_.end();)
            it = Parent(it->first) == folder && !folders_.count(it->first) ? durableFolders_.erase(it) : std::next(it);
        for (const auto& entry : folders_)
            if (Parent(entry.first) == folder) durableFolders_[entry.first] = entry.second;
    }
    std::vector<FolderEntry> ListFolder(const std::string& path) override
    {
        const auto guard = Guard();
        Step();
        if (!folders_.count(path)) throw FileError(path, FileOperation::List, "missing", FileProblem::Missing);
        std::vector<FolderEntry> entries;
        for (const auto& entry : names_)
            if (Parent(entry.first) == path)
                entries.push_back({entry.first.substr(path.size() + 1), FolderEntry::Kind::File,
                                   FolderEntry::Kind::File, true});
        for (const auto& entry : folders_)
            if (Parent(entry.first) == path)
                entries.push_back({entry.first.substr(path.size() + 1), FolderEntry::Kind::Folder,
                                   FolderEntry::Kind::Folder, true});
        return entries;
    }
    // A rename that fails on a taken name, then the sync of its folder: a
    // crash between the two loses the name.
    void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy) override
    {
        (void)original;
        (void)copy;
        const auto guard = Guard();
        Step();
        if (names_.count(to)) throw FileError(to, FileOperation::Write, "exists", FileProblem::AlreadyExists);
        auto it = names_.find(from);
        if (it == names_.end()) throw FileError(from, FileOperation::Write, "missing", FileProblem::Missing);
        names_[to] = it->second;
        names_.erase(from);
        SyncFolderOf(to);
    }
    bool HasFolder(const std::string& path) const { return folders_.count(path) != 0; }
    // Whether a conversion of the file at `path` would find a record of an
    // interrupted run, asked as a conversion asks.
    bool HasRecordOf(const std::string& path)
    {
        auto file = OpenExisting(path, Lock::Shared);
        return HasInterruptedRun(*this, *file, path).finished;
    }

private:
    class File final : public RandomAccessFile {
    public:
        File(CrashFileSystem& fs, std::string path, std::shared_ptr<Node> node)
            : fs_(fs), path_(std::move(path)), node_(std::move(node))
        {
        }
        std::uint64_t Size() override
        {
            const auto guard = fs_.Guard();
            return fs_.Step(), node_->current.size();
        }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            const auto guard = fs_.Guard();
            fs_.Step();
            if (o + n > node_->current.size()) throw FileError(path_, FileOperation::Read, "short");
            node_->current.copy(d, n, o);
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
        {
            const auto guard = fs_.Guard();
            fs_.Step();
            if (node_->current.size() < o + n) node_->current.resize(o + n, '\0');
            node_->current.replace(o, n, d, n);
            node_->pending.emplace_back(o, std::string(d, n));
            // A record, as opposed to the cleared journal's mark and zeros
            // that make or clear a journal.
            const std::string bytes(d, n);
            const bool mark = bytes.compare(0, 8, "BLEVOXJ0") == 0 || bytes.compare(0, 8, "BLEVOXR1") == 0 ||
                              bytes.compare(0, 4, "SESS") == 0;
            const bool inRun = path_.find("/run/") != std::string::npos;
            const bool runRecord = inRun && path_.size() > 7 && path_.compare(path_.size() - 7, 7, "/record") == 0;
            const bool record = path_.find("/.blevox-journals/") != std::string::npos && (!inRun || runRecord) &&
                                !mark && bytes.find_first_not_of('\0') != std::string::npos;
            if (!record) return;
            fs_.longestRecord_ = std::max<std::uint64_t>(fs_.longestRecord_, o + n);
            if (fs_.failRecord_) {
                fs_.failRecord_ = false;
                fs_.failedAt_ = fs_.operations_;
                throw FileError(path_, FileOperation::Write, "Input/output error").MarkPartlyWritten();
            }
        }
        void Flush() override
        {
            const auto guard = fs_.Guard();
            fs_.Step();
            node_->durable = node_->current;
            node_->pending.clear();
        }
        void Close() override
        {
            const auto guard = fs_.Guard();
            fs_.Step();
        }
        FileIdentity Identity() override { return {1, node_->index}; }
        const std::string& path() const override { return path_; }

    private:
        CrashFileSystem& fs_;
        std::string path_;
        std::shared_ptr<Node> node_;
    };

    bool IsFolder(const std::string& path) const { return path == "/models" || folders_.count(path); }

    // Once crashed, the machine does nothing more: whatever the program
    // still tries on its way out never happened.
    void Step()
    {
        if (dead_) throw Crashed{};
        ++operations_;
        if (snapshotIn_ > 0 && --snapshotIn_ == 0)
            snapshot_ = std::make_shared<CrashFileSystem>(Survivors(*snapshotRng_));
        if (crashIn_ > 0 && --crashIn_ == 0) {
            dead_ = true;
            throw Crashed{};
        }
    }

    Names names_, durableNames_;
    Folders folders_, durableFolders_;
    std::uint64_t lastIndex_ = 0;
    int crashIn_ = 0, operations_ = 0;
    bool dead_ = false;
    // Threads of one run (its conversions and the list's syncers) take
    // turns here, one operation at a time, in whatever order they come.
    std::shared_ptr<std::recursive_mutex> mutex_ = std::make_shared<std::recursive_mutex>();
    int snapshotIn_ = 0;
    std::mt19937* snapshotRng_ = nullptr;
    std::shared_ptr<CrashFileSystem> snapshot_;
    bool failRecord_ = false;
    int failedAt_ = 0;
    std::uint64_t longestRecord_ = 0;
};

struct Data {
    const char* name;
    std::string bytes;
};

void PrintTo(const Data& d, std::ostream* os) { *os << d.name; }

std::vector<Data> Cases()
{
    std::mt19937 rng(8);
    std::string dense(3000, ' ');
    for (char& c : dense) c = ".AFafx0"[rng() % 7];
    std::string chained, usual;
    for (int i = 0; i < 200; ++i) chained += i % 3 ? "Z.qAe.FAF" : "-x-";
    for (int i = 0; i < 60; ++i) usual += "wall" + std::to_string(i) + ".0AF brick.1af ";
    // References four bytes apart, back to back: each shares a byte with
    // the next, and some pair falls across the edge between two records,
    // which must then be undone newest first.
    std::string fourApart = "xxx";
    for (int i = 0; i < 400; ++i) fourApart += ".0AF";
    return {{"dense", dense}, {"chained", chained}, {"usual", usual}, {"fourapart", fourApart}};
}

const std::string kPath = "/models/m.mdl";

ConversionOptions Options()
{
    ConversionOptions options;
    options.blockSize = 128;  // many blocks, so many records and many unflushed writes
    return options;
}

// Another model in the folder, with more records than the one watched: a
// run of many files converts it first, so the journal it then reuses for
// the watched one still holds this one's records past the new ones.
const std::string kOther = "/models/a.mdl";

// Converts as the window does (a journal of the file's own) or as the batch
// command does (one of a pool's, the pool closed at the end of the run).
void Convert(CrashFileSystem& fs, const std::vector<std::string>& files, bool pooled)
{
    ConversionOptions options = Options();
    RunRecords pool(fs);
    if (pooled) options.journals = &pool;
    for (const std::string& path : files) {
        ConversionOutcome outcome = ConvertFile(fs, path, options);
        EXPECT_NE(outcome.result, ConversionOutcome::Result::Failed) << DescribeFailure(outcome).Text();
    }
    pool.Close();
}

// How the record is kept: a journal of the file's own, or reused journals
// (the first file's record short enough to leave the second place alone,
// or so long that the second file's record is written over part of it).
enum class Keeping { Own, Reused, ReusedOverlapping };

const char* Name(Keeping k)
{
    return k == Keeping::Own ? "OwnJournal" : k == Keeping::Reused ? "ReusedJournals" : "ReusedOverlapping";
}

class CrashSimulation : public ::testing::TestWithParam<std::tuple<Data, Keeping>> {};

TEST_P(CrashSimulation, ASecondRunAfterAnyCrashGivesOneConversion)
{
    const Keeping keeping = std::get<1>(GetParam());
    const bool pooled = keeping != Keeping::Own;
    std::map<std::string, std::string> original, expected;
    original[kPath] = std::get<0>(GetParam()).bytes;
    if (pooled) original[kOther] = original[kPath] + original[kPath];
    auto start = [&] {
        CrashFileSystem fs;
        for (auto& [path, bytes] : original) fs.Put(path, bytes);
        return fs;
    };
    // The first file's journal alone: where it ends decides whether the
    // second file's record is written over part of it. Grown until it is.
    while (pooled) {
        CrashFileSystem first = start();
        Convert(first, {kOther}, true);
        // Dense data makes a long record: the first file is cut down until
        // its record leaves the second place free.
        if (keeping == Keeping::Reused && first.longestRecord() > 2048 && original[kOther].size() > 64) {
            original[kOther].resize(original[kOther].size() / 2);
            continue;
        }
        if (keeping != Keeping::ReusedOverlapping || first.longestRecord() > 2048) {
            if (keeping == Keeping::Reused) {
                ASSERT_LE(first.longestRecord(), 2048u);
            }
            break;
        }
        original[kOther] += original[kPath];
    }
    std::vector<std::string> files;
    for (auto& [path, bytes] : original) {
        files.push_back(path);
        expected[path] = model::Rewrite(bytes);
        ASSERT_NE(expected[path], bytes);
    }

    CrashFileSystem clean = start();
    Convert(clean, files, pooled);
    for (const std::string& path : files) ASSERT_EQ(clean.Content(path), expected[path]);
    ASSERT_FALSE(clean.HasFolder(JournalFolderFor(kPath))) << "a run that ends leaves no folder";
    const int total = clean.operations();

    // After a crash a file is never torn without a record of the run:
    // without one it is the original (nothing was written yet) or one whole
    // conversion (the run had dropped its record, which is the moment it
    // is done). With one, the next run undoes and converts again, whether
    // it keeps its own record the same way or the other.
    std::mt19937 rng(20261223);
    int crashes = 0;
    auto recover = [&](CrashFileSystem& fs, int crashAt) {
        std::vector<std::string> left;
        std::map<std::string, bool> hadJournal;
        for (const std::string& path : files) {
            hadJournal[path] = fs.HasRecordOf(path);
            const std::string before = fs.Content(path);
            if (!hadJournal[path] && before == expected[path]) continue;  // done when the run stopped
            EXPECT_TRUE(hadJournal[path] || before == original[path]) << path << " torn with no record";
            left.push_back(path);
        }
        if (crashAt > 0) fs.CrashAfter(crashAt);
        ConversionOptions options = Options();
        RunRecords pool(fs);
        if (rng() % 2) options.journals = &pool;
        for (const std::string& path : left) {
            ConversionOutcome outcome = ConvertFile(fs, path, options);
            EXPECT_NE(outcome.result, ConversionOutcome::Result::Failed) << DescribeFailure(outcome).Text();
            EXPECT_EQ(outcome.resumed, hadJournal[path]) << path;
        }
        pool.Close();
        fs.CrashAfter(0);
    };
    for (int at = 1; at <= total; ++at) {
        for (int subset = 0; subset < 6; ++subset) {
            SCOPED_TRACE("crash at operation " + std::to_string(at) + " of " + std::to_string(total));
            CrashFileSystem fs = start();
            fs.CrashAfter(at);
            EXPECT_THROW(Convert(fs, files, pooled), Crashed);
            CrashFileSystem after = fs.Survivors(rng, subset == 0);
            ++crashes;
            // Half the time the run that finishes the job is cut off too.
            if (subset % 2) {
                try {
                    recover(after, 1 + static_cast<int>(rng() % (total + 20)));
                } catch (const Crashed&) {
                    after = after.Survivors(rng);
                    ++crashes;
                }
            }
            recover(after, 0);
            for (const std::string& path : files) {
                ASSERT_EQ(after.Content(path), expected[path]) << path;
                ASSERT_FALSE(after.HasRecordOf(path)) << path;
            }
        }
    }
    std::printf("[ figures  ] %s, %s: %d simulated crashes, all exact\n", std::get<0>(GetParam()).name,
                Name(keeping), crashes);
}

// Whether any record of the file survives, as a conversion would look: a
// record it refuses counts as one too.
bool NamedByARecord(CrashFileSystem& fs, const std::string& path)
{
    try {
        return fs.HasRecordOf(path);
    } catch (const FileError&) {
        return true;
    }
}

// The first entry the run's record was to take could not be written, part
// of it having gone out. The file is left as it was, and so is the next
// one, whose entry would go after the broken one: a file converted with a
// journal of its own instead would be unknown to the record, and the same
// command again would convert it a second time. No power cut may then
// leave anything a next run does not finish exactly.
class FailedFirstRecord : public ::testing::TestWithParam<Data> {};

TEST_P(FailedFirstRecord, NoFileChangesOnceTheRunsRecordBroke)
{
    std::map<std::string, std::string> original;
    original[kOther] = original[kPath] = GetParam().bytes;
    std::vector<std::string> files;
    for (auto& entry : original) files.push_back(entry.first);
    auto start = [&] {
        CrashFileSystem fs;
        for (auto& [path, bytes] : original) fs.Put(path, bytes);
        fs.FailNextRecord();
        return fs;
    };
    auto run = [&](CrashFileSystem& fs) {
        RunRecords pool(fs);
        ConversionOptions options = Options();
        options.journals = &pool;
        for (const std::string& path : files)
            EXPECT_EQ(ConvertFile(fs, path, options).result, ConversionOutcome::Result::Failed) << path;
        pool.Close();
    };
    CrashFileSystem clean = start();
    run(clean);
    ASSERT_GT(clean.failedAt(), 0);
    for (const std::string& path : files) ASSERT_EQ(clean.Content(path), original[path]) << path;
    std::mt19937 rng(424242);
    int crashes = 0, named = 0;
    for (int at = clean.failedAt() + 1; at <= clean.operations(); ++at) {
        for (int subset = 0; subset < 6; ++subset) {
            SCOPED_TRACE("crash at operation " + std::to_string(at) + " of " + std::to_string(clean.operations()));
            CrashFileSystem fs = start();
            fs.CrashAfter(at);
            EXPECT_THROW(run(fs), Crashed);
            CrashFileSystem after = fs.Survivors(rng, subset == 0);
            ++crashes;
            for (const std::string& path : files) {
                ASSERT_EQ(after.Content(path), original[path]) << path;
                // What went out of the broken entry names a file it never
                // changed: the next conversion finishes it exactly.
                if (!NamedByARecord(after, path)) continue;
                ++named;
                Convert(after, {path}, false);
                ASSERT_TRUE(after.Content(path) == model::Rewrite(original[path]))
                    << "a record the next run does not finish exactly";
            }
        }
    }
    std::printf("[ figures  ] %s: %d simulated crashes after a failed first record; %d left a record naming a "
                "file, each finished exactly\n",
                GetParam().name, crashes, named);
}

INSTANTIATE_TEST_SUITE_P(Data, FailedFirstRecord, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Data, CrashSimulation,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Keeping::Own, Keeping::Reused, Keeping::ReusedOverlapping)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + Name(std::get<1>(info.param));
                         });

// With a backup, cut off at every operation: whenever any change of the
// run survived, so did the whole backup; a backup that survived is never
// partial. The next run with a backup takes it and converts once. Also as
// the second file of a run of many, whose journal is durable already, so
// that the backup's name is made durable by nothing else.
TEST(CrashSimulationWithBackup, AChangeOnStorageAlwaysHasItsWholeBackup)
{
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "second of two files, reused journals" : "own journal");
        std::map<std::string, std::string> original;
        original[kPath] = Cases()[1].bytes;
        if (pooled) original[kOther] = original[kPath] + original[kPath];
        auto run = [&](CrashFileSystem& fs) {
            ConversionOptions options = Options();
            options.backup = BackupPlan{};
            RunRecords pool(fs);
            if (pooled) options.journals = &pool;
            for (const auto& entry : original) {
                const ConversionOutcome outcome = ConvertFile(fs, entry.first, options);
                EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
            }
            pool.Close();
        };
        auto start = [&] {
            CrashFileSystem fs;
            for (const auto& [path, bytes] : original) fs.Put(path, bytes);
            return fs;
        };
        CrashFileSystem clean = start();
        run(clean);
        const int total = clean.operations();

        std::mt19937 rng(20261224);
        int crashes = 0, changed = 0;
        for (int at = 1; at <= total; ++at) {
            for (int subset = 0; subset < 4; ++subset) {
                SCOPED_TRACE("crash at operation " + std::to_string(at) + " of " + std::to_string(total));
                CrashFileSystem fs = start();
                fs.CrashAfter(at);
                EXPECT_THROW(run(fs), Crashed);
                CrashFileSystem after = fs.Survivors(rng);
                ++crashes;
                std::map<std::string, std::string> left;
                for (const auto& [path, bytes] : original) {
                    const std::string now = after.Content(path), expected = model::Rewrite(bytes);
                    const bool kept = after.Has(path + "~");
                    if (kept) {
                        ASSERT_EQ(after.Content(path + "~"), bytes) << path << ": a partial backup";
                    }
                    if (now != bytes) {
                        ++changed;
                        ASSERT_TRUE(kept) << path << ": a change reached storage before its backup";
                    }
                    if (now != expected || after.HasRecordOf(path)) left[path] = bytes;  // else done when it stopped
                }
                ConversionOptions options = Options();
                options.backup = BackupPlan{};
                for (const auto& [path, bytes] : left) {
                    const ConversionOutcome outcome = ConvertFile(after, path, options);
                    ASSERT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
                }
                for (const auto& [path, bytes] : original) {
                    ASSERT_EQ(after.Content(path), model::Rewrite(bytes)) << path;
                    ASSERT_EQ(after.Content(path + "~"), bytes) << path;
                }
            }
        }
        std::printf("[ figures  ] with a backup, %s: %d simulated crashes, %d files with changes on storage, all exact\n",
                    pooled ? "two files, reused journals" : "own journal", crashes, changed);
        EXPECT_GT(changed, 0);
    }
}

// A run of many files as blevox-convert makes it, one file at a time:
// every folder held first, then each file converted or passed over, then
// the end of the run.
std::vector<BatchFolders::FileResult> RunBatch(CrashFileSystem& fs, const std::vector<std::string>& files)
{
    RunRecords pool(fs);
    BatchFolders folders(fs, pool, false);
    std::vector<BatchFolders::FileFound> found;
    for (const std::string& path : files) found.push_back({path, fs.IdentityOf(path)});
    folders.Take(found);
    std::vector<BatchFolders::FileResult> results;
    for (const std::string& path : files) results.push_back(folders.Convert(path, fs.IdentityOf(path), Options()));
    folders.Close();
    pool.Close();
    return results;
}

// The same command again over what a cut run left: every file one whole
// conversion of its original, with no record left, and each file the cut
// run had finished passed over, not converted again.
void RunAgainGivesOneConversionEach(CrashFileSystem& after, const std::vector<std::string>& files,
                                    std::map<std::string, std::string>& original,
                                    std::map<std::string, bool>& finished, int& passedOver)
{
    const std::vector<BatchFolders::FileResult> results = RunBatch(after, files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i];
        ASSERT_NE(results[i].outcome.result, ConversionOutcome::Result::Failed)
            << path << ": " << DescribeFailure(results[i].outcome).Text();
        ASSERT_TRUE(after.Content(path) == model::Rewrite(original[path])) << path << " is not one conversion";
        ASSERT_FALSE(NamedByARecord(after, path)) << path;
        if (finished[path]) {
            ASSERT_EQ(results[i].verdict, BatchFolders::Verdict::FinishedEarlier) << path;
            ++passedOver;
        }
    }
}

// A batch run over two folders is cut off at every operation, then run
// again (half the time cut off once more first). Every file must end up as
// exactly one conversion of its original; a file the stopped run had
// finished is passed over, not converted again; and the run that goes
// through leaves nothing behind.
TEST(BatchCrashSimulation, AStoppedRunStartedAgainConvertsEveryFileOnce)
{
    std::map<std::string, std::string> original;
    for (const Data& d : Cases()) original["/models/" + std::string(d.name) + ".mdl"] = d.bytes;
    original["/models/plain.mdl"] = "no reference in here";
    original["/models/sub/z.mdl"] = Cases()[1].bytes + Cases()[1].bytes;
    std::vector<std::string> files;
    for (auto& entry : original) files.push_back(entry.first);
    auto start = [&] {
        CrashFileSystem fs;
        fs.PutFolder("/models/sub");
        for (auto& [path, bytes] : original) fs.Put(path, bytes);
        return fs;
    };
    auto leftBehind = [&](const CrashFileSystem& fs) {
        return fs.HasFolder("/models/.blevox-journals") || fs.HasFolder("/models/sub/.blevox-journals");
    };
    const std::string lists[] = {"/models/.blevox-journals/run/record", "/models/sub/.blevox-journals/run/record"};

    CrashFileSystem clean = start();
    for (const auto& result : RunBatch(clean, files))
        ASSERT_EQ(result.verdict, BatchFolders::Verdict::Convert) << result.outcome.path;
    for (const std::string& path : files) ASSERT_EQ(clean.Content(path), model::Rewrite(original[path]));
    ASSERT_FALSE(leftBehind(clean));
    const int total = clean.operations();

    std::mt19937 rng(777);
    int crashes = 0, passedOver = 0, finishedRuns = 0;
    for (int at = 1; at <= total; ++at) {
        for (int subset = 0; subset < 6; ++subset) {
            SCOPED_TRACE("crash at operation " + std::to_string(at) + " of " + std::to_string(total));
            CrashFileSystem fs = start();
            fs.CrashAfter(at);
            EXPECT_THROW(RunBatch(fs, files), Crashed);
            CrashFileSystem after = fs.Survivors(rng, subset == 0);
            ++crashes;
            // What a stopped run left: each file its original, one whole
            // conversion, or under a record. Returns which files are finished
            // with no record, or nothing once the run was over: it went
            // through all its files and removed a list, which it does only
            // once every clearing is stored. Converting again then would be
            // a second conversion on purpose.
            auto look = [&](CrashFileSystem& state, std::map<std::string, bool>& finished) {
                bool allFinished = true;
                for (const std::string& path : files) {
                    const bool record = NamedByARecord(state, path);
                    const std::string now = state.Content(path), expected = model::Rewrite(original[path]);
                    EXPECT_TRUE(record || now == original[path] || now == expected) << path << " torn with no record";
                    finished[path] = !record && now == expected && expected != original[path];
                    allFinished = allFinished && (finished[path] || expected == original[path]);
                }
                return !(allFinished && (!state.Has(lists[0]) || !state.Has(lists[1])));
            };
            std::map<std::string, bool> finished;
            if (!look(after, finished)) {
                ++finishedRuns;
                continue;
            }
            if (subset % 2) {
                try {
                    after.CrashAfter(1 + static_cast<int>(rng() % (total + 20)));
                    RunBatch(after, files);
                    after.CrashAfter(0);
                } catch (const Crashed&) {
                    after = after.Survivors(rng);
                    ++crashes;
                }
                if (!look(after, finished)) continue;  // the second run went through: all are one conversion
            }
            ASSERT_FALSE(HasFailure());
            ASSERT_NO_FATAL_FAILURE(RunAgainGivesOneConversionEach(after, files, original, finished, passedOver));
            ASSERT_FALSE(leftBehind(after));
        }
    }
    std::printf("[ figures  ] batch of %zu files in 2 folders: %d simulated crashes, all exact; %d files passed over "
                "as finished by the stopped run; %d runs had ended\n",
                files.size(), crashes, passedOver, finishedRuns);
}

// A run of many files as blevox-convert makes it with its workers: the
// files converted by `workers` threads at once, their entries synced
// together by the list's own syncers (group commit), so that the syncs of
// several files cross and cut across each other.
void RunTogether(CrashFileSystem& fs, const std::vector<std::string>& files, unsigned workers)
{
    RunRecords pool(fs);
    BatchFolders folders(fs, pool, false);
    std::vector<BatchFolders::FileFound> found;
    for (const std::string& path : files) found.push_back({path, fs.IdentityOf(path)});
    folders.Take(found);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();)
                folders.Convert(files[i], fs.IdentityOf(files[i]), Options());
        });
    for (std::thread& t : threads) t.join();
    folders.Close();
    pool.Close();
}

// Files converted together are cut off by a power cut at every operation
// in turn, each thread's writes and syncs interleaved as they came: no
// file's entry may count on a sync that began before the entry was
// written, and no record may be cleared before its file's entry is on
// storage. The same command again then gives every file exactly one
// conversion, passing over each the cut run had finished.
TEST(BatchCrashSimulation, FilesSyncingTogetherAreCutAnywhere)
{
    std::map<std::string, std::string> original;
    const std::vector<Data> cases = Cases();
    for (int n = 0; n < 8; ++n)
        original["/models/f" + std::to_string(n) + ".mdl"] = cases[n % cases.size()].bytes.substr(0, 600 + 97 * n);
    std::vector<std::string> files;
    for (auto& entry : original) files.push_back(entry.first);
    auto start = [&] {
        CrashFileSystem fs;
        for (auto& [path, bytes] : original) fs.Put(path, bytes);
        return fs;
    };
    CrashFileSystem clean = start();
    RunTogether(clean, files, 4);
    for (const std::string& path : files) ASSERT_EQ(clean.Content(path), model::Rewrite(original[path]));
    const int total = clean.operations();

    std::mt19937 rng(4242);
    int cuts = 0, passedOver = 0;
    for (int at = 1; at <= total + 40; ++at) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("cut at operation " + std::to_string(at) + " of about " + std::to_string(total));
            CrashFileSystem fs = start();
            fs.CutAfter(at, rng);
            RunTogether(fs, files, 4);
            if (!fs.cut()) continue;  // this run took fewer operations
            CrashFileSystem after = *fs.cut();
            ++cuts;
            std::map<std::string, bool> finished;
            bool allFinished = true;
            for (const std::string& path : files) {
                const bool record = NamedByARecord(after, path);
                const std::string now = after.Content(path), expected = model::Rewrite(original[path]);
                ASSERT_TRUE(record || now == original[path] || now == expected) << path << " torn with no record";
                finished[path] = !record && now == expected;
                allFinished = allFinished && finished[path];
            }
            // Went through all its files and removed its list: converting
            // again would be a second conversion on purpose.
            if (allFinished && !after.Has("/models/.blevox-journals/run/record")) continue;
            ASSERT_NO_FATAL_FAILURE(RunAgainGivesOneConversionEach(after, files, original, finished, passedOver));
        }
    }
    std::printf("[ figures  ] %zu files converted 4 at once, their syncs together: %d simulated power cuts, all "
                "exact; %d files passed over as finished\n",
                files.size(), cuts, passedOver);
}

}  // namespace
}  // namespace blevox
