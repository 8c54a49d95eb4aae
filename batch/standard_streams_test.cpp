// The real blevox-convert started with standard streams closed, as a cron
// job or a launcher may start it: the descriptors it opens for models and
// journals must never be the ones its lines are written to.
#include "program_run.hpp"
#include "test_support.hpp"

#include <sys/stat.h>

namespace blevox {
namespace {

using testing::ProgramRun;
using testing::ReadWhole;
using testing::WriteWhole;

constexpr int kFiles = 300;

class ClosedStreamsTest : public testing::ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        ASSERT_EQ(::mkdir(Path("d").c_str(), 0755), 0);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "d/f" + std::to_string(1000 + i) + ".mdl";
            // Chained, so a file converted twice shows it too.
            const std::string bytes = "head" + std::to_string(i) + "Z.qAe.FAF tail.0AF" + std::string(i % 7, 'x');
            WriteWhole(Path(name), bytes);
            original[name] = bytes;
        }
        // The one failing file: named on the command line, but not a regular file.
        ASSERT_EQ(::mkfifo(Path("pipe.mdl").c_str(), 0644), 0);
    }

    std::map<std::string, std::string> original;
};

struct Closing {
    const char* name;
    bool in, out, err;
};

TEST_F(ClosedStreamsTest, NoLineReachesAModelAndEveryFileIsConvertedOnce)
{
    for (const Closing c : {Closing{"stdin", true, false, false}, Closing{"stdout", false, true, false},
                            Closing{"stderr", false, false, true}, Closing{"all three", true, true, true}}) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, bytes] : original) WriteWhole(Path(name), bytes);
        ProgramRun run;
        run.args = {"d", "pipe.mdl"};
        run.cwd = dir;
        run.closed[0] = c.in;
        run.closed[1] = c.out;
        run.closed[2] = c.err;
        const testing::ProgramResult result = testing::RunProgram(BLEVOX_CONVERT, run);
        ASSERT_FALSE(result.hung);
        EXPECT_EQ(result.status, 1) << "the pipe fails";
        if (!c.out) EXPECT_NE(result.out.find(std::to_string(kFiles) + " files converted"), std::string::npos) << result.out;
        if (!c.err) EXPECT_NE(result.err.find("pipe.mdl: "), std::string::npos) << result.err;
        int wrong = 0;
        for (const auto& [name, bytes] : original) {
            const std::string now = ReadWhole(Path(name));
            if (now != testing::Rewrite(bytes)) ++wrong;
            EXPECT_EQ(now.find("rewritten"), std::string::npos) << name << " holds a report line: " << now;
            EXPECT_EQ(now.find("pipe.mdl"), std::string::npos) << name << " holds a report line: " << now;
        }
        EXPECT_EQ(wrong, 0) << "files not converted exactly once";
    }
}

}  // namespace
}  // namespace blevox
