#pragma once
// The references of one file, as the rewriter tells them, kept for its lines.

#include "texture_refs.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blevox::batch {

constexpr std::size_t kListShown = 20;  // references shown a file with -l
// With --list=all and --json a file's references are kept until its line
// is printed (files finish out of order), so a file with a great many of
// them would hold them all; past this many only the count goes on.
constexpr std::size_t kListKept = 100000;

struct ListedReference {
    std::uint64_t offset;
    std::string before, after;
};

class ReferenceList final : public ReferenceListener {
public:
    explicit ReferenceList(std::size_t keep = 0) : keep_(keep) {}
    void Rewrote(std::uint64_t offset, const std::string& before, const std::string& after) override
    {
        ++told_;
        if (kept_.size() < keep_) kept_.push_back({offset, before, after});
    }
    const std::vector<ListedReference>& kept() const { return kept_; }
    std::uint64_t notKept() const { return told_ - kept_.size(); }

private:
    std::size_t keep_;
    std::uint64_t told_ = 0;
    std::vector<ListedReference> kept_;
};

}  // namespace blevox::batch
