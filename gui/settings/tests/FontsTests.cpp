#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/MissingGlyphs.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/WindowIcon.h"

#include "gui/testing/ImGuiFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <OpenImageIO/imageio.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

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

    // Names typed in other scripts than English draw as typed, in every text font, at every
    // scaling the settings offer; the glyph "?" stands in for none of them.
    TEST_F(ImGuiTest, TextFontsDrawLatinGreekAndCyrillicNames)
    {
        struct Case
        {
            const char* script;
            std::u16string name;
        };
        const Case cases[] = {
            {"Cyrillic", u"Свет_ключевой ЁЖЩЯ ёжщя ЄІЇҐ"},
            {"Greek", u"Φως_κύριο ΑΩ αω άέ"},
            {"Latin Extended", u"Łódź_Ŕęflěx ŐőŰű ĦħŊŋ ȘșȚț"},
            {"Vietnamese", u"Ánh_sáng ẠạỆệỰự"},
            {"punctuation", u"a–b—c “d” ‘e’ … €"},
        };
        ScalingGuard guard;
        for (float scaling : {1.0f, 1.5f, 2.0f})
        {
            GUI::GUISettings::get().Scaling = scaling;
            GUI::Theme theme;
            GUI::LoadFonts(theme, GUI::MissingGlyphs([](char32_t) { return std::nullopt; }));
            for (const Case& c : cases)
                for (const char16_t letter : c.name)
                    for (const ImFont* font : {theme.regularFont, theme.semiBoldFont, theme.monoFont})
                        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(letter)), nullptr)
                            << c.script << " U+" << std::hex << static_cast<unsigned>(letter) << " at " << scaling;
        }
    }

    // Letters no embedded font has are looked up once each among the installed faces; the
    // atlas is built again only when a face has one, and then takes exactly the letters noted.
    TEST_F(ImGuiTest, MissingLettersComeFromTheInstalledFaceThatHasThem)
    {
        ScalingGuard guard;
        GUI::GUISettings::get().Scaling = 1.0f;
        GUI::Theme theme;
        std::map<char32_t, int> asked;
        // The stand-in system: DejaVu Sans (installed with the fonts the tests use) has the
        // Armenian letters, no face has the CJK ones here.
        const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        GUI::MissingGlyphs missing([&](char32_t c) -> std::optional<GUI::InstalledFace> {
            ++asked[c];
            if (c >= 0x0531 && c <= 0x058F)
                return GUI::InstalledFace{dejavu, 0};
            return std::nullopt;
        });
        GUI::LoadFonts(theme, missing);

        // Latin and Cyrillic are the font's own; tabs and line breaks draw nothing.
        missing.Note(theme.regularFont, "Key_Свет\t\n");
        EXPECT_FALSE(missing.HasPending());
        EXPECT_FALSE(missing.TakeRebuild());
        EXPECT_TRUE(asked.empty());

        // "Բարեւ" and "光" (twice): one look-up per letter, a rebuild for the Armenian ones.
        missing.Note(theme.regularFont, "\xD4\xB2\xD5\xA1\xD6\x80\xD5\xA5\xD6\x82 \xE5\x85\x89\xE5\x85\x89");
        EXPECT_TRUE(missing.HasPending());
        EXPECT_TRUE(missing.TakeRebuild());
        EXPECT_EQ(asked.size(), 6u);
        for (const auto& [c, times] : asked)
            EXPECT_EQ(times, 1) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(missing.Faces().size(), 1u);
        EXPECT_EQ(missing.Faces()[0].file, dejavu);
        // U+0532, U+0561, U+0565, U+0580, U+0582 as pairs: 0561 and 0565 stand alone.
        EXPECT_EQ(missing.Faces()[0].ranges,
                  (std::vector<ImWchar>{0x0532, 0x0532, 0x0561, 0x0561, 0x0565, 0x0565, 0x0580, 0x0580, 0x0582, 0x0582, 0}));

        GUI::LoadFonts(theme, missing);
        for (const ImFont* font : {theme.regularFont, theme.semiBoldFont})
        {
            EXPECT_NE(font->FindGlyphNoFallback(0x0532), nullptr);
            EXPECT_NE(font->FindGlyphNoFallback(0x0582), nullptr);
            // Only the letters used: the face's other Armenian letters stay out of the atlas.
            EXPECT_EQ(font->FindGlyphNoFallback(0x0533), nullptr);
            EXPECT_NE(font->FindGlyphNoFallback(0x0416), nullptr);
        }

        // Drawn again, nothing is looked up twice: the CJK letter no face has stays the fallback glyph.
        missing.Note(theme.regularFont, "\xD4\xB2\xD5\xA1 \xE5\x85\x89");
        EXPECT_FALSE(missing.HasPending());
        EXPECT_FALSE(missing.TakeRebuild());
        EXPECT_EQ(asked.size(), 6u);
    }

    // The look-up in the system's fonts: a letter Inter lacks is found in an installed face
    // Dear ImGui can read; one no face has is not.
    TEST(InstalledFaces, FontconfigFindsAReadableFaceForALetter)
    {
        const std::optional<GUI::InstalledFace> armenian = GUI::FindInstalledFace(0x0532);
        ASSERT_TRUE(armenian.has_value());
        EXPECT_TRUE(std::filesystem::is_regular_file(armenian->file)) << armenian->file;
        const std::string extension = armenian->file.extension().string();
        EXPECT_TRUE(extension == ".ttf" || extension == ".otf" || extension == ".ttc" || extension == ".otc") << extension;
        // A noncharacter: no face has it.
        EXPECT_FALSE(GUI::FindInstalledFace(0xFDD0).has_value());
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
