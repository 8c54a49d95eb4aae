// A program that saves by writing a new file and renaming it over the one
// being converted: its file is left as it wrote it, and the outcome says
// the file under the name was not converted rather than claiming it was.
#include "convert_file.hpp"
#include "test_support.hpp"

#include <cstdio>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

// The real files, with another program's save landing at the first read
// of the model.
class SavingElsewhere final : public FileSystem {
public:
    SavingElsewhere(std::string model, std::string saved) : model_(std::move(model)), saved_(std::move(saved)) {}

    PathInfo Inspect(const std::string& path) override { return real_.Inspect(path); }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Access access) override
    {
        auto file = real_.OpenExisting(path, access);
        if (path != model_) return file;
        return std::make_unique<Saving>(std::move(file), *this);
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override { return real_.CreateNew(path); }
    void Remove(const std::string& path) override { real_.Remove(path); }
    void CreateFolder(const std::string& path) override { real_.CreateFolder(path); }
    void RemoveFolder(const std::string& path) override { real_.RemoveFolder(path); }
    void SyncFolderOf(const std::string& path) override { real_.SyncFolderOf(path); }
    std::vector<FolderEntry> ListFolder(const std::string& path) override { return real_.ListFolder(path); }

    void Save()
    {
        if (done_) return;
        done_ = true;
        WriteWhole(model_ + ".new", saved_);
        ASSERT_EQ(std::rename((model_ + ".new").c_str(), model_.c_str()), 0);
    }

private:
    class Saving final : public RandomAccessFile {
    public:
        Saving(std::unique_ptr<RandomAccessFile> inner, SavingElsewhere& owner) : inner_(std::move(inner)), owner_(owner) {}
        std::uint64_t Size() override { return inner_->Size(); }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            inner_->ReadAt(o, d, n);
            owner_.Save();
        }
        void WriteAt(std::uint64_t o, const char* d, std::size_t n) override { inner_->WriteAt(o, d, n); }
        void Flush() override { inner_->Flush(); }
        void Close() override { inner_->Close(); }
        FileIdentity Identity() override { return inner_->Identity(); }
        const std::string& path() const override { return inner_->path(); }
        std::uint64_t StoredUntil(std::uint64_t offset) override { return inner_->StoredUntil(offset); }

    private:
        std::unique_ptr<RandomAccessFile> inner_;
        SavingElsewhere& owner_;
    };

    FileSystem& real_ = SystemFileSystem();
    std::string model_, saved_;
    bool done_ = false;
};

class ReplacedFileTest : public testing::ScratchDir {};

TEST_F(ReplacedFileTest, ASaveByRenameIsKeptAndTheOutcomeSaysSo)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, "old.0AF old.1AF");
    SavingElsewhere system(path, "new.5AF");
    const ConversionOutcome outcome = ConvertFile(system, path);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    const std::string text = DescribeFailure(outcome).Text();
    EXPECT_NE(text.find("Another program replaced the file while it was being converted"), std::string::npos) << text;
    EXPECT_NE(text.find("The file was not changed."), std::string::npos) << text;
    EXPECT_EQ(ReadWhole(path), "new.5AF");
}

}  // namespace
}  // namespace blevox
