#include "notices.hpp"

namespace blevox {

const char* NoticeName(Notice notice)
{
    for (const NamedNotice& named : kNoticeNames)
        if (named.notice == notice) return named.name;
    return "notice";
}

std::optional<Notice> NoticeNamed(const std::string& name)
{
    for (const NamedNotice& named : kNoticeNames)
        if (name == named.name) return named.notice;
    return std::nullopt;
}

}  // namespace blevox
