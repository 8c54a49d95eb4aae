#include "selected_path.hpp"

#include <gtest/gtest.h>

namespace blevox {
namespace {

TEST(SelectedFilePath, OneSeparatorBetweenFolderAndName)
{
    struct Case {
        std::string folder, name;
        char separator;
        std::string expected;
    } cases[] = {
        {"/home/ann/models", "a.mdl", '/', "/home/ann/models/a.mdl"},
        {"/", "a.mdl", '/', "/a.mdl"},  // a root already ends in the separator
        {"/media/usb/", "GEAR.MDL", '/', "/media/usb/GEAR.MDL"},
        {"/home/ann/módels", "ファイル one.mdl", '/', "/home/ann/módels/ファイル one.mdl"},
        {"C:\\MODELS", "a.mdl", '\\', "C:\\MODELS\\a.mdl"},
        {"C:\\", "a.mdl", '\\', "C:\\a.mdl"},
        // A "/" is an ordinary character where the separator is "\".
        {"C:\\odd/", "a.mdl", '\\', "C:\\odd/\\a.mdl"},
    };
    for (const Case& c : cases) EXPECT_EQ(SelectedFilePath(c.folder, c.name, c.separator), c.expected);
}

}  // namespace
}  // namespace blevox
