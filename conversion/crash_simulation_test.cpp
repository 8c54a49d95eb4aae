// A conversion is cut off at every operation in turn, as by a power cut:
// of the writes not yet flushed, only a random subset survives, cut at
// 512-byte sectors, and names created or removed since their folder was
// last synced may or may not survive (a folder lost takes its files with
// it). Converting again afterwards must give exactly the bytes of one
// uninterrupted conversion of the original. Both ways of keeping the
// record are cut off: a journal of the file's own, and the reused journals
// of a run of many files.
#include "convert_file.hpp"
#include "journal.hpp"
#include "journal_pool.hpp"
#include "rewrite_model.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

namespace blevox {
namespace {

struct Crashed {};  // not a FileError: nothing in the conversion may catch it

class CrashFileSystem final : public FileSystem {
public:
    struct Node {
        std::uint64_t index;
        std::string durable, current;
        std::vector<std::pair<std::uint64_t, std::string>> pending;  // writes since the last flush
    };
    using Names = std::map<std::string, std::shared_ptr<Node>>;
    using Folders = std::map<std::string, bool>;

    static std::string Parent(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

    void Put(const std::string& path, const std::string& bytes)
    {
        auto node = std::make_shared<Node>(Node{++lastIndex_, bytes, bytes, {}});
        names_[path] = durableNames_[path] = node;
    }
    std::string Content(const std::string& path) const { return names_.at(path)->current; }
    bool Has(const std::string& path) const { return names_.count(path) != 0; }
    // Looked up without counting as an operation of the run.
    FileIdentity IdentityOf(const std::string& path) const { return {1, names_.at(path)->index}; }
    void CrashAfter(int operations) { crashIn_ = operations; }
    int operations() const { return operations_; }

    // The machine after a power cut at this instant.
    CrashFileSystem Survivors(std::mt19937& rng) const
    {
        CrashFileSystem after;
        after.lastIndex_ = lastIndex_;
        for (const auto& [folder, there] : folders_) {
            // An unsynced new or removed folder may be lost.
            bool synced = durableFolders_.count(folder) != 0;
            if (there == synced ? there : rng() % 2) after.folders_[folder] = after.durableFolders_[folder] = true;
        }
        for (const auto& entry : durableFolders_)
            if (!folders_.count(entry.first) && rng() % 2)
                after.folders_[entry.first] = after.durableFolders_[entry.first] = true;
        std::map<const Node*, std::shared_ptr<Node>> copied;
        auto survive = [&](const std::shared_ptr<Node>& node) {
            auto& copy = copied[node.get()];
            if (!copy) {
                copy = std::make_shared<Node>(Node{node->index, node->durable, node->durable, {}});
                for (const auto& [offset, bytes] : node->pending) {
                    for (std::uint64_t at = offset; at < offset + bytes.size();) {
                        std::uint64_t end = std::min<std::uint64_t>(offset + bytes.size(), (at / 512 + 1) * 512);
                        if (rng() % 2) {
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
        Step();
        auto it = names_.find(path);
        if (it == names_.end()) throw FileError(path, FileOperation::Open, "missing", FileProblem::Missing);
        return {FolderEntry::Kind::File, {1, it->second->index}};
    }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Access) override
    {
        Step();
        auto it = names_.find(path);
        if (it == names_.end()) throw FileError(path, FileOperation::Open, "missing", FileProblem::Missing);
        return std::make_unique<File>(*this, path, it->second);
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override
    {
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
        Step();
        names_.erase(path);
    }
    void CreateFolder(const std::string& path) override
    {
        Step();
        if (!IsFolder(Parent(path))) throw FileError(path, FileOperation::Write, "no folder", FileProblem::Missing);
        if (names_.count(path) || folders_.count(path))
            throw FileError(path, FileOperation::Write, "exists", FileProblem::AlreadyExists);
        folders_[path] = true;
    }
    void RemoveFolder(const std::string& path) override
    {
        Step();
        if (!folders_.count(path)) throw FileError(path, FileOperation::Write, "missing", FileProblem::Missing);
        for (const auto& entry : names_)
            if (Parent(entry.first) == path) throw FileError(path, FileOperation::Write, "not empty");
        folders_.erase(path);
    }
    // Only the names in that one folder become durable.
    void SyncFolderOf(const std::string& path) override
    {
        Step();
        const std::string folder = Parent(path);
        for (auto it = durableNames_.begin(); it != durableNames_.end();)
            it = Parent(it->first) == folder && !names_.count(it->first) ? durableNames_.erase(it) : std::next(it);
        for (const auto& entry : names_)
            if (Parent(entry.first) == folder) durableNames_[entry.first] = entry.second;
        for (auto it = durableFolders_.begin(); it != durableFolders_.end();)
            it = Parent(it->first) == folder && !folders_.count(it->first) ? durableFolders_.erase(it) : std::next(it);
        for (const auto& entry : folders_)
            if (Parent(entry.first) == folder) durableFolders_[entry.first] = true;
    }
    std::vector<FolderEntry> ListFolder(const std::string& path) override
    {
        Step();
        if (!folders_.count(path)) throw FileError(path, FileOperation::List, "missing", FileProblem::Missing);
        std::vector<FolderEntry> entries;
        for (const auto& entry : names_)
            if (Parent(entry.first) == path)
                entries.push_back({entry.first.substr(path.size() + 1), FolderEntry::Kind::File,
                                   FolderEntry::Kind::File, true});
        return entries;
    }
    // A rename that fails on a taken name; like any new name, durable
    // only once its folder is synced.
    void NameCopy(const std::string& from, const std::string& to) override
    {
        Step();
        if (names_.count(to)) throw FileError(to, FileOperation::Write, "exists", FileProblem::AlreadyExists);
        auto it = names_.find(from);
        if (it == names_.end()) throw FileError(from, FileOperation::Write, "missing", FileProblem::Missing);
        names_[to] = it->second;
        names_.erase(from);
    }
    bool HasFolder(const std::string& path) const { return folders_.count(path) != 0; }
    // Whether a conversion of the file at `path` would find a record of an
    // interrupted run, asked as a conversion asks.
    bool HasRecordOf(const std::string& path)
    {
        auto file = OpenExisting(path, Access::ReadOnly);
        return HasInterruptedRun(*this, *file, path);
    }

private:
    class File final : public RandomAccessFile {
    public:
        File(CrashFileSystem& fs, std::string path, std::shared_ptr<Node> node)
            : fs_(fs), path_(std::move(path)), node_(std::move(node))
        {
        }
        std::uint64_t Size() override { return fs_.Step(), node_->current.size(); }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            fs_.Step();
            if (o + n > node_->current.size()) throw FileError(path_, FileOperation::Read, "short");
            node_->current.copy(d, n, o);
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
        {
            fs_.Step();
            if (node_->current.size() < o + n) node_->current.resize(o + n, '\0');
            node_->current.replace(o, n, d, n);
            node_->pending.emplace_back(o, std::string(d, n));
        }
        void Flush() override
        {
            fs_.Step();
            node_->durable = node_->current;
            node_->pending.clear();
        }
        void Close() override { fs_.Step(); }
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
    return {{"dense", dense}, {"chained", chained}, {"usual", usual}};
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
    JournalPool pool(fs);
    if (pooled) options.journals = &pool;
    for (const std::string& path : files) {
        ConversionOutcome outcome = ConvertFile(fs, path, options);
        EXPECT_NE(outcome.result, ConversionOutcome::Result::Failed) << DescribeFailure(outcome).Text();
    }
    pool.Close();
}

class CrashSimulation : public ::testing::TestWithParam<std::tuple<Data, bool>> {};

TEST_P(CrashSimulation, ASecondRunAfterAnyCrashGivesOneConversion)
{
    const bool pooled = std::get<1>(GetParam());
    std::map<std::string, std::string> original, expected;
    original[kPath] = std::get<0>(GetParam()).bytes;
    if (pooled) original[kOther] = original[kPath] + original[kPath];
    std::vector<std::string> files;
    for (auto& [path, bytes] : original) {
        files.push_back(path);
        expected[path] = model::Rewrite(bytes);
        ASSERT_NE(expected[path], bytes);
    }
    auto start = [&] {
        CrashFileSystem fs;
        for (auto& [path, bytes] : original) fs.Put(path, bytes);
        return fs;
    };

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
        JournalPool pool(fs);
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
            CrashFileSystem after = fs.Survivors(rng);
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
                pooled ? "two files, reused journals" : "own journal", crashes);
}

INSTANTIATE_TEST_SUITE_P(Data, CrashSimulation, ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ReusedJournals" : "_OwnJournal");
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
            options.backupSuffix = "~";
            JournalPool pool(fs);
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
                options.backupSuffix = "~";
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

}  // namespace
}  // namespace blevox
