// Every label of the preferences window whole: at its first-start place in the 1540 x 866 main
// window and the scalings users pick, no label the layout gives a fixed room (a row's label
// column, a page button, Save and Revert, the depth buttons) is wider than that room.
#include "gui/app/ApplicationDraw.h"
#include "gui/preferences/PreferencesWindow.h"
#include "gui/preferences/tests/WindowDrawFixture.h"

#include "core/preferences/Preferences.h"
#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using Enum::AOVType;

    struct Label
    {
        std::string text;
        float width;
        float room;
    };

    struct LabelRoomTest : GUI::Testing::PreferencesWindowDraw
    {
        std::vector<Label> seen;
        WindowPlace place;

        void SetUp() override
        {
            PreferencesWindowDraw::SetUp();
            LabelRoom::SetWatcher([this](std::string_view text, float width, float room) {
                seen.push_back({std::string(text), width, room});
            });
        }

        void TearDown() override
        {
            LabelRoom::SetWatcher({});
            Theme::regularFont = Theme::semiBoldFont = Theme::monoFont = nullptr;
            Theme::iconFont = Theme::iconRegularFont = nullptr;
            PreferencesWindowDraw::TearDown();
        }

        // The program's fonts at this scaling and the window's first-use place below the menu bar.
        void useScaling(float scaling)
        {
            GUISettings::get().Scaling = scaling;
            Theme theme;
            LoadFonts(theme);
            ImGui::GetIO().FontDefault = Theme::regularFont;
            ImGui::GetIO().DisplaySize = ImVec2(1540, 866);
            const float menuBar = FontSizeForScaling(scaling) + 2 * ImGui::GetStyle().FramePadding.y;
            place = DefaultPreferencesPlace(ImVec2(0, menuBar), ImVec2(1540, 866 - menuBar), scaling);
        }

        // The labels of the page's last frame, once the layout settled.
        std::vector<Label> labelsOf(PreferencesTab tab)
        {
            window.m_CurrentTab = tab;
            auto draw = [this] {
                ImGui::SetNextWindowPos(place.pos);
                ImGui::SetNextWindowSize(place.size);
                window.Draw();
            };
            ui.frames(3, draw);
            seen.clear();
            ui.frame(draw);
            return seen;
        }
    };

    TEST_F(LabelRoomTest, NoLabelIsCutAtTheFirstStartPlace)
    {
        struct Page
        {
            PreferencesTab tab;
            std::vector<std::string> mustShow;
        };
        const Page pages[] = {
            {PreferencesTab::Output,
             {"File Extension: ", "Remove empty Cryptomattes: ", "Safe Cryptomatte Loading: ", "16-bit", "Output",
              "AOV Detection", "Save", "Revert"}},
            {PreferencesTab::Matching, {"Channel Match Function:", "Preview:"}},
            {PreferencesTab::AOVDetection, {"AOV Type", "Match Strings"}},
            {PreferencesTab::LayerSetup, {"BlendMode ", "AOV ", "AOV Type "}},
            {PreferencesTab::GUI, {"Preview Resolution: ", "Display scaling: "}},
        };
        for (const float scaling : {1.0f, 1.5f, 2.0f})
        {
            useScaling(scaling);
            // A bound layer of the template: its details have every row.
            AOVTreeLayer* specular = window.m_LayerTab.m_Tree->find(AOVKey{AOVType::LrSpecular, "Specular"});
            ASSERT_NE(specular, nullptr);
            window.m_LayerTab.m_Tree->setSelection({specular});
            for (const Page& page : pages)
            {
                const std::vector<Label> labels = labelsOf(page.tab);
                for (const std::string& text : page.mustShow)
                    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const Label& l) { return l.text == text; }))
                        << "'" << text << "' not drawn at scaling " << scaling;
                for (const Label& label : labels)
                    EXPECT_LE(label.width, label.room) << "'" << label.text << "' is cut at scaling " << scaling << ": "
                                                       << label.width << " wide in " << label.room;
            }
        }
    }
}
