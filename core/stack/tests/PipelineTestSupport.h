#pragma once

#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/StackTestSupport.h"
#include "fixtures/RenderStack.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace StackTest
{
namespace fs = std::filesystem;

// Loads the stack of `folder` (its subfolders too) and writes it to `out`, as the console program does.
template <typename T>
inline fs::path loadAndWriteStack(const fs::path& folder, const fs::path& out, CallbackPayload& payload)
{
    LayerHierarchy<T> h = generateLayerHierarchy<T>(folder, payload, true, false);
    writeLayeredFile<T>(std::move(h.file), out, payload, false, h.inputFiles);
    return out;
}

template <typename T>
inline fs::path loadAndWriteStack(const fs::path& folder, const fs::path& out)
{
    CallbackPayload payload;
    return loadAndWriteStack<T>(folder, out, payload);
}

// One render of a shot: beauty (bare R, G, B) plus light passes in a single EXR, file token `shot`.
inline fs::path writeRender(const fs::path& folder, const std::string& shot, int width, int height,
                            const std::vector<std::string>& lights = {"Diffuse", "Specular", "Reflect"}, int seed = 0,
                            const std::vector<std::string>& cryptoObjects = {})
{
    Fixtures::RenderStack stack = Fixtures::shotStack(shot, lights, true);
    stack.width = width;
    stack.height = height;
    stack.beautyLayout = Fixtures::Layout::RGB;
    stack.beautySeed = seed;
    stack.lightSeed = seed + 10;
    stack.lightSeedStep = 10;
    if (!cryptoObjects.empty())
    {
        stack.cryptomatte.emplace();
        stack.cryptomatte->objects = cryptoObjects;
    }
    return Fixtures::writeStack(folder, stack).front();
}

// The layer tree as psd-tools reads it: "name [blend]" lines, two blanks per level.
inline void describeDump(const nlohmann::json& nodes, std::vector<std::string>& out, int depth = 0)
{
    // psd-tools lists the bottom-most layer first; the document's order is top-most first.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        const auto& node = *it;
        out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.at("name").get<std::string>() +
                      " [" + node.at("blend_mode").get<std::string>() + "]");
        describeDump(node.at("children"), out, depth + 1);
    }
}

inline std::vector<std::string> describeDump(const PelloraTest::PsdDump& dump)
{
    std::vector<std::string> out;
    describeDump(dump.tree(), out);
    return out;
}

// The record index of the layer of that name (names are unique in these fixtures).
inline std::size_t recordIndex(const PelloraTest::PsdDump& dump, const std::string& name)
{
    const auto& records = dump.records();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].at("name") == name && records[i].at("section").is_null())
            return i;
    throw std::runtime_error("no record named " + name);
}

inline const nlohmann::json* findNode(const nlohmann::json& nodes, const std::string& name)
{
    for (const auto& node : nodes)
    {
        if (node.at("name") == name)
            return &node;
        if (const auto* found = findNode(node.at("children"), name))
            return found;
    }
    return nullptr;
}

inline std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace StackTest
