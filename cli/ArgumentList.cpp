/*
 * Holds the command-line elements and answers exact lookups in them: whether an element is
 * present, the element after an option, and an element by position. value prefers the short form
 * to the long one and logs an Error when neither is present.
 */
#include "cli/ArgumentList.h"

#include "core/foundation/Logger.h"

#include <algorithm>

bool isKnownOption(std::string_view element)
{
    return std::find(kKnownOptions.begin(), kKnownOptions.end(), element) != kKnownOptions.end();
}

ArgumentList::ArgumentList(int argc, const char* const* argv)
{
    // Starting at 1 skips argv[0], the program name, so an argc of 1 leaves the list empty.
    for (int i = 1; i < argc; ++i)
        m_Elements.emplace_back(argv[i]);
}

ArgumentList::ArgumentList(std::vector<std::string> elements)
    : m_Elements(std::move(elements))
{
}

bool ArgumentList::contains(std::string_view name) const
{
    return std::find(m_Elements.begin(), m_Elements.end(), name) != m_Elements.end();
}

std::string ArgumentList::valueAfter(std::string_view name) const
{
    const auto it = std::find(m_Elements.begin(), m_Elements.end(), name);
    // The next element is returned even when it is itself an option: for "-i -o", the value after
    // "-i" is "-o".
    if (it == m_Elements.end() || std::next(it) == m_Elements.end())
        return {};
    return *std::next(it);
}

std::string ArgumentList::value(std::string_view shortName, std::string_view longName) const
{
    if (!contains(shortName) && !contains(longName))
        Logger::getInstance().log(LogLevel::Error, "CLI", "Input options [{}, {}] cannot be found in command-line input",
                                  shortName, longName);
    if (contains(shortName))
        return valueAfter(shortName);
    return valueAfter(longName);
}

std::string ArgumentList::positional(size_t index) const
{
    if (index >= m_Elements.size())
        return {};
    return m_Elements[index];
}
