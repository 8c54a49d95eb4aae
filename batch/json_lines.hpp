#pragma once
// The lines of --json: each outcome as one JSON object on a line of its own.

#include "convert_file.hpp"
#include "file_error.hpp"
#include "reference_list.hpp"
#include "report_lines.hpp"

#include <cstddef>
#include <string>

namespace blevox::batch {

// A path or name: {"text": "..."} when its bytes are UTF-8, otherwise
// {"bytes": "<base64>"}, so a script gets back the very bytes.
std::string JsonName(const std::string& bytes);

// Each one object without its newline. `references` may be null (no -l).
std::string JsonOutcome(const ConversionOutcome& outcome, bool dryRun, const ReferenceList* references);
std::string JsonFailure(const ConversionOutcome& outcome);
std::string JsonFolderFailure(const FileError& error);
std::string JsonSameFile(const std::string& path, const std::string& first);
std::string JsonFinishedEarlier(const std::string& path);
std::string JsonStopped(const std::string& path);
std::string JsonLeftAlone(const std::string& folder, std::size_t files, const FileError* problem);
std::string JsonSummary(const Tally& tally, bool dryRun);

}  // namespace blevox::batch
