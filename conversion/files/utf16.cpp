/*
 * Converts by calling the system twice, first for the length and then to fill a string of that
 * size. Widen and WidenStrictly share one helper and differ only in its flags, while arguments and
 * system messages come in as UTF-16 and leave through Narrow.
 */
#include "utf16.hpp"

#include <windows.h>
#include <shellapi.h>

namespace blevox {
namespace {

// MB_ERR_INVALID_CHARS refuses ill-formed input; without it the system
// puts U+FFFD in its place.
std::optional<std::wstring> ToUtf16(const std::string& utf8, DWORD flags)
{
    // The system call fails on a length of zero, so without this an empty name would count as
    // ill-formed.
    if (utf8.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

}  // namespace

std::wstring Widen(const std::string& utf8) { return ToUtf16(utf8, 0).value_or(std::wstring()); }

std::optional<std::wstring> WidenStrictly(const std::string& utf8) { return ToUtf16(utf8, MB_ERR_INVALID_CHARS); }

std::string Narrow(const std::wstring& utf16)
{
    if (utf16.empty()) return {};
    // The length is passed explicitly, so n counts no terminator: a lone U+00F3 gives 2.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(std::size_t(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) args.push_back(Narrow(wide[i]));
    // One block holds the array and its strings, so it is freed once, after the copies.
    if (wide) ::LocalFree(wide);
    return args;
}

std::string SystemMessage(unsigned long error)
{
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 && text ? Narrow(std::wstring(text, n)) : std::string();
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '.' || message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' '))
        message.pop_back();
    // Tested after the trimming, so a message of nothing but stops and breaks also gets the
    // number.
    if (message.empty()) message = "Windows error " + std::to_string(error);
    return message;
}

}  // namespace blevox
