// The AOV Detection page and the layer template stay in step whatever the order of the edits:
// each sequence drives the drawn pages, then Save, and the written file is read back and
// compared with what the pages show.
#include "gui/preferences/PreferencesWindow.h"

#include "gui/preferences/tests/TemplateOutline.h"
#include "gui/preferences/tests/WindowDrawFixture.h"

#include "core/preferences/Preferences.h"
#include "gui/preferences/EditableStringList.h"
#include "gui/settings/GUISettings.h"
#include "gui/testing/ImGuiFixture.h"
#include "gui/widgets/TreeHierarchy.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using Enum::AOVType;
    using GUI::Testing::PageDriver;
    using PelloraTest::LogCapture;

    // Walks the template depth first, recording an entry's own binding before those of its
    // children, so nested layers count as well as top-level ones.
    void collectBindings(const LayerPreference& entry, std::vector<AOVKey>& out)
    {
        // Only an entry with both a type and a name set counts as bound; one with just one of the
        // two is left out.
        if (entry.AOVType && entry.AOVName)
            out.push_back(AOVKey{*entry.AOVType, *entry.AOVName});
        for (const auto& child : entry.Children)
            collectBindings(child, out);
    }

    // Duplicates are kept, so a case can check that exactly one layer carries a key, and an empty
    // template gives an empty list.
    std::vector<AOVKey> bindings(const LayersPreference& layers)
    {
        std::vector<AOVKey> out;
        for (const auto& entry : layers)
            collectBindings(entry, out);
        return out;
    }

    // Helpers that drive the drawn pages by widget id, as a user would, rather than calling the
    // tabs' methods.
    struct TemplateSyncTest : GUI::Testing::PreferencesWindowDraw
    {
        ImGuiWindow* list() const { return driver.window("##aovs"); }

        // The index of `name` among the AOV page's rows; a name not present gives the row count,
        // e.g. rows {Beauty, Specular} give 1 for "Specular" and 2 for "X".
        int row(const std::string& name) const
        {
            const auto& names = window.m_AOVTab.aovnames;
            return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
        }

        // Rows are labelled with the name plus "##" and their index, e.g. "Specular##1", so two
        // rows of the same name get distinct ids; the id is only right while the row keeps that
        // index.
        ImGuiID rowId(const std::string& name) const
        {
            return PageDriver::idOf(list(), (name + "##" + std::to_string(row(name))).c_str());
        }

        // The ASSERT only returns from this helper, so the calling case goes on after a failed
        // click.
        void clickRow(const std::string& name) { ASSERT_TRUE(driver.click(list(), rowId(name))); }

        // Double-clicks the row and types `text` after its name, without Enter.
        void renameTyping(const std::string& name, const char* text)
        {
            show(PreferencesTab::AOVDetection);
            const std::optional<ImVec2> at = driver.locate(list(), rowId(name));
            ASSERT_TRUE(at);
            ui.doubleClick(*at, driver.draw());
            driver.frames(2);
            ASSERT_TRUE(stringListEditState(kAOVListLabel).editing);
            ui.keyDown(GLFW_KEY_END);
            driver.frames(1);
            ui.keyUp(GLFW_KEY_END);
            ui.typeText(text);
            driver.frames(2);
        }

        // Clicks "+" or "-" in the list's pane; "-" acts on the selected row.
        void listButton(const char* label)
        {
            ImGuiWindow* pane = driver.window("AOVsList");
            ASSERT_TRUE(driver.click(pane, PageDriver::idOf(pane, label)));
        }

        // The combo's index is the type's display name's position in kAOVTypeNames, so the type is
        // mapped to its name and then to that position.
        void chooseType(AOVType type)
        {
            const std::string& name = kAOVTypeToName.at(type);
            const int index = static_cast<int>(std::find(kAOVTypeNames.begin(), kAOVTypeNames.end(), name) -
                                               kAOVTypeNames.begin());
            ImGuiWindow* items = driver.window("AOVsItems");
            ASSERT_TRUE(driver.choose(items, PageDriver::idOf(items, "##type"), index, name.c_str()));
        }

        // Save acts on the press, so an edit still open is ended in the same frame that Save runs.
        void save()
        {
            ImGuiWindow* buttons = driver.window("Buttons");
            ASSERT_TRUE(driver.click(buttons, PageDriver::idOf(buttons, "Save")));
        }
    };

    TEST_F(TemplateSyncTest, EditSequencesThenSaveWriteWhatThePagesShow)
    {
        struct Case
        {
            const char* what;
            std::function<void()> edit;
            std::optional<AOVKey> bound; // exactly one layer carries it
            std::vector<std::string> unbound; // no layer names these AOVs
        };
        // The key expected wherever the rename is taken.
        const AOVKey specularX{AOVType::LrSpecular, "SpecularX"};
        const std::vector<Case> cases = {
            {"rename, Enter",
             [&] {
                 renameTyping("Specular", "X");
                 ui.pressKey(Compat::kKeyEnter, driver.draw());
             },
             specularX, {"Specular"}},
            {"rename, Escape",
             [&] {
                 renameTyping("Specular", "X");
                 ui.pressKey(Compat::kKeyEscape, driver.draw());
             },
             AOVKey{AOVType::LrSpecular, "Specular"}, {"SpecularX"}},
            {"rename, click on another row", [&] {
                 renameTyping("Specular", "X");
                 clickRow("Beauty");
             },
             specularX, {"Specular"}},
            {"rename, +", [&] {
                 renameTyping("Specular", "X");
                 listButton("+");
             },
             specularX, {"Specular"}},
            {"rename, -", [&] {
                 // "-" removes the row being renamed, so neither the old nor the new name may stay
                 // bound.
                 renameTyping("Specular", "X");
                 listButton("-");
             },
             std::nullopt, {"Specular", "SpecularX"}},
            {"rename, type change", [&] {
                 renameTyping("Specular", "X");
                 chooseType(AOVType::LrCaustics);
             },
             AOVKey{AOVType::LrCaustics, "SpecularX"}, {"Specular"}},
            {"rename, double-click inside the field, Enter", [&] {
                 renameTyping("Specular", "X");
                 const std::optional<ImVec2> field = driver.locate(list(), PageDriver::idOf(list(), "##aovs_input"));
                 ASSERT_TRUE(field);
                 ui.doubleClick(*field, driver.draw());
                 driver.frames(2);
                 ui.keyDown(GLFW_KEY_END);
                 driver.frames(1);
                 ui.keyUp(GLFW_KEY_END);
                 ui.typeText("Y");
                 driver.frames(1);
                 ui.pressKey(Compat::kKeyEnter, driver.draw());
             },
             AOVKey{AOVType::LrSpecular, "SpecularXY"}, {"Specular", "SpecularX"}},
            {"rename, Save", [&] { renameTyping("Specular", "X"); }, specularX, {"Specular"}},
            {"type change, rename", [&] {
                 show(PreferencesTab::AOVDetection);
                 clickRow("Specular");
                 chooseType(AOVType::LrCaustics);
                 renameTyping("Specular", "X");
                 ui.pressKey(Compat::kKeyEnter, driver.draw());
             },
             AOVKey{AOVType::LrCaustics, "SpecularX"}, {"Specular"}},
            {"a second layer bound on Layer Setup, then the AOV removed", [&] {
                 show(PreferencesTab::LayerSetup);
                 AOVTreeLayer* specular = window.m_LayerTab.m_Tree->find(AOVKey{AOVType::LrSpecular, "Specular"});
                 ASSERT_NE(specular, nullptr);
                 // With the parent selected, the layers button adds a child, which is its last;
                 // that child is then selected and bound to Specular.
                 window.m_LayerTab.m_Tree->setSelection({specular->parent});
                 ImGuiWindow* pane = driver.window("LayerTree");
                 ASSERT_TRUE(driver.click(pane, PageDriver::idOf(pane, TreeGlyphs::kLayers)));
                 window.m_LayerTab.m_Tree->setSelection({specular->parent->children.back().get()});
                 driver.frames(1);
                 ImGuiWindow* details = driver.window("Details");
                 // The name combo is chosen at the AOV's row index, which this case takes to be
                 // its position in the combo.
                 ASSERT_TRUE(driver.choose(details, PageDriver::idOf(details, "##name"), row("Specular"), "Specular"));
                 ASSERT_EQ(window.m_LayerTab.m_Tree->findAll(AOVKey{AOVType::LrSpecular, "Specular"}).size(), 2u);
                 show(PreferencesTab::AOVDetection);
                 clickRow("Specular");
                 listButton("-");
             },
             std::nullopt, {"Specular"}},
        };

        // Each case starts from the defaults with no file, so what is read back is only what this
        // Save wrote.
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Preferences& preferences = Preferences::getInstance();
            preferences.reset();
            preferences.loadDefaults();
            std::filesystem::remove(preferences.path);
            window.LoadFromPreferences();
            window.m_Visible = true;
            show(PreferencesTab::Output);
            c.edit();
            // Extra frames let the edit's effects reach both pages before Save is clicked.
            driver.frames(2);

            LogCapture log;
            // A successful Save closes the window, logs no write failure and leaves no edit open.
            save();
            EXPECT_FALSE(window.m_Visible);
            EXPECT_EQ(log.count(LogLevel::Warning, "Failed to write out preferences"), 0);
            EXPECT_FALSE(stringListEditState(kAOVListLabel).editing);

            // Read into a separate instance so the check is against the file, not the preferences
            // in memory.
            Preferences written;
            written.read(preferences.path);
            // The AOV page's rows, in order, are the written definitions.
            std::vector<std::string> names;
            for (const auto& [name, definition] : written.aovs)
                names.push_back(name);
            // The rows and the written definitions must agree in order as well as in names and
            // types.
            EXPECT_EQ(names, window.m_AOVTab.aovnames);
            for (size_t i = 0; i < window.m_AOVTab.aovnames.size() && i < names.size(); ++i)
                EXPECT_EQ(written.aovs.at(names[i]).Type, window.m_AOVTab.aovpreferences[i].Type) << names[i];
            // The Layer Setup page shows the written template, and each of its layers names an AOV of the file.
            show(PreferencesTab::LayerSetup);
            // Applying the page into an empty template yields what Layer Setup shows, to be
            // compared with the written template.
            LayersPreference shown;
            window.m_LayerTab.Apply(shown, written.aovs, false);
            EXPECT_EQ(GUI::Testing::outline(shown), GUI::Testing::outline(written.layers));
            // Every binding must name an AOV of the file, with that AOV's type.
            const std::vector<AOVKey> bound = bindings(written.layers);
            for (const AOVKey& key : bound)
            {
                ASSERT_TRUE(written.aovs.contains(key.AOVName)) << key.AOVName;
                EXPECT_EQ(written.aovs.at(key.AOVName).Type, key.type) << key.AOVName;
            }
            // The expected key must be carried by exactly one layer; `unbound` names must be
            // carried by none.
            if (c.bound)
                EXPECT_EQ(std::count(bound.begin(), bound.end(), *c.bound), 1) << c.bound->AOVName;
            for (const std::string& name : c.unbound)
                EXPECT_TRUE(std::none_of(bound.begin(), bound.end(), [&](const AOVKey& k) { return k.AOVName == name; }))
                    << name;
        }
    }
}
