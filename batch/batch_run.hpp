#pragma once
// A whole run of blevox-convert: the files gathered, converted at once, reported in order.

#include "backup.hpp"
#include "big_read_limit.hpp"
#include "file_system.hpp"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace blevox::batch {

struct RunSettings {
    bool dryRun = false;
    bool recursive = false;
    // How many files are converted at once. Lines still come in order;
    // more than one lets the waits for files' data to reach storage
    // overlap. With one, the files go one by one in the order of the list.
    unsigned workers = 1;
    // Of those, how many files of kBigRead or more are read at once.
    unsigned bigReads = kBigReadsAtOnce;
    bool showProgress = false;  // standard error is a terminal
    std::optional<BackupPlan> backup;  // keep each original, named as the plan says
    bool quiet = false;        // only failures and the summary
    std::size_t listed = 0;    // references shown under each file's line; more are counted
    bool json = false;         // JSON Lines on standard output, failures included
    std::string namesFrom;     // the list the paths were read from (--files0-from), if any
};

// Converts what the paths stand for and reports it; returns the exit
// status (0 nothing failed, 1 something failed).
int RunBatch(FileSystem& system, const std::vector<std::string>& paths, const RunSettings& settings,
             std::ostream& out, std::ostream& err);

// The whole command: arguments (without the program name) to exit status.
// Without -j, `workers` files at once, a few of them big (by their sizes);
// -j N makes it N, whatever their sizes.
int Main(FileSystem& system, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         bool errIsTerminal, unsigned workers);

}  // namespace blevox::batch
