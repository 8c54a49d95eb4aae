#pragma once
// The command line of blevox-convert, parsed: its options and paths.

#include "backup.hpp"

#include <optional>
#include <string>
#include <vector>

namespace blevox::batch {

struct Arguments {
    bool dryRun = false;
    bool recursive = false;
    bool help = false;
    bool version = false;
    // -b or --backup[=SUFFIX]: how each file's backup is named.
    std::optional<BackupPlan> backup;
    // -j N or --jobs=N: how many files are converted at once; none given,
    // the run chooses.
    std::optional<unsigned> jobs;
    bool quiet = false;  // -q: only failures and the summary
    // -l lists each file's references, up to kListShown of them; --list=all every one.
    enum class List { None, Capped, All } list = List::None;
    bool json = false;  // --json: one JSON object per line instead of the text lines
    std::vector<std::string> paths;  // as given: bytes, in command-line order
};

struct ParsedArguments {
    Arguments arguments;
    std::string error;  // empty unless the command line is unusable
};

// Options may come before, between or after the paths, and short ones may
// be bundled ("-nr"). "--" ends the options, so a name that begins with
// "-" can still be given; a lone "-" is a name too. `args` leaves out the
// program's own name.
ParsedArguments ParseArguments(const std::vector<std::string>& args);

}  // namespace blevox::batch
