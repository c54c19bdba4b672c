/*
 * Tests the process-wide Logger: how a line is laid out, which levels print or throw, what
 * observers receive, how raised errors carry their message, how runGuarded reports each way an
 * action ends, and how text arguments are escaped. Every fixture test shares the one Logger
 * instance, so the fixture clears its threshold, columns, observers and progress source before and
 * after each test. A RecordingObserver keeps each delivered entry so the tests can check its level
 * and line. Printed output is captured from stdout and compared with the observer's copy or the
 * exception text.
 */
#include "core/foundation/CallbackPayload.h"
#include "core/foundation/Logger.h"
#include "shared/Cancellation.h"
#include "shared/ThreadStart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace
{
// Keeps every LogEntry the logger delivers, in order, so a test can check both the level and the
// formatted line.
struct RecordingObserver : LogObserver
{
    std::vector<LogEntry> entries;
    void update(LogEntry entry) override { entries.push_back(std::move(entry)); }
};

// Restores the singleton's settings after each test.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The Logger is a singleton, so settings left by one test would change the next one. Resetting
    // on both SetUp and TearDown keeps each test independent of the order tests run in. Threshold
    // -1 is the lowest level any test uses, so after a reset every line prints.
    static void reset()
    {
        auto& logger = Logger::getInstance();
        logger.threshold = -1;
        logger.showLevel = logger.showMemory = logger.showProgress = false;
        logger.observers.clear();
        logger.progressSource.reset();
    }
    Logger& logger = Logger::getInstance();
};

// The time stamp and the three blanks after it take 22 characters, which is why later tests look
// at each line from offset 22 onward.
const std::string kTime = "2026-12-13 10:11:12"; // 19 characters
} // namespace

// After the time, the optional columns come in a fixed order: level (10 wide), then progress (20
// wide), then the bracketed module padded to 15, then the message. The progress value here is
// count 1 of 4 elements, so it reads 25.00%.
TEST_F(LoggerTest, LineLayoutForEachColumnSwitch)
{
    auto payload = std::make_shared<CallbackPayload>();
    payload->count = 1;
    payload->numElements = 4;

    struct Case
    {
        bool level, progress, attach;
        std::string module;
        std::string expected;
    };
    // "[Preferences]" is 13 characters, so 2 blanks bring it to 15. "[ThirteenChars]" is already
    // 15 characters, yet it still gets one blank before the message.
    const std::vector<Case> cases = {
        {false, false, false, "Preferences", kTime + "   " + "[Preferences]  " + "msg"},
        {false, false, false, "", kTime + "   " + "[]" + std::string(13, ' ') + "msg"},
        // A long module is never cut, and a blank still parts it from the message.
        {false, false, false, "ThirteenChars", kTime + "   " + "[ThirteenChars] " + "msg"},
        {false, false, false, "FourteenLetter", kTime + "   " + "[FourteenLetter] " + "msg"},
        {false, false, false, "GUIPreferences", kTime + "   " + "[GUIPreferences] " + "msg"},
        {true, false, false, "CLI", kTime + "   " + "WARNING   " + "[CLI]          " + "msg"},
        {false, true, true, "CLI", kTime + "   " + "Progress: 25.00%    " + "[CLI]          " + "msg"},
        // Progress switched on without a payload: the column is absent, not empty.
        {false, true, false, "CLI", kTime + "   " + "[CLI]          " + "msg"},
        {true, true, true, "CLI", kTime + "   " + "WARNING   " + "Progress: 25.00%    " + "[CLI]          " + "msg"},
    };
    for (const auto& c : cases)
    {
        logger.showLevel = c.level;
        logger.showProgress = c.progress;
        // The payload is attached only for the cases that ask for it, so the logger can tell a
        // switched-on progress column with no source from one that has a source.
        logger.progressSource = c.attach ? payload : nullptr;
        EXPECT_EQ(logger.formatLine(kTime, c.module, "msg", LogLevel::Warning), c.expected) << c.module;
    }
}

// Memory use can change from run to run, so the test checks only the shape of the column: digits,
// then MB, then blanks to fill 10 characters, starting at offset 22.
TEST_F(LoggerTest, MemoryColumnIsWholeMegabytesPaddedToTen)
{
    logger.showMemory = true;
    const std::string line = logger.formatLine(kTime, "M", "x", LogLevel::Info);
    const std::string column = line.substr(22, 10);
    EXPECT_TRUE(std::regex_match(column, std::regex(R"(\d+MB *)"))) << column;
    // The module column starts right after the 10-character memory column, at offset 32.
    EXPECT_EQ(line.substr(32), "[M]            x");
}

// With count 5 of 4 elements the percentage is held at 100.00%. Threshold 3 keeps stdout quiet,
// but observers still receive every line.
TEST_F(LoggerTest, ProgressColumnAboveTotalShowsHundredAndLogsNothing)
{
    auto payload = std::make_shared<CallbackPayload>();
    payload->count = 5;
    payload->numElements = 4;
    auto observer = std::make_shared<RecordingObserver>();
    logger.observers.push_back(observer);
    logger.showProgress = true;
    logger.progressSource = payload;
    logger.threshold = 3;

    logger.log(LogLevel::Info, "CLI", "working");
    // Exactly one entry shows that reading a payload past its total adds no extra line of its own.
    ASSERT_EQ(observer->entries.size(), 1u); // no Debug line from the payload
    EXPECT_NE(observer->entries[0].line.find("Progress: 100.00%   [CLI]"), std::string::npos);
}

// With threshold 0 an Error is printed, delivered, and then thrown. Stdout, the observer's line
// and what() must all hold the same text. With threshold 3 the same Error is only delivered.
TEST_F(LoggerTest, ErrorThrowsOnlyAtOrAboveThreshold)
{
    auto observer = std::make_shared<RecordingObserver>();
    logger.observers.push_back(observer);
    logger.threshold = 0;

    testing::internal::CaptureStdout();
    try
    {
        logger.log(LogLevel::Error, "Test", "broken {}", 42);
        FAIL() << "Error did not throw";
    }
    catch (const std::runtime_error& e)
    {
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, std::string(e.what()) + "\n");
        ASSERT_EQ(observer->entries.size(), 1u);
        EXPECT_EQ(observer->entries[0].line, e.what());
        // Error has level 2, so it is at or above threshold 0 but below threshold 3.
        EXPECT_EQ(observer->entries[0].level, 2);
        EXPECT_TRUE(std::string(e.what()).ends_with("[Test]         broken 42"));
    }

    logger.threshold = 3;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(logger.log(LogLevel::Error, "Test", "quiet"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The quiet Error still reaches the observer, which makes two entries in all.
    EXPECT_EQ(observer->entries.size(), 2u);
}

// A raised Error carries its line and, apart, its message: a line that gives the failure's reason
// again takes the message, whichever columns the line has, said or unsaid, and so never holds a
// second time stamp or level column.
TEST_F(LoggerTest, RaisedErrorsGiveTheirMessageWithoutTheColumns)
{
    logger.threshold = 0;
    logger.progressSource = std::make_shared<CallbackPayload>();
    // All four combinations of column switches and an UnsaidErrors scope are tried. The scope
    // lives in the optional and ends with each pass of the inner loop.
    for (const bool columns : {false, true})
        for (const bool unsaid : {false, true})
        {
            SCOPED_TRACE(fmt::format("columns {}, unsaid {}", columns, unsaid));
            logger.showLevel = logger.showMemory = logger.showProgress = columns;
            std::optional<UnsaidErrors> quiet;
            if (unsaid)
                quiet.emplace();
            testing::internal::CaptureStdout();
            try
            {
                logger.log(LogLevel::Error, "Preferences", "Missing '{}' section", "AOVs");
                FAIL() << "Error did not throw";
            }
            catch (const LoggedError& e)
            {
                // message(), errorMessage and errorText all give the bare formatted message,
                // whatever the columns or the scope.
                EXPECT_EQ(e.message(), "Missing 'AOVs' section");
                EXPECT_EQ(errorMessage(e), "Missing 'AOVs' section");
                EXPECT_EQ(errorText(e), "Missing 'AOVs' section");
                EXPECT_TRUE(std::string_view(e.what()).ends_with("[Preferences]  Missing 'AOVs' section")) << e.what();
                // The level column shows up in what() only when the columns are on and no
                // UnsaidErrors scope is active.
                EXPECT_EQ(std::string_view(e.what()).find("ERROR") != std::string_view::npos, columns && !unsaid);
            }
            const std::string printed = testing::internal::GetCapturedStdout();
            // Inside an UnsaidErrors scope the Error prints nothing, though it is still thrown.
            EXPECT_EQ(printed.empty(), unsaid);
        }
    // An exception no logger raised gives its text.
    EXPECT_EQ(errorMessage(std::runtime_error("filesystem error")), "filesystem error");
}

// Debug and Profile lines fall below threshold 0, so nothing is printed, yet each observer still
// gets both lines. Debug is delivered as level -1.
TEST_F(LoggerTest, ObserversReceiveLinesBelowThreshold)
{
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    logger.observers = {first, second};
    logger.threshold = 0;

    testing::internal::CaptureStdout();
    logger.log(LogLevel::Debug, "Match", "hidden");
    logger.log(LogLevel::Profile, "Match", "hidden too");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(first->entries.size(), 2u);
    ASSERT_EQ(second->entries.size(), 2u);
    EXPECT_EQ(first->entries[0].level, -1);
    EXPECT_TRUE(first->entries[0].line.ends_with("[Match]        hidden"));
}

// A banner is five Info lines (level 0) with an empty module: a blank, a rule of 97 '=', the
// title, the rule, and a blank. Threshold 1 keeps them off stdout.
TEST_F(LoggerTest, BannerIsFiveInfoLines)
{
    auto observer = std::make_shared<RecordingObserver>();
    logger.observers.push_back(observer);
    logger.threshold = 1;

    testing::internal::CaptureStdout();
    logger.logBanner("Writing File");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(observer->entries.size(), 5u);
    const std::string rule(97, '=');
    const std::vector<std::string> messages = {"", rule, "Writing File", rule, ""};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(observer->entries[i].level, 0);
        EXPECT_EQ(observer->entries[i].line.substr(22), "[]" + std::string(13, ' ') + messages[i]);
    }
}

// A value that is not a named level fails with out_of_range while the level column is formatted.
// This happens before any observer is called, so none receives a partial line.
TEST_F(LoggerTest, UnknownLevelWithLevelColumnRaisesBeforeDelivery)
{
    auto observer = std::make_shared<RecordingObserver>();
    logger.observers.push_back(observer);
    logger.showLevel = true;
    EXPECT_THROW(logger.log(static_cast<LogLevel>(7), "X", "y"), std::out_of_range);
    EXPECT_TRUE(observer->entries.empty());
}

// An observer that logs from inside update would re-enter the logger. The logger refuses this with
// logic_error instead of blocking.
TEST_F(LoggerTest, ObserverThatLogsIsRefusedInsteadOfDeadlocking)
{
    struct LoggingObserver : LogObserver
    {
        void update(LogEntry) override { Logger::getInstance().log(LogLevel::Info, "Nested", "again"); }
    };
    logger.observers.push_back(std::make_shared<LoggingObserver>());
    logger.threshold = 3;
    EXPECT_THROW(logger.log(LogLevel::Info, "Outer", "line"), std::logic_error);
    // The lock was released: the logger still works.
    logger.observers.clear();
    // A clean log after the refusal shows the logger's lock was released on the error path.
    EXPECT_NO_THROW(logger.log(LogLevel::Info, "Outer", "line"));
}

// Names must match exactly, case included. Only the plural forms "Errors" and "Warnings" are
// accepted, so "Warning", "Profile" and the empty string give nullopt.
TEST(Verbosity, NamesAreExactAndGiveTheLowestLevelShown)
{
    const std::vector<std::pair<std::string, std::optional<LogLevel>>> cases = {
        {"Errors", LogLevel::Error},  {"Warnings", LogLevel::Warning}, {"Info", LogLevel::Info},
        {"Debug", LogLevel::Debug},   {"errors", std::nullopt},        {"INFO", std::nullopt},
        {"Warning", std::nullopt},    {"Profile", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& [name, level] : cases)
        EXPECT_EQ(verbosityLevel(name), level) << name;
}

// Every way an action can end: a failure leaves exactly one Error line (the logger's own, or the
// one the guard adds), a stop none, and nothing escapes.
TEST_F(LoggerTest, GuardedRunsLogEachFailureOnceAndStopsSilently)
{
    struct Case
    {
        const char* what;
        std::function<void()> action;
        bool completed;
        std::vector<std::string> errors; // the messages of the Error lines, in order
    };
    // A LoggedError thrown by code outside this logger already carries its line, so the guard adds
    // no Error line and just returns false.
    const std::vector<Case> cases = {
        {"completes", [] {}, true, {}},
        {"logged Error", [] { Logger::getInstance().log(LogLevel::Error, "Read", "bad pass"); }, false, {"bad pass"}},
        {"another logger's error", [] { throw LoggedError("2026-01-02 03:04:05   [File]  its own line"); }, false, {}},
        // Exceptions of the standard library and of other libraries have no line yet.
        {"runtime error", [] { throw std::runtime_error("config: bad YAML"); }, false, {"Failed: config: bad YAML"}},
        // A thread the system refuses says so, whoever tried to start it.
        {"thread start",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
         false,
         {"Failed: Unable to start a thread: thread: Resource temporarily unavailable"}},
        {"thread start of the standard library",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         false,
         {"Failed: Unable to start a thread: Resource temporarily unavailable"}},
        {"thread start of the pool",
         [] { throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable"); },
         false,
         {"Failed: Unable to start a thread: Resource temporarily unavailable"}},
        {"thread start named", [] { throw ThreadStartFailed("no room"); }, false,
         {"Failed: Unable to start a thread: no room"}},
        {"file system, try again",
         [] {
             // This error has the same error code as the refused-thread cases, yet it is reported
             // as a file system error, not as a failed thread start.
             throw std::filesystem::filesystem_error("cannot read",
                                                     std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         false,
         {"Failed: filesystem error: cannot read: Resource temporarily unavailable"}},
        {"stopped", [] { throw TaskCancelled(); }, false, {}},
        {"file system",
         [] { throw std::filesystem::filesystem_error("cannot list", std::make_error_code(std::errc::permission_denied)); },
         false,
         {"Failed: filesystem error: cannot list: Permission denied"}},
        {"other standard", [] { throw std::invalid_argument("odd value"); }, false, {"Failed: odd value"}},
        {"not standard", [] { throw 7; }, false, {"Failed: unknown error"}},
    };
    logger.threshold = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto observer = std::make_shared<RecordingObserver>();
        logger.observers = {observer};
        testing::internal::CaptureStdout();
        bool completed = false;
        // runGuarded must catch every kind of throw, even a plain int. It returns true only when
        // the action ran to its end.
        EXPECT_NO_THROW(completed = runGuarded(c.action, "Guard", "Failed: "));
        // The printed text is discarded here; only the observer's entries are checked.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(completed, c.completed);
        std::vector<std::string> errors;
        // The message of each Error line is the text after the first ']', with leading blanks
        // removed. For example, "...[Guard]          Failed: odd value" gives "Failed: odd value".
        for (const LogEntry& entry : observer->entries)
            if (entry.level == static_cast<int>(LogLevel::Error))
                errors.push_back(entry.line.substr(entry.line.find(']') + 1));
        ASSERT_EQ(errors.size(), c.errors.size());
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].substr(errors[i].find_first_not_of(' ')), c.errors[i]);
    }
}

// A width equal to or below the text's length, even a negative one, returns the text unchanged.
TEST(PadRight, PadsNeverCuts)
{
    EXPECT_EQ(padRight("ab", 5), "ab   ");
    EXPECT_EQ(padRight("abcdef", 5), "abcdef");
    EXPECT_EQ(padRight("", 0), "");
    EXPECT_EQ(padRight("x", -3), "x");
}

// A name may hold any byte but '/' and NUL: a line break in it must not start a log line of its
// own. Text arguments are escaped; the format's own text is not.
TEST_F(LoggerTest, TextArgumentsKeepTheLineWhole)
{
    auto observer = std::make_shared<RecordingObserver>();
    logger.observers = {observer};
    logger.threshold = 3;
    // The name holds a line break, a tab, a carriage return and two other control bytes. Each must
    // come out as a visible escape, so the forged text after the break cannot look like a log line
    // of its own.
    const std::string name = "shot\n2026-01-01 00:00:00   ERROR [x] forged\t\r\x01\x7f.exr";
    // Escaping applies to string and string_view arguments alike. The int argument is formatted as
    // usual.
    logger.log(LogLevel::Info, "Read", "Reading '{}' ({} of {})", name, 1, std::string_view("two\nlines"));
    // A const char* argument is escaped too, while the real line break written in the format text
    // itself is kept.
    logger.log(LogLevel::Info, "Read", "first\nsecond {}", name.c_str());
    ASSERT_EQ(observer->entries.size(), 2u);
    EXPECT_TRUE(observer->entries[0].line.ends_with(
        "Reading 'shot\\n2026-01-01 00:00:00   ERROR [x] forged\\t\\r\\x01\\x7f.exr' (1 of two\\nlines)"))
        << observer->entries[0].line;
    EXPECT_TRUE(observer->entries[1].line.ends_with(
        "first\nsecond shot\\n2026-01-01 00:00:00   ERROR [x] forged\\t\\r\\x01\\x7f.exr"))
        << observer->entries[1].line;
}
