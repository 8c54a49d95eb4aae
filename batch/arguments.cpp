#include "arguments.hpp"

#include "backup.hpp"
#include "report_lines.hpp"

namespace blevox::batch {

ParsedArguments ParseArguments(const std::vector<std::string>& args)
{
    ParsedArguments parsed;
    Arguments& a = parsed.arguments;
    auto unknown = [&](const std::string& option) {
        parsed.error = "unknown option '" + DisplayName(option) + "'";
        return parsed;
    };
    // The number of files at once: a whole number from 1 up.
    auto jobs = [&](const std::string& value) {
        unsigned n = 0;
        bool ok = !value.empty() && value.size() <= 6;
        for (char c : value) ok = ok && c >= '0' && c <= '9';
        if (ok) n = static_cast<unsigned>(std::stoul(value));
        if (!ok || n == 0) parsed.error = "the number of jobs must be a whole number from 1 up, not '" + DisplayName(value) + "'";
        else a.jobs = n;
        return parsed.error.empty();
    };
    bool optionsEnded = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
#ifdef _WIN32
        // Windows programs answer "/?" with their help; no file can be named so.
        if (!optionsEnded && arg == "/?") {
            a.help = true;
            continue;
        }
#endif
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            a.paths.push_back(arg);
        } else if (arg == "--") {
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
            else if (arg == "--backup") a.backup = BackupPlan{};
            else if (arg.compare(0, 9, "--backup=") == 0) {
                a.backup = BackupPlan{BackupControl::Simple, arg.substr(9)};
                parsed.error = BackupSuffixProblem(a.backup->suffix);
                if (!parsed.error.empty()) return parsed;
            } else if (arg.compare(0, 7, "--jobs=") == 0) {
                if (!jobs(arg.substr(7))) return parsed;
            } else if (arg == "--jobs") {
                if (k + 1 == args.size()) {
                    parsed.error = "option '--jobs' needs a number";
                    return parsed;
                }
                if (!jobs(args[++k])) return parsed;
            } else return unknown(arg);
        } else {
            for (std::size_t i = 1; i < arg.size(); ++i) {
                if (arg[i] == 'n') a.dryRun = true;
                else if (arg[i] == 'r') a.recursive = true;
                else if (arg[i] == 'b') a.backup = BackupPlan{};
                else if (arg[i] == 'j') {
                    // The rest of the word is the number, or else the next word.
                    std::string value = arg.substr(i + 1);
                    if (value.empty()) {
                        if (k + 1 == args.size()) {
                            parsed.error = "option '-j' needs a number";
                            return parsed;
                        }
                        value = args[++k];
                    }
                    if (!jobs(value)) return parsed;
                    break;
                }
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
