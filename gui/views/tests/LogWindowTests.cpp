/*
 * Tests the log window's model through its public calls: which entry the status bar shows (by age,
 * level and form), the names and save prefixes of levels, saving to a file, a failed save that
 * logs back into the same widget, many threads logging while another reads, and the rows the
 * window draws. Tests that need a set age swap in a FakeClock with SetClockForTesting, add a
 * message, then move the clock on. Tests that go through the singleton Logger attach an observer
 * for the widget and remove it again before their checks, so later tests never feed a widget that
 * is gone.
 */
#include "gui/views/LogWindow.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

namespace
{
    using GUI::LogWindowWidget;
    using namespace std::chrono_literals;

    // A time source the test moves by hand, so the age the widget measures is exactly what the
    // test adds to now.
    struct FakeClock
    {
        LogWindowWidget::Clock::time_point now = LogWindowWidget::Clock::now();
        std::function<LogWindowWidget::Clock::time_point()> fn()
        {
            // The lambda reads now at each call, so moving now after AddMessage changes the age
            // the next GetLatestMessage sees.
            return [this] { return now; };
        }
    };

    // Leading spaces, a time, a module column in brackets and the message: the message-alone form
    // keeps only what follows the module column.
    const std::string kLine =
        "   2026-12-13 22:00:00            [Write] Successfully wrote out file: /tmp/out/shot010.psb";

    TEST(LogWindowModel, LatestMessageByAgeLevelAndForm)
    {
        struct Case
        {
            const char* name;
            int level;
            std::chrono::milliseconds age;
            int minimumLevel;
            bool fullLine;
            std::string expected;
        };
        // With a 3-second limit the table expects the age to be taken in whole seconds: 3900 ms
        // still counts as 3 and is shown, 4000 ms is not.
        const Case cases[] = {
            {"fresh, message alone", 0, 0ms, 0, false, "Successfully wrote out file: /tmp/out/shot010.psb"},
            {"fresh, full line", 0, 0ms, 0, true, kLine},
            {"3.9 s counts as 3", 0, 3900ms, 0, false, "Successfully wrote out file: /tmp/out/shot010.psb"},
            {"4 s is too old", 0, 4000ms, 0, false, ""},
            {"debug below the minimum", -1, 0ms, 0, false, ""},
            {"warning at minimum 1", 1, 0ms, 1, false, "Successfully wrote out file: /tmp/out/shot010.psb"},
        };
        // Brackets in the message are the message's own: only the module's column goes.
        const std::string bracketed =
            "2026-12-13 22:00:00   [Log]          Unable to open file '/tmp/[v2]/log.txt' for writing: Permission denied";
        {
            LogWindowWidget log;
            // Level 2 and the real clock: the entry is fresh, so only the stripping is tested
            // here.
            log.AddMessage({bracketed, 2});
            EXPECT_EQ(log.GetLatestMessage(0, false, 3.0f).text,
                      "Unable to open file '/tmp/[v2]/log.txt' for writing: Permission denied");
        }
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            LogWindowWidget log;
            FakeClock clock;
            log.SetClockForTesting(clock.fn());
            // The entry is stamped at the clock's current now; the clock is moved only afterwards.
            log.AddMessage({kLine, c.level});
            clock.now += c.age;
            const auto message = log.GetLatestMessage(c.minimumLevel, c.fullLine, 3.0f);
            EXPECT_EQ(message.text, c.expected);
            // An empty result still carries a colour, and its red part is 1.
            if (c.expected.empty())
                EXPECT_EQ(message.colour.x, 1.0f);
        }
    }

    // Only the newest entry is looked at: a debug entry below the minimum hides the older info
    // entry rather than letting it show.
    TEST(LogWindowModel, DebugNewestHidesAnEarlierInfoAndClearEmpties)
    {
        LogWindowWidget log;
        log.AddMessage({"[A] info", 0});
        log.AddMessage({"[A] debug", -1});
        EXPECT_EQ(log.GetLatestMessage(0, false, 3.0f).text, "");

        // A line with no module column is shown whole, and level 2 picks the colour whose red and
        // green parts are checked below.
        log.AddMessage({"no bracket at all", 2});
        const auto error = log.GetLatestMessage(0, false, 3.0f);
        EXPECT_EQ(error.text, "no bracket at all");
        EXPECT_EQ(error.level, 2);
        EXPECT_FLOAT_EQ(error.colour.x, 0.957f);
        EXPECT_FLOAT_EQ(error.colour.y, 0.263f);

        log.Clear();
        EXPECT_TRUE(log.Entries().empty());
        // After Clear even the widest request (minimum -1, full line) gives no text, and the
        // colour's red and alpha parts are 1.
        const auto none = log.GetLatestMessage(-1, true, 3.0f);
        EXPECT_EQ(none.text, "");
        EXPECT_EQ(none.colour.x, 1.0f);
        EXPECT_EQ(none.colour.w, 1.0f);
    }

    TEST(LogWindowModel, VerbosityNamesAndSavePrefixes)
    {
        // Names match case-sensitively; any other name, such as "errors", falls back to Info's 0.
        EXPECT_EQ(LogWindowWidget::MinimumLevelOf("Errors"), 2);
        EXPECT_EQ(LogWindowWidget::MinimumLevelOf("Warnings"), 1);
        EXPECT_EQ(LogWindowWidget::MinimumLevelOf("Info"), 0);
        EXPECT_EQ(LogWindowWidget::MinimumLevelOf("Debug"), -1);
        EXPECT_EQ(LogWindowWidget::MinimumLevelOf("errors"), 0) << "a name that is none shows Info";
        // Every level from -2 to 2 has a 9-character prefix, so the saved messages line up in one
        // column; a level outside that has none.
        for (int level = -2; level <= 2; ++level)
            EXPECT_EQ(std::string(LogWindowWidget::SavePrefix(level)).size(), 9u) << level;
        EXPECT_STREQ(LogWindowWidget::SavePrefix(7), "");
    }

    TEST(LogWindowModel, SaveWritesEveryEntryWithItsPrefix)
    {
        PelloraTest::TempDir dir("pellora-log");
        LogWindowWidget log;
        // The verbosity is set to Errors, yet the expected file holds every entry, so saving does
        // not filter by verbosity.
        log.m_Verbosity = "Errors";
        log.AddMessage({"first", 0});
        log.AddMessage({"second", 1});
        log.AddMessage({"third", 2});
        log.AddMessage({"fourth", -1});
        // Level 5 has no prefix, so its line is written bare.
        log.AddMessage({"odd", 5});
        log.SaveLog(dir.path());

        std::vector<std::filesystem::path> files;
        for (const auto& item : std::filesystem::directory_iterator(dir.path()))
            files.push_back(item.path());
        // The fresh temporary folder must hold exactly the one file SaveLog wrote, named with
        // groups of eight and six digits.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(Pellora_log_\d{8}_\d{6}\.txt)")))
            << files[0];
        std::ifstream in(files[0]);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "Info:    first\nWarning: second\nError:   third\nDebug:   fourth\nodd\n");
    }

    // The failure line reaches this very widget through the logger while SaveLog runs:
    // its lock must not be held then.
    TEST(LogWindowModel, FailedSaveLogsThroughItsOwnObserverWithoutDeadlock)
    {
        PelloraTest::TempDir dir("pellora-log");
        // A plain file, so a folder path that names it cannot be opened as a directory.
        std::ofstream(dir / "plain.txt") << "x";
        // The system's reason ends the line (root writes into read-only folders, so these fail for everyone).
        const std::pair<std::filesystem::path, std::string> cases[] = {
            {dir / "missing" / "deeper", "No such file or directory"},
            {dir / "plain.txt", "Not a directory"},
        };
        for (const auto& [folder, reason] : cases)
        {
            SCOPED_TRACE(folder.string());
            auto log = std::make_shared<LogWindowWidget>();
            // The observer hands each logged line to this widget, which is how the failure line
            // reaches it while SaveLog runs.
            auto observer = std::make_shared<GUI::GUIObserver>(log);
            auto& logger = Logger::getInstance();
            logger.observers.push_back(observer);
            // The text errorOf returns for the save must name the folder and end with the system's
            // reason.
            const std::string error = PelloraTest::errorOf([&] { log->SaveLog(folder); });
            // Removed before the checks, so a failing assertion leaves no dangling observer on the
            // singleton.
            logger.observers.erase(std::find(logger.observers.begin(), logger.observers.end(), observer));

            EXPECT_NE(error.find("Unable to open file '" + folder.string() + "/Pellora_log_"), std::string::npos);
            EXPECT_NE(error.find("' for writing: " + reason), std::string::npos) << error;
            const auto entries = log->Entries();
            ASSERT_FALSE(entries.empty());
            // The newest entry must be the failure itself: an error from the Log module.
            EXPECT_EQ(entries.back().level, 2);
            EXPECT_NE(entries.back().line.find("[Log]"), std::string::npos);
            // What the status bar shows: the message with its reason.
            EXPECT_EQ(log->GetLatestMessage(0, false, 3.0f).text.rfind("Unable to open file '", 0), 0u);
        }
    }

    TEST(LogWindowModel, ManyThreadsLogWhileTheGuiThreadReads)
    {
        auto log = std::make_shared<LogWindowWidget>();
        auto observer = std::make_shared<GUI::GUIObserver>(log);
        auto& logger = Logger::getInstance();
        // The threshold is saved here and restored at the end, since the logger is shared with
        // every other test.
        const int threshold = logger.threshold;
        logger.threshold = 3; // nothing on standard output
        logger.observers.push_back(observer);

        constexpr int kThreads = 8;
        constexpr int kLines = 500;
        // Atomic, so the reader thread sees the writers' end without a data race.
        std::atomic<bool> done{false};
        // Polls both reading calls for the whole time the writers run, so they race with
        // AddMessage from the observer.
        std::thread reader([&] {
            while (!done)
            {
                (void)log->GetLatestMessage(0, false, 3.0f);
                (void)log->Entries().size();
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i)
                    logger.log(LogLevel::Info, "Test", "thread {} line {}", t, i);
            });
        for (auto& w : writers)
            w.join();
        // Set only after every writer has joined, so the reader overlaps all of the writes.
        done = true;
        reader.join();
        logger.observers.erase(std::find(logger.observers.begin(), logger.observers.end(), observer));
        logger.threshold = threshold;

        // Every line must arrive once: 8 threads x 500 lines = 4000 entries.
        EXPECT_EQ(log->Entries().size(), static_cast<size_t>(kThreads * kLines));
    }

    // The rows the window draws: entries at the verbosity, one row per text line, kept up to
    // date as entries arrive, the verbosity changes or the log is cleared.
    TEST(LogWindowModel, RowsFollowEntriesVerbosityAndClear)
    {
        LogWindowWidget log;
        // Rebuilds each row's text from the entry it indexes and the [begin, end) range of that
        // entry's line.
        auto texts = [&](int minimumLevel) {
            std::vector<std::string> result;
            const auto entries = log.Entries();
            for (const LogWindowWidget::Row& row : log.Rows(minimumLevel))
                result.push_back(entries.at(row.entry).line.substr(row.begin, row.end - row.begin));
            return result;
        };
        using Lines = std::vector<std::string>;
        log.AddMessage({"info", 0});
        log.AddMessage({"debug", -1});
        // A trailing newline ends in an empty last row, so this one entry gives three rows: "error
        // first", "error second" and "".
        log.AddMessage({"error first\nerror second\n", 2});
        EXPECT_EQ(texts(0), (Lines{"info", "error first", "error second", ""}));
        log.AddMessage({"warning", 1});
        // An empty message still gives one empty row.
        log.AddMessage({"", 0});
        EXPECT_EQ(texts(0), (Lines{"info", "error first", "error second", "", "warning", ""}));
        EXPECT_EQ(texts(2), (Lines{"error first", "error second", ""}));
        // Minimum -1 brings back the debug entry in its place between info and the error.
        EXPECT_EQ(texts(-1), (Lines{"info", "debug", "error first", "error second", "", "warning", ""}));
        log.Clear();
        EXPECT_TRUE(texts(-1).empty());
        // After Clear, entry indexes start again from 0, so the first row points at "after".
        log.AddMessage({"after", 0});
        EXPECT_EQ(texts(-1), (Lines{"after"}));
    }
}
