#pragma once

#include <string>

namespace blevox {

struct FailureReport;

enum class Notice {
    high,    // "PLEASE HIGHLIGHT A FILE."
    texpwt,  // the wait notice while a file is scanned
    nobmp,   // no reference was found
    txtdun,  // references were rewritten
};

// How the convert command speaks to the user. Show never waits for the
// user and only brings an already visible notice to the front.
class Notices {
public:
    virtual ~Notices() = default;
    virtual void Show(Notice notice) = 0;
    virtual void Hide(Notice notice) = 0;
    virtual void ShowFailure(const FailureReport& report) = 0;
};

}  // namespace blevox
