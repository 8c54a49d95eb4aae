// Every file operation of a conversion is made to fail in turn, over real
// files. Whatever fails, the file is closed, the user is told, no byte
// outside a reference changes, and a clean second run finishes the file
// exactly as one uninterrupted run would have.
#include "convert_command.hpp"
#include "file_system.hpp"
#include "recording_notices.hpp"
#include "test_support.hpp"

#include <cerrno>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::RecordingNotices;
using testing::WriteWhole;

// Counts every operation on the files it opens and fails the Nth with EIO.
class FailingOpener final : public FileSystem {
public:
    explicit FailingOpener(int failAt) : failAt_(failAt) {}

    PathInfo Inspect(const std::string& path) override { return real_.Inspect(path); }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Access access) override
    {
        Step(path, FileOperation::Open);
        return std::make_unique<File>(*this, path, real_.OpenExisting(path, access));
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override
    {
        Step(path, FileOperation::Open);
        return std::make_unique<File>(*this, path, real_.CreateNew(path));
    }
    void Remove(const std::string& path) override
    {
        Step(path, FileOperation::Write);
        real_.Remove(path);
    }
    void SyncFolderOf(const std::string& path) override
    {
        Step(path, FileOperation::Flush);
        real_.SyncFolderOf(path);
    }
    std::vector<FolderEntry> ListFolder(const std::string& path) override { return real_.ListFolder(path); }

    int operations = 0;
    bool failed = false;
    int liveFiles = 0;
    FileOperation failedOperation{};

private:
    class File final : public RandomAccessFile {
    public:
        File(FailingOpener& owner, std::string path, std::unique_ptr<RandomAccessFile> inner)
            : owner_(owner), path_(std::move(path)), inner_(std::move(inner))
        {
            ++owner_.liveFiles;
        }
        ~File() override { --owner_.liveFiles; }

        std::uint64_t Size() override { return owner_.Step(path_, FileOperation::Size), inner_->Size(); }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            owner_.Step(path_, FileOperation::Read);
            inner_->ReadAt(o, d, n);
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
        {
            owner_.Step(path_, FileOperation::Write);
            inner_->WriteAt(o, d, n);
        }
        void Flush() override
        {
            owner_.Step(path_, FileOperation::Flush);
            inner_->Flush();
        }
        FileIdentity Identity() override { return inner_->Identity(); }
        std::uint64_t StoredUntil(std::uint64_t o) override { return inner_->StoredUntil(o); }
        const std::string& path() const override { return path_; }
        void Close() override
        {
            // A failing close still lets the descriptor go, as on Linux.
            try {
                owner_.Step(path_, FileOperation::Close);
            } catch (...) {
                inner_->Close();
                throw;
            }
            inner_->Close();
        }

    private:
        FailingOpener& owner_;
        std::string path_;
        std::unique_ptr<RandomAccessFile> inner_;
    };

    void Step(const std::string& path, FileOperation op)
    {
        if (++operations == failAt_) {
            failed = true;
            failedOperation = op;
            throw FileError::FromErrno(path, op, EIO);
        }
    }

    int failAt_;
    FileSystem& real_ = SystemFileSystem();
};

ConversionOptions Options(std::size_t blockSize)
{
    ConversionOptions options;
    options.blockSize = blockSize;
    return options;
}

class FaultInjection : public testing::ScratchDir {};

TEST_F(FaultInjection, EveryFailingOperationLeavesARecoverableFile)
{
    constexpr std::size_t kBlock = 32;
    // References of the usual shape: two four bytes apart, one across a
    // block edge (its marker at 31..32), several in one block, one at the end.
    std::string original = "HEAD.0AF.1AF----------texture.2AFpad wood.3af pad stone.4AF";
    original += std::string(70, '-') + "last.9AF";
    ASSERT_EQ(original.find(".2AF"), 29u);
    const std::string expected = testing::Rewrite(original);
    const std::vector<bool> touched = testing::Touched(original);
    const std::string path = Path("model.mdl");

    bool sawEach[6] = {};
    for (int failAt = 1;; ++failAt) {
        WriteWhole(path, original);
        int descriptors = testing::OpenDescriptorCount();
        FailingOpener opener(failAt);
        RecordingNotices notices;
        ConvertCommand command(notices, opener, Options(kBlock));
        command.selectedFile = path;
        command.ConvertRequested();

        if (!opener.failed) {  // ran past the last operation: one clean run
            EXPECT_EQ(notices.log, (std::vector<std::string>{"show texpwt", "hide texpwt", "show txtdun"}));
            EXPECT_EQ(ReadWhole(path), expected);
            break;
        }
        SCOPED_TRACE("failing operation " + std::to_string(failAt) + ": " +
                     Describe(opener.failedOperation));
        sawEach[static_cast<int>(opener.failedOperation)] = true;
        EXPECT_EQ(opener.liveFiles, 0);
        EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
        std::vector<std::string> log = notices.log;
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "show failure");
        if (opener.failedOperation == FileOperation::Open) {
            EXPECT_EQ(log, (std::vector<std::string>{"show failure"}));
        } else {
            EXPECT_EQ(log, (std::vector<std::string>{"show texpwt", "hide texpwt", "show failure"}));
        }
        ASSERT_EQ(notices.failures.size(), 1u);
        EXPECT_NE(notices.failures[0].find(path), std::string::npos);
        EXPECT_NE(notices.failures[0].find("Input/output error"), std::string::npos);

        const std::string after = ReadWhole(path);
        ASSERT_EQ(after.size(), original.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            ASSERT_TRUE(touched[i] || after[i] == original[i]) << "offset " << i;
        }

        RecordingNotices again;
        FileSystem& clean = SystemFileSystem();
        ConvertCommand retry(again, clean, Options(kBlock));
        retry.selectedFile = path;
        retry.ConvertRequested();
        EXPECT_TRUE(again.failures.empty());
        EXPECT_EQ(ReadWhole(path), expected);
    }
    for (FileOperation op : {FileOperation::Open, FileOperation::Size, FileOperation::Read,
                             FileOperation::Write, FileOperation::Flush, FileOperation::Close})
        EXPECT_TRUE(sawEach[static_cast<int>(op)]) << Describe(op) << " was never made to fail";
}

}  // namespace
}  // namespace blevox
