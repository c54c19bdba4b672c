/*
 * Turns the optional failure reason from Platform::writeRegularFile into a string that is empty on
 * success.
 */
#include "gui/settings/TextFile.h"

#include "core/foundation/Platform.h"

namespace GUI
{
    std::string WriteTextFile(const std::filesystem::path& path, std::string_view text)
    {
        return Platform::writeRegularFile(path, text).value_or("");
    }
}
