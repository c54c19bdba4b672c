#pragma once

#include "fixtures/RenderStack.h"
#include "tests/support/PsdDump.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace CliTest
{
inline constexpr int kWidth = 24;
inline constexpr int kHeight = 12;

// A small stack the factory preferences match: beauty, two light passes and a cryptomatte
// of three objects, whose manifest text `manifest` replaces when given.
inline void writeStack(const std::filesystem::path& folder, const std::string& shot,
                       const std::optional<std::string>& manifest = std::nullopt)
{
    Fixtures::RenderStack stack = Fixtures::shotStack(shot, {"Diffuse", "Reflect"});
    stack.width = kWidth;
    stack.height = kHeight;
    stack.cryptomatte.emplace();
    stack.cryptomatte->objects = {"chair", "table", "lamp"};
    stack.cryptomatte->rawManifest = manifest;
    // A render's premultiplied colour: no light where the beauty is clear.
    stack.beautyDarkWhereClear = true;
    Fixtures::writeStack(folder, stack);
}

// The names of the document's layer records.
inline std::vector<std::string> layerNames(const std::filesystem::path& document)
{
    std::vector<std::string> names;
    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(document, false);
    for (const auto& record : dump.records())
        names.push_back(record.at("name").get<std::string>());
    return names;
}

namespace detail
{
inline void collectLayerPaths(const nlohmann::json& nodes, const std::string& path, std::vector<std::string>& out)
{
    for (const auto& node : nodes)
    {
        const std::string name = path + node.at("name").get<std::string>();
        if (node.at("kind") == "group")
            collectLayerPaths(node.at("children"), name + "/", out);
        else
            out.push_back(name);
    }
}
} // namespace detail

// The paths of the document's image layers ("Render/AOV/Beauties/shot.exr"), groups joined by
// "/", top-most first.
inline std::vector<std::string> layerPaths(const std::filesystem::path& document)
{
    std::vector<std::string> paths;
    detail::collectLayerPaths(PelloraTest::dumpPsd(document, false).tree(), "", paths);
    return paths;
}

inline bool holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace CliTest
