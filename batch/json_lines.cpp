#include "json_lines.hpp"

#include <algorithm>
#include <cstdio>

namespace blevox::batch {
namespace {

// Only for text already known to be UTF-8: what JSON requires escaped is
// escaped, the rest goes as it is.
std::string Quoted(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            q += escaped;
        } else {
            q += c;
        }
    }
    return q + "\"";
}

std::string Base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

const char* StateName(FileState state)
{
    switch (state) {
    case FileState::Unchanged: return "unchanged";
    case FileState::Recoverable: return "recoverable";
    case FileState::Unrecoverable: return "unrecoverable";
    case FileState::ChangedElsewhere: return "changed_elsewhere";
    case FileState::NameMoved: return "name_moved";
    }
    return "unchanged";
}

std::string Head(const std::string& path, const char* result)
{
    return "{\"path\":" + JsonName(path) + ",\"result\":\"" + result + "\"";
}

std::string ErrorFields(const FileError& error)
{
    return ",\"operation\":" + Quoted(Describe(error.operation())) + ",\"reason\":" + JsonName(error.reason());
}

}  // namespace

std::string JsonName(const std::string& bytes)
{
    return IsUtf8(bytes) ? "{\"text\":" + Quoted(bytes) + "}" : "{\"bytes\":\"" + Base64(bytes) + "\"}";
}

std::string JsonOutcome(const ConversionOutcome& outcome, bool dryRun, const ReferenceList* references)
{
    const bool found = outcome.result == ConversionOutcome::Result::Converted;
    std::string o = Head(outcome.path, !found ? "unchanged" : dryRun ? "found" : "converted") +
                    ",\"count\":" + std::to_string(outcome.references);
    if (outcome.resumed) o += ",\"resumed\":true";
    if (!outcome.untrustedJournals.empty()) {
        o += ",\"untrusted_journals\":[";
        for (std::size_t i = 0; i < outcome.untrustedJournals.size(); ++i)
            o += (i ? "," : "") + JsonName(outcome.untrustedJournals[i]);
        o += "]";
    }
    if (!outcome.removedRecords.empty()) {
        o += ",\"removed_records\":[";
        for (std::size_t i = 0; i < outcome.removedRecords.size(); ++i)
            o += (i ? "," : "") + JsonName(outcome.removedRecords[i]);
        o += "]";
    }
    if (references) {
        o += ",\"references\":[";
        const auto& kept = references->kept();
        for (std::size_t i = 0; i < kept.size(); ++i)
            o += std::string(i ? "," : "") + "{\"offset\":" + std::to_string(kept[i].offset) +
                 ",\"old\":" + JsonName(kept[i].before) + ",\"new\":" + JsonName(kept[i].after) + "}";
        o += "]";
        if (references->notKept() > 0) o += ",\"references_not_kept\":" + std::to_string(references->notKept());
    }
    return o + "}";
}

std::string JsonFailure(const ConversionOutcome& outcome)
{
    std::string o = Head(outcome.path, "failed");
    if (outcome.error) o += ErrorFields(*outcome.error);
    return o + ",\"state\":\"" + StateName(outcome.fileState) + "\",\"message\":" +
           JsonName(DescribeFailure(outcome).problem + " " + DescribeFailure(outcome).state) + "}";
}

std::string JsonFolderFailure(const FileError& error)
{
    return Head(error.path(), "failed") + ErrorFields(error) + ",\"state\":\"unchanged\"}";
}

std::string JsonSameFile(const std::string& path, const std::string& first)
{
    return Head(path, "duplicate") + ",\"same_as\":" + JsonName(first) + "}";
}

std::string JsonFinishedEarlier(const std::string& path) { return Head(path, "earlier") + "}"; }

std::string JsonStopped(const std::string& path) { return Head(path, "stopped") + ",\"state\":\"unchanged\"}"; }

std::string JsonLeftAlone(const std::string& folder, std::size_t files, const FileError* problem)
{
    std::string o = Head(folder, "failed");
    if (problem) o += ErrorFields(*problem);
    else o += ",\"reason\":{\"text\":\"another conversion run is working in this folder\"}";
    return o + ",\"files\":" + std::to_string(files) + ",\"state\":\"unchanged\"}";
}

std::string JsonSummary(const Tally& tally, bool dryRun)
{
    return "{\"summary\":{\"converted\":" + std::to_string(tally.converted) +
           ",\"unchanged\":" + std::to_string(tally.unchanged) + ",\"failed\":" + std::to_string(tally.failed) +
           ",\"earlier\":" + std::to_string(tally.earlier) + ",\"not_started\":" + std::to_string(tally.notStarted) +
           (tally.stoppedBy ? std::string(",\"stopped_by\":\"") + tally.stoppedBy + "\"" : std::string()) +
           ",\"dry_run\":" + (dryRun ? "true" : "false") + "}}";
}

}  // namespace blevox::batch
