/*
 * Finds render files by extension in folders and derives a default output document path. Listings
 * sort each folder's entries by path, take an entry's status through listedStatus, which warns
 * about and skips links that lead nowhere, and warn about entries with a listed extension that are
 * not regular files. The recursive walks record the canonical path of each folder they enter and
 * return early when one comes round again, so links back into the tree do not repeat work.
 * Extensions include their dot and are compared exactly, so ".EXR" does not match ".exr".
 */
#include "core/preferences/FilePaths.h"

#include "core/foundation/Logger.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace
{
// The extension of a file name from its last "."; names whose only "." leads, "." and "..", have none.
std::string extensionOf(const std::string& name)
{
    // Examples: "shot.0001.exr" gives ".exr", "render" gives nothing.
    if (name == "." || name == "..")
        return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot);
}

// Examples with ".psb": "render.exr" becomes "render.psb", "render" becomes "render.psb",
// ".hidden" becomes ".hidden.psb".
std::string replaceExtension(const std::string& name, const std::string& extension)
{
    const std::string current = extensionOf(name);
    return name.substr(0, name.size() - current.size()) + extension;
}

// Whether the list names the extension; an entry listed twice still lists a file once.
bool isListed(const std::string& extension, const std::vector<std::string>& extensions)
{
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The entries of a folder sorted by name, so that listings do not depend on the file system's order.
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries;
    // A missing or unreadable folder makes the directory iterator fail here.
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry);
    // Paths compare element by element, so within one folder the order follows the file names.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return entries;
}

// What an entry of a listed extension is when it is no regular file, for the Warning that skips it.
std::string kindOf(const fs::file_status& status)
{
    // The status follows links, so a link is reported as the kind of thing it leads to.
    switch (status.type())
    {
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    default:
        return "no regular file";
    }
}

// Render files are regular files: anything else named like one is never opened.
void warnNotARenderFile(const fs::path& path, const fs::file_status& status)
{
    Logger::getInstance().log(LogLevel::Warning, "File", "Skipping '{}', it is {}, not a render file", path.string(),
                              kindOf(status));
}

void collect(const fs::path& folder, std::vector<fs::path>& out, const std::vector<std::string>& extensions,
             std::set<fs::path>& visited)
{
    // Opened first, so that a missing folder fails as its iteration does.
    const auto entries = sortedEntries(folder);
    // A link that leads back into the walked tree must not make the walk endless.
    if (!visited.insert(fs::canonical(folder)).second)
        return;
    for (const auto& entry : entries)
    {
        const auto listed = listedStatus(entry);
        if (!listed)
            continue;
        const fs::file_status status = *listed;
        const bool named = isListed(extensionOf(entry.path().filename().string()), extensions);
        // Folders are searched whatever their name; a listed extension only adds the warning.
        if (fs::is_directory(status))
        {
            if (named)
                Logger::getInstance().log(LogLevel::Warning, "File",
                                          "'{}' is a folder named like a render file, it is searched as a folder",
                                          entry.path().string());
            collect(entry.path(), out, extensions, visited);
        }
        else if (fs::is_regular_file(status) && named)
        {
            out.push_back(entry.path());
            Logger::getInstance().log(LogLevel::Debug, "Extract", "Extracted path: {}", entry.path().string());
        }
        else if (named)
            warnNotARenderFile(entry.path(), status);
    }
}
// Unsorted and silent: dead links are skipped without a warning, since only the yes-or-no answer
// matters, and the walk returns at the first listed regular file.
bool holds(const fs::path& folder, const std::vector<std::string>& extensions, std::set<fs::path>& visited)
{
    if (!visited.insert(fs::canonical(folder)).second)
        return false;
    for (const auto& entry : fs::directory_iterator(folder))
    {
        if (isDeadLink(entry.path()))
            continue;
        const fs::file_status status = entry.status();
        if (fs::is_regular_file(status) && isListed(extensionOf(entry.path().filename().string()), extensions))
            return true;
        if (fs::is_directory(status) && holds(entry.path(), extensions, visited))
            return true;
    }
    return false;
}
} // namespace

bool holdsListedFile(const fs::path& folder, const std::vector<std::string>& extensions)
{
    std::set<fs::path> visited;
    return holds(folder, extensions, visited);
}

fs::path generateDefaultOutputPath(fs::path input, std::string format, bool logged)
{
    auto& logger = Logger::getInstance();
    // An empty input names the working directory; "." and ".." segments are resolved.
    input = (input.empty() ? fs::current_path() : fs::absolute(input)).lexically_normal();

    std::string name = input.filename().string();
    if (name.empty())
        name = input.parent_path().filename().string();
    // Happens for a root such as "/", whose file name and parent's file name are both empty; the
    // fixed fallback name is used.
    if (name.empty())
    {
        logger.log(LogLevel::Debug, "File", "Unable to extract default filename from path, setting filename to '{}'",
                   "Pellora");
        name = "Pellora";
    }
    if (format.empty())
    {
        format = "psb";
        logger.log(LogLevel::Debug, "File",
                   "No output format (psd/psb) specified while generating default output path. Setting extension to "
                   "'.psb'");
    }
    // Both "psd" and ".psd" end up as ".psd".
    if (!format.starts_with("."))
        format = "." + format;
    name = replaceExtension(name, format);

    fs::path result;
    // A path that does not exist has status not_found, not an error, and is treated as a file.
    // Examples: folder "/renders/shot01" gives "/renders/shot01/shot01.psb"; file
    // "/renders/shot01/beauty.exr" gives "/renders/shot01/beauty.psb".
    if (fs::is_directory(fs::status(input)))
        result = input / name;
    else
        result = input.parent_path() / name;
    if (logged)
        logger.log(LogLevel::Info, "File", "Generated default output path: {}", result.string());
    return result;
}

// One level only: folders without a listed extension are skipped silently, and a folder with one
// is warned about as "a folder" rather than searched.
std::vector<fs::path> listFilesWithExtensions(const fs::path& folder, const std::vector<std::string>& extensions)
{
    std::vector<fs::path> files;
    for (const auto& entry : sortedEntries(folder))
    {
        const auto status = listedStatus(entry);
        if (!status || !isListed(extensionOf(entry.path().filename().string()), extensions))
            continue;
        if (fs::is_regular_file(*status))
            files.push_back(entry.path());
        else
            warnNotARenderFile(entry.path(), *status);
    }
    return files;
}

void collectFilesRecursive(const fs::path& folder, std::vector<fs::path>& out,
                           const std::vector<std::string>& extensions)
{
    std::set<fs::path> visited;
    collect(folder, out, extensions, visited);
}

bool isDeadLink(const fs::path& path)
{
    // With the error code, a path that cannot be queried counts as no link.
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)))
        return false;
    // A dangling link gives not_found and a link loop gives an error with no type; either way
    // exists is false.
    return !fs::exists(fs::status(path, ec));
}

std::optional<fs::file_status> listedStatus(const fs::directory_entry& entry)
{
    if (isDeadLink(entry.path()))
    {
        Logger::getInstance().log(LogLevel::Warning, "File",
                                  "Skipping symbolic link '{}' as it leads to no file or folder",
                                  entry.path().string());
        return std::nullopt;
    }
    // Without an error code, a status that cannot be read makes this call fail.
    return entry.status();
}
