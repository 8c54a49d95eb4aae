// The file layers' checks of the program's own files, on the system's
// real files: what someone else could have planted by a journal's name is
// refused as untrusted, and a journal of the user's own is used.
#include "file_error.hpp"
#include "file_system.hpp"
#include "paths.hpp"
#include "file_test_support.hpp"

#include <cstdio>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blevox {
namespace {

using testing::ReadWhole;
using testing::WriteWhole;

class OwnFilesTest : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        WriteWhole(Path("m.mdl"), "model.0AF");
        WriteWhole(Path("victim.txt"), "the user's own file");
        model = SystemFileSystem().OpenExisting(Path("m.mdl"), Lock::Exclusive);
    }
    void TearDown() override
    {
        model.reset();
        ScratchDir::TearDown();
    }

    OwnPath Journal() const { return {dir, {".journal"}}; }
    OwnPath InFolder() const { return {dir, {".journals", "j"}}; }

    // The folder of the program's own that holds `path`, held.
    std::unique_ptr<OwnFolder> FolderOf(const OwnPath& path, bool create = false)
    {
        return SystemFileSystem().OpenOwnFolder(path.Parent(), model.get(), create);
    }

    FileProblem ProblemOpening(const OwnPath& path)
    {
        try {
            FolderOf(path)->Open(path.Name(), Lock::Exclusive);
            return FileProblem::Other;
        } catch (const FileError& e) {
            return e.problem();
        }
    }

    std::unique_ptr<RandomAccessFile> model;
};

struct Plant {
    const char* name;
    // In the scratch folder; false where the system cannot make it.
    std::function<bool(const std::string& dir)> plant;
    bool inFolder;  // planted on the way to InFolder()
};

void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

class PlantedByName : public OwnFilesTest, public ::testing::WithParamInterface<Plant> {};

std::string In(const std::string& dir, const std::string& name) { return JoinPath(dir, name); }

#ifdef _WIN32
std::wstring W(const std::string& path) { return testing::Wide(path); }

bool IsLink(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(W(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

const Plant kPlants[] = {
    {"a hard link to the user's file",
     [](const std::string& d) {
         return ::CreateHardLinkW(W(In(d, ".journal")).c_str(), W(In(d, "victim.txt")).c_str(),
                                  nullptr) != 0;
     },
     false},
    // Wine reports success for a symbolic link and makes none; these rows
    // then skip themselves.
    {"a symbolic link to the user's file",
     [](const std::string& d) {
         return ::CreateSymbolicLinkW(W(In(d, ".journal")).c_str(), W(In(d, "victim.txt")).c_str(), 0) != 0 &&
                IsLink(In(d, ".journal"));
     },
     false},
    {"a symbolic link for the journals' folder",
     [](const std::string& d) {
         return ::CreateDirectoryW(W(In(d, "elsewhere")).c_str(), nullptr) &&
                ::CreateSymbolicLinkW(W(In(d, ".journals")).c_str(), W(In(d, "elsewhere")).c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY) != 0 &&
                IsLink(In(d, ".journals"));
     },
     true},
};
#else
const Plant kPlants[] = {
    {"a hard link to the user's file",
     [](const std::string& d) {
         return ::link(In(d, "victim.txt").c_str(), In(d, ".journal").c_str()) == 0;
     },
     false},
    {"a symbolic link to the user's file",
     [](const std::string& d) {
         return ::symlink(In(d, "victim.txt").c_str(), In(d, ".journal").c_str()) == 0;
     },
     false},
    {"a named pipe", [](const std::string& d) { return ::mkfifo(In(d, ".journal").c_str(), 0600) == 0; }, false},
    {"a file others may write",
     [](const std::string& d) {
         WriteWhole(In(d, ".journal"), "x");
         return ::chmod(In(d, ".journal").c_str(), 0620) == 0;
     },
     false},
    {"another user's file",
     [](const std::string& d) {
         WriteWhole(In(d, ".journal"), "x");
         return ::geteuid() == 0 && ::chown(In(d, ".journal").c_str(), 65534, 65534) == 0;
     },
     false},
    {"a symbolic link for the journals' folder",
     [](const std::string& d) {
         return ::mkdir(In(d, "elsewhere").c_str(), 0700) == 0 &&
                ::symlink(In(d, "elsewhere").c_str(), In(d, ".journals").c_str()) == 0;
     },
     true},
    {"a journals' folder others may write",
     [](const std::string& d) {
         return ::mkdir(In(d, ".journals").c_str(), 0700) == 0 && ::chmod(In(d, ".journals").c_str(), 0777) == 0;
     },
     true},
};
#endif

void ExpectRefused(FileProblem problem, const std::string& what = {})
{
    EXPECT_EQ(problem, FileProblem::Untrusted) << what;
}

TEST_P(PlantedByName, IsRefusedAndLeftAsItWas)
{
    if (!GetParam().plant(dir)) GTEST_SKIP() << "this system cannot make it here";
    const OwnPath path = GetParam().inFolder ? InFolder() : Journal();
    if (GetParam().inFolder) {
        ExpectRefused(ProblemOpening(path));
        try {
            SystemFileSystem().OpenOwnFolder({dir, {".journals"}}, model.get())->List();
            ADD_FAILURE() << "listed";
        } catch (const FileError& e) {
            ExpectRefused(e.problem(), e.what());
        }
        try {
            FolderOf(path, true)->Create(path.Name());
            ADD_FAILURE() << "created a journal in it";
        } catch (const FileError& e) {
            ExpectRefused(e.problem(), e.what());
        }
    } else {
        ExpectRefused(ProblemOpening(path));
    }
    EXPECT_EQ(ReadWhole(Path("victim.txt")), "the user's own file");
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedByName, ::testing::ValuesIn(kPlants),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// The program's own journal, made through the same calls, is used; and
// its removal takes only the file it was.
TEST_F(OwnFilesTest, ItsOwnJournalIsUsedAndRemovedOnlyWhileItIsTheSameFile)
{
    SystemFileSystem().OpenOwnFolder({dir, {}}, model.get())->MakeFolder(".journals");
    {
        const std::unique_ptr<OwnFolder> journals = FolderOf(InFolder());
        auto made = journals->Create(InFolder().Name());
        made->WriteAt(0, "record", 6);
        const FileIdentity identity = made->Identity();
        made->Close();
        auto opened = journals->Open(InFolder().Name(), Lock::Shared);
        char back[6];
        opened->ReadAt(0, back, 6);
        EXPECT_EQ(std::string(back, 6), "record");
        opened.reset();
        // Another file by the name since (made while the journal still was,
        // so that it cannot get the journal's number): not removed.
        WriteWhole(Path("another"), "another file");
#ifdef _WIN32
        ASSERT_TRUE(::MoveFileExW(W(Path("another")).c_str(), W(InFolder().Full()).c_str(), MOVEFILE_REPLACE_EXISTING));
#else
        ASSERT_EQ(std::rename(Path("another").c_str(), InFolder().Full().c_str()), 0);
#endif
        try {
            journals->Remove(InFolder().Name(), identity);
            ADD_FAILURE() << "removed another file";
        } catch (const FileError&) {
        }
        EXPECT_EQ(ReadWhole(InFolder().Full()), "another file");
        testing::RemoveFile(InFolder().Full());
    }
    SystemFileSystem().OpenOwnFolder({dir, {}}, model.get())->RemoveFolder(".journals");
    EXPECT_FALSE(testing::Exists(Path(".journals")));
}

#ifndef _WIN32
// An empty folder by the journals folder's name is removed only if this
// user made it; another user's, or a link to a folder, stays.
TEST_F(OwnFilesTest, AnEmptyFolderIsRemovedOnlyIfThisUserMadeIt)
{
    auto expectKept = [&](const std::string& name, const std::string& what) {
        try {
            SystemFileSystem().OpenOwnFolder({dir, {}}, nullptr)->RemoveFolder(name);
            ADD_FAILURE() << "removed " << what;
        } catch (const FileError& e) {
            EXPECT_EQ(e.problem(), FileProblem::Untrusted) << e.what();
        }
    };
    testing::MakeFolder(Path("target"));
    ASSERT_EQ(::symlink(Path("target").c_str(), Path(".linked").c_str()), 0);
    expectKept(".linked", "through a link");
    EXPECT_TRUE(testing::Exists(Path("target")));
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a folder another user owns";
    testing::MakeFolder(Path(".theirs"));
    ASSERT_EQ(::chown(Path(".theirs").c_str(), 65534, 65534), 0);
    expectKept(".theirs", "another user's folder");
    EXPECT_TRUE(testing::Exists(Path(".theirs")));
}

// A folder another user made private, where this user's journals folder
// would go, is theirs: refused as not this user's, so the run keeps its
// files elsewhere, rather than as a fault of this user's.
TEST_F(OwnFilesTest, AnotherUsersPrivateFolderIsUntrustedNotAFault)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two other users";
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    testing::MakeFolder(Path(".journals"));
    ASSERT_EQ(::chown(Path(".journals").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(Path(".journals").c_str(), 0700), 0);
    const std::string result = testing::InChild(
        [&]() -> std::string {
            try {
                SystemFileSystem().OpenOwnFolder({dir, {".journals", "run"}}, nullptr, true);
                return "made";
            } catch (const FileError& e) {
                return e.problem() == FileProblem::Untrusted ? "untrusted" : e.what();
            }
        },
        true);
    EXPECT_EQ(result, "untrusted");
}

// The model's folder swapped for a link after the model was opened: the
// folder its path now reaches is not where its journals go, nor is what is
// there someone else's planted for it (a run would say so as a journal left
// alone): it is as if nothing were there.
TEST_F(OwnFilesTest, AFolderSwappedForALinkAfterTheModelWasOpenedIsRefused)
{
    testing::MakeFolder(Path("sub"));
    testing::MakeFolder(Path("elsewhere"));
    WriteWhole(Path("sub/m.mdl"), "model.0AF");
    WriteWhole(Path("elsewhere/m.mdl"), "another file");
    auto opened = SystemFileSystem().OpenExisting(Path("sub/m.mdl"), Lock::Exclusive);
    ASSERT_EQ(std::rename(Path("sub").c_str(), Path("sub.old").c_str()), 0);
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("sub").c_str()), 0);
    try {
        SystemFileSystem().OpenOwnFolder({Path("sub/"), {}}, opened.get())->Create(".journal");
        ADD_FAILURE() << "a journal made in the folder the link leads to";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::Missing) << e.what();
    }
    try {
        SystemFileSystem().OpenOwnFolder({Path("sub/"), {}}, opened.get())->Open(".journal", Lock::None);
        ADD_FAILURE() << "a journal looked at in the folder the link leads to";
    } catch (const FileError& e) {
        EXPECT_EQ(e.problem(), FileProblem::Missing) << e.what();
    }
    EXPECT_FALSE(testing::Exists(Path("elsewhere/.journal")));
}
#endif

}  // namespace
}  // namespace blevox
