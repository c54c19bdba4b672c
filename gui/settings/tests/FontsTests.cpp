#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/WindowIcon.h"

#include "gui/testing/ImGuiFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <OpenImageIO/imageio.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

namespace
{
    using GUI::Testing::ImGuiTest;

    // Restores the process-wide scaling after a test changed it.
    struct ScalingGuard
    {
        float saved = GUI::GUISettings::get().Scaling;
        ~ScalingGuard() { GUI::GUISettings::get().Scaling = saved; }
    };

    TEST_F(ImGuiTest, FontSizesFollowTheScaling)
    {
        struct Case
        {
            float scaling;
            float size;
        };
        const Case cases[] = {{1.0f, 14.0f}, {1.5f, 21.0f}, {0.05f, 1.0f}, {1.1f, 15.0f}, {2.0f, 28.0f}};
        ScalingGuard guard;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.scaling);
            GUI::GUISettings::get().Scaling = c.scaling;
            GUI::Theme theme;
            GUI::LoadFonts(theme);
            for (const ImFont* font : {theme.regularFont, theme.semiBoldFont, theme.monoFont})
            {
                ASSERT_NE(font, nullptr);
                EXPECT_TRUE(font->IsLoaded());
                EXPECT_EQ(font->FontSize, c.size);
            }
        }
    }

    // Vulkan guarantees images of 4096 pixels a side and no more: the atlas of the largest
    // scaling the settings take must fit, or the fonts could never reach the GPU.
    TEST_F(ImGuiTest, AtlasOfTheLargestScalingFitsEveryDevice)
    {
        ScalingGuard guard;
        GUI::GUISettings::get().Scaling = GUI::kMaxScaling;
        GUI::Theme theme;
        GUI::LoadFonts(theme);
        const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        EXPECT_EQ(theme.regularFont->FontSize, 56.0f);
        EXPECT_LE(atlas.TexWidth, 4096);
        EXPECT_LE(atlas.TexHeight, 4096);
    }

    // The atlas holds the built-in font first, then the three text fonts; both icon fonts join
    // the regular font, with their minimum advance, and text drawn without a pushed font uses
    // the built-in one.
    TEST_F(ImGuiTest, IconFontsMergeIntoTheRegularFont)
    {
        ScalingGuard guard;
        GUI::GUISettings::get().Scaling = 0.5f;
        GUI::Theme theme;
        GUI::LoadFonts(theme);
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        ASSERT_EQ(atlas.Fonts.Size, 4);
        EXPECT_EQ(atlas.Fonts[1], theme.regularFont);
        EXPECT_EQ(atlas.Fonts[2], theme.semiBoldFont);
        EXPECT_EQ(atlas.Fonts[3], theme.monoFont);
        EXPECT_EQ(theme.iconFont, theme.regularFont);
        EXPECT_EQ(theme.iconRegularFont, theme.regularFont);
        EXPECT_EQ(GUI::Theme::regularFont, theme.regularFont);
        EXPECT_TRUE(atlas.IsBuilt());

        // Chevrons, folder, waste bin and eye of the GUI; text glyphs stay Inter's.
        for (ImWchar icon : {0xF078, 0xF054, 0xF07B, 0xF1F8, 0xF06E, 0xF5FD, 0xF7A4})
        {
            SCOPED_TRACE(icon);
            const ImFontGlyph* glyph = theme.regularFont->FindGlyphNoFallback(icon);
            ASSERT_NE(glyph, nullptr);
            EXPECT_GE(glyph->AdvanceX, 13.0f);
            EXPECT_EQ(theme.semiBoldFont->FindGlyphNoFallback(icon), nullptr);
        }
        EXPECT_NE(theme.regularFont->FindGlyphNoFallback('A'), nullptr);
        EXPECT_LT(theme.regularFont->FindGlyphNoFallback('i')->AdvanceX, 13.0f);
        // Monospaced: every letter advances alike.
        EXPECT_EQ(theme.monoFont->FindGlyphNoFallback('i')->AdvanceX, theme.monoFont->FindGlyphNoFallback('W')->AdvanceX);

        ui.frame([] { EXPECT_EQ(ImGui::GetFont(), ImGui::GetIO().Fonts->Fonts[0]); });
    }

    // Building again replaces every handle; frames draw with the new fonts.
    TEST_F(ImGuiTest, FontsRebuildBetweenFrames)
    {
        ScalingGuard guard;
        GUI::Theme theme;
        GUI::GUISettings::get().Scaling = 1.0f;
        GUI::LoadFonts(theme);
        ui.frame([&] {
            ImGui::PushFont(theme.monoFont);
            EXPECT_EQ(ImGui::GetFontSize(), 14.0f);
            ImGui::PopFont();
        });
        GUI::GUISettings::get().Scaling = 1.5f;
        GUI::LoadFonts(theme);
        ui.frame([&] {
            ImGui::PushFont(theme.monoFont);
            EXPECT_EQ(ImGui::GetFontSize(), 21.0f);
            ImGui::Text("%s", "drawn");
            ImGui::PopFont();
        });
    }

    TEST(WindowIcon, ShippedIconIsOurRgbaImage)
    {
        const GUI::IconImage icon = GUI::ReadIconImage(GUI::WindowIconPath());
        ASSERT_EQ(icon.width, 64);
        ASSERT_EQ(icon.height, 64);
        ASSERT_EQ(icon.pixels.size(), 64u * 64u * 4u);
        auto alphaAt = [&](int x, int y) { return icon.pixels[(y * 64 + x) * 4 + 3]; };
        EXPECT_EQ(alphaAt(0, 0), 0);
        EXPECT_EQ(alphaAt(32, 32), 255);
    }

    // An RGB file keeps four bytes per pixel (alpha 255); a missing file raises an Error.
    TEST(WindowIcon, RgbImagesGetOpaqueAlphaAndMissingFilesRaise)
    {
        PelloraTest::TempDir dir;
        const std::string rgb = (dir / "rgb.png").string();
        const unsigned char pixels[] = {10, 20, 30, 40, 50, 60};
        auto out = OIIO::ImageOutput::create(rgb);
        ASSERT_TRUE(out && out->open(rgb, OIIO::ImageSpec(2, 1, 3, OIIO::TypeDesc::UINT8)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels));
        out->close();

        const GUI::IconImage icon = GUI::ReadIconImage(rgb);
        EXPECT_EQ(icon.pixels, (std::vector<unsigned char>{10, 20, 30, 255, 40, 50, 60, 255}));

        PelloraTest::LogCapture log;
        const std::string error = PelloraTest::errorOf([&] { GUI::ReadIconImage(dir / "missing.png"); });
        EXPECT_NE(error.find("Unable to open icon file, was this file moved or deleted?"), std::string::npos);
        EXPECT_NE(error.find("FileIO"), std::string::npos);
    }

    TEST_F(ImGuiTest, StyleGuardsPopExactlyWhatTheyPushed)
    {
        ui.frame([] {
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0, 0, 1));
            const ImVec2 padding = ImGui::GetStyle().WindowPadding;
            {
                GUI::ScopedStyleColor text(ImGuiCol_Text, GUI::Theme::grey201);
                GUI::ScopedStyleColor packed(ImGuiCol_Button, IM_COL32(1, 2, 3, 4));
                GUI::ScopedStyleVar pad(ImGuiStyleVar_WindowPadding, ImVec2(3, 3));
                GUI::ScopedStyleVar border(ImGuiStyleVar_WindowBorderSize, 0.0f);
                EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, GUI::Theme::grey201.x);
                EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 3.0f);
                EXPECT_EQ(GImGui->ColorStack.Size, 3);
                EXPECT_EQ(GImGui->StyleVarStack.Size, 2);
            }
            EXPECT_EQ(GImGui->ColorStack.Size, 1);
            EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
            EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 1.0f);
            EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, padding.x);
            ImGui::PopStyleColor();
        });
    }
}
