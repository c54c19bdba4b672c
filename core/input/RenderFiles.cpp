#include "core/input/RenderFiles.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
// What a listing takes of a folder's entries.
enum class Mode
{
    StackFiles,    // a stack's folder, without its subfolders
    StackTree,     // a stack's folder and its subfolders
    BatchFiles,    // the items of a files batch
    BatchFolders,  // the items of a folders batch
};

enum class Found
{
    Nothing,
    File,
    Folder,
};

bool isListed(const fs::path& path, const std::vector<std::string>& extensions)
{
    return hasListedExtension(path, extensions);
}

// The entries of a folder sorted by name, so that listings do not depend on the file system's order.
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return entries;
}

class Listing
{
public:
    Listing(const fs::path& root, const std::vector<std::string>& extensions, Mode mode, bool quiet)
        : m_Root(root), m_Extensions(extensions), m_Mode(mode), m_Quiet(quiet)
    {
    }

    // Calls `take` for every render file (in a folders batch, every folder) of the listed folder;
    // a stack's tree is walked into its subfolders. Stops once `take` returns true.
    bool walk(const std::function<bool(const fs::path&)>& take) { return walk(m_Root, take, true); }

    // A file given by itself: taken when it is a render file.
    std::vector<fs::path> single(const fs::file_status& status)
    {
        if (!isListed(m_Root, m_Extensions))
            return {};
        if (fs::is_regular_file(status))
            return {m_Root};
        warnNotARenderFile(m_Root, status);
        return {};
    }

private:
    bool walk(const fs::path& folder, const std::function<bool(const fs::path&)>& take, bool top)
    {
        std::vector<fs::directory_entry> entries;
        if (top)
            entries = sortedEntries(folder);
        else
        {
            try
            {
                entries = sortedEntries(folder);
            }
            catch (const fs::filesystem_error& e)
            {
                warn("Skipping folder '{}', it cannot be read: {}", folder.string(), e.code().message());
                return false;
            }
        }
        for (const auto& entry : entries)
        {
            const Found found = classify(entry);
            if (found == Found::Folder && m_Mode == Mode::StackTree)
            {
                if (walk(entry.path(), take, false))
                    return true;
            }
            else if (found != Found::Nothing && take(entry.path()))
                return true;
        }
        return false;
    }

    bool takesFiles() const { return m_Mode != Mode::BatchFolders; }
    bool takesFolders() const { return m_Mode == Mode::StackTree || m_Mode == Mode::BatchFolders; }
    bool isBatch() const { return m_Mode == Mode::BatchFiles || m_Mode == Mode::BatchFolders; }

    template <typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args)
    {
        if (!m_Quiet)
            Logger::getInstance().log(LogLevel::Warning, "File", format, std::forward<Args>(args)...);
    }

    // Render files are regular files: anything else named like one is never opened.
    void warnNotARenderFile(const fs::path& path, const fs::file_status& status)
    {
        warn("Skipping '{}', it is {}, not a render file", path.string(), Platform::fileKind(status.type()));
    }

    Found classify(const fs::directory_entry& entry)
    {
        const fs::path& path = entry.path();
        const bool named = isListed(path, m_Extensions);
        std::error_code ec;
        const fs::file_status own = entry.symlink_status(ec);
        const bool link = !ec && fs::is_symlink(own);
        // A plain file of another name needs no further look: the common stray file.
        if (!ec && !link && !fs::is_directory(own) && !named)
            return Found::Nothing;

        const fs::file_status status = entry.status(ec);
        if (ec)
        {
            const bool dangling =
                link && (status.type() == fs::file_type::not_found || ec == std::errc::too_many_symbolic_link_levels);
            // A render file that is gone (a crashed frame's link) is taken: its reader says what it costs,
            // which for the beauty is the stack.
            if (dangling && named && takesFiles())
                return Found::File;
            if (dangling)
                warn("Skipping symbolic link '{}' as it leads to no file or folder", path.string());
            else
                warn("Skipping '{}', it cannot be read: {}", path.string(), ec.message());
            return Found::Nothing;
        }
        if (fs::is_directory(status))
        {
            if (!takesFolders())
            {
                if (named)
                    warnNotARenderFile(path, status);
                return Found::Nothing;
            }
            if (link)
            {
                warn("Skipping symbolic link '{}': {}", path.string(), linkedFolderReason(path));
                return Found::Nothing;
            }
            if (named && m_Mode == Mode::StackTree)
                warn("'{}' is a folder named like a render file, it is searched as a folder", path.string());
            return Found::Folder;
        }
        if (!named || !takesFiles())
            return Found::Nothing;
        if (fs::is_regular_file(status))
            return Found::File;
        warnNotARenderFile(path, status);
        return Found::Nothing;
    }

    // Where a link to a folder leads. A walk takes real folders only: one inside the listed
    // folder is reached by its own path, one outside it must not be reached at all (through
    // `up -> ..` a stack would take a sibling's passes, a batch write into another folder).
    std::string linkedFolderReason(const fs::path& link)
    {
        const std::string_view noun = isBatch() ? "batch" : "stack";
        std::error_code ec;
        const fs::path target = fs::canonical(link, ec);
        const fs::path base = canonicalRoot();
        const fs::path inside = target.lexically_relative(base);
        if (ec || inside.empty() || *inside.begin() == "..")
            return fmt::format("it leads to '{}', outside the {} folder", target.string(), noun);
        if (inside == ".")
            return fmt::format("it leads to the {} folder itself", noun);
        // A batch reaches a folder through the item that holds it.
        const fs::path through = isBatch() ? m_Root / *inside.begin() : m_Root / inside;
        return fmt::format("it leads to '{}', which the {} reaches through '{}' already", target.string(), noun,
                           through.string());
    }

    const fs::path& canonicalRoot()
    {
        if (m_CanonicalRoot.empty())
        {
            std::error_code ec;
            m_CanonicalRoot = fs::canonical(m_Root, ec);
            if (ec)
                m_CanonicalRoot = fs::absolute(m_Root).lexically_normal();
        }
        return m_CanonicalRoot;
    }

    fs::path m_Root;
    fs::path m_CanonicalRoot;
    const std::vector<std::string>& m_Extensions;
    Mode m_Mode;
    bool m_Quiet;
};
} // namespace

bool hasListedExtension(const fs::path& path, const std::vector<std::string>& extensions)
{
    // Renderers and file systems disagree on case: "shot.EXR" is an EXR file as much as "shot.exr".
    const std::string extension = path.extension().string();
    auto same = [&](const std::string& listed) {
        return listed.size() == extension.size() &&
               std::equal(listed.begin(), listed.end(), extension.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    return std::any_of(extensions.begin(), extensions.end(), same);
}

std::vector<fs::path> listRenderFiles(const fs::path& path, const std::vector<std::string>& extensions, bool recursive)
{
    if (!recursive)
    {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (!ec && !fs::is_directory(status))
            return Listing(path, extensions, Mode::StackFiles, false).single(status);
        // A files batch's item that is a link to a file that is gone: its reader says so.
        std::error_code linkError;
        if (ec && fs::is_symlink(fs::symlink_status(path, linkError)) && hasListedExtension(path, extensions))
            return {path};
    }
    std::vector<fs::path> files;
    Listing(path, extensions, recursive ? Mode::StackTree : Mode::StackFiles, false).walk([&](const fs::path& file) {
        files.push_back(file);
        Logger::getInstance().log(LogLevel::Debug, "Extract", "Extracted path: {}", file.string());
        return false;
    });
    return files;
}

bool holdsRenderFile(const fs::path& folder, const std::vector<std::string>& extensions)
{
    return Listing(folder, extensions, Mode::StackTree, true).walk([](const fs::path&) { return true; });
}

std::vector<fs::path> listBatchItems(const fs::path& root, bool folders, const std::vector<std::string>& extensions,
                                     bool warn)
{
    std::vector<fs::path> items;
    Listing(root, extensions, folders ? Mode::BatchFolders : Mode::BatchFiles, !warn).walk([&](const fs::path& item) {
        items.push_back(item);
        return false;
    });
    return items;
}

std::ptrdiff_t pathDepth(const fs::path& path)
{
    return std::distance(path.begin(), path.end());
}

const char* nearestFileReason(size_t nearest, size_t count)
{
    if (nearest == 1)
        return "as the file nearest the stack's folder";
    if (nearest == count)
        return "as its path sorts first; all of them lie equally near the stack's folder";
    return "as its path sorts first of the files nearest the stack's folder";
}
