// A conversion is cut off at every operation in turn, as by a power cut:
// of the writes not yet flushed, only a random subset survives, cut at
// 512-byte sectors, and names created or removed since their folder was
// last synced may or may not survive. Converting again afterwards must
// give exactly the bytes of one uninterrupted conversion of the original.
#include "convert_file.hpp"
#include "journal.hpp"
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
            if (node) after.names_[name] = after.durableNames_[name] = survive(node);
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
        if (names_.count(path)) throw FileError(path, FileOperation::Open, "exists", FileProblem::AlreadyExists);
        auto node = std::make_shared<Node>(Node{++lastIndex_, "", "", {}});
        names_[path] = node;
        return std::make_unique<File>(*this, path, node);
    }
    void Remove(const std::string& path) override
    {
        Step();
        names_.erase(path);
    }
    void SyncFolderOf(const std::string&) override
    {
        Step();
        durableNames_ = names_;
    }
    std::vector<FolderEntry> ListFolder(const std::string&) override { return {}; }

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

    void Step()
    {
        ++operations_;
        if (crashIn_ > 0 && --crashIn_ == 0) throw Crashed{};
    }

    Names names_, durableNames_;
    std::uint64_t lastIndex_ = 0;
    int crashIn_ = 0, operations_ = 0;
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

class CrashSimulation : public ::testing::TestWithParam<Data> {};

TEST_P(CrashSimulation, ASecondRunAfterAnyCrashGivesOneConversion)
{
    const std::string& original = GetParam().bytes;
    const std::string expected = model::Rewrite(original);
    ASSERT_NE(expected, original);

    CrashFileSystem clean;
    clean.Put(kPath, original);
    ASSERT_EQ(ConvertFile(clean, kPath, Options()).result, ConversionOutcome::Result::Converted);
    ASSERT_EQ(clean.Content(kPath), expected);
    const int total = clean.operations();

    // After a crash the file is never torn without a journal beside it:
    // without one it is the original (nothing was written yet) or one whole
    // conversion (the run had removed its journal, which is the moment it
    // is done). With one, the next run undoes and converts again.
    std::mt19937 rng(20261223);
    int crashes = 0;
    auto recover = [&](CrashFileSystem& fs, int crashAt) {
        if (crashAt > 0) fs.CrashAfter(crashAt);
        bool hadJournal = fs.Has(JournalPathFor(kPath, fs.IdentityOf(kPath)));
        const std::string before = fs.Content(kPath);
        if (!hadJournal && before == expected) return true;  // the run was done when it stopped
        EXPECT_TRUE(hadJournal || before == original) << "torn with no journal";
        ConversionOutcome outcome = ConvertFile(fs, kPath, Options());
        fs.CrashAfter(0);
        EXPECT_NE(outcome.result, ConversionOutcome::Result::Failed) << DescribeFailure(outcome).Text();
        EXPECT_EQ(outcome.resumed, hadJournal);
        return true;
    };
    for (int at = 1; at <= total; ++at) {
        for (int subset = 0; subset < 6; ++subset) {
            SCOPED_TRACE("crash at operation " + std::to_string(at) + " of " + std::to_string(total));
            CrashFileSystem fs;
            fs.Put(kPath, original);
            fs.CrashAfter(at);
            EXPECT_THROW(ConvertFile(fs, kPath, Options()), Crashed);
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
            ASSERT_EQ(after.Content(kPath), expected);
            ASSERT_FALSE(after.Has(JournalPathFor(kPath, after.IdentityOf(kPath))));
        }
    }
    std::printf("[ figures  ] %s: %d simulated crashes, all exact\n", GetParam().name, crashes);
}

INSTANTIATE_TEST_SUITE_P(Data, CrashSimulation, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blevox
