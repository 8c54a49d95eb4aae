#pragma once
// When both windows read their folder's lists again after it changed.

#include <algorithm>

namespace blevox {

// A little after the first change, so that a burst of them (many files
// copied in, an archive unpacked) is read once; and never more often than
// the reading allows, so that a folder that takes long to list leaves the
// window free between its readings: it waits four times as long as the
// last reading took, up to two seconds (F5 reads at once).
class RefreshPace {
public:
    static constexpr int kSettleMs = 150;
    static constexpr int kLongestMs = 2000;

    int DelayMs() const { return std::clamp(4 * lastTookMs_, kSettleMs, kLongestMs); }
    void Took(int milliseconds) { lastTookMs_ = std::max(0, milliseconds); }

private:
    int lastTookMs_ = 0;
};

}  // namespace blevox
