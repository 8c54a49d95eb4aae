#include "arguments.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace blevox::batch {
namespace {

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    bool dryRun, recursive, help, version;
    std::vector<std::string> paths;
    std::string error;
    std::optional<BackupPlan> backup = std::nullopt;
    std::optional<unsigned> jobs = std::nullopt;
    BackupEnvironment environment = {};
    std::optional<std::string> namesFrom = std::nullopt;
};

class ArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentsTest, ParsesAsTheCommandLineMeans)
{
    const ArgumentCase& c = GetParam();
    const ParsedArguments parsed = ParseArguments(c.args, c.environment);
    EXPECT_EQ(parsed.error, c.error);
    if (!c.error.empty()) return;
    EXPECT_EQ(parsed.arguments.dryRun, c.dryRun);
    EXPECT_EQ(parsed.arguments.recursive, c.recursive);
    EXPECT_EQ(parsed.arguments.help, c.help);
    EXPECT_EQ(parsed.arguments.version, c.version);
    EXPECT_EQ(parsed.arguments.paths, c.paths);
    EXPECT_EQ(parsed.arguments.backup.has_value(), c.backup.has_value());
    if (parsed.arguments.backup && c.backup) {
        EXPECT_EQ(parsed.arguments.backup->control, c.backup->control);
        EXPECT_EQ(parsed.arguments.backup->suffix, c.backup->suffix);
    }
    EXPECT_EQ(parsed.arguments.jobs, c.jobs);
    EXPECT_EQ(parsed.arguments.namesFrom, c.namesFrom);
}

using C = BackupControl;
const BackupPlan kSimple{C::Simple, "~"}, kNumbered{C::Numbered, "~"}, kExisting{C::Existing, "~"};
const std::string kValidControls =
    "\nValid arguments are:\n  - 'none', 'off'\n  - 'numbered', 't'\n  - 'existing', 'nil'\n  - 'simple', 'never'";
const BackupEnvironment kNumberedFromEnvironment{"numbered", ".env"};

const ArgumentCase kCases[] = {
    {"PathsOnly", {"a.mdl", "models"}, false, false, false, false, {"a.mdl", "models"}, ""},
    {"ShortOptions", {"-n", "-r", "x"}, true, true, false, false, {"x"}, ""},
    {"LongOptions", {"--dry-run", "--recursive", "x"}, true, true, false, false, {"x"}, ""},
    {"LongOptionsShortened", {"--dry", "--rec", "--q", "x"}, true, true, false, false, {"x"}, ""},
    {"AShortenedLongOptionMustBeUnique", {"--j", "x"}, false, false, false, false, {},
     "option '--j' is ambiguous; possibilities: '--json' '--jobs'"},
    {"BundledShortOptions", {"-rn", "x"}, true, true, false, false, {"x"}, ""},
    {"OptionsAfterPaths", {"x", "-n", "y"}, true, false, false, false, {"x", "y"}, ""},
    {"OptionsAfterPathsWhateverPosixSays", {"x", "--", "-n"}, false, false, false, false, {"x", "-n"}, ""},
    {"DoubleDashEndsOptions", {"-n", "--", "-r", "--help", "--"}, true, false, false, false, {"-r", "--help", "--"}, ""},
    {"LoneDashIsAName", {"-"}, false, false, false, false, {"-"}, ""},
    {"HelpNeedsNoPath", {"--help"}, false, false, true, false, {}, ""},
    {"VersionNeedsNoPath", {"--version"}, false, false, false, true, {}, ""},
    {"NoPath", {}, false, false, false, false, {}, "no PATH given"},
    {"OptionsButNoPath", {"-n", "-r"}, false, false, false, false, {}, "no PATH given"},
    {"DoubleDashAloneIsNoPath", {"--"}, false, false, false, false, {}, "no PATH given"},
    {"UnknownLongOption", {"--force", "x"}, false, false, false, false, {}, "unknown option '--force'"},
    {"LongOptionWithValue", {"--dry-run=yes", "x"}, false, false, false, false, {}, "unknown option '--dry-run=yes'"},
    {"UnknownLetterInBundle", {"-nx", "y"}, false, false, false, false, {}, "unknown option '-x'"},
    {"ShortHelp", {"-h"}, false, false, true, false, {}, ""},
    {"ShortHelpBundled", {"-nh"}, true, false, true, false, {}, ""},
    {"ListTakesOnlyAll", {"--list=some", "x"}, false, false, false, false, {}, "unknown option '--list=some'"},
    {"UnknownOptionShownReadably", {"--\xff\n"}, false, false, false, false, {},
     "unknown option '--\xEF\xBF\xBD\xEF\xBF\xBD'"},

    // Backups as other commands name them: -b alone is "existing" (numbered
    // where numbered backups are, else simple) unless VERSION_CONTROL says.
    {"ShortBackupTakesNoValue", {"-b", ".orig"}, false, false, false, false, {".orig"}, "", kExisting},
    {"BackupBundled", {"-nbr", "x"}, true, true, false, false, {"x"}, "", kExisting},
    {"LongBackup", {"--backup", "x"}, false, false, false, false, {"x"}, "", kExisting},
    {"LongBackupEmptyIsLongBackup", {"--backup=", "x"}, false, false, false, false, {"x"}, "", kExisting},
    {"BackupNumbered", {"--backup=numbered", "x"}, false, false, false, false, {"x"}, "", kNumbered},
    {"BackupT", {"--backup=t", "x"}, false, false, false, false, {"x"}, "", kNumbered},
    {"BackupExisting", {"--backup=existing", "x"}, false, false, false, false, {"x"}, "", kExisting},
    {"BackupNil", {"--backup=nil", "x"}, false, false, false, false, {"x"}, "", kExisting},
    {"BackupSimple", {"--backup=simple", "x"}, false, false, false, false, {"x"}, "", kSimple},
    {"BackupNever", {"--backup=never", "x"}, false, false, false, false, {"x"}, "", kSimple},
    {"BackupNone", {"-b", "--backup=none", "x"}, false, false, false, false, {"x"}, ""},
    {"BackupOff", {"--backup=off", "-S", ".x", "x"}, false, false, false, false, {"x"}, ""},
    {"BackupShortenedControl", {"--backup=num", "x"}, false, false, false, false, {"x"}, "", kNumbered},
    {"BackupShortenedToWordsOfOneMeaning", {"--back=ex", "x"}, false, false, false, false, {"x"}, "", kExisting},
    {"TheLastControlCounts", {"--backup=t", "x", "--backup=never", "-b"}, false, false, false, false, {"x"}, "", kSimple},
    {"BackupUnknownControl", {"--backup=.orig", "x"}, false, false, false, false, {},
     "invalid argument '.orig' for '--backup'" + kValidControls},
    {"BackupAmbiguousControl", {"--backup=n", "x"}, false, false, false, false, {},
     "ambiguous argument 'n' for '--backup'" + kValidControls},
    {"BackupControlFromTheEnvironment", {"-b", "x"}, false, false, false, false, {"x"}, "",
     BackupPlan{C::Numbered, ".env"}, std::nullopt, kNumberedFromEnvironment},
    {"BackupControlGivenBeatsTheEnvironment", {"--backup=simple", "x"}, false, false, false, false, {"x"}, "",
     BackupPlan{C::Simple, ".env"}, std::nullopt, kNumberedFromEnvironment},
    {"BackupNoneFromTheEnvironment", {"-b", "x"}, false, false, false, false, {"x"}, "", std::nullopt,
     std::nullopt, {"off", std::nullopt}},
    {"AnEmptyVariableIsAsUnset", {"-b", "x"}, false, false, false, false, {"x"}, "", kExisting, std::nullopt,
     {"", ""}},
    {"TheEnvironmentAloneAsksForNoBackup", {"x"}, false, false, false, false, {"x"}, "", std::nullopt, std::nullopt,
     kNumberedFromEnvironment},
    {"BackupUnknownControlFromTheEnvironment", {"-b", "x"}, false, false, false, false, {},
     "invalid argument 'sometimes' for '$VERSION_CONTROL'" + kValidControls, std::nullopt, std::nullopt,
     {"sometimes", std::nullopt}},
    {"SuffixShort", {"-S", ".orig", "x"}, false, false, false, false, {"x"}, "", BackupPlan{C::Existing, ".orig"}},
    {"SuffixJoined", {"-nS.orig", "x"}, true, false, false, false, {"x"}, "", BackupPlan{C::Existing, ".orig"}},
    {"SuffixLong", {"--suffix=.orig", "--backup=simple", "x"}, false, false, false, false, {"x"}, "",
     BackupPlan{C::Simple, ".orig"}},
    {"SuffixGivenBeatsTheEnvironment", {"--suf", ".1", "-b", "x"}, false, false, false, false, {"x"}, "",
     BackupPlan{C::Numbered, ".1"}, std::nullopt, kNumberedFromEnvironment},
    {"TheLastSuffixCounts", {"-S.1", "x", "--suffix=.2"}, false, false, false, false, {"x"}, "",
     BackupPlan{C::Existing, ".2"}},
    {"SuffixMissing", {"x", "-S"}, false, false, false, false, {}, "option '-S' needs a suffix"},
    {"SuffixEmpty", {"-S", "", "x"}, false, false, false, false, {}, "the backup suffix must not be empty"},
    {"SuffixWithASeparator", {"--suffix=/tmp/x", "x"}, false, false, false, false, {},
     "the backup suffix must not contain a path separator"},
    {"SuffixMakingAModelFilesName", {"-b", "-S", ".old.MDL", "x"}, false, false, false, false, {},
     "the backup suffix must not end in .mdl"},
    {"SuffixFromTheEnvironmentIsCheckedToo", {"-b", "x"}, false, false, false, false, {},
     "the backup suffix must not contain a path separator ($SIMPLE_BACKUP_SUFFIX)", std::nullopt, std::nullopt,
     {std::nullopt, "/x"}},
    {"BackupAfterDoubleDashIsAName", {"--", "--backup=.x"}, false, false, false, false, {"--backup=.x"}, ""},

    {"JobsShort", {"-j", "3", "x"}, false, false, false, false, {"x"}, "", std::nullopt, 3u},
    {"JobsShortJoined", {"-nj8", "x"}, true, false, false, false, {"x"}, "", std::nullopt, 8u},
    {"JobsLong", {"--jobs=1", "x"}, false, false, false, false, {"x"}, "", std::nullopt, 1u},
    {"JobsLongSeparate", {"--jobs", "2", "x"}, false, false, false, false, {"x"}, "", std::nullopt, 2u},
    {"JobsZero", {"-j0", "x"}, false, false, false, false, {}, "the number of jobs must be a whole number from 1 up, not '0'"},
    {"JobsNotANumber", {"--jobs=many", "x"}, false, false, false, false, {},
     "the number of jobs must be a whole number from 1 up, not 'many'"},
    {"JobsMissing", {"x", "-j"}, false, false, false, false, {}, "option '-j' needs a number"},
    {"JobsLongMissing", {"x", "--jobs"}, false, false, false, false, {}, "option '--jobs' needs a number"},

    {"NamesFromAList", {"--files0-from=-", "-n"}, true, false, false, false, {}, "", std::nullopt, std::nullopt, {},
     "-"},
    {"NamesFromAListShortened", {"--files0", "list"}, false, false, false, false, {}, "", std::nullopt,
     std::nullopt, {}, "list"},
    {"NamesFromAListAndTheLineTogether", {"--files0-from=list", "x"}, false, false, false, false, {},
     "extra operand 'x'\nfile operands cannot be combined with --files0-from"},
    {"NamesFromAListMissing", {"--files0-from"}, false, false, false, false, {},
     "option '--files0-from' needs a file"},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique in the table
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The C library keeps options to the front when POSIXLY_CORRECT is set;
// this command's options stand anywhere all the same, and a second parse
// starts afresh after one that stopped part way through a bundle.
TEST(ArgumentsOrderTest, OptionsAnywhereWhateverTheEnvironmentAndEachParseAfresh)
{
#ifdef _WIN32
    ::_putenv("POSIXLY_CORRECT=1");
#else
    ::setenv("POSIXLY_CORRECT", "1", 1);
#endif
    const ParsedArguments parsed = ParseArguments({"x", "-n", "y", "--rec"});
#ifdef _WIN32
    ::_putenv("POSIXLY_CORRECT=");
#else
    ::unsetenv("POSIXLY_CORRECT");
#endif
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.arguments.dryRun);
    EXPECT_TRUE(parsed.arguments.recursive);
    EXPECT_EQ(parsed.arguments.paths, (std::vector<std::string>{"x", "y"}));

    EXPECT_EQ(ParseArguments({"-nxr", "a"}).error, "unknown option '-x'");
    const ParsedArguments next = ParseArguments({"-r", "b"});
    EXPECT_EQ(next.error, "");
    EXPECT_FALSE(next.arguments.dryRun);
    EXPECT_EQ(next.arguments.paths, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace blevox::batch
