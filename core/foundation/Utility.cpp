/*
 * Small helpers for messages, loops and paths: a quoted comma list, the index list 0..n-1, and the
 * executable's folder taken from Platform::executablePath().
 */
#include "core/foundation/Utility.h"

#include "core/foundation/Platform.h"

std::string quotedList(const std::vector<std::string>& texts)
{
    std::string list;
    for (const std::string& text : texts)
        list += (list.empty() ? "'" : ", '") + text + "'";
    return list;
}

std::vector<uint64_t> makeIndexRange(uint64_t n)
{
    std::vector<uint64_t> indices(n);
    for (uint64_t i = 0; i < n; ++i)
        indices[i] = i;
    return indices;
}

std::filesystem::path getExecutableDirectory()
{
    const std::filesystem::path exe = Platform::executablePath();
    std::filesystem::path dir = exe.parent_path();
    if (dir.empty())
        return dir;
    // Keep the root's own separator, drop trailing ones elsewhere.
    std::string text = dir.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return std::filesystem::path(text);
}
