/*
 * Turns the command line into the run's settings. It reads the preferences, picks the output
 * format, resolves the input folder and the output document, then applies the bit depth to the
 * preferences and the verbosity to the logger. The paths come either as keywords (-i/-o) or by
 * position, depending on whether the first element is a known option. Refusals are logged Errors,
 * which raise, so the first refusal ends the parsing.
 */
#include "cli/Arguments.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/preferences/FilePaths.h"
#include "core/preferences/Preferences.h"

#include <stdexcept>

namespace fs = std::filesystem;

void parseConfigOption(const ArgumentList& args)
{
    // A file the user names must be used as it is; the one beside the program falls back.
    if (args.contains("-c"))
        Preferences::getInstance().readRequired(args.valueAfter("-c"));
    else if (args.contains("--config"))
        Preferences::getInstance().readRequired(args.valueAfter("--config"));
    else
        Preferences::getInstance().read(getExecutableDirectory() / Preferences::getInstance().path);
}

void parseKeywordPaths(const ArgumentList& args, InOutPaths& paths, bool& outGiven)
{
    if (!args.contains("-i") && !args.contains("--in"))
        Logger::getInstance().log(LogLevel::Error, "CLI", "PelloraCLI must be invoked with at least an input path");
    paths.first = args.value("-i", "--in");
    if (args.contains("-o") || args.contains("--out"))
    {
        paths.second = args.value("-o", "--out");
        outGiven = true;
    }
}

// The second element is the output only when it is not an option: "in out.psd" gives out.psd,
// while "in -psd" leaves the output to the default.
void parsePositionalPaths(const ArgumentList& args, InOutPaths& paths, bool& outGiven)
{
    paths.first = args.positional(0);
    if (args.size() >= 2 && !isKnownOption(args.positional(1)))
    {
        paths.second = args.positional(1);
        outGiven = true;
    }
    // Keyword path options after a positional input are refused, so "in -o x" cannot quietly drop
    // x.
    if (args.contains("-i") || args.contains("--in") || args.contains("-o") || args.contains("--out"))
    {
        Logger::getInstance().log(
            LogLevel::Error, "CLI",
            "Invalid arg combination passed to commandline, cannot mix positional and keyword arguments for {} and {}.\n"
            "Please provide either 'PelloraCLI {} [in_path] {} [out_path]' or 'PelloraCLI [in_path] [out_path]",
            "--in", "--out", "--in", "--out");
    }
}

InOutPaths parseInOutPaths(const ArgumentList& args, const std::string& format)
{
    InOutPaths paths;
    bool outGiven = false;
    // Only the first element decides the form: "-i in" is read as keywords, while "in -i x" is
    // read positionally and then refused.
    if (isKnownOption(args.positional(0)))
        parseKeywordPaths(args, paths, outGiven);
    else
        parsePositionalPaths(args, paths, outGiven);

    // The default output is built from the input path and the format, which is why parseArguments
    // parses the format before the paths.
    if (!outGiven)
        paths.second = generateDefaultOutputPath(paths.first, format);

    if (!fs::exists(paths.first) || !fs::is_directory(paths.first))
        Logger::getInstance().log(LogLevel::Error, "CLI", "Input path must be a valid directory.");

    // A bare file name goes into the working directory; an empty path names no file.
    if (paths.second.empty() || (paths.second.has_parent_path() && !fs::exists(paths.second.parent_path())))
        Logger::getInstance().log(LogLevel::Error, "CLI",
                                  "Output paths' parent does not exist, cannot write out this file: '{}'",
                                  paths.second.string());
    return paths;
}

InOutPaths parseArguments(const ArgumentList& args, std::string& format)
{
    // The preferences are read first, so the bit-depth override below is applied on top of the
    // settings just read rather than being replaced by them.
    parseConfigOption(args);
    format = parseOutputFormat(args);
    InOutPaths paths = parseInOutPaths(args, format);
    if (const auto bitDepth = parseBitDepth(args))
        Preferences::getInstance().settings.setBitDepth(*bitDepth);
    if (const auto level = parseVerbosity(args))
        Logger::getInstance().threshold = *level;
    return paths;
}
