// The folder list's rows as both windows show them, from a path and from
// the real file system.
#include "folder_rows.hpp"

#include "file_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace blevox {
namespace {

struct Row {
    std::string path, name;
    int depth;
    bool open;
    bool operator==(const Row& o) const { return path == o.path && name == o.name && depth == o.depth && open == o.open; }
};

void PrintTo(const Row& r, std::ostream* out) { *out << r.path << " (" << r.name << ", " << r.depth << ", " << r.open << ")"; }

std::vector<Row> Rows(const std::string& folder, const std::vector<std::string>& subfolders)
{
    std::vector<Row> rows;
    for (const FolderRow& r : FolderRows(folder, subfolders)) rows.push_back({r.path, r.name, r.depth, r.open});
    return rows;
}

TEST(FolderRows, AncestorsOpenThenSubfoldersOneLevelDeeper)
{
#ifdef _WIN32
    const std::vector<Row> expected = {
        {"C:\\", "C:\\", 0, true},
        {"C:\\A", "A", 1, true},
        {"C:\\A\\B", "B", 2, true},
        {"C:\\A\\B\\gear", "gear", 3, false},
        {"C:\\A\\B\\Über", "Über", 3, false},
    };
    EXPECT_EQ(Rows("C:\\A\\B", {"gear", "Über"}), expected);
    EXPECT_EQ(Rows("C:\\A\\B\\", {"gear", "Über"}), expected);
#else
    const std::vector<Row> expected = {
        {"/", "/", 0, true},
        {"/home", "home", 1, true},
        {"/home/ann", "ann", 2, true},
        {"/home/ann/gear", "gear", 3, false},
        {"/home/ann/Über", "Über", 3, false},
    };
    EXPECT_EQ(Rows("/home/ann", {"gear", "Über"}), expected);
    EXPECT_EQ(Rows("/home/ann/", {"gear", "Über"}), expected);
#endif
}

TEST(FolderRows, RootsOfDrivesAndShares)
{
#ifdef _WIN32
    EXPECT_EQ(Rows("C:\\", {"Models"}),
              (std::vector<Row>{{"C:\\", "C:\\", 0, true}, {"C:\\Models", "Models", 1, false}}));
    EXPECT_EQ(Rows("\\\\srv\\share\\m", {}),
              (std::vector<Row>{{"\\\\srv\\share\\", "\\\\srv\\share\\", 0, true}, {"\\\\srv\\share\\m", "m", 1, true}}));
#else
    EXPECT_EQ(Rows("/", {"home", "media"}),
              (std::vector<Row>{{"/", "/", 0, true}, {"/home", "home", 1, false}, {"/media", "media", 1, false}}));
#endif
    // A path of a form without a root of its own is shown as one row.
    EXPECT_EQ(Rows("models", {}), (std::vector<Row>{{"models", "models", 0, true}}));
}

class FolderRowsOnDisk : public testing::ScratchDir {};

TEST_F(FolderRowsOnDisk, SubfoldersInListOrderWithoutHiddenOnesOrFiles)
{
    for (const char* name : {"b", "A", "y.mdl", "Über", ".hidden"}) testing::MakeFolder(Path(name));
#ifdef _WIN32
    // Hidden by its attribute on Windows, by its leading dot under wine.
    ASSERT_TRUE(::SetFileAttributesW(testing::Wide(Path(".hidden")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::vector<std::string> expected = {"A", "b", "y.mdl", "Über"};
#else
    // A link to a folder is a folder to open; a link to a file is not.
    ASSERT_EQ(::symlink(Path("b").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("x.mdl").c_str(), Path("file-link").c_str()), 0);
    const std::vector<std::string> expected = {"A", "b", "link", "y.mdl", "Über"};
#endif
    testing::WriteWhole(Path("x.mdl"), "x");
    EXPECT_EQ(SubfoldersIn(SystemFileSystem(), dir), expected);

    const std::vector<FolderRow> rows = FolderRowsOf(SystemFileSystem(), dir);
    ASSERT_GE(rows.size(), expected.size() + 1);
    const FolderRow& shown = rows[rows.size() - expected.size() - 1];
    EXPECT_EQ(shown.path, dir);
    EXPECT_TRUE(shown.open);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FolderRow& row = rows[rows.size() - expected.size() + i];
        EXPECT_EQ(row.name, expected[i]);
        EXPECT_EQ(row.path, Path(expected[i]));
        EXPECT_EQ(row.depth, shown.depth + 1);
        EXPECT_FALSE(row.open);
    }
}

// The list stays where it was and says why, in the system's words.
TEST_F(FolderRowsOnDisk, AFolderThatCannotBeListedIsTheSystemsReason)
{
    testing::WriteWhole(Path("file"), "x");
    struct Case {
        std::string path, reason;
    } cases[] = {
        {Path("missing"), testing::MissingFolderReason()},
#ifndef _WIN32
        {Path("file"), "Not a directory"},
#endif
    };
    for (const Case& c : cases) {
        try {
            FolderRowsOf(SystemFileSystem(), c.path);
            ADD_FAILURE() << c.path << " was listed";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), c.path);
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.operation(), FileOperation::List);
        }
    }
}

}  // namespace
}  // namespace blevox
