/*
 * Unit tests of the foundation: the progress and task of CallbackPayload, the parallel loops and
 * how they raise failures, the utility helpers, the Platform queries of memory, cgroups, files and
 * time, and the profiler's trace events. Tests that change the Logger singleton set its observers
 * and threshold themselves and put them back at the end. Tests that force a Platform figure
 * through the test hook reset it with nullopt. Files are made in a PelloraTest::TempDir, and
 * FIFOs, address-space limits and temporary folders are held by scoped helpers.
 */
#include "core/foundation/CallbackPayload.h"
#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "core/foundation/Platform.h"
#include "core/foundation/PlatformTestHook.h"
#include "core/foundation/Profiler.h"
#include "core/foundation/Utility.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace
{
// Keeps every entry the logger hands over, so a test can check how many lines were logged and what
// they say.
struct RecordingObserver : LogObserver
{
    std::vector<LogEntry> entries;
    void update(LogEntry entry) override { entries.push_back(std::move(entry)); }
};
} // namespace

TEST(CallbackPayload, ProgressFraction)
{
    struct Case
    {
        uint64_t count, total;
        float expected;
        size_t debugLines;
    };
    // Worked values: 3 of 4 gives 0.75; a total of 0 gives 1.0 instead of dividing by zero; 5 of 4
    // is held at 1.0 and logs one line.
    const std::vector<Case> cases = {{0, 1, 0.0f, 0}, {3, 4, 0.75f, 0}, {0, 0, 1.0f, 0}, {5, 4, 1.0f, 1}};

    auto& logger = Logger::getInstance();
    auto observer = std::make_shared<RecordingObserver>();
    logger.observers = {observer};
    // Under this threshold the test expects the level -1 line of an overfull count to reach the
    // observer; both settings are put back after the loop.
    logger.threshold = 3;
    for (const auto& c : cases)
    {
        observer->entries.clear();
        CallbackPayload payload;
        payload.count = c.count;
        payload.numElements = c.total;
        EXPECT_FLOAT_EQ(payload.progress(), c.expected);
        ASSERT_EQ(observer->entries.size(), c.debugLines);
        if (c.debugLines)
        {
            EXPECT_EQ(observer->entries[0].level, -1);
            EXPECT_TRUE(observer->entries[0].line.ends_with("[CallbackPayload] Count exceeds numElements, expected 4 but got 5"));
        }
    }
    logger.observers.clear();
    logger.threshold = -1;
}

// One thread keeps switching the step and its counts while this one reads them: a torn task text
// or a progress outside 0..1 fails the test.
TEST(CallbackPayload, ConcurrentWritesAndReadsStayWhole)
{
    CallbackPayload payload;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
        {
            payload.beginStep(i % 2 ? "Generating Matches" : "Writing File");
            payload.numElements = 10;
            payload.count = 5;
        }
        done = true;
    });
    // Reads until the writer is done, so reads overlap most of its 20000 writes.
    while (!done)
    {
        const std::string task = payload.task();
        EXPECT_TRUE(task.empty() || task == "Generating Matches" || task == "Writing File") << task;
        const float p = payload.progress();
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
    }
    writer.join();
}

TEST(Parallel, VisitsEveryIndexAndRethrowsInCaller)
{
    // Atomic counters, so increments from several threads are all counted; each index must be
    // visited exactly once.
    std::vector<std::atomic<int>> hits(1000);
    parallelForEach(hits.size(), [&](size_t i) { hits[i]++; });
    for (auto& h : hits)
        EXPECT_EQ(h.load(), 1);

    // An exception thrown in one task, here at index 517, comes back out of the loop in the
    // calling thread.
    EXPECT_THROW(parallelForEach(1000,
                                 [](size_t i) {
                                     if (i == 517)
                                         throw std::runtime_error("row 517 failed");
                                 }),
                 std::runtime_error);

    // An Error logged inside a task reaches the caller as a runtime_error whose text ends with the
    // message; FAIL runs only when nothing is thrown.
    try
    {
        const auto indices = makeIndexRange(64);
        parallelForEachItem(indices, [](uint64_t i) {
            if (i == 3)
                Logger::getInstance().log(LogLevel::Error, "Test", "failed in task");
        });
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_TRUE(std::string(e.what()).ends_with("failed in task"));
    }
}

// A loop inside a task whose group has failed is cut short: it must not return as if done, or
// its caller goes on with results half made (and reports them as the failure).
TEST(Parallel, LoopCutShortByAFailingGroupAroundItRaises)
{
    tbb::task_group group;
    std::atomic<size_t> visited = 0;
    bool returned = false;
    bool abandoned = false;
    // The group is cancelled from inside its own task, so the loop nested in that task runs under
    // a cancelled group.
    group.run_and_wait([&] {
        group.cancel();
        try
        {
            parallelForEach(1000, [&](size_t) { ++visited; });
            returned = true;
        }
        catch (const ParallelWorkAbandoned&)
        {
            abandoned = true;
        }
    });
    // The number of visited indices is printed only to show how far the loop got before it was cut
    // short.
    EXPECT_FALSE(returned) << visited << " of 1000 tasks ran";
    EXPECT_TRUE(abandoned);
}

TEST(Utility, IndexRange)
{
    EXPECT_TRUE(makeIndexRange(0).empty());
    EXPECT_EQ(makeIndexRange(3), (std::vector<uint64_t>{0, 1, 2}));
}

TEST(Utility, ExecutableDirectoryFromAnotherWorkingDirectory)
{
    const auto before = std::filesystem::current_path();
    const auto expected = std::filesystem::canonical("/proc/self/exe").parent_path();
    // Run from the temporary folder, so a path taken relative to the working directory would not
    // match /proc/self/exe.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    const auto dir = getExecutableDirectory();
    // The working directory is put back before any check, so a failing check cannot leave it
    // changed for later tests.
    std::filesystem::current_path(before);

    EXPECT_TRUE(dir.is_absolute());
    EXPECT_EQ(std::filesystem::canonical(dir), expected);
    // A trailing separator is dropped from every folder but the root.
    EXPECT_NE(dir.string().back(), '/');
}

TEST(Platform, MemoryFigures)
{
    const uint64_t available = Platform::availablePhysicalMemory();
    const uint64_t total = Platform::totalPhysicalMemory();
    EXPECT_GT(available, 0u);
    EXPECT_GE(total, available);
    ASSERT_TRUE(Platform::processPrivateBytes().has_value());
    EXPECT_GT(*Platform::processPrivateBytes(), 0u);

    // While 999 is forced the real query is bypassed; after the reset the true figure must be
    // above those 999 bytes again.
    Platform::TestHook::setAvailablePhysicalMemory(999);
    EXPECT_EQ(Platform::availablePhysicalMemory(), 999u);
    Platform::TestHook::setAvailablePhysicalMemory(std::nullopt);
    EXPECT_GT(Platform::availablePhysicalMemory(), 999u);
}

// The memory a run can have honours the address-space limit of the process.
TEST(Platform, AvailableMemoryHonoursTheAddressSpaceLimit)
{
    // The larger of the two figures is the bound because availableMemory falls back to the total
    // when the query of available memory gives 0.
    EXPECT_LE(Platform::availableMemory(), std::max(Platform::availablePhysicalMemory(), Platform::totalPhysicalMemory()));
    EXPECT_GT(Platform::availableMemory(), 0u);

    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
    const uint64_t room = uint64_t{64} << 20;
    uint64_t available = 0;
    {
        // The 64 MiB limit holds only inside this block, so it is lifted before the checks run.
        PelloraTest::AddressSpaceLimit limit(room);
        ASSERT_TRUE(limit.active());
        available = Platform::availableMemory();
    }
    EXPECT_LE(available, room);
    EXPECT_GT(available, 0u);
}

// Room under the memory limits of a cgroup and of the groups above it.
TEST(Platform, CgroupMemoryRoom)
{
    PelloraTest::TempDir dir;
    struct Case
    {
        std::string name;
        std::string membership;
        std::vector<std::pair<std::string, std::string>> files; // path below the hierarchy, content
        std::optional<uint64_t> room;
    };
    // Worked values: 1000 - 300 = 700; the parent leaves 500 - 100 = 400, less than the child
    // without a limit; 1000 - 900 + 400 inactive = 500; usage above the limit gives 0; version 1
    // gives 2000 - 500 + 100 = 1600, where total_inactive_file counts and cache does not.
    const std::vector<Case> cases = {
        {"version 2, limit on the group", "0::/a/b\n",
         {{"a/b/memory.max", "1000\n"}, {"a/b/memory.current", "300\n"}}, 700},
        {"version 2, the parent's limit is smaller", "0::/a/b\n",
         {{"a/memory.max", "500\n"}, {"a/memory.current", "100\n"}, {"a/b/memory.max", "max\n"},
          {"a/b/memory.current", "50\n"}},
         400},
        {"version 2, inactive page cache is room", "0::/a\n",
         {{"a/memory.max", "1000\n"}, {"a/memory.current", "900\n"}, {"a/memory.stat", "anon 500\ninactive_file 400\n"}},
         500},
        {"version 2, no limit", "0::/a\n", {{"a/memory.max", "max\n"}, {"a/memory.current", "900\n"}}, std::nullopt},
        {"version 2, above its limit", "0::/a\n", {{"a/memory.max", "1000\n"}, {"a/memory.current", "1200\n"}}, 0},
        {"version 1, memory controller", "5:cpu,memory:/p\n4:pids:/\n0::/\n",
         {{"memory/p/memory.limit_in_bytes", "2000\n"}, {"memory/p/memory.usage_in_bytes", "500\n"},
          {"memory/p/memory.stat", "cache 300\ntotal_inactive_file 100\n"}},
         1600},
        {"version 1, the value that means no limit", "4:memory:/p\n",
         {{"memory/p/memory.limit_in_bytes", "9223372036854771712\n"}, {"memory/p/memory.usage_in_bytes", "500\n"}},
         std::nullopt},
        {"no membership", "", {}, std::nullopt},
        {"a path that leaves the hierarchy", "0::/../../etc\n", {}, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case gets a hierarchy folder of its own, named after it, so files of one case
        // never show in another.
        const std::filesystem::path hierarchy = dir / c.name;
        for (const auto& [file, content] : c.files)
        {
            std::filesystem::create_directories((hierarchy / file).parent_path());
            std::ofstream(hierarchy / file) << content;
        }
        // Made even for cases without files, so the hierarchy folder exists when no limit file
        // does.
        std::filesystem::create_directories(hierarchy);
        EXPECT_EQ(Platform::cgroupMemoryRoom(c.membership, hierarchy), c.room);
    }
}

TEST(Platform, OnlyRegularFilesAreReadOrWritten)
{
    namespace fs = std::filesystem;
    PelloraTest::TempDir dir;
    std::ofstream(dir / "file.json") << "text";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file.json", dir / "link.json");

    struct Case
    {
        const char* label;
        fs::path path;
        std::optional<std::string> reason; // nullopt: read and written
    };
    // The FIFO records whether anything opened it; the check after the loop proves that no reader
    // or writer waited on it.
    PelloraTest::Fifo fifo(dir / "fifo.json");
    const std::vector<Case> cases = {
        {"regular file", dir / "file.json", std::nullopt},
        {"link to a file", dir / "link.json", std::nullopt},
        {"FIFO", fifo.path(), "it is a FIFO, not a regular file"},
        {"folder", dir / "folder", "it is a folder, not a regular file"},
        {"device", "/dev/null", "it is a device, not a regular file"},
        {"missing", dir / "missing.json", "it does not exist"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Platform::notRegularFileReason(c.path), c.reason);
        // Starts as "stale" to show that a refused read leaves the text empty.
        std::string text = "stale";
        EXPECT_EQ(Platform::readRegularFile(c.path, text), c.reason);
        EXPECT_EQ(text, c.reason ? "" : "text");
        // Writes are tried only on existing paths, since a write to the missing one would create
        // it.
        if (c.reason && fs::exists(c.path))
        {
            const bool folder = fs::is_directory(c.path);
            // A folder is refused with the system's own reason, not with the kind text that the
            // other cases give.
            EXPECT_EQ(Platform::writeRegularFile(c.path, "new"), folder ? "Is a directory" : c.reason);
        }
    }
    EXPECT_FALSE(fifo.waitedOn());

    // A new file is made; an existing one is replaced whole; reads stop at the limit.
    EXPECT_EQ(Platform::writeRegularFile(dir / "new.json", "made"), std::nullopt);
    // Written through the link, so the target file.json now holds "ab" and the link itself stays a
    // link.
    EXPECT_EQ(Platform::writeRegularFile(dir / "link.json", "ab"), std::nullopt);
    std::string text;
    EXPECT_EQ(Platform::readRegularFile(dir / "new.json", text), std::nullopt);
    EXPECT_EQ(text, "made");
    // file.json holds "ab" since the write through the link, so a limit of 1 byte reads "a".
    EXPECT_EQ(Platform::readRegularFile(dir / "file.json", text, 1), std::nullopt);
    EXPECT_EQ(text, "a");
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    // A path under a folder that does not exist cannot be created, so a reason is returned.
    EXPECT_NE(Platform::writeRegularFile(dir / "missing" / "new.json", "x"), std::nullopt);
}

TEST(Platform, LocalTimeStampFormat)
{
    // In the classic locale, %Y-%m-%d gives 10 characters and %X gives HH:MM:SS, 8 more, so with
    // the space the stamp has 19 characters, '-' at index 4 and ':' at 13.
    const std::string stamp = Platform::formatLocalTime(std::time(nullptr), "%Y-%m-%d %X");
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[13], ':');
}

// Three scopes give three events: stop() ends the second one early, and the third is still
// recorded while the exception unwinds it. Events are joined with commas, without brackets around
// them.
TEST(Profiler, EventsAreCommaSeparatedAndQuotesReplaced)
{
    std::ostringstream sink;
    Profiler::getInstance().setSinkForTesting(&sink);
    {
        ProfileScope first("Preferences::read");
    }
    {
        ProfileScope second("say \"hi\"");
        second.stop(); // no second event at scope end
    }
    try
    {
        ProfileScope third("throwing");
        throw std::runtime_error("x");
    }
    catch (const std::runtime_error&)
    {
    }
    Profiler::getInstance().setSinkForTesting(nullptr);

    const std::string text = sink.str();
    ASSERT_EQ(text.front(), '{');
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 3);
    EXPECT_NE(text.find("},{"), std::string::npos);
    EXPECT_NE(text.find(R"("name":"say 'hi'")"), std::string::npos);
    EXPECT_NE(text.find(R"("name":"throwing")"), std::string::npos);
}

TEST(Profiler, EventFieldOrder)
{
    // The duration is the end minus the start, 250 - 100 = 150, and the fields come out in
    // alphabetical order.
    const std::string text = formatTraceEvent(TraceEvent{"matchAOV", 100, 250, 7});
    EXPECT_EQ(text, R"({"cat":"function","dur":150,"name":"matchAOV","ph":"X","pid":0,"tid":7,"ts":100})");
}

TEST(Profiler, ConcurrentScopesGiveWholeEvents)
{
    std::ostringstream sink;
    Profiler::getInstance().setSinkForTesting(&sink);
    // 200 scopes end on several threads at once; with brackets added, no doubled commas and no
    // events run together show that every event was written whole.
    parallelForEach(200, [](size_t) { ProfileScope scope("FindClosest"); });
    Profiler::getInstance().setSinkForTesting(nullptr);
    const std::string text = "[" + sink.str() + "]";
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 200);
    EXPECT_EQ(text.find(",,"), std::string::npos);
    EXPECT_EQ(text.find("}{"), std::string::npos);
}
