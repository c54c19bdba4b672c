// A thread the system refuses (a per-user process limit, a container's pids limit), wherever the
// run is when it happens, ends the run in order: status 1, an Error that says so and no document.
// Never a hang, never an abort.
#include "CliProcess.h"
#include "StackFixture.h"

#include "core/foundation/Utility.h"
#include "fixtures/RenderStack.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Long enough for a run on a loaded machine, and for an instrumented build several times
// slower; a run that hangs ends by SIGALRM and fails the test.
constexpr unsigned kTimeLimit = PelloraTest::kSanitized ? 600 : 120;

// A stack of `extension` files in `folder`/shot and the preferences that read that extension.
// Returns the arguments of a run of it, without the output path.
std::vector<std::string> writeStackOf(const fs::path& folder, const std::string& extension)
{
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
    stack.width = CliTest::kWidth;
    stack.height = CliTest::kHeight;
    stack.beautyFile = "shot" + extension;
    stack.lights = {"shot.Diffuse" + extension, "shot.Reflect" + extension};
    Fixtures::writeStack(folder / "shot", stack);
    nlohmann::ordered_json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    prefs["Settings"]["FileExtensions"] = {extension};
    std::ofstream(folder / "Settings.json") << prefs.dump(4);
    return {(folder / "shot").string(), "-c", (folder / "Settings.json").string()};
}

// A run ended in order: written whole with no Error, or ended by the refused thread with its
// Error and nothing written.
void expectEndedInOrder(const CliRun& run, const fs::path& document)
{
    EXPECT_EQ(run.signal, 0) << "ended by a signal (SIGALRM: it hung)\n" << run.output;
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.output;
    if (run.status == 0)
    {
        EXPECT_FALSE(run.hasLine("ERROR")) << run.output;
        EXPECT_TRUE(fs::exists(document));
        return;
    }
    EXPECT_TRUE(run.hasLine("Unable to start a thread: Resource temporarily unavailable")) << run.output;
    EXPECT_FALSE(fs::exists(document));
}

size_t temporaryFilesIn(const fs::path& folder)
{
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.path().extension() == ".tmp" ? 1 : 0;
    return count;
}

// A stack for the runs of a sweep, in `folder`/shot; the arguments of a run of it, without the
// output path. The sample (a beauty with a cryptomatte, five light passes, in EXR) at a small
// size, or a stack of TIFF files with the preferences that read them.
std::vector<std::string> writeSweepStack(const fs::path& folder, const std::string& kind)
{
    if (kind == "tif")
        return writeStackOf(folder, ".tif");
    const std::string make = fmt::format("'{}' '{}' --width 160 --height 90 >/dev/null", PELLORA_MAKE_SAMPLE_PATH,
                                         (folder / "shot").string());
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    return {(folder / "shot").string()};
}
} // namespace

// Every thread start of a run refused in turn: the image library's pools (the EXR reader's, the
// one a TIFF read uses), oneTBB's workers (which start each other), the document library's. The
// first k starts succeed, for k from none through the start-up and the first reads, then in
// steps up to the first run that needs no more. The system refuses either every start from
// there on (a limit that stays reached) or only that one (a limit shared with other processes
// that free it again): oneTBB, refused once, never returns from its next hand-over of work, so
// the run must not give it one. Each run has its own time limit, which turns a hang into a
// failure.
struct StartsCase
{
    std::string stack;  // "sample" or "tif"
    bool refusedOnce;   // else every start after the first k is refused
};

void PrintTo(const StartsCase& c, std::ostream* os)
{
    *os << c.stack << (c.refusedOnce ? ", one start refused" : ", every start refused");
}

class RefusedThreadStarts : public testing::TestWithParam<StartsCase>
{
};

TEST_P(RefusedThreadStarts, EndTheRunInOrder)
{
    const PelloraTest::TempDir dir("thread-starts");
    const fs::path folder = dir.path();
    const std::vector<std::string> args = writeSweepStack(folder, GetParam().stack);
    const auto documentOf = [&](int k) { return folder / fmt::format("doc{}.psd", k); };
    std::vector<int> allowed;
    for (int k = 0; k < 40; ++k)
        allowed.push_back(k);
    std::optional<int> whole;
    // Eight runs at a time, each into its own document.
    for (size_t first = 0; !whole && allowed.back() < 1000; first += 8)
    {
        while (allowed.size() < first + 8)
            allowed.push_back(allowed.back() + 3);
        std::vector<std::future<CliRun>> runs;
        for (size_t i = first; i < first + 8; ++i)
            runs.push_back(std::async(std::launch::async, [&, k = allowed[i]] {
                std::vector<std::string> withOutput = args;
                withOutput.insert(withOutput.begin() + 1, documentOf(k).string());
                CliSignals signals;
                signals.timeLimit = kTimeLimit;
                std::vector<std::string> environment = preloading(PELLORA_FAIL_THREAD_START_PATH);
                environment.push_back(fmt::format("PELLORA_THREAD_STARTS={}", k));
                if (GetParam().refusedOnce)
                    environment.push_back("PELLORA_THREAD_REFUSALS=1");
                return runCli(withOutput, folder, std::nullopt, signals, std::nullopt, environment);
            }));
        for (size_t i = first; i < first + 8; ++i)
        {
            const int k = allowed[i];
            SCOPED_TRACE(fmt::format("{} thread starts allowed", k));
            const CliRun run = runs[i - first].get();
            expectEndedInOrder(run, documentOf(k));
            if (k == 0)
            {
                EXPECT_EQ(run.status, 1) << run.output;
            }
            if (run.status == 0 && !whole)
                whole = k;
        }
    }
    ASSERT_TRUE(whole) << "no run was allowed enough thread starts to finish";
    // A run ended by a refused start leaves no temporary file behind.
    EXPECT_EQ(temporaryFilesIn(folder), 0u);
}

INSTANTIATE_TEST_SUITE_P(ThreadLimits, RefusedThreadStarts,
                         testing::Values(StartsCase{"sample", true}, StartsCase{"sample", false},
                                         StartsCase{"tif", true}, StartsCase{"tif", false}),
                         [](const testing::TestParamInfo<StartsCase>& info) {
                             return info.param.stack + (info.param.refusedOnce ? "_refusedOnce" : "_allRefused");
                         });

// The limit of a farm node's user: `ulimit -u` from a few processes to enough for a whole run.
// The limit counts the processes of a user, so the program runs as a user id of its own, which
// no other program uses meanwhile (under "nobody", other tests' runs counted, and the program
// could be refused a thread before its first line, in a library's start-up); only root may drop
// to it.
TEST(ThreadLimits, AProcessLimitEndsTheRunInOrder)
{
    // Run as another user, an instrumented program cannot write its report into the sanitizer's log
    // folder, and under AddressSanitizer a run at a low limit ends with the sanitizer's status.
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "the sanitizer's runtime cannot report as another user under a process limit";
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the program as a user whose processes the limit counts";
    const std::optional<CliUser> idle = idleUser();
    if (!idle)
        GTEST_SKIP() << "no user id without an account and processes to run the program as";
    const CliUser user = *idle;
    const PelloraTest::TempDir dir("process-limit");
    std::vector<std::string> args = writeStackOf(dir.path(), ".exr");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::chown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
    ASSERT_EQ(::chown(dir.path().c_str(), user.uid, user.gid), 0);
    args.insert(args.begin() + 1, "");
    for (uint64_t limit = 6; limit <= 40; limit += 2)
    {
        SCOPED_TRACE(fmt::format("ulimit -u {}", limit));
        const fs::path document = dir / fmt::format("doc{}.psd", limit);
        args[1] = document.string();
        CliSignals signals;
        signals.timeLimit = kTimeLimit;
        const CliRun run = runCli(args, dir.path(), std::nullopt, signals, std::nullopt, {}, user, limit);
        expectEndedInOrder(run, document);
    }
    EXPECT_EQ(temporaryFilesIn(dir.path()), 0u);
}
