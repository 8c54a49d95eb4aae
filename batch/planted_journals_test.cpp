// Journals another user planted in a folder both can write to: a link to a
// folder or file of the victim's, a hard link, a named pipe, a made-up
// record with a valid CRC, one that others may write, one that claims a
// huge record. The victim's conversion, through the real command and
// through the window's conversion code, must leave every such file and
// everything it points to alone, and convert the model exactly once.
#include "convert_file.hpp"
#include "journal_format.hpp"
#include "journal_names.hpp"
#include "program_run.hpp"
#include "test_support.hpp"

#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace blevox {
namespace {

using testing::kNobody;
using testing::ProgramRun;
using testing::ReadWhole;
using testing::WriteWhole;

const std::string kModel = std::string(80, '-') + "tex.BMP;skin.BMP;wing.0AF;Z.qAe.FAF;";

// Does `action` as uid 65534 in a child process; false if it failed.
bool AsNobody(const std::function<bool()>& action)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A journal that would pass every check of its content: it names the
// model, its size and its first bytes, and records "before" bytes that fit
// what the file holds now. Undone, it would turn "tex.BMP;skin.BMP;" into
// "tex.EXE;skin.SH!;".
std::string Forged(const std::string& modelPath)
{
    struct stat st {};
    EXPECT_EQ(::stat(modelPath.c_str(), &st), 0);
    const std::string model = ReadWhole(modelPath);
    std::vector<unsigned char> start(model.begin(), model.begin() + journal::kStartBytes);
    std::vector<unsigned char> bytes =
        journal::EncodeHeader(42, st.st_ino, model.size(), start);
    const std::uint64_t tex = model.find("tex.BMP"), skin = model.find("skin.BMP");
    // A window starts at the byte before the dot and holds five bytes;
    // written, it reads before[2], ".BMP".
    std::vector<FileChange> changes{{tex + 2, {'x', '.', 'x', 'X', 'E'}}, {skin + 3, {'n', '.', 'n', 'S', 'H'}}};
    journal::EncodeRecords(changes, journal::SeedOf(42), bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string HugeRecord(const std::string& modelPath)
{
    std::string bytes = Forged(modelPath);
    const std::size_t record = bytes.find("REC2");
    // A body of nearly 4 GiB, with a count to match.
    for (int i = 0; i < 4; ++i) bytes[record + 4 + i] = static_cast<char>(i == 3 ? 0xF0 : 0xFF);
    for (int i = 0; i < 4; ++i) bytes[record + 8 + i] = static_cast<char>(i == 3 ? 0x10 : 0);
    return bytes;
}

class PlantedJournalsTest : public testing::ScratchDir {
public:
    using ScratchDir::Path;

protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ASSERT_EQ(::mkdir(Path("shared").c_str(), 0777), 0);
        ASSERT_EQ(::chmod(Path("shared").c_str(), 0777), 0);
        ASSERT_EQ(::mkdir(Path("victim").c_str(), 0755), 0);
        Keep("victim/precious.txt", "the victim's own file");
        Keep("victim/notes.mdl", "notes.0AF");
        WriteWhole(Model(), kModel);
        // A record that cannot be kept beside the model goes to the user's
        // state folder: here, one of the test's own.
        ASSERT_EQ(::mkdir(Path("state").c_str(), 0700), 0);
        state = "XDG_STATE_HOME=" + Path("state");
        ::setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
    }

    void TearDown() override
    {
        ::unsetenv("XDG_STATE_HOME");
        ScratchDir::TearDown();
    }

    ProgramRun Run(bool unprivileged = false) const
    {
        ProgramRun run;
        run.args = {"shared/m.mdl"};
        run.cwd = dir;
        run.unprivileged = unprivileged;
        run.environment = {state};
        return run;
    }

public:
    std::string Model() const { return Path("shared/m.mdl"); }
    std::string BesideJournal() const
    {
        return BesideJournalPath(Model(), SystemFileSystem().Inspect(Model()).identity).Full();
    }
    std::string PooledFolder() const { return JournalFolderFor(Model()); }

    void Keep(const std::string& name, const std::string& bytes)
    {
        WriteWhole(Path(name), bytes);
        kept[Path(name)] = bytes;
    }

    // Every file the attack planted or aimed at, as it was.
    void Remember(const std::string& path) { kept[path] = ReadWhole(path); }

    void ExpectNothingElseTouched() const
    {
        for (const auto& [path, bytes] : kept) {
            EXPECT_TRUE(testing::Exists(path)) << path << " was removed";
            EXPECT_EQ(ReadWhole(path), bytes) << path << " was changed";
        }
    }

    std::map<std::string, std::string> kept;
    std::string state;
};

struct Plant {
    const char* name;
    // Plants the attack; the model's own journal path and the folder's.
    std::function<void(PlantedJournalsTest&)> plant;
    bool reported;  // named in a "left alone" line
};

void PrintTo(const Plant& plant, std::ostream* os) { *os << plant.name; }

void Planted(bool ok, const char* what) { ASSERT_TRUE(ok) << what; }

const std::vector<Plant>& Plants()
{
    static const std::vector<Plant> plants{
        {"JournalsFolderLinkedToAVictimsFolder",
         [](PlantedJournalsTest& t) {
             const std::string target = t.Path("victim"), link = t.PooledFolder();
             Planted(AsNobody([&] { return ::symlink(target.c_str(), link.c_str()) == 0; }), "symlink");
         },
         true},
        {"JournalLinkedToAVictimsFile",
         [](PlantedJournalsTest& t) {
             const std::string target = t.Path("victim/precious.txt"), link = t.BesideJournal();
             Planted(AsNobody([&] { return ::symlink(target.c_str(), link.c_str()) == 0; }), "symlink");
         },
         true},
        {"JournalHardLinkedToAForgedFileOfTheVictims",
         [](PlantedJournalsTest& t) {
             // As another user only where hard links to others' files are
             // allowed; made here by root, it has root's owner and mode.
             t.Keep("victim/forged", Forged(t.Model()));
             ASSERT_EQ(::chmod(t.Path("victim/forged").c_str(), 0600), 0);
             ASSERT_EQ(::link(t.Path("victim/forged").c_str(), t.BesideJournal().c_str()), 0);
         },
         true},
        {"JournalIsANamedPipe",
         [](PlantedJournalsTest& t) {
             const std::string fifo = t.BesideJournal();
             Planted(AsNobody([&] { return ::mkfifo(fifo.c_str(), 0666) == 0; }), "mkfifo");
         },
         true},
        {"ForgedJournalWithAValidCrc",
         [](PlantedJournalsTest& t) {
             const std::string bytes = Forged(t.Model()), path = t.BesideJournal();
             Planted(AsNobody([&] {
                         WriteWhole(path, bytes);
                         return ReadWhole(path) == bytes;
                     }),
                     "forged journal");
             t.Remember(path);
         },
         true},
        {"ForgedJournalInTheAttackersJournalsFolder",
         [](PlantedJournalsTest& t) {
             const std::string bytes = Forged(t.Model()), folder = t.PooledFolder();
             Planted(AsNobody([&] {
                         if (::mkdir(folder.c_str(), 0755) != 0) return false;
                         WriteWhole(folder + "/0000000000000001", bytes);
                         return true;
                     }),
                     "forged pooled journal");
             t.Remember(folder + "/0000000000000001");
         },
         true},
        {"JournalOthersMayWrite",
         [](PlantedJournalsTest& t) {
             WriteWhole(t.BesideJournal(), Forged(t.Model()));
             ASSERT_EQ(::chmod(t.BesideJournal().c_str(), 0666), 0);
             t.Remember(t.BesideJournal());
         },
         true},
        {"FileWithoutAJournalsMarkInTheUsersOwnJournalsFolder",
         [](PlantedJournalsTest& t) {
             ASSERT_EQ(::mkdir(t.PooledFolder().c_str(), 0700), 0);
             t.Keep("shared/.blevox-journals/precious", "not a journal");
         },
         false},
    };
    return plants;
}

class PlantedJournalCase : public PlantedJournalsTest, public ::testing::WithParamInterface<Plant> {};

TEST_P(PlantedJournalCase, IsLeftAloneAndTheModelIsConvertedOnce)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    GetParam().plant(*this);
    if (HasFatalFailure()) return;
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "the window's conversion" : "blevox-convert");
        WriteWhole(Model(), kModel);
        std::string said;
        if (window) {
            const ConversionOutcome outcome = ConvertFile(SystemFileSystem(), Model());
            EXPECT_EQ(outcome.result, ConversionOutcome::Result::Converted) << DescribeFailure(outcome).Text();
            EXPECT_FALSE(outcome.resumed);
            for (const std::string& j : outcome.untrustedJournals) said += j + "\n";
        } else {
            const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, Run());
            ASSERT_FALSE(result.hung);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.out.find("finished first"), std::string::npos) << result.out;
            said = result.err;
            if (GetParam().reported) {
                EXPECT_NE(result.err.find("that this user did not write was left alone"), std::string::npos)
                    << result.err;
            }
        }
        if (GetParam().reported) {
            EXPECT_FALSE(said.empty());
        }
        EXPECT_EQ(ReadWhole(Model()), testing::Rewrite(kModel)) << "converted exactly once, nothing undone";
        ExpectNothingElseTouched();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedJournalCase, ::testing::ValuesIn(Plants()),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture shows the fault: the same forged journal, had the user
// written it, would be undone over the model.
TEST_F(PlantedJournalsTest, TheForgedJournalWouldBeUndoneWereItTheUsersOwn)
{
    WriteWhole(BesideJournal(), Forged(Model()));
    ASSERT_EQ(::chmod(BesideJournal().c_str(), 0600), 0);
    const ConversionOutcome outcome = ConvertFile(SystemFileSystem(), Model());
    EXPECT_TRUE(outcome.resumed);
    EXPECT_NE(ReadWhole(Model()), testing::Rewrite(kModel));
}

// A record may claim any size; what is read for it is bounded by the
// journal, and a record longer than any the writer makes is refused
// before anything is allocated for it.
TEST_F(PlantedJournalsTest, AHugeRecordCostsNoMemory)
{
    for (const bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "a journal as big as the record claims" : "a short journal");
        WriteWhole(Model(), kModel);
        WriteWhole(BesideJournal(), HugeRecord(Model()));
        ASSERT_EQ(::chmod(BesideJournal().c_str(), 0600), 0);
        if (sparse) {
            ASSERT_EQ(::truncate(BesideJournal().c_str(), 5ll << 30), 0);
        }
        const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, Run());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadWhole(Model()), testing::Rewrite(kModel));
        EXPECT_LT(result.usage.ru_maxrss, 200 * 1024) << "kilobytes at the most";
        EXPECT_FALSE(testing::Exists(BesideJournal())) << "a record that never became whole is removed";
    }
}

// A link another user left in a shared folder, leading to a file of the
// victim's elsewhere, is not a model of the folder; one the victim made is.
TEST_F(PlantedJournalsTest, ALinkAnotherUserLeftInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    Keep("victim/private.mdl", "private.0AF");
    const std::string target = Path("victim/private.mdl"), link = Path("shared/evil.mdl");
    ASSERT_TRUE(AsNobody([&] { return ::symlink(target.c_str(), link.c_str()) == 0; }));
    // Also deeper, in a folder of the attacker's own, where the attacker is
    // the folder's owner.
    Keep("victim/deep.mdl", "deep.0AF");
    const std::string sub = Path("shared/sub"), deepTarget = Path("victim/deep.mdl"), deep = Path("shared/sub/deep.mdl");
    ASSERT_TRUE(AsNobody([&] {
        return ::mkdir(sub.c_str(), 0755) == 0 && ::symlink(deepTarget.c_str(), deep.c_str()) == 0;
    }));
    WriteWhole(Path("victim/own.mdl"), "own.0AF");
    ASSERT_EQ(::symlink(Path("victim/own.mdl").c_str(), Path("shared/own.mdl").c_str()), 0);
    ProgramRun run = Run();
    run.args = {"-r", "shared"};
    const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("evil.mdl"), std::string::npos) << result.out;
    EXPECT_EQ(ReadWhole(Path("victim/own.mdl")), "ow0.BMP") << "the user's own link is followed";
    EXPECT_EQ(ReadWhole(Model()), testing::Rewrite(kModel));
    ExpectNothingElseTouched();
}

// Another user's models in a shared folder, beside a journals folder that
// user made: their files are converted (their owner's folder may hold their
// records), reported truly, and nothing of this run is left there.
TEST_F(PlantedJournalsTest, AnotherUsersFilesBesideTheirJournalsFolderAreConvertedOnce)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    const std::string folder = PooledFolder(), theirs = Path("shared/theirs.mdl");
    ASSERT_TRUE(AsNobody([&] {
        WriteWhole(theirs, "their.0AF their.1AF");
        return ::mkdir(folder.c_str(), 0700) == 0;
    }));
    ProgramRun run = Run();
    run.args = {"shared"};
    const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("partly converted"), std::string::npos) << result.err;
    EXPECT_EQ(ReadWhole(theirs), "thei0.BMP thei1.BMP");
    EXPECT_EQ(ReadWhole(Model()), testing::Rewrite(kModel));
    if (testing::Exists(folder)) {
        EXPECT_TRUE(SystemFileSystem().ListFolder(folder).empty()) << "journals of this run left in their folder";
    }
}

// The other way round: the converting user is the unprivileged one, and
// the planted files are root's.
TEST_F(PlantedJournalsTest, AnotherUsersJournalIsLeftAloneByAnUnprivilegedRun)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    ASSERT_EQ(::chown(Model().c_str(), kNobody, kNobody), 0);
    WriteWhole(BesideJournal(), Forged(Model()));
    ASSERT_EQ(::chmod(BesideJournal().c_str(), 0644), 0);
    Remember(BesideJournal());
    ASSERT_EQ(::chown(Path("state").c_str(), kNobody, kNobody), 0);
    const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, Run(true));
    ASSERT_NE(result.status, 125) << "cannot drop root";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("that this user did not write was left alone"), std::string::npos) << result.err;
    EXPECT_EQ(ReadWhole(Model()), testing::Rewrite(kModel));
    ExpectNothingElseTouched();
}

}  // namespace
}  // namespace blevox
