#pragma once

#include "convert_file.hpp"
#include "notices.hpp"

#include <string>
#include <vector>

namespace blevox::testing {

// Notices that remember what was asked of them, in order.
class RecordingNotices final : public Notices {
public:
    void Show(Notice n) override { log.push_back("show " + Name(n)); }
    void Hide(Notice n) override { log.push_back("hide " + Name(n)); }
    void ShowFailure(const FailureReport& report) override
    {
        log.push_back("show failure");
        failures.push_back(report.Text());
    }

    static std::string Name(Notice n)
    {
        switch (n) {
        case Notice::high: return "high";
        case Notice::texpwt: return "texpwt";
        case Notice::nobmp: return "nobmp";
        case Notice::txtdun: return "txtdun";
        }
        return "?";
    }

    std::vector<std::string> log;
    std::vector<std::string> failures;
};

}  // namespace blevox::testing
