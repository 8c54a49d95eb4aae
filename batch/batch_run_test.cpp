// The run on many threads, against a file system whose files take a
// chosen time to read, so the order in which they finish is forced.
#include "batch_run.hpp"

#include "reference_list.hpp"
#include "run_workers.hpp"

#include "file_error.hpp"
#include "plain_own_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace blevox::batch {
namespace {

struct FakeData {
    std::uint64_t size;
    std::chrono::microseconds perRead;
    bool references = false;  // a reference in every 16 bytes, else none
};

// The run's own list, kept in memory; it grows as a real file does.
class ListFile final : public RandomAccessFile {
public:
    ListFile(std::string path, std::uint64_t number) : path_(std::move(path)), number_(number) {}
    std::uint64_t Size() override { return bytes_.size(); }
    void ReadAt(std::uint64_t offset, char* out, std::size_t n) override
    {
        // Without this check copy() would stop at the end without a word and leave the rest of
        // `out` unset.
        if (offset + n > bytes_.size()) throw std::logic_error("read outside the list");
        bytes_.copy(out, n, offset);
    }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
    {
        // Grown first, with zeros in any gap: 4 bytes written at offset 10 of an empty list make
        // it 14 long. The replace then keeps the length.
        if (bytes_.size() < offset + n) bytes_.resize(offset + n, '\0');
        bytes_.replace(offset, n, data, n);
    }
    void Flush() override {}
    void Close() override {}
    // Folders and lists have 2 as their first number and model files 1, so an equal second number
    // does not make them the same file.
    FileIdentity Identity() override { return {2, number_}; }
    const std::string& path() const override { return path_; }

private:
    std::string path_, bytes_;
    std::uint64_t number_;
};

// Model files that are only read, slowly; beside them the run's own
// folders and list, in memory. There is no journal: nothing is written.
class SlowFiles : public testing::PlainOwnFiles<FileSystem> {
public:
    std::map<std::string, FakeData> files;
    std::mutex mutex;
    std::map<std::string, int> opens;
    std::vector<std::string> order;  // of the opens
    std::atomic<int> bigReading{0}, mostBigReading{0};
    // How many files had been opened when the file named `slow` ended its
    // read, while every file after it waited for it to be told.
    std::string slow;
    std::size_t openedDuringSlow = 0;

    PathInfo Inspect(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(own_);
        if (folders_.count(path)) return {FolderEntry::Kind::Folder, {2, std::hash<std::string>()(path)}};
        if (lists_.count(path)) return {FolderEntry::Kind::File, {2, lists_[path]}};
        auto it = files.find(path);
        if (it == files.end()) throw FileError(path, FileOperation::Open, "No such file or directory", FileProblem::Missing);
        return {FolderEntry::Kind::File, {1, std::hash<std::string>()(path)}};
    }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock) override;
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(own_);
        if (lists_.count(path)) throw FileError(path, FileOperation::Open, "File exists", FileProblem::AlreadyExists);
        lists_[path] = ++made_;
        return std::make_unique<ListFile>(path, made_);
    }
    void Remove(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(own_);
        lists_.erase(path);
    }
    void CreateFolder(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(own_);
        if (!folders_.insert(path).second)
            throw FileError(path, FileOperation::Write, "File exists", FileProblem::AlreadyExists);
    }
    void RemoveFolder(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(own_);
        folders_.erase(path);
    }
    void SyncFolderOf(const std::string&) override {}
    std::vector<FolderEntry> ListFolder(const std::string& path) override
    {
        // Only the files are given; no folder is listed.
        throw FileError(path, FileOperation::List, "No such file or directory", FileProblem::Missing);
    }

private:
    // Guards the three members below. It is not recursive, so a method holding it must not call
    // Inspect.
    std::mutex own_;
    std::set<std::string> folders_;
    std::map<std::string, std::uint64_t> lists_;
    std::uint64_t made_ = 0;
};

// Bytes without a reference; counts how many big files are being read
// past their first block at the same moment.
class SlowFile : public RandomAccessFile {
public:
    SlowFile(SlowFiles& system, std::string path, FakeData data) : system_(system), path_(std::move(path)), data_(data) {}
    ~SlowFile() override { Close(); }
    std::uint64_t Size() override { return data_.size; }
    void ReadAt(std::uint64_t offset, char* out, std::size_t n) override
    {
        if (offset + n > data_.size) throw std::logic_error("read outside the file");
        if (offset > 0 && !counted_ && data_.size >= (16u << 20)) {
            counted_ = true;
            int now = ++system_.bigReading;
            for (int most = system_.mostBigReading; now > most && !system_.mostBigReading.compare_exchange_weak(most, now);) {
            }
        }
        static const char kCell[] = "abcdefgh.0AFxxxx";
        for (std::size_t i = 0; i < n; ++i) out[i] = data_.references ? kCell[(offset + i) % 16] : 'x';
        std::this_thread::sleep_for(data_.perRead);
        if (path_ == system_.slow) {
            std::lock_guard<std::mutex> lock(system_.mutex);
            system_.openedDuringSlow = system_.order.size();
        }
    }
    void WriteAt(std::uint64_t, const char*, std::size_t) override { throw std::logic_error("nothing to write"); }
    void Flush() override {}
    void Close() override
    {
        if (counted_) --system_.bigReading;
        counted_ = false;
    }
    FileIdentity Identity() override { return system_.Inspect(path_).identity; }
    const std::string& path() const override { return path_; }

private:
    // Must outlive the file, whose destructor may still lower the count in it.
    SlowFiles& system_;
    std::string path_;
    FakeData data_;
    bool counted_ = false;
};

std::unique_ptr<RandomAccessFile> SlowFiles::OpenExisting(const std::string& path, Lock)
{
    auto it = files.find(path);
    if (it == files.end()) throw FileError(path, FileOperation::Open, "No such file or directory", FileProblem::Missing);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++opens[path];
        order.push_back(path);
    }
    return std::make_unique<SlowFile>(*this, path, it->second);
}

int RunOn(SlowFiles& system, const std::vector<std::string>& paths, unsigned workers, std::string& out, std::string& err,
          unsigned bigReads = kBigReadsAtOnce, RunSettings settings = {})
{
    std::ostringstream o, e;
    settings.workers = workers;
    settings.bigReads = bigReads;
    int status = RunBatch(system, paths, settings, o, e);
    out = o.str();
    err = e.str();
    return status;
}

TEST(BatchRunTest, LinesComeInSortedOrderThoughLaterFilesFinishFirst)
{
    SlowFiles system;
    std::vector<std::string> paths;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        // Starting at 10 keeps two digits in each name, so sorting by text gives the order of `i`.
        const std::string name = "f" + std::to_string(10 + i) + ".mdl";
        // The first file in order is the slowest: f10.mdl sleeps 36 ms a read, f21.mdl 3 ms.
        // Printing files as they finish would therefore fail the test.
        system.files[name] = {100, std::chrono::microseconds((12 - i) * 3000)};
        paths.push_back(name);
        expected += name + ": no references found\n";
    }
    // Given backwards, so the order of the output cannot come from the command line.
    std::reverse(paths.begin(), paths.end());
    paths.push_back("f10.mdl");  // named twice
    expected += "0 files converted, 12 unchanged, 0 failed\n";

    std::string out, err;
    EXPECT_EQ(RunOn(system, paths, 8, out, err), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(err, "");
    for (const auto& [path, count] : system.opens) EXPECT_EQ(count, 1) << path << " opened more than once";
    EXPECT_EQ(system.opens.size(), 12u);
}

TEST(BatchRunTest, BigFilesAreReadOnlyAFewAtOnce)
{
    SlowFiles system;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "big" + std::to_string(i) + ".mdl";
        // Twice the size from which a file counts as big.
        system.files[name] = {32u << 20, std::chrono::microseconds(200)};
        paths.push_back(name);
    }
    for (int i = 0; i < 20; ++i) {
        const std::string name = "small" + std::to_string(i) + ".mdl";
        system.files[name] = {4096, std::chrono::microseconds(2000)};
        paths.push_back(name);
    }
    std::string out, err;
    // More workers than the 26 files, so their number cannot be what holds the big reads back.
    EXPECT_EQ(RunOn(system, paths, 64, out, err), 0);
    EXPECT_NE(out.find("0 files converted, 26 unchanged, 0 failed\n"), std::string::npos) << out;
    // Shows that the counting took place; the upper bound alone would also hold at zero.
    EXPECT_GE(system.mostBigReading.load(), 1);
    // The 2 is kBigReadsAtOnce and has to change with it.
    EXPECT_LE(system.mostBigReading.load(), 2);
}

// One at a time (-j 1), the files go in the order of the list, big or
// small, and each is done before the next is opened.
TEST(BatchRunTest, OneAtATimeGoesInTheOrderOfTheList)
{
    SlowFiles system;
    std::vector<std::string> paths, listed;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".mdl";
        system.files[name] = {i % 3 == 0 ? (20u << 20) : 4096u, std::chrono::microseconds((10 - i) * 100)};
        paths.push_back(name);
    }
    listed = paths;
    std::reverse(paths.begin(), paths.end());
    std::string out, err;
    EXPECT_EQ(RunOn(system, paths, 1, out, err, 1), 0);
    EXPECT_EQ(system.order, listed);
    EXPECT_EQ(system.mostBigReading.load(), 1);
}

// A run keeps the outcomes of only a window of files: however many it has,
// its lines are those of one file at a time in the list's order, each file
// converted once, and a slow file holds the others back only a window's
// length behind it.
struct WindowCase {
    const char* name;
    std::size_t files;
    std::uint64_t size;  // of each file; with -l or --json a reference every 16 bytes
    RunSettings settings;
    std::size_t mostAhead;  // files opened past the slow one, at most
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class BatchWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(BatchWindowTest, ManyFilesAreToldInTheListsOrderOnceAsOneAtATime)
{
    const WindowCase& c = GetParam();
    const bool references = c.settings.listed > 0;
    auto build = [&](SlowFiles& system, std::vector<std::string>& paths) {
        for (std::size_t i = 0; i < c.files; ++i) {
            const std::string name = "m" + std::to_string(100000 + i) + ".mdl";
            system.files[name] = {c.size, std::chrono::microseconds(0), references};
            paths.push_back(name);
            // Lines of other kinds in their places among the files.
            if (i % 1000 == 7) paths.push_back("gone" + std::to_string(i) + ".mdl");
            if (i % 1000 == 9) paths.push_back(name);
        }
        // The second file takes long: the ones after it finish first.
        system.slow = paths[1];
        system.files[paths[1]].perRead = std::chrono::milliseconds(300);
        std::reverse(paths.begin(), paths.end());
    };
    SlowFiles one, many;
    std::vector<std::string> paths;
    build(one, paths);
    paths.clear();
    build(many, paths);

    std::string oneOut, oneErr, out, err;
    const int oneStatus = RunOn(one, paths, 1, oneOut, oneErr, 1, c.settings);
    EXPECT_EQ(RunOn(many, paths, 16, out, err, kBigReadsAtOnce, c.settings), oneStatus);
    EXPECT_EQ(out, oneOut);
    EXPECT_EQ(err, oneErr);
    EXPECT_EQ(many.opens.size(), c.files);
    for (const auto& [path, count] : many.opens) ASSERT_EQ(count, 1) << path << " opened more than once";
    EXPECT_LE(many.openedDuringSlow, 2 + c.mostAhead);
    const std::string failed = std::to_string(c.files / 1000 + (c.files % 1000 > 7 ? 1 : 0));
    const std::string summary = c.settings.json ? "\"failed\":" + failed + "," : " " + failed + " failed";
    EXPECT_NE(out.find(summary), std::string::npos) << out.substr(out.size() - std::min<std::size_t>(out.size(), 300));
}

RunSettings Listed(std::size_t listed, bool json)
{
    RunSettings s;
    s.dryRun = true;
    s.listed = listed;
    s.json = json;
    return s;
}

// A file of 1 KiB holds 64 references: past kReferencesHeld of them held
// for files still to be told, well within a window, only the first file
// not yet told is started (16 workers may have started one each before).
INSTANTIATE_TEST_SUITE_P(Runs, BatchWindowTest,
                         ::testing::Values(WindowCase{"ThreeWindows", 3 * kWindow + 500, 64, {}, kWindow},
                                           WindowCase{"ListedAll", 3000, 1024, Listed(kListKept, false),
                                                      kReferencesHeld / 64 + 16},
                                           WindowCase{"Json", 3000, 1024, Listed(kListShown, true),
                                                      kReferencesHeld / 64 + 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blevox::batch
