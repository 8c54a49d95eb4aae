/*
 * Sorts each argument, left to right, into a path, the end-of-options mark, a long option or a
 * bundle of letters, and returns at the first one it refuses. A repeated option sets its field
 * again, so the last value stands. A missing path is looked for only after the loop, when it is
 * known whether help or version was asked for.
 */
#include "arguments.hpp"

#include "backup.hpp"
#include "report_lines.hpp"

namespace blevox::batch {

ParsedArguments ParseArguments(const std::vector<std::string>& args)
{
    ParsedArguments parsed;
    Arguments& a = parsed.arguments;
    // Holds `parsed` by reference and returns a copy, so the caller also gets the flags read
    // before the bad option.
    auto unknown = [&](const std::string& option) {
        parsed.error = "unknown option '" + DisplayName(option) + "'";
        return parsed;
    };
    bool optionsEnded = false;
    for (const std::string& arg : args) {
#ifdef _WIN32
        // Windows programs answer "/?" with their help; no file can be named so.
        if (!optionsEnded && arg == "/?") {
            a.help = true;
            continue;
        }
#endif
        // The length test comes first: it makes "-" and an empty argument paths, and lets the
        // branches below read arg[1].
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            a.paths.push_back(arg);
        } else if (arg == "--") {
            // The mark itself is dropped; a second "--" finds this set and becomes a path.
            optionsEnded = true;
        } else if (arg[1] == '-') {
            if (arg == "--dry-run") a.dryRun = true;
            else if (arg == "--recursive") a.recursive = true;
            else if (arg == "--help") a.help = true;
            else if (arg == "--quiet") a.quiet = true;
            else if (arg == "--list") a.list = Arguments::List::Capped;
            else if (arg == "--list=all") a.list = Arguments::List::All;
            else if (arg == "--json") a.json = true;
            else if (arg == "--version") a.version = true;
            else if (arg == "--backup") a.backupSuffix = kDefaultBackupSuffix;
            else if (arg.compare(0, 9, "--backup=") == 0) {
                a.backupSuffix = arg.substr(9);
                // Checked at once, so a bad suffix fails the command line even if a good one
                // follows.
                parsed.error = BackupSuffixProblem(*a.backupSuffix);
                if (!parsed.error.empty()) return parsed;
            } else return unknown(arg);
        } else {
            // Letters act as they are read: "-nx" has set dryRun before 'x' is refused.
            for (std::size_t i = 1; i < arg.size(); ++i) {
                if (arg[i] == 'n') a.dryRun = true;
                else if (arg[i] == 'r') a.recursive = true;
                else if (arg[i] == 'b') a.backupSuffix = kDefaultBackupSuffix;
                else if (arg[i] == 'h') a.help = true;
                else if (arg[i] == 'q') a.quiet = true;
                else if (arg[i] == 'l') a.list = Arguments::List::Capped;
                else return unknown(std::string("-") + arg[i]);
            }
        }
    }
    if (!a.help && !a.version && a.paths.empty()) parsed.error = "no PATH given";
    return parsed;
}

}  // namespace blevox::batch
