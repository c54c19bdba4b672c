#include "core/preferences/FilePaths.h"

#include "core/foundation/Logger.h"

namespace fs = std::filesystem;

namespace
{
// The extension of a file name from its last "."; names whose only "." leads, "." and "..", have none.
std::string extensionOf(const std::string& name)
{
    if (name == "." || name == "..")
        return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot);
}

std::string replaceExtension(const std::string& name, const std::string& extension)
{
    const std::string current = extensionOf(name);
    return name.substr(0, name.size() - current.size()) + extension;
}

// Where the default output path comes from, for the log lines of generateDefaultOutputPath.
struct DefaultOutput
{
    fs::path path;
    bool unnamed = false;  // the input gave no name
    bool noFormat = false; // no format was asked for
};

DefaultOutput makeDefaultOutput(fs::path input, std::string format)
{
    DefaultOutput result;
    // An empty input names the working directory; "." and ".." segments are resolved.
    input = (input.empty() ? fs::current_path() : fs::absolute(input)).lexically_normal();

    std::string name = input.filename().string();
    if (name.empty())
        name = input.parent_path().filename().string();
    if (name.empty())
    {
        result.unnamed = true;
        name = "Pellora";
    }
    if (format.empty())
    {
        result.noFormat = true;
        format = "psb";
    }
    if (!format.starts_with("."))
        format = "." + format;
    name = replaceExtension(name, format);

    if (fs::is_directory(fs::status(input)))
        result.path = input / name;
    else
        result.path = input.parent_path() / name;
    return result;
}
} // namespace

fs::path generateDefaultOutputPath(fs::path input, std::string format)
{
    auto& logger = Logger::getInstance();
    const DefaultOutput result = makeDefaultOutput(std::move(input), std::move(format));
    if (result.unnamed)
        logger.log(LogLevel::Debug, "File", "Unable to extract default filename from path, setting filename to '{}'",
                   "Pellora");
    if (result.noFormat)
        logger.log(LogLevel::Debug, "File",
                   "No output format (psd/psb) specified while generating default output path. Setting extension to "
                   "'.psb'");
    logger.log(LogLevel::Info, "File", "Generated default output path: {}", result.path.string());
    return result.path;
}

fs::path defaultOutputPath(fs::path input, std::string format)
{
    return makeDefaultOutput(std::move(input), std::move(format)).path;
}
