#pragma once
// A test's stand-in for a front end's notices: it writes down what the
// convert command asked of it.

#include "convert_file.hpp"
#include "notices.hpp"

#include <string>
#include <vector>

namespace blevox::testing {

// Notices that remember what was asked of them, in order.
class RecordingNotices final : public Notices {
public:
    void Show(Notice n) override { log.push_back(std::string("show ") + NoticeName(n)); }
    void Hide(Notice n) override { log.push_back(std::string("hide ") + NoticeName(n)); }
    void ShowFailure(const FailureReport& report) override
    {
        log.push_back("show failure");
        failures.push_back(report.Text());
    }

    std::vector<std::string> log;
    std::vector<std::string> failures;
};

}  // namespace blevox::testing
