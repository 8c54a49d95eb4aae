// The backup on Windows, through the system's own files: the copy of a
// sparse original, and a taken name.
#include "backup.hpp"
#include "convert_file.hpp"
#include "test_support.hpp"
#include "win32_file.hpp"

#include <windows.h>
#include <winioctl.h>

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::Wide;
using testing::WriteWhole;

class Win32FileTest : public testing::ScratchDir {
protected:
    Win32FileSystem system;
};

// A conversion with a backup on Windows: a sparse file's stored data and
// holes are copied, the backup holds the original and is visible, no
// temporary copy stays; a taken backup name leaves the file unchanged.
TEST_F(Win32FileTest, ABackupHoldsTheSparseOriginalAndATakenNameRefusesTheFile)
{
    const std::string path = Path("model.mdl");
    const std::uint64_t size = 8 << 20;
    const std::uint64_t places[] = {100, (5 << 20) + 100};
    {
        HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD bytes = 0;
        ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        ASSERT_TRUE(::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end));
        for (std::uint64_t at : places) {
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at);
            ASSERT_TRUE(::WriteFile(file, "..wall.0AF..", 12, &bytes, &where) && bytes == 12);
        }
        ::CloseHandle(file);
    }
    const std::string original = ReadWhole(path);
    ASSERT_EQ(original.size(), size);
    const FileIdentity identity = system.Inspect(path).identity;
    ConversionOptions options;
    options.backup = BackupPlan{BackupControl::Simple, ".bak"};
    ConversionOutcome outcome = ConvertFile(system, path, options);
    ASSERT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
    EXPECT_TRUE(ReadWhole(path + ".bak") == original) << "the backup is not the original";
    EXPECT_TRUE(ReadWhole(path) == testing::Rewrite(original));
    EXPECT_FALSE(::GetFileAttributesW(Wide(path + ".bak").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    const DWORD sparse = ::GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_SPARSE_FILE;
    EXPECT_EQ(::GetFileAttributesW(Wide(path + ".bak").c_str()) & FILE_ATTRIBUTE_SPARSE_FILE, sparse);
    EXPECT_FALSE(testing::Exists(BackupTemporaryPath(path, identity)));

    // Chained now, the converted file would change again: its backup is
    // in the way, and stays the original.
    WriteWhole(path, "Z.qAe.FAF");
    outcome = ConvertFile(system, path, options);
    EXPECT_EQ(outcome.result, ConversionOutcome::Result::Failed);
    EXPECT_EQ(DescribeFailure(outcome).problem, "Could not make the backup copy: A backup " + path + ".bak already exists.");
    EXPECT_EQ(outcome.fileState, FileState::Unchanged);
    EXPECT_EQ(ReadWhole(path), "Z.qAe.FAF");
    EXPECT_TRUE(ReadWhole(path + ".bak") == original);
}

}  // namespace
}  // namespace blevox
