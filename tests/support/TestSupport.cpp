#include "tests/support/TestSupport.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace PelloraTest
{

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Could not create a temporary folder " + pattern + ": " + std::strerror(errno));
    m_Path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::permissions(m_Path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_Path, ec);
}

} // namespace PelloraTest
