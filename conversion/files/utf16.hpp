#pragma once

#include <string>

namespace blevox {

// The core speaks UTF-8, the system's wide calls UTF-16. Ill-formed input
// (a lone surrogate in a file name) becomes U+FFFD rather than an error:
// these texts are shown, and a name that cannot round-trip cannot be
// opened by the core either.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

}  // namespace blevox
