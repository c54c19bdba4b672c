/*
 * Tests the Tavlix logger singleton's line layout, threshold, sink and thrown LoggedError. Each
 * test captures standard output with capturedOutput and pins the threshold with ThresholdGuard,
 * which restores it when the test ends. A line is a 19-character timestamp, three blanks, the
 * bracketed module padded to 15 columns, then the message.
 */
#include "tavlix/model/Logger.h"
#include "tavlix/model/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using Tavlix::Logger;
using namespace TavlixTest;

// formatLine takes the timestamp as an argument, so the expected lines are exact. "[Progress]" is
// 10 characters and gets 5 blanks to fill 15 columns, while "[ImageChannel1]" at 15 characters
// still gets one blank.
TEST(TavlixLogger, LineHasTimestampAndModuleColumnsOnly)
{
    struct Case
    {
        const char* module;
        std::string expected;
    };
    const Case cases[] = {
        {"Progress", "2024-01-02 03:04:05   [Progress]     message"},
        // Longer modules are never cut, and a blank still parts them from the message.
        {"ImageChannel", "2024-01-02 03:04:05   [ImageChannel] message"},
        {"ImageChannel1", "2024-01-02 03:04:05   [ImageChannel1] message"},
        {"BidirectionalMap", "2024-01-02 03:04:05   [BidirectionalMap] message"},
    };
    // Streaming the module name into the failure tells which case broke.
    for (const Case& c : cases)
        EXPECT_EQ(Logger::formatLine("2024-01-02 03:04:05", c.module, "message"), c.expected) << c.module;
}

TEST(TavlixLogger, TimestampIsDateAndTime)
{
    // Only the shape is matched, since the clock's value changes between the two calls.
    EXPECT_TRUE(std::regex_match(Logger::timestamp(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
        << Logger::timestamp();
}

TEST(TavlixLogger, LongMessageIsCutAt1023Characters)
{
    // A threshold of -1 lets level 0 through.
    ThresholdGuard guard(-1);
    const std::string longText(3000, 'x');
    const std::string out = capturedOutput([&] { Logger::getInstance().log(0, "Test", "%s", longText.c_str()); });
    ASSERT_FALSE(out.empty());
    const std::string line = out.substr(0, out.size() - 1);
    EXPECT_EQ(out.back(), '\n');
    // 22 is the timestamp and its three blanks, 15 is "[Test]" padded to its column, and 1023 is
    // what is left of the 3000 characters; the newline is added after the cut.
    EXPECT_EQ(line.size(), 22u + 15u + 1023u);
    // Offset 37 (22 + 15) is where the message begins.
    EXPECT_EQ(line.substr(37), std::string(1023, 'x'));
}

TEST(TavlixLogger, OutsideTextIsNeverTheFormat)
{
    ThresholdGuard guard(-1);
    // The conversion specifiers inside the argument must come out literally; passed through "%s"
    // they are data, not format.
    const std::string name = "layer %s %n %d";
    const std::string out = capturedOutput([&] { Logger::getInstance().log(0, "Test", "Skipping '%s'", name.c_str()); });
    EXPECT_NE(out.find("Skipping 'layer %s %n %d'"), std::string::npos) << out;
}

// The printed line travels as the library's logged error, so callers add no second line.
TEST(TavlixLogger, ThresholdTwoSilencesWarningsAndThrowsPrintedErrorLine)
{
    ThresholdGuard guard(2);
    // At threshold 2, level 1 is dropped, so nothing is printed.
    EXPECT_EQ(capturedOutput([] { Logger::getInstance().log(1, "Test", "quiet %d", 1); }), "");

    // Both ways into level 2 must print the line and also throw it.
    for (const bool viaError : {false, true})
    {
        SCOPED_TRACE(viaError ? "error()" : "log(2, ...)");
        std::string message;
        const std::string out = capturedOutput([&] {
            message = PelloraTest::errorOf<Tavlix::LoggedError>([&] {
                if (viaError)
                    Logger::getInstance().error("Test", "broken %d", 42);
                else
                    Logger::getInstance().log(2, "Test", "broken %d", 42);
            });
        });
        ASSERT_FALSE(message.empty());
        // The printed line and the exception text are the same string, apart from the newline.
        EXPECT_EQ(out, message + "\n");
        // Dropping the 19 timestamp characters leaves the fixed-width module column and the
        // formatted message.
        EXPECT_EQ(message.substr(19), "   [Test]         broken 42");
        // The message alone, for a caller that gives it as a reason.
        bool caught = false;
        try
        {
            // capturedOutput releases standard output before rethrowing, so the LoggedError
            // reaches this catch.
            capturedOutput([&] { Logger::getInstance().error("Test", "broken %d", 42); });
        }
        catch (const Tavlix::LoggedError& e)
        {
            caught = true;
            // message() holds only the formatted text, without the timestamp or module.
            EXPECT_EQ(e.message(), "broken 42");
        }
        EXPECT_TRUE(caught);
    }
}

TEST(TavlixLogger, ErrorBelowThresholdNeitherPrintsNorThrows)
{
    ThresholdGuard guard(3);
    // At threshold 3 even level 2 is below it; nothing is printed, and since errorOf is not used,
    // a throw would fail the test.
    EXPECT_EQ(capturedOutput([] { Logger::getInstance().log(2, "Test", "ignored"); }), "");
}

TEST(TavlixLogger, ControlCharactersOfAMessageAreEscaped)
{
    ThresholdGuard guard(-1);
    const std::string path = "out/doc\n.psd";
    const std::string out = capturedOutput([&] { Logger::getInstance().log(0, "File", "Created file %s", path.c_str()); });
    // The newline in the argument becomes a backslash and an n, so the line still ends with the
    // single real newline.
    EXPECT_TRUE(out.ends_with("Created file out/doc\\n.psd\n")) << out;
}

// With a sink the messages at or above the threshold go there with their level and module, and
// nothing is printed; an error is still thrown carrying this logger's line.
TEST(TavlixLogger, SinkTakesTheMessagesWithTheirLevel)
{
    // Threshold 1 drops level 0 before it reaches the sink.
    ThresholdGuard guard(1);
    struct Said
    {
        int level;
        std::string module;
        std::string message;
        bool operator==(const Said&) const = default;
    };
    std::vector<Said> said;
    // The sink gets the formatted message without the timestamp or module column.
    Logger::getInstance().sink = [&](int level, const std::string& module, const std::string& message) {
        said.push_back({level, module, message});
    };
    std::string thrown;
    const std::string out = capturedOutput([&] {
        Logger::getInstance().log(0, "File", "below the threshold");
        Logger::getInstance().log(1, "File", "a warning %d", 1);
        thrown = PelloraTest::errorOf<Tavlix::LoggedError>(
            [] { Logger::getInstance().error("File", "Failed to write %d bytes: %s", 8, "File too large"); });
    });
    // The sink is cleared before the checks, so the singleton keeps no callback that refers to the
    // local vector once the test returns.
    Logger::getInstance().sink = nullptr;
    EXPECT_EQ(out, "");
    // error() reaches the sink as level 2.
    EXPECT_EQ(said, (std::vector<Said>{{1, "File", "a warning 1"}, {2, "File", "Failed to write 8 bytes: File too large"}}));
    EXPECT_TRUE(thrown.ends_with("[File]         Failed to write 8 bytes: File too large")) << thrown;
}
