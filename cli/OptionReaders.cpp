/*
 * Reads the options that are not paths: the output format, the bit depth and the verbosity. An
 * absent option gives an empty result and no Error. A present option whose value cannot be used is
 * logged as an Error, which names the value and points to --help.
 */
#include "cli/Arguments.h"

#include "core/foundation/Logger.h"

#include <stdexcept>

std::string parseOutputFormat(const ArgumentList& args)
{
    // Tested first, so -psd wins whenever both -psd and -psb appear, in either order.
    if (args.contains("-psd"))
        return "psd";
    if (args.contains("-psb"))
        return "psb";
    return {};
}

std::optional<int32_t> parseBitDepth(const ArgumentList& args)
{
    if (!args.contains("-bd") && !args.contains("--bitdepth"))
        return std::nullopt;
    const std::string text = args.value("-bd", "--bitdepth");
    try
    {
        // stoi skips leading blanks, accepts a sign and stops at the first non-digit: "16bits"
        // gives 16 and "-8" gives -8. No depth is refused at this point.
        return std::stoi(text);
    }
    catch (const std::logic_error&)
    {
        // Not a number or out of range: the conversion's own text means nothing to a user.
        Logger::getInstance().log(
            LogLevel::Error, "CLI",
            "Invalid bitdepth override '{}' encountered, please refer to {} for valid bitdepth overrides.", text,
            "--help");
    }
    return std::nullopt;
}

std::optional<int> parseVerbosity(const ArgumentList& args)
{
    if (!args.contains("-v") && !args.contains("--verbosity"))
        return std::nullopt;
    const std::string name = args.value("-v", "--verbosity");
    if (const auto level = verbosityLevel(name))
        return static_cast<int>(*level);
    Logger::getInstance().log(LogLevel::Error, "CLI",
                              "Invalid verbosity override '{}' encountered, please refer to {} for valid verbosity overrides.",
                              name, "--help");
    return std::nullopt;
}

