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
    // -b, --backup[=CONTROL], -S SUFFIX: how each file's backup is named;
    // none asked for, or CONTROL none/off, none is made.
    std::optional<BackupPlan> backup;
    // -j N or --jobs=N: how many files are converted at once; none given,
    // the run chooses.
    std::optional<unsigned> jobs;
    bool quiet = false;  // -q: only failures and the summary, no progress line
    // -l lists each file's references, up to kListShown of them; --list=all every one.
    enum class List { None, Capped, All } list = List::None;
    bool json = false;  // --json: one JSON object per line instead of the text lines
    std::vector<std::string> paths;  // as given: bytes, in command-line order
    // --files0-from=FILE: the paths are the NUL-separated names in FILE
    // ("-": standard input) instead, and none may be given on the line.
    std::optional<std::string> namesFrom;
};

// What the environment says about backups, as other commands that keep
// backups read it: the naming for -b without a CONTROL, and the suffix
// when no -S is given.
// Unset or empty, each is as if not there.
struct BackupEnvironment {
    std::optional<std::string> versionControl;      // VERSION_CONTROL
    std::optional<std::string> simpleBackupSuffix;  // SIMPLE_BACKUP_SUFFIX
};
BackupEnvironment ProcessBackupEnvironment();  // this process's own

struct ParsedArguments {
    Arguments arguments;
    std::string error;  // empty unless the command line is unusable; may span lines
};

// Options may come before, between or after the paths, and short ones may
// be bundled ("-nr"); a long one may be shortened to any unique start
// ("--dry"). "--" ends the options, so a name that begins with "-" can
// still be given; a lone "-" is a name too. `args` leaves out the
// program's own name. Not for two threads at once: it is the C library's
// getopt_long, whose state is global.
ParsedArguments ParseArguments(const std::vector<std::string>& args, const BackupEnvironment& environment = {});

}  // namespace blevox::batch
