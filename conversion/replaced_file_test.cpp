// A program that saves by writing a new file and renaming it over the one
// being converted: its file is left as it wrote it, and the outcome says
// the file under the name was not converted rather than claiming it was.
#include "convert_file.hpp"
#include "forwarding_file_system.hpp"
#include "test_support.hpp"

#include <cstdio>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

// The real files, with another program's save landing at the first read
// of the model.
class SavingElsewhere final : public testing::ForwardingFileSystem {
public:
    SavingElsewhere(std::string model, std::string saved) : model_(std::move(model)), saved_(std::move(saved)) {}

    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock access) override
    {
        auto file = ForwardingFileSystem::OpenExisting(path, access);
        if (path != model_) return file;
        return std::make_unique<Saving>(std::move(file), *this);
    }

    void Save()
    {
        if (done_) return;
        done_ = true;
        WriteWhole(model_ + ".new", saved_);
        ASSERT_EQ(std::rename((model_ + ".new").c_str(), model_.c_str()), 0);
    }

private:
    class Saving final : public testing::ForwardingFile {
    public:
        Saving(std::unique_ptr<RandomAccessFile> inner, SavingElsewhere& owner)
            : ForwardingFile(std::move(inner)), owner_(owner)
        {
        }
        void ReadAt(std::uint64_t o, char* d, std::size_t n) override
        {
            ForwardingFile::ReadAt(o, d, n);
            owner_.Save();
        }

    private:
        SavingElsewhere& owner_;
    };

    std::string model_, saved_;
    bool done_ = false;
};

class ReplacedFileTest : public testing::ScratchDir {};

// The file under the name is the other program's, untouched; the one the
// run converted may still have another name, which the outcome must not
// call unchanged: converted again, it would change again.
TEST_F(ReplacedFileTest, ASaveByRenameIsKeptAndTheOutcomeSaysSo)
{
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "the file has a second name" : "the file has one name");
        const std::string path = Path("m.mdl"), other = Path("other.mdl");
        ::unlink(other.c_str());
        WriteWhole(path, "old.0AF old.1AF");
        if (linked) {
            ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        }
        SavingElsewhere system(path, "new.5AF");
        const ConversionOutcome outcome = ConvertFile(system, path);
        EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
        const std::string text = DescribeFailure(outcome).Text();
        EXPECT_NE(text.find("Another program replaced the file while it was being converted"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("The file was not changed."), std::string::npos) << text;
        EXPECT_NE(text.find("The file the conversion had open was converted"), std::string::npos) << text;
        EXPECT_EQ(ReadWhole(path), "new.5AF");
        if (linked) {
            EXPECT_EQ(ReadWhole(other), testing::Rewrite("old.0AF old.1AF"));
        }
    }
}

// A batch run gathers its files first: by the time one is converted, a
// folder on the way may have been swapped for a link to somewhere else,
// and the name lead to another file. That file is left alone.
TEST_F(ReplacedFileTest, AFileOtherThanTheOneGatheredIsLeftAlone)
{
    const std::string path = Path("m.mdl");
    WriteWhole(path, "tex.0AF");
    ConversionOptions options;
    options.expected = FileIdentity{1, 2};
    const ConversionOutcome outcome = ConvertFile(SystemFileSystem(), path, options);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_EQ(outcome.fileState, FileState::Unchanged);
    EXPECT_EQ(ReadWhole(path), "tex.0AF");
    options.expected = SystemFileSystem().Inspect(path).identity;
    EXPECT_EQ(ConvertFile(SystemFileSystem(), path, options).result, ConversionOutcome::Result::Converted);
}

}  // namespace
}  // namespace blevox
