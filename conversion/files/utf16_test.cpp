// The one UTF-8/UTF-16 pair, and what it does with input that is not well
// formed: shown texts get U+FFFD, names to open are refused.
#include "utf16.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace blevox {
namespace {

TEST(Utf16, RoundTripsNamesOutsideTheBasicPlane)
{
    const std::wstring name = L"C:\\módels\\ファイル \U0001D11E.mdl";
    EXPECT_EQ(Narrow(name), "C:\\m\xC3\xB3" "dels\\\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB \xF0\x9D\x84\x9E.mdl");
    EXPECT_EQ(Widen(Narrow(name)), name);
    EXPECT_EQ(WidenStrictly(Narrow(name)), name);
    EXPECT_EQ(Widen(""), L"");
    EXPECT_EQ(WidenStrictly(""), std::wstring());
    EXPECT_EQ(Narrow(L""), "");
}

TEST(Utf16, IllFormedInputIsReplacedInTextsAndRefusedInNames)
{
    struct Case {
        const char* what;
        std::string utf8;
        std::wstring shown;
    } cases[] = {
        {"a byte that starts nothing", "a\xff" "b", L"a\uFFFD" L"b"},
        {"a sequence cut short", "a\xE3\x83", L"a\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Widen(c.utf8), c.shown) << c.what;
        EXPECT_FALSE(WidenStrictly(c.utf8).has_value()) << c.what;
    }
    // An encoded surrogate: how many U+FFFD it becomes is the system's
    // choice (wine makes two); never the surrogate itself.
    const std::wstring surrogate = Widen("\xED\xA0\x80");
    EXPECT_FALSE(surrogate.empty());
    EXPECT_EQ(surrogate.find_first_not_of(L'\uFFFD'), std::wstring::npos);
    EXPECT_FALSE(WidenStrictly("\xED\xA0\x80").has_value());
    // A lone surrogate, as a name the system listed may hold.
    EXPECT_EQ(Narrow(std::wstring(L"x") + wchar_t(0xD800) + L"y"), "x\xEF\xBF\xBDy");
}

TEST(SystemMessage, TheSystemsWordsWithoutTheirEnd)
{
    const std::string missing = SystemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing.empty());
    for (char end : {'.', '\n', '\r', ' '}) EXPECT_NE(missing.back(), end);
    EXPECT_EQ(SystemMessage(0x2FFFFFFFu), "Windows error 805306367");
}

}  // namespace
}  // namespace blevox
