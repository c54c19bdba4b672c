#pragma once
// A layer template as one line per entry, for comparisons that print readably: indentation,
// name, [aov type/name], blend mode, visibility.

#include "core/preferences/AOVPreference.h"

#include <string>
#include <vector>

namespace GUI::Testing
{
    inline void outline(const LayerPreference& entry, int depth, std::vector<std::string>& lines)
    {
        std::string line(depth * 2, ' ');
        line += entry.name;
        if (entry.AOVType)
            line += " [" + kAOVTypeToName.at(*entry.AOVType) + "/" + entry.AOVName.value_or("-") + "]";
        line += " " + kBlendModeToName.at(entry.BlendMode) + (entry.Visible ? "" : " hidden");
        lines.push_back(line);
        for (const auto& child : entry.Children)
            outline(child, depth + 1, lines);
    }

    inline std::vector<std::string> outline(const LayersPreference& layers)
    {
        std::vector<std::string> lines;
        for (const auto& entry : layers)
            outline(entry, 0, lines);
        return lines;
    }
}
