/*
 * Checks the model file rule in two steps: first on entries and names built in memory, then on
 * real files in a scratch folder listed through SystemFileSystem. The folder tests run the whole
 * path of ModelFilesIn, from the system's listing through the filter to the sorted names. What
 * hides a file and which kinds can be made differ by system, so the listing test has a Windows and
 * a POSIX form; the test of a folder that is not there is shared.
 */
#include "model_files.hpp"
#include "file_test_support.hpp"

#include <algorithm>
#ifndef _WIN32
#include <fcntl.h>
#endif

namespace blevox {
namespace {

TEST(ModelFileRule, NameKindAndVisibilityDecide)
{
    using Kind = FolderEntry::Kind;
    // An entry gives its name, its own kind, the kind it leads to and whether it is hidden. The
    // three link rows differ only in name and target, which shows that the target decides.
    struct Case {
        FolderEntry entry;
        bool model;
    } cases[] = {
        {{"gear.mdl", Kind::File, Kind::File, false}, true},
        {{"GEAR.MDL", Kind::File, Kind::File, false}, true},
        {{"Tail.mDl", Kind::File, Kind::File, false}, true},
        {{".mdl", Kind::File, Kind::File, true}, false},
        {{".hidden.mdl", Kind::File, Kind::File, true}, false},
        {{"folder.mdl", Kind::Folder, Kind::Folder, false}, false},
        {{"pipe.mdl", Kind::Other, Kind::Other, false}, false},
        {{"link.mdl", Kind::Link, Kind::File, false}, true},  // a link to a file is that file
        {{"dangling.mdl", Kind::Link, Kind::Other, false}, false},
        {{"dirlink.mdl", Kind::Link, Kind::Folder, false}, false},
        {{"notes.txt", Kind::File, Kind::File, false}, false},
        {{"x.mdl.bak", Kind::File, Kind::File, false}, false},
        {{"mdl", Kind::File, Kind::File, false}, false},
        {{"x.md", Kind::File, Kind::File, false}, false},
    };
    // The name is printed on failure, since the rows share one line.
    for (const Case& c : cases) EXPECT_EQ(IsModelFile(c.entry), c.model) << c.entry.name;
}

TEST(ModelFileRule, ListOrderIgnoresCaseAndIsTotal)
{
    // Each name tests a part of the order: "_" (95) goes before a folded "a" (97), "Zed" after "c"
    // despite its capital, and "é" last, because its first byte, 0xC3, is above "z" only when
    // compared as unsigned.
    std::vector<std::string> names = {"b.mdl", "A.mdl", "a.mdl", "Zed.mdl", "_x.mdl", "é.mdl", "c.MDL"};
    std::sort(names.begin(), names.end(), ListsBefore);
    EXPECT_EQ(names, (std::vector<std::string>{"_x.mdl", "A.mdl", "a.mdl", "b.mdl", "c.MDL", "Zed.mdl", "é.mdl"}));
}

class ModelFilesInFolder : public testing::ScratchDir {};

#ifdef _WIN32
// Windows hides by attribute (wine also gives it to names with a leading
// dot, as Linux hides them). It has no FIFOs, and symbolic links need a
// right the tests cannot count on (wine cannot make them at all).
TEST_F(ModelFilesInFolder, ListsOnlyVisibleModelFilesInOrder)
{
    for (const char* name : {"gear.mdl", "WING.MDL", "Tail.Mdl", "hidden.mdl", "system.mdl", "notes.txt"})
        testing::WriteWhole(Path(name), "x");
    ASSERT_TRUE(::SetFileAttributesW(testing::Wide(Path("hidden.mdl")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The system attribute alone must hide a file too: the expected list lacks this name.
    ASSERT_TRUE(::SetFileAttributesW(testing::Wide(Path("system.mdl")).c_str(), FILE_ATTRIBUTE_SYSTEM));
    // The name passes the rule, so only the entry's kind can keep it out.
    testing::MakeFolder(Path("folder.mdl"));
    EXPECT_EQ(ModelFilesIn(SystemFileSystem(), dir),
              (std::vector<std::string>{"gear.mdl", "Tail.Mdl", "WING.MDL"}));
}
#else
TEST_F(ModelFilesInFolder, ListsOnlyVisibleModelFilesInOrder)
{
    for (const char* name : {"gear.mdl", "WING.MDL", "Tail.Mdl", ".hidden.mdl", "notes.txt"})
        testing::WriteWhole(Path(name), "x");
    ASSERT_EQ(::mkdir(Path("folder.mdl").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(Path("pipe.mdl").c_str(), 0644), 0);
    // Listed under the link's own name, beside the file it leads to.
    ASSERT_EQ(::symlink(Path("gear.mdl").c_str(), Path("alias.mdl").c_str()), 0);
    // Nothing named "gone" is made, so this link has no file to stand for.
    ASSERT_EQ(::symlink(Path("gone").c_str(), Path("dangling.mdl").c_str()), 0);
    EXPECT_EQ(ModelFilesIn(SystemFileSystem(), dir),
              (std::vector<std::string>{"alias.mdl", "gear.mdl", "Tail.Mdl", "WING.MDL"}));
}
#endif

TEST_F(ModelFilesInFolder, AFolderThatCannotBeListedIsAnError)
{
    // Caught by hand rather than with EXPECT_THROW, because the error's path and reason are
    // checked as well.
    try {
        ModelFilesIn(SystemFileSystem(), Path("missing"));
        FAIL() << "listed a missing folder";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), Path("missing"));
        EXPECT_EQ(e.reason(), testing::MissingFolderReason());
    }
}

}  // namespace
}  // namespace blevox
