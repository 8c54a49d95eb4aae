#pragma once
// The notices the convert command shows, their names, and how a front end
// puts them up.

#include <optional>
#include <string>

namespace blevox {

struct FailureReport;

enum class Notice {
    high,    // "PLEASE HIGHLIGHT A FILE."
    texpwt,  // the wait notice while a file is scanned
    nobmp,   // no reference was found
    txtdun,  // references were rewritten
};

// The notices by name, the one table of them: each front end names its
// notice windows so, the screenshot galleries take them on the command
// line, and the tests' records of what was shown use them.
struct NamedNotice {
    Notice notice;
    const char* name;
};
constexpr NamedNotice kNoticeNames[] = {
    {Notice::high, "high"},
    {Notice::texpwt, "texpwt"},
    {Notice::nobmp, "nobmp"},
    {Notice::txtdun, "txtdun"},
};
// The failure notice's name; its words change with each failure, so it
// is no Notice of its own.
constexpr const char* kFailureNoticeName = "failure";

const char* NoticeName(Notice notice);
// The notice of that name, or nothing.
std::optional<Notice> NoticeNamed(const std::string& name);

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
