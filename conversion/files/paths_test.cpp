#include "paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace blevox {
namespace {

// The full path of a file chosen in a list, of a journal beside a model,
// of a file found in a folder: one separator between folder and name.
TEST(JoinPath, OneSeparatorBetweenFolderAndName)
{
    struct Case {
        std::string folder, name, expected;
    } cases[] = {
        {"/home/ann/models", "a.mdl", "/home/ann/models/a.mdl"},
        {"/", "a.mdl", "/a.mdl"},  // a root already ends in the separator
        {"/media/usb/", "GEAR.MDL", "/media/usb/GEAR.MDL"},
        {"/home/ann/módels", "ファイル one.mdl", "/home/ann/módels/ファイル one.mdl"},
        {"", "a.mdl", "a.mdl"},
#ifdef _WIN32
        {"C:\\MODELS", "a.mdl", "C:\\MODELS\\a.mdl"},
        {"C:\\", "a.mdl", "C:\\a.mdl"},
        // The kind of separator the folder already uses, so a message shows one kind.
        {"C:/odd", "a.mdl", "C:/odd/a.mdl"},
        {"C:\\odd/", "a.mdl", "C:\\odd/a.mdl"},
        {"models", "a.mdl", "models\\a.mdl"},
#else
        // A "\" is an ordinary character where the separator is "/".
        {"odd\\", "a.mdl", "odd\\/a.mdl"},
        {"models", "a.mdl", "models/a.mdl"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.expected) << c.folder;
}

// The folder to sync after a name in it was made or removed.
TEST(FolderOf, TheFolderThatHoldsAPathAsANameThatOpens)
{
    struct Case {
        std::string path, folder, part;
    } cases[] = {
        {"/m/a.mdl", "/m", "/m/"},
        {"/a.mdl", "/", "/"},
        {"a.mdl", ".", ""},
        {"m/sub/a.mdl", "m/sub", "m/sub/"},
#ifdef _WIN32
        {"C:\\m\\a.mdl", "C:\\m", "C:\\m\\"},
        {"C:\\a.mdl", "C:\\", "C:\\"},
        {"C:/m/a.mdl", "C:/m", "C:/m/"},
        {"C:a.mdl", "C:", ""},  // in the current folder of drive C
        {"\\\\srv\\share\\a.mdl", "\\\\srv\\share", "\\\\srv\\share\\"},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(FolderPart(c.path), c.part) << c.path;
    }
}

TEST(RootOf, TheRootAPathStartsFrom)
{
    struct Case {
        std::string path, root;
    } cases[] = {
#ifdef _WIN32
        {"C:\\A\\B", "C:\\"},
        {"c:", "c:\\"},
        {"D:\\", "D:\\"},
        {"\\\\server\\share\\models", "\\\\server\\share\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"\\\\server", ""},
        {"models\\a", ""},
#else
        {"/home/ann", "/"},
        {"/", "/"},
        {"models/a", ""},
        {"", ""},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(RootOf(c.path), c.root) << c.path;
}

TEST(IsSeparator, TheSystemsSeparators)
{
    EXPECT_TRUE(IsSeparator('/'));
    EXPECT_FALSE(IsSeparator(':'));
#ifdef _WIN32
    EXPECT_TRUE(IsSeparator('\\'));
#else
    EXPECT_FALSE(IsSeparator('\\'));
#endif
}

}  // namespace
}  // namespace blevox
