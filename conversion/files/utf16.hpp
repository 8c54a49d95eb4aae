#pragma once
// Windows' UTF-16 and the program's UTF-8, the one pair of conversions,
// with the two texts the system hands over in UTF-16 only: the command
// line and its own words for an error. Win32 only.
//
// Ill-formed input (bytes that are no UTF-8, a lone surrogate in a name the
// system listed) becomes U+FFFD in Widen and Narrow: their texts are shown.
// A name the program is to open must not turn into another name that way,
// so WidenStrictly refuses it instead.

#include <optional>
#include <string>
#include <vector>

namespace blevox {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
// Nothing when the bytes are not well-formed UTF-8.
std::optional<std::wstring> WidenStrictly(const std::string& utf8);

// The program's arguments, argv[0] left out, in UTF-8: taken from the wide
// command line, since the narrow one loses what the code page lacks.
std::vector<std::string> CommandLineArguments();

// The system's own words for a Win32 error code, in UTF-8, without the
// trailing full stop and line break (they end a sentence of ours); a code
// it has no words for is "Windows error N".
std::string SystemMessage(unsigned long error);

}  // namespace blevox
