// The command line, read by the C library's getopt_long so that the
// options behave as every other command's do: bundling, unique starts of
// long options, "--", "-jN" as well as "-j N". getopt's own messages are
// turned off; each problem is told in this program's words, which name the
// option as the user typed it.
#include "arguments.hpp"

#include "backup.hpp"
#include "report_lines.hpp"

#include <getopt.h>

#include <cstdlib>
#include <iterator>

#ifdef _WIN32
#include "utf16.hpp"

#include <cwchar>
#endif

namespace blevox::batch {
namespace {

// The codes of the long options without a short one.
enum : int { kJson = 256, kVersion, kFilesFrom, kBackup };
// getopt's code for a word that is no option: a PATH, in its place.
constexpr int kName = 1;

// '-' first: every PATH comes back in its place, so options may stand
// anywhere whatever POSIXLY_CORRECT says, and no argument is reordered.
// ':' next: getopt prints nothing of its own.
const char kShortOptions[] = "-:nrbS:qlj:h";

const option kLongOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"recursive", no_argument, nullptr, 'r'},
    {"backup", optional_argument, nullptr, kBackup},
    {"suffix", required_argument, nullptr, 'S'},
    {"quiet", no_argument, nullptr, 'q'},
    {"list", optional_argument, nullptr, 'l'},
    {"json", no_argument, nullptr, kJson},
    {"jobs", required_argument, nullptr, 'j'},
    {"files0-from", required_argument, nullptr, kFilesFrom},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// What a missing value is called in its message.
const char* Needed(int code)
{
    return code == 'j' ? "a number" : code == 'S' ? "a suffix" : "a file";
}

// The words of --backup=CONTROL and VERSION_CONTROL, the same as other
// commands' that keep backups, two of each meaning; none/off asks for none.
struct ControlWord {
    const char* word;
    std::optional<BackupControl> control;
};
const ControlWord kControlWords[] = {
    {"none", std::nullopt},
    {"off", std::nullopt},
    {"numbered", BackupControl::Numbered},
    {"t", BackupControl::Numbered},
    {"existing", BackupControl::Existing},
    {"nil", BackupControl::Existing},
    {"simple", BackupControl::Simple},
    {"never", BackupControl::Simple},
};

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// A CONTROL word, or the start of one as long as every word it starts
// means the same; else the problem, with the words there are, two to a
// line by meaning.
struct Control {
    std::optional<BackupControl> control;
    std::string error;
};
Control ReadControl(const std::string& value, const std::string& from)
{
    const ControlWord* found = nullptr;
    bool ambiguous = false;
    for (const ControlWord& w : kControlWords) {
        if (value == w.word) return {w.control, {}};
        if (!StartsWith(w.word, value)) continue;
        if (found && found->control != w.control) ambiguous = true;
        found = found ? found : &w;
    }
    if (found && !ambiguous) return {found->control, {}};
    std::string error = std::string(found ? "ambiguous" : "invalid") + " argument '" + DisplayName(value) +
                        "' for '" + from + "'\nValid arguments are:";
    for (std::size_t i = 0; i < std::size(kControlWords); i += 2)
        error += std::string("\n  - '") + kControlWords[i].word + "', '" + kControlWords[i + 1].word + "'";
    return {std::nullopt, error};
}

// The number of files at once: a whole number from 1 up.
std::string ReadJobs(const std::string& value, std::optional<unsigned>& jobs)
{
    bool ok = !value.empty() && value.size() <= 6;
    for (char c : value) ok = ok && c >= '0' && c <= '9';
    const unsigned n = ok ? static_cast<unsigned>(std::stoul(value)) : 0;
    if (n == 0) return "the number of jobs must be a whole number from 1 up, not '" + DisplayName(value) + "'";
    jobs = n;
    return {};
}

// getopt refuses `word`: why, in words that name the option as typed.
std::string Refused(const std::string& word, int shortOption)
{
    if (!StartsWith(word, "--")) {
        const char letter = static_cast<char>(shortOption);
        if (letter == 'j' || letter == 'S') return std::string("option '-") + letter + "' needs " + Needed(letter);
        return "unknown option '" + DisplayName(std::string("-") + letter) + "'";
    }
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::vector<const option*> matches;
    for (const option* o = kLongOptions; o->name; ++o) {
        if (name == o->name) {
            matches = {o};
            break;
        }
        if (!name.empty() && StartsWith(o->name, name)) matches.push_back(o);
    }
    if (matches.size() > 1) {
        std::string error = "option '" + DisplayName(word) + "' is ambiguous; possibilities:";
        for (const option* o : matches) error += std::string(" '--") + o->name + "'";
        return error;
    }
    if (matches.size() == 1 && equals == std::string::npos && matches[0]->has_arg == required_argument)
        return std::string("option '--") + matches[0]->name + "' needs " + Needed(matches[0]->val);
    return "unknown option '" + DisplayName(word) + "'";
}

}  // namespace

BackupEnvironment ProcessBackupEnvironment()
{
    auto read = [](const char* name) -> std::optional<std::string> {
#ifdef _WIN32
        // The narrow environment is in the code page, which may lack the
        // suffix's letters; names here are UTF-8.
        const wchar_t* value = ::_wgetenv(Widen(name).c_str());
        if (value && *value) return Narrow(value);
#else
        const char* value = std::getenv(name);
        if (value && *value) return std::string(value);
#endif
        return std::nullopt;
    };
    return {read("VERSION_CONTROL"), read("SIMPLE_BACKUP_SUFFIX")};
}

ParsedArguments ParseArguments(const std::vector<std::string>& args, const BackupEnvironment& environment)
{
    ParsedArguments parsed;
    Arguments& a = parsed.arguments;
    std::vector<std::string> words{"blevox-convert"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    bool backups = false;                    // -b, --backup or -S
    std::optional<std::string> controlWord;  // the last --backup=CONTROL
    std::optional<std::string> suffix;       // the last -S
    optind = 0;  // a fresh scan: glibc and mingw-w64 both start over on 0
    opterr = 0;
    for (;;) {
        const int at = optind == 0 ? 1 : optind;  // the word being read
        optarg = nullptr;
        const int code = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        if (code == -1) break;
        const std::string value = optarg ? optarg : "";
        switch (code) {
        case kName:
#ifdef _WIN32
            // Windows programs answer "/?" with their help; no file can be named so.
            if (value == "/?") {
                a.help = true;
                break;
            }
#endif
            a.paths.push_back(value);
            break;
        case 'n': a.dryRun = true; break;
        case 'r': a.recursive = true; break;
        case 'b': backups = true; break;
        case kBackup:
            backups = true;
            // "--backup=" is "--backup", as other commands take it.
            if (optarg && *optarg) controlWord = value;
            break;
        case 'S':
            backups = true;
            suffix = value;
            break;
        case 'q': a.quiet = true; break;
        case 'l':
            if (optarg && value != "all") {
                parsed.error = "unknown option '" + DisplayName(words[at]) + "'";
                return parsed;
            }
            a.list = optarg ? Arguments::List::All : Arguments::List::Capped;
            break;
        case kJson: a.json = true; break;
        case 'j':
            parsed.error = ReadJobs(value, a.jobs);
            if (!parsed.error.empty()) return parsed;
            break;
        case kFilesFrom: a.namesFrom = value; break;
        case 'h': a.help = true; break;
        case kVersion: a.version = true; break;
        default:  // '?' or ':'
            parsed.error = Refused(words[at], optopt);
            return parsed;
        }
    }
    // What follows "--" is all paths.
    for (int k = optind; k < argc; ++k) a.paths.push_back(words[k]);

    if (backups) {
        auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
        const Control control = controlWord ? ReadControl(*controlWord, "--backup")
                                : given(environment.versionControl)
                                    ? ReadControl(*environment.versionControl, "$VERSION_CONTROL")
                                    : Control{BackupControl::Existing, {}};
        if (!control.error.empty()) {
            parsed.error = control.error;
            return parsed;
        }
        if (control.control) {
            const bool fromEnvironment = !suffix && given(environment.simpleBackupSuffix);
            a.backup = BackupPlan{*control.control, suffix        ? *suffix
                                                    : fromEnvironment ? *environment.simpleBackupSuffix
                                                                      : kDefaultBackupSuffix};
            parsed.error = BackupSuffixProblem(a.backup->suffix);
            if (!parsed.error.empty()) {
                if (fromEnvironment) parsed.error += " ($SIMPLE_BACKUP_SUFFIX)";
                return parsed;
            }
        }
    }
    if (a.help || a.version) return parsed;
    if (a.namesFrom && !a.paths.empty())
        parsed.error = "extra operand '" + DisplayName(a.paths.front()) +
                       "'\nfile operands cannot be combined with --files0-from";
    else if (!a.namesFrom && a.paths.empty())
        parsed.error = "no PATH given";
    return parsed;
}

}  // namespace blevox::batch
