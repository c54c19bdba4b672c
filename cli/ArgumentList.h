#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Every option name the console program knows, in help order. Used to tell the
// positional form of the paths from the keyword form.
inline constexpr std::array<std::string_view, 18> kKnownOptions = {
    "-i",  "--in",       "-o",   "--out",  "-b", "--batch",     "--batch-folders", "--batch-files", "-c",
    "--config", "-bd", "--bitdepth", "-psd", "-psb", "-v", "--verbosity", "-h",  "--help",
};

bool isKnownOption(std::string_view element);

// The program's arguments without the program name, in command-line order.
// Comparisons are exact and case-sensitive; options and values are separate elements.
class ArgumentList
{
public:
    ArgumentList() = default;
    ArgumentList(int argc, const char* const* argv);
    explicit ArgumentList(std::vector<std::string> elements);

    bool contains(std::string_view name) const;

    // The element after the first occurrence of `name`; empty when absent or last.
    std::string valueAfter(std::string_view name) const;

    // valueAfter of the short name when present, else of the long name; an Error when neither is present.
    std::string value(std::string_view shortName, std::string_view longName) const;

    // The element at `index`, empty past the end.
    std::string positional(size_t index) const;

    size_t size() const { return m_Elements.size(); }

private:
    std::vector<std::string> m_Elements;
};
