/*
 * Unit tests of the command-line reading: the layout of the help text, the lookups of
 * ArgumentList, the known options, the option readers and the choice of run mode. Most cases are
 * tables of element lists with their expected results, built through argsOf without an argv. A
 * refusal is checked through errorLineOf, which returns the message of the runtime_error that a
 * logged Error raises.
 */
#include "cli/ArgumentList.h"
#include "cli/Arguments.h"
#include "cli/ConsoleProgram.h"
#include "cli/HelpText.h"

#include "core/foundation/Logger.h"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <set>

namespace
{
// Splits at each line feed; a final line feed adds no empty line after it, while "a\n\nb" keeps
// its empty middle line, giving three lines.
std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
        {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs `fn`, expects the logger's Error and returns its line.
template <typename Fn>
std::string errorLineOf(Fn&& fn)
{
    // Output printed while fn runs is captured and dropped; the line the test checks comes from
    // the raised error instead.
    testing::internal::CaptureStdout();
    std::string what;
    try
    {
        fn();
    }
    catch (const std::runtime_error& e)
    {
        what = e.what();
    }
    testing::internal::GetCapturedStdout();
    // Empty when fn raised nothing, so every find check in the callers fails.
    return what;
}

ArgumentList argsOf(std::vector<std::string> elements)
{
    return ArgumentList(std::move(elements));
}
} // namespace

TEST(HelpText, HasFortyOneLinesWithTheirIndents)
{
    ASSERT_FALSE(kHelpText.empty());
    EXPECT_EQ(kHelpText.back(), '\n');
    const auto lines = splitLines(kHelpText);
    ASSERT_EQ(lines.size(), 41u);

    // The sets hold 1-based line numbers, and the loop reads lines[n - 1]. A line in none of the
    // sets must start with a visible character.
    const std::set<size_t> empty = {1, 5, 11, 16, 19, 23, 27, 30, 33, 36, 39};
    const std::set<size_t> tab = {18, 21, 22};
    const std::set<size_t> blanks = {3, 4, 7, 8, 9, 10, 13, 14, 15, 25, 26, 29, 32, 35, 38, 41};
    for (size_t n = 1; n <= lines.size(); ++n)
    {
        const std::string& line = lines[n - 1];
        SCOPED_TRACE(fmt::format("line {}: '{}'", n, line));
        if (empty.count(n))
            EXPECT_TRUE(line.empty());
        else if (tab.count(n))
        {
            EXPECT_EQ(line.substr(0, 1), "\t");
            EXPECT_NE(line[1], ' ');
            EXPECT_NE(line[1], '\t');
        }
        else if (blanks.count(n))
        {
            EXPECT_EQ(line.substr(0, 3), "   ");
            EXPECT_NE(line[3], ' ');
        }
        else
        {
            ASSERT_FALSE(line.empty());
            EXPECT_NE(line[0], ' ');
            EXPECT_NE(line[0], '\t');
        }
        // Only line 14 ends in a blank.
        EXPECT_EQ(!line.empty() && line.back() == ' ', n == 14);
    }
    EXPECT_EQ(lines[1], "1st argument | -i {folder} | --in {folder}");
    EXPECT_EQ(lines[17], "\tEquivalent to -b | --batch");
    EXPECT_EQ(lines[36], "-v {Errors|Warnings|Info|Debug} | --verbosity {Errors|Warnings|Info|Debug}");
    EXPECT_EQ(lines[40], "   Prints out this help menu");
}

TEST(ArgumentList, SkipsTheProgramName)
{
    const char* argv[] = {"PelloraCLI", "in", "-psd"};
    const ArgumentList args(3, argv);
    EXPECT_EQ(args.size(), 2u);
    EXPECT_EQ(args.positional(0), "in");
    EXPECT_EQ(args.positional(1), "-psd");
    EXPECT_EQ(args.positional(2), "");
    // With an argc of 1, argv holds only the program name.
    EXPECT_EQ(ArgumentList(1, argv).size(), 0u);
}

TEST(ArgumentList, ValuesFollowTheFirstOccurrence)
{
    // -i appears twice and --in once; every lookup uses the first -i only.
    const auto args = argsOf({"-i", "first", "--in", "long", "-i", "second", "-o"});
    EXPECT_TRUE(args.contains("-i"));
    EXPECT_FALSE(args.contains("-I"));
    // Matching is by whole element: "-" does not match "-i" as a prefix.
    EXPECT_FALSE(args.contains("-"));
    EXPECT_EQ(args.valueAfter("-i"), "first");
    EXPECT_EQ(args.valueAfter("-o"), "");       // last element
    EXPECT_EQ(args.valueAfter("--out"), "");    // absent
    EXPECT_EQ(args.value("-i", "--in"), "first"); // the short form wins
    EXPECT_EQ(argsOf({"--in", "long"}).value("-i", "--in"), "long");
}

TEST(ArgumentList, ValueOfAnAbsentOptionIsAnError)
{
    // "x" is the only element, so neither -c nor --config is found.
    const auto line = errorLineOf([] { argsOf({"x"}).value("-c", "--config"); });
    EXPECT_NE(line.find("[CLI]"), std::string::npos);
    EXPECT_NE(line.find("Input options [-c, --config] cannot be found in command-line input"), std::string::npos);
}

TEST(ArgumentList, KnowsEighteenOptions)
{
    EXPECT_EQ(kKnownOptions.size(), 18u);
    for (const char* name : {"-i", "--batch-files", "-bd", "-psb", "--help"})
        EXPECT_TRUE(isKnownOption(name)) << name;
    // An empty name, a change of case, a trailing blank and a near spelling are each unknown.
    for (const char* name : {"", "-I", "--IN", "-psd ", "--batch-file", "folder"})
        EXPECT_FALSE(isKnownOption(name)) << name;
}

TEST(OutputFormat, PsdWinsOverPsb)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"in"}, ""},
        {{"in", "-psb"}, "psb"},
        {{"in", "-psd"}, "psd"},
        {{"-psb", "in", "-psd"}, "psd"},
        {{"in", "-PSD"}, ""},
    };
    // Each case is joined with blanks in the failure message, so a failing case can be read as a
    // command line.
    for (const auto& [elements, expected] : cases)
        EXPECT_EQ(parseOutputFormat(argsOf(elements)), expected) << fmt::format("{}", fmt::join(elements, " "));
}

TEST(Verbosity, NamesMapToThresholds)
{
    for (const auto& [name, threshold] : std::vector<std::pair<std::string, int>>{
             {"Errors", 2}, {"Warnings", 1}, {"Info", 0}, {"Debug", -1}})
        EXPECT_EQ(parseVerbosity(argsOf({"in", "-v", name})), threshold) << name;
    EXPECT_EQ(parseVerbosity(argsOf({"in"})), std::nullopt);
    EXPECT_EQ(parseVerbosity(argsOf({"in", "-v", "Debug"})), -1);
    EXPECT_EQ(parseVerbosity(argsOf({"in", "--verbosity", "Warnings"})), 1);
    // The short form wins even when the long form comes first.
    EXPECT_EQ(parseVerbosity(argsOf({"in", "--verbosity", "Debug", "-v", "Errors"})), 2);
}

TEST(Verbosity, UnknownNamesAreRefused)
{
    // With "-v" as the last element the name is empty, and the message quotes it as ''.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"in", "-v", "errors"}, "'errors'"},
        {{"in", "-v", "INFO"}, "'INFO'"},
        {{"in", "-v"}, "''"},
        {{"in", "--verbosity", "3"}, "'3'"},
    };
    for (const auto& [elements, quoted] : cases)
    {
        const auto line = errorLineOf([&] { parseVerbosity(argsOf(elements)); });
        EXPECT_NE(line.find("[CLI]"), std::string::npos) << line;
        EXPECT_NE(line.find(fmt::format("Invalid verbosity override {} encountered, please refer to --help for valid "
                                        "verbosity overrides.",
                                        quoted)),
                  std::string::npos)
            << line;
    }
}

TEST(BitDepth, ConvertsLikeStoi)
{
    // Leading blanks and trailing letters are accepted because stoi accepts them. With both forms
    // present, the short form's 32 is used.
    const std::vector<std::pair<std::vector<std::string>, std::optional<int32_t>>> cases = {
        {{"in"}, std::nullopt},
        {{"in", "-bd", "8"}, 8},
        {{"in", "--bitdepth", "32"}, 32},
        {{"in", "-bd", "16bits"}, 16},
        {{"in", "-bd", "  +16"}, 16},
        {{"in", "-bd", "24"}, 24}, // the preferences refuse it, not the reader
        {{"in", "-bd", "-8"}, -8},
        {{"in", "-bd", "32", "--bitdepth", "8"}, 32},
    };
    for (const auto& [elements, expected] : cases)
        EXPECT_EQ(parseBitDepth(argsOf(elements)), expected) << fmt::format("{}", fmt::join(elements, " "));
}

TEST(BitDepth, NonNumbersAreRefusedByName)
{
    // 99999999999 exceeds int, so stoi raises out_of_range, which is a logic_error like the
    // invalid_argument raised for the other values.
    for (const std::string value : {"abc", "", "x16", "99999999999"})
    {
        std::vector<std::string> elements = {"in", "-bd"};
        // In the empty case -bd stays the last element, so its value is the empty string.
        if (!value.empty())
            elements.push_back(value);
        const auto line = errorLineOf([&] { parseBitDepth(argsOf(elements)); });
        EXPECT_NE(line.find(fmt::format("Invalid bitdepth override '{}' encountered", value)), std::string::npos)
            << line;
    }
}

TEST(RunMode, FilesWinOverFolders)
{
    // --batch-files wins even beside -b, and names are case-sensitive, so -B leaves the mode
    // Single.
    const std::vector<std::pair<std::vector<std::string>, RunMode>> cases = {
        {{"in"}, RunMode::Single},
        {{"in", "out.psd", "-bd", "8"}, RunMode::Single},
        {{"in", "-b"}, RunMode::BatchFolders},
        {{"-i", "in", "--batch"}, RunMode::BatchFolders},
        {{"in", "--batch-folders"}, RunMode::BatchFolders},
        {{"in", "--batch-files"}, RunMode::BatchFiles},
        {{"in", "-b", "--batch-files"}, RunMode::BatchFiles},
        {{"in", "-B"}, RunMode::Single},
    };
    for (const auto& [elements, mode] : cases)
        EXPECT_EQ(chooseRunMode(argsOf(elements)), mode) << fmt::format("{}", fmt::join(elements, " "));
}
