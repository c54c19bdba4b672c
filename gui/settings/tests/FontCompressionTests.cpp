/*
 * Checks that the output of FontCompression::compress, unpacked by Dear ImGui's own
 * compressed-font loader, is exactly the input. The inputs are chosen to produce each token kind,
 * and each case marked as compressible must also come out smaller.
 */
#include "gui/settings/tools/FontCompression.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<unsigned char>;

    // Dear ImGui's loader decompresses when the font is added; its copy is the round trip.
    Bytes throughImGuiLoader(const Bytes& packed)
    {
        ImFontAtlas atlas;
        atlas.AddFontFromMemoryCompressedTTF(packed.data(), static_cast<int>(packed.size()), 13.0f);
        // The font just added is the last config entry. Its FontData is the unpacked buffer the
        // atlas owns, copied out before the atlas is destroyed at return.
        const ImFontConfig& config = atlas.ConfigData.back();
        const auto* data = static_cast<const unsigned char*>(config.FontData);
        return Bytes(data, data + config.FontDataSize);
    }

    Bytes randomBytes(std::size_t n, unsigned seed)
    {
        // A fixed seed makes each case the same on every run.
        std::mt19937 rng(seed);
        Bytes bytes(n);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng());
        return bytes;
    }

    // A random block repeated: back-references at exactly that distance.
    Bytes repeated(std::size_t period, std::size_t n)
    {
        // Seeding with the period gives each period its own block. Example: period 3 and n 1000
        // repeat 3 bytes 333 times plus one byte.
        const Bytes block = randomBytes(period, static_cast<unsigned>(period));
        Bytes bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = block[i % period];
        return bytes;
    }

    Bytes fileBytes(const char* path)
    {
        std::ifstream file(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // Every token kind: short and long literal runs, near, middle and far references, runs
    // longer than one token carries, and real fonts.
    TEST(FontCompression, ImGuiLoaderRestoresTheExactBytes)
    {
        struct Case
        {
            std::string name;
            Bytes data;
            bool shrinks;
        };
        // The cases marked false are too short or too random to get smaller. "period 600000" over
        // 1300000 bytes repeats its block just over twice, so its references reach 600000 bytes
        // back.
        const std::vector<Case> cases = {
            {"one byte", Bytes{42}, false},
            {"short literal", Bytes{1, 2, 3, 4, 5, 6, 7}, false},
            {"incompressible 200 KB", randomBytes(200000, 7), false},
            {"zeros 300 KB", Bytes(300000, 0), true},
            {"period 3", repeated(3, 1000), true},
            {"period 300", repeated(300, 70000), true},
            {"period 20000", repeated(20000, 90000), true},
            {"period 600000", repeated(600000, 1300000), true},
            {"Inter-Regular", fileBytes(PELLORA_TEST_FONT_INTER), true},
            {"fa-solid", fileBytes(PELLORA_TEST_FONT_FA_SOLID), true},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // A font file that could not be read gives empty bytes and fails here, instead of
            // compressing nothing.
            ASSERT_FALSE(c.data.empty());
            const Bytes packed = GUI::FontCompression::compress(c.data.data(), c.data.size());
            EXPECT_TRUE(throughImGuiLoader(packed) == c.data);
            if (c.shrinks)
            {
                EXPECT_LT(packed.size(), c.data.size());
            }
        }
    }
}
