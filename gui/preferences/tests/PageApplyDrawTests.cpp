// Every edit on the Output, Matching and Layer Setup pages reaches the preferences at once:
// each case drives the drawn page with the pointer and keys and reads the preferences back.
#include "gui/preferences/PreferencesWindow.h"

#include "gui/preferences/tests/LayerTreeIds.h"
#include "gui/preferences/tests/WindowDrawFixture.h"

#include "core/foundation/Utility.h"
#include "core/preferences/Preferences.h"
#include "gui/platform/FileDialog.h"
#include "gui/settings/GUISettings.h"
#include "gui/testing/ImGuiFixture.h"
#include "gui/widgets/TreeHierarchy.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using GUI::Testing::PageDriver;
    using GUI::Testing::eyeId;
    using GUI::Testing::rowId;

    struct PageApplyTest : GUI::Testing::PreferencesWindowDraw
    {
        // PATH as it was when the fixture was built; an unset PATH is kept as an empty string.
        // answerPicker puts a directory in front of it, and TearDown writes it back.
        std::string savedEnvPath = std::getenv("PATH") ? std::getenv("PATH") : "";

        // FileDialog::Quit is called whether or not answerPicker ran Init; PATH is restored before
        // the base fixture tears down the window.
        void TearDown() override
        {
            FileDialog::Quit();
            setenv("PATH", savedEnvPath.c_str(), 1);
            PreferencesWindowDraw::TearDown();
        }

        // Page fields are drawn inside the window named Preferences; id() hashes a label within
        // that window, so it gives the ids the page drew.
        ImGuiWindow* content() const { return driver.window("Preferences"); }
        ImGuiID id(const char* label) const { return PageDriver::idOf(content(), label); }

        // The "..." button's dialog answers with `chosen`.
        void answerPicker(const std::filesystem::path& chosen)
        {
            // Writes a shell script named zenity into dir/bin that prints `chosen`, and gives the
            // owner full rights so it can run. bin is then put ahead of the saved PATH, and
            // FileDialog::Init is called only after that.
            const std::filesystem::path bin = dir / "bin";
            std::filesystem::create_directories(bin);
            std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << chosen.string() << "'\n";
            std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
            setenv("PATH", (bin.string() + ":" + savedEnvPath).c_str(), 1);
            FileDialog::Init();
        }

        // Clicks the field, selects its text and types `text` in its place.
        void replaceField(const char* label, const char* text)
        {
            // The modifier is held for one key press only, so A selects the whole text and the
            // typing that follows replaces it instead of being read as shortcuts.
            ASSERT_TRUE(driver.click(content(), id(label)));
            ui.setModifiers(true);
            ui.pressKey(GLFW_KEY_A, driver.draw());
            ui.setModifiers(false);
            driver.type(text);
        }

        // Right-clicks the field and picks `entry` from its token menu.
        void insertToken(const char* label, const char* entry)
        {
            // One frame after the right-click lets the token menu open. popup() then returns that
            // menu, and the entry is clicked by its label's id inside it.
            ASSERT_TRUE(driver.rightClick(content(), id(label)));
            driver.frames(1);
            ImGuiWindow* menu = PageDriver::popup();
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(driver.click(menu, PageDriver::idOf(menu, entry)));
        }
    };

    // Reads the global Preferences on each call, so a check sees whatever the page has applied by
    // then.
    const SettingsPreference& settings()
    {
        return Preferences::getInstance().settings;
    }

    TEST_F(PageApplyTest, OutputAndMatchingEditsReachTheSettings)
    {
        // The "..." button's dialog answers with a copy of the shipped configuration.
        const std::filesystem::path config = dir / "picked.ocio";
        // A copy in the test directory gives a configuration path that differs from the one in
        // force, so the picker case's check starts false.
        std::filesystem::copy_file(getExecutableDirectory() / "colormanagement/ocio/pellora.ocio", config);
        answerPicker(config);

        struct Case
        {
            const char* what;
            PreferencesTab tab;
            std::function<void()> edit;
            std::function<bool()> applied;
        };
        const std::string typedConfig = config.string();
        // Each case names its page, an edit made with the pointer and keys, and a check on the
        // global settings. The loop first asserts the check is false, so a passing case shows a
        // real change.
        const std::vector<Case> cases = {
            {"extension", PreferencesTab::Output, [&] {
                 // Typing at the end of the factory ".exr" gives ".exr, .tif", which the page
                 // splits into two extensions.
                 ASSERT_TRUE(driver.clickFieldEnd(content(), id("##extension")));
                 driver.type(", .tif");
             },
             [] { return settings().FileExtensions == std::vector<std::string>{".exr", ".tif"}; }},
            {"extensions apart by a blank, in upper case", PreferencesTab::Output,
             [&] { replaceField("##extension", ".EXR .tif"); },
             [] { return settings().FileExtensions == std::vector<std::string>{".EXR", ".tif"}; }},
            {"bit depth", PreferencesTab::Output, [&] { driver.click(content(), id("32-bit")); },
             [] { return settings().OutBitDepth == 32; }},
            {"Optimize Difference", PreferencesTab::Output, [&] { driver.click(content(), id("##optimizediff")); },
             [] { return !settings().OptimizeDifference; }},
            {"Combine Batch Files", PreferencesTab::Output, [&] { driver.click(content(), id("##combine_files")); },
             [] { return settings().CombineBatchFiles; }},
            {"Remove empty Cryptomattes", PreferencesTab::Output,
             [&] { driver.click(content(), id("##clearemptycryptos")); },
             [] { return !settings().ClearEmptyCryptos; }},
            {"Safe Cryptomatte Loading", PreferencesTab::Output,
             [&] { driver.click(content(), id("##safecryptoloading")); },
             [] { return settings().SafeCryptoDecoding; }},
            {"layer name typed", PreferencesTab::Output, [&] {
                 // Appends ".<frame>" to the end of the factory layer name.
                 ASSERT_TRUE(driver.clickFieldEnd(content(), id("##layergenerator")));
                 driver.type(".<frame>");
             },
             [] { return settings().LayerName.text == "<file>.<aov>.<extension>.<frame>"; }},
            {"layer name token", PreferencesTab::Output,
             [&] { insertToken("##layergenerator", "Insert channel name <channel>"); },
             [] { return settings().LayerName.text == "<file>.<aov>.<extension><channel>"; }},
            {"rendering space", PreferencesTab::Output, [&] {
                 // Chooses the second listed rendering space (index 1), so at least two must
                 // exist. If that entry is already in force, the loop's first check fails the
                 // case.
                 const auto& spaces = window.m_OutputTab.m_OCIORenderingTransforms;
                 ASSERT_GT(spaces.size(), 1u);
                 driver.choose(content(), id("##inspace"), 1, spaces[1].c_str());
             },
             [&] { return settings().InColorSpace == window.m_OutputTab.m_OCIORenderingTransforms[1]; }},
            {"configuration typed", PreferencesTab::Output, [&] { replaceField("##ocioconfig", typedConfig.c_str()); },
             [&] { return settings().OCIOConfig == typedConfig; }},
            {"configuration picked", PreferencesTab::Output, [&] { driver.click(content(), id("...")); },
             [&] { return settings().OCIOConfig == config.string(); }},
            {"delimiters", PreferencesTab::Matching, [&] {
                 // Typed after the factory ".", the text ", <_>" yields the delimiters "." and
                 // "_"; the comma and angle brackets end up in neither.
                 ASSERT_TRUE(driver.clickFieldEnd(content(), id("##delimiters")));
                 driver.type(", <_>");
             },
             [] { return settings().Delimiters == std::vector<std::string>{".", "_"}; }},
            {"match function typed", PreferencesTab::Matching, [&] {
                 // The two optional tokens are appended after the factory file match function's
                 // last token.
                 ASSERT_TRUE(driver.clickFieldEnd(content(), id("##channelmatchfunc")));
                 driver.type("<opt:delim><opt:frame>");
             },
             [] {
                 // The parsed function is turned back into text, so the check compares what the
                 // page parsed, not the raw field.
                 return matchFunctionToString(settings().MatchFunction) ==
                        "<file><opt:delim><opt:aov><delim><extension><opt:delim><opt:frame>";
             }},
            {"channel match function token", PreferencesTab::Matching,
             [&] { insertToken("##matchfunc", "Insert delimiter <delim>"); },
             [] { return matchFunctionToString(settings().MatchFunctionChannel) == "<opt:aov><opt:delim><channel><delim>"; }},
        };
        // Each case resets the global preferences to factory defaults and reloads the window from
        // them, so no edit carries over. Two frames after the edit give the page time to apply it
        // before the check.
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Preferences::getInstance().reset();
            Preferences::getInstance().loadDefaults();
            window.LoadFromPreferences();
            show(c.tab);
            ASSERT_FALSE(c.applied());
            c.edit();
            driver.frames(2);
            EXPECT_TRUE(c.applied());
        }
    }

    // A value the page refuses leaves its field showing the value in force, the one Save writes.
    TEST_F(PageApplyTest, RefusedValuesGiveWayToTheValuesInForce)
    {
        // A configuration OpenColorIO cannot read, for the "..." button's dialog.
        const std::filesystem::path broken = dir / "broken.ocio";
        std::ofstream(broken) << "ocio_profile_version: 2\ncolorspaces: [\n";
        // A plain text file, so one case can type a path that exists but is not a configuration.
        std::ofstream(dir / "notes.txt") << "x";
        answerPicker(broken);

        // Never created, for the missing-configuration case.
        const std::string missing = (dir / "missing.ocio").string();
        const std::string notes = (dir / "notes.txt").string();
        struct Case
        {
            const char* what;
            std::function<void()> edit;
        };
        const std::vector<Case> cases = {
            {"missing configuration typed", [&] { replaceField("##ocioconfig", missing.c_str()); }},
            {"not a configuration typed", [&] { replaceField("##ocioconfig", notes.c_str()); }},
            {"broken configuration picked", [&] { driver.click(content(), id("...")); }},
            {"layer name that does not parse", [&] { replaceField("##layergenerator", "<opt:file>"); }},
            {"extension no format has", [&] { replaceField("##extension", ".ex"); }},
            {"extension with a typo beside a valid one", [&] { replaceField("##extension", ".tif, .exrXYZ"); }},
            {"extensions emptied", [&] {
                 // Selects all, deletes it and presses Enter, committing an empty field;
                 // replaceField would type text instead.
                 ASSERT_TRUE(driver.click(content(), id("##extension")));
                 ui.setModifiers(true);
                 ui.pressKey(GLFW_KEY_A, driver.draw());
                 ui.setModifiers(false);
                 ui.pressKey(GLFW_KEY_DELETE, driver.draw());
                 ui.pressKey(Compat::kKeyEnter, driver.draw());
             }},
        };
        // Each case starts from factory settings and keeps a copy. After the refused edit, the
        // global settings and the page's fields must both still match that copy.
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Preferences::getInstance().reset();
            Preferences::getInstance().loadDefaults();
            const SettingsPreference before = settings();
            window.LoadFromPreferences();
            show(PreferencesTab::Output);
            c.edit();
            driver.frames(2);
            const OutputTab& page = window.m_OutputTab;
            EXPECT_EQ(settings().OCIOConfig, before.OCIOConfig);
            EXPECT_EQ(settings().InColorSpace, before.InColorSpace);
            EXPECT_EQ(settings().LayerName.text, before.LayerName.text);
            EXPECT_EQ(page.m_OCIOConfig, before.OCIOConfig);
            // The page shows its rendering space as an index into its transform list, so the entry
            // is read through that index.
            EXPECT_EQ(page.m_OCIORenderingTransforms.at(page.m_RenderingTransformIndex), before.InColorSpace);
            EXPECT_EQ(page.m_LayerNameText, before.LayerName.text);
            // The preview of the factory layer name; a refused name must not leave its own preview
            // behind.
            EXPECT_EQ(page.m_LayerNamePreview, "Render_01.Diffuse.exr");
            EXPECT_EQ(settings().FileExtensions, before.FileExtensions);
            // The field shows the factory extension list as text, a single ".exr".
            EXPECT_EQ(page.m_ExtensionsText, ".exr");

            // Save writes what the fields show.
            window.Save();
            // The written file is read into a separate Preferences, so the values compared are
            // those Save put on disk.
            Preferences written;
            written.read(Preferences::getInstance().path);
            EXPECT_EQ(written.settings.OCIOConfig, page.m_OCIOConfig);
            EXPECT_EQ(written.settings.LayerName.text, page.m_LayerNameText);
            // The extension text holds one extension, so the written list is expected to have
            // exactly that one entry.
            EXPECT_EQ(written.settings.FileExtensions, std::vector<std::string>{page.m_ExtensionsText});
        }
    }

    // A click on Save while a field still holds what was typed (no Enter) takes that text as
    // Enter would: a refused entry writes nothing, keeps the window open and is named in the
    // last line; an accepted one is written.
    TEST_F(PageApplyTest, SaveClickedWhileTypingTakesTheText)
    {
        struct Case
        {
            const char* what;
            PreferencesTab tab;
            const char* field;
            const char* text;
            std::string refused; // empty: saved
        };
        // The refused text in each case is what the warning names. For extensions it is the bad
        // one without its dot, even when a valid one stands beside it.
        const std::vector<Case> cases = {
            {"extension typo", PreferencesTab::Output, "##extension", ".tif .exrr", "File Extension 'exrr'"},
            {"format name", PreferencesTab::Output, "##extension", ".targa", "File Extension 'targa'"},
            {"extensions", PreferencesTab::Output, "##extension", ".exr .tif", ""},
            {"layer name", PreferencesTab::Output, "##layergenerator", "<opt:file>",
             "Layer Name Generator '<opt:file>'"},
            // Emptied: the factory text shows as the field's grey hint, no layer name is set.
            {"no layer name", PreferencesTab::Output, "##layergenerator", "", "Layer Name Generator (empty)"},
            {"match function", PreferencesTab::Matching, "##channelmatchfunc", "<file><aov>",
             "Match Function '<file><aov>'"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Preferences::getInstance().reset();
            Preferences::getInstance().loadDefaults();
            // The file is deleted first, so its existence after Save tells whether anything was
            // written.
            std::filesystem::remove(Preferences::getInstance().path);
            window.LoadFromPreferences();
            // Marked visible so that a successful Save shows up as m_Visible turning false.
            window.m_Visible = true;
            show(c.tab);
            ASSERT_TRUE(driver.click(content(), id(c.field)));
            ui.setModifiers(true);
            ui.pressKey(GLFW_KEY_A, driver.draw());
            ui.setModifiers(false);
            // For the empty case, Backspace deletes the selected text; otherwise typing replaces
            // it.
            if (*c.text)
                ui.typeText(c.text);
            else
                ui.pressKey(GLFW_KEY_BACKSPACE, driver.draw());
            // After one frame the field must still be active, so the Save click lands while the
            // text is not yet committed.
            driver.frames(1);
            ASSERT_NE(GImGui->ActiveId, 0u) << "the field let go before the click on Save";

            PelloraTest::LogCapture log;
            ImGuiWindow* buttons = driver.window("Buttons");
            ASSERT_TRUE(driver.click(buttons, PageDriver::idOf(buttons, "Save")));
            // The window stays open only when the entry is refused; a successful Save hides it and
            // writes the file.
            EXPECT_EQ(window.m_Visible, !c.refused.empty());
            EXPECT_EQ(std::filesystem::exists(Preferences::getInstance().path), c.refused.empty());
            if (!c.refused.empty())
            {
                EXPECT_TRUE(log.has(LogLevel::Warning, "The preferences were not saved: " + c.refused + " was refused"));
                // A refused Save logs no success line.
                EXPECT_EQ(log.count(LogLevel::Info, "Successfully wrote out preferences"), 0);
            }
            else
            {
                Preferences written;
                written.read(Preferences::getInstance().path);
                // Only the "extensions" case saves, so the file read back must hold the two
                // extensions typed there.
                EXPECT_EQ(written.settings.FileExtensions, (std::vector<std::string>{".exr", ".tif"}));
            }
        }
    }

    // A template rename a sibling's name refuses, left by the click on Save: nothing is written.
    TEST_F(PageApplyTest, SaveClickedDuringARefusedTemplateRenameWritesNothing)
    {
        show(PreferencesTab::LayerSetup);
        // Renames the second child of the first top-level layer to its first sibling's name, which
        // the tree refuses.
        TreeLayer* render = window.m_LayerTab.m_Tree->root->children.front().get();
        ASSERT_GE(render->children.size(), 2u);
        TreeLayer* renamed = render->children[1].get();
        const std::string sibling = render->children[0]->name;
        ImGuiWindow* tree = driver.window("##Layers");
        // Clicking the row selects it and F2 starts a rename. Two frames let the rename field open
        // before select-all and typing.
        ASSERT_TRUE(driver.click(tree, rowId(tree, *renamed)));
        ui.pressKey(Compat::kKeyF2, driver.draw());
        driver.frames(2);
        ui.setModifiers(true);
        ui.pressKey(GLFW_KEY_A, driver.draw());
        ui.setModifiers(false);
        ui.typeText(sibling.c_str());
        // One frame with the name typed but not committed, so the Save click meets the open
        // rename.
        driver.frames(1);

        PelloraTest::LogCapture log;
        ImGuiWindow* buttons = driver.window("Buttons");
        ASSERT_TRUE(driver.click(buttons, PageDriver::idOf(buttons, "Save")));
        EXPECT_TRUE(window.m_Visible);
        EXPECT_FALSE(std::filesystem::exists(Preferences::getInstance().path));
        EXPECT_TRUE(log.has(LogLevel::Warning,
                            "The preferences were not saved: Layer Setup name '" + sibling + "' was refused"));
    }

    TEST_F(PageApplyTest, LayerSetupEditsReachTheTemplate)
    {
        // A reference into the global preferences. reset and loadDefaults refill that same object,
        // so it stays valid across cases.
        const LayersPreference& layers = Preferences::getInstance().layers;
        auto tree = [&] { return driver.window("##Layers"); };
        // Searches depth-first by name and returns the first node whose name matches; a missing
        // name is reported as a test failure.
        auto node = [&](const char* name) -> AOVTreeLayer& {
            std::function<AOVTreeLayer*(TreeLayer&)> search = [&](TreeLayer& from) -> AOVTreeLayer* {
                for (auto& child : from.children)
                {
                    if (child->name == name)
                        return dynamic_cast<AOVTreeLayer*>(child.get());
                    if (AOVTreeLayer* found = search(*child))
                        return found;
                }
                return nullptr;
            };
            AOVTreeLayer* found = search(*window.m_LayerTab.m_Tree->root);
            EXPECT_NE(found, nullptr) << name;
            return *found;
        };
        // Rows are clicked by the id rowId computes from the node's place in the tree.
        auto clickRow = [&](const char* name) { ASSERT_TRUE(driver.click(tree(), rowId(tree(), node(name)))); };
        auto details = [&] { return driver.window("Details"); };
        auto childNames = [](const LayerPreference& entry) {
            std::vector<std::string> names;
            for (const auto& child : entry.Children)
                names.push_back(child.name);
            return names;
        };

        struct Case
        {
            const char* what;
            std::function<void()> edit;
            std::function<bool()> applied;
        };
        const std::vector<Case> cases = {
            {"eye", [&] {
                 // Render's eye starts open, so one click hides Render in the template.
                 ASSERT_TRUE(driver.click(tree(), eyeId(tree(), node("Render"))));
                 // The eye's click is its own: the row under it is not selected.
                 EXPECT_TRUE(window.m_LayerTab.m_Tree->selection.empty());
             },
             [&] { return !layers[0].Visible; }},
            {"rename", [&] {
                 // Select the row, press F2, wait two frames for the rename field, then select all
                 // and type over the name.
                 clickRow("Render");
                 ui.pressKey(Compat::kKeyF2, driver.draw());
                 driver.frames(2);
                 ui.setModifiers(true);
                 ui.pressKey(GLFW_KEY_A, driver.draw());
                 ui.setModifiers(false);
                 driver.type("Comp");
             },
             [&] { return layers[0].name == "Comp"; }},
            {"add group", [&] {
                 // With nothing selected, the folder button adds the group at the top level after
                 // Render, giving two top-level layers.
                 ImGuiWindow* pane = driver.window("LayerTree");
                 ASSERT_TRUE(driver.click(pane, PageDriver::idOf(pane, TreeGlyphs::kFolder)));
             },
             [&] { return layers.size() == 2 && layers[1].name == "Group"; }},
            {"delete", [&] {
                 // Delete removes the selected row from the template.
                 clickRow("Difference");
                 ui.pressKey(Compat::kKeyDelete, driver.draw());
             },
             [&] {
                 const auto names = childNames(layers[0]);
                 return std::find(names.begin(), names.end(), "Difference") == names.end();
             }},
            {"drag into another group", [&] {
                 // Reflection (in its group Reflect) onto the row of the group Specular.
                 const std::optional<ImVec2> from = driver.locate(tree(), rowId(tree(), node("Reflection")));
                 const std::optional<ImVec2> to = driver.locate(tree(), rowId(tree(), node("Specular")));
                 ASSERT_TRUE(from && to);
                 // The press, each of the six steps and the release are drawn in separate frames,
                 // so ImGui sees a held button moving across rows instead of one jump.
                 ui.moveMouse(*from);
                 driver.frames(1);
                 ui.mouseDown(0);
                 driver.frames(1);
                 for (int i = 1; i <= 6; ++i)
                 {
                     ui.moveMouse(ImVec2(from->x + (to->x - from->x) * i / 6.0f, from->y + (to->y - from->y) * i / 6.0f));
                     driver.frames(1);
                 }
                 driver.frames(1);
                 ui.mouseUp(0);
             },
             [&] {
                 // Dropped on a group's row, the layer is appended as that group's last child,
                 // after Specular.
                 for (const LayerPreference& group : layers[0].Children)
                     if (group.name == "Specular")
                         return childNames(group) == std::vector<std::string>{"Specular", "Reflection"};
                 return false;
             }},
            {"blend mode", [&] {
                 clickRow("Render");
                 // choose takes the entry's index and label together; index 2 of the blend list is
                 // BlMultiply.
                 ASSERT_TRUE(driver.choose(details(), PageDriver::idOf(details(), "##blendmode"), 2, "BlMultiply"));
             },
             [&] { return layers[0].BlendMode == Enum::BlendMode::BlMultiply; }},
            {"AOV choice", [&] {
                 clickRow("Beauty");
                 // Rebinding Beauty to Reflection leaves its group with one child, bound to
                 // Reflection.
                 ASSERT_TRUE(driver.choose(details(), PageDriver::idOf(details(), "##name"), 4, "Reflection"));
             },
             [&] {
                 // The group holding Beauty, at the same place in the template that
                 // DefaultAdditions reaches as Render/AOV/Beauties.
                 const LayerPreference& beauties = layers[0].Children[0].Children[0];
                 return beauties.Children.size() == 1 && beauties.Children[0].AOVName == "Reflection";
             }},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Preferences::getInstance().reset();
            Preferences::getInstance().loadDefaults();
            window.LoadFromPreferences();
            // One frame is drawn on the Output page first, so after the reload Layer Setup is
            // shown anew instead of staying open from the previous case.
            window.m_CurrentTab = PreferencesTab::Output;
            driver.frames(1);
            show(PreferencesTab::LayerSetup);
            ASSERT_FALSE(c.applied());
            c.edit();
            driver.frames(2);
            EXPECT_TRUE(c.applied());
        }
    }
}

namespace
{
    // Looking through the pages and selecting rows edits nothing: the close asks no question then.
    TEST_F(PageApplyTest, BrowsingThePagesLeavesNoUnsavedEdit)
    {
        // Marks the loaded state as saved, so any difference found later comes from the browsing
        // below.
        window.MarkSaved();
        for (const PreferencesTab tab : {PreferencesTab::Output, PreferencesTab::Matching, PreferencesTab::AOVDetection,
                                         PreferencesTab::LayerSetup, PreferencesTab::GUI})
        {
            show(tab);
            if (tab == PreferencesTab::AOVDetection)
            {
                ImGuiWindow* list = driver.window(kAOVListLabel);
                // Two AOV rows are selected in turn; selecting them must not count as an edit.
                ASSERT_TRUE(driver.click(list, PageDriver::idOf(list, "Specular##5")));
                ASSERT_TRUE(driver.click(list, PageDriver::idOf(list, "Beauty##0")));
            }
            if (tab == PreferencesTab::LayerSetup)
            {
                ImGuiWindow* tree = driver.window("##Layers");
                // Selects the first top-level row of the layer tree.
                ASSERT_TRUE(driver.click(tree, rowId(tree, *window.m_LayerTab.m_Tree->root->children.front())));
            }
            driver.frames(2);
            // The tab is printed as an integer so a failure names the page.
            EXPECT_FALSE(window.DiffersFromFile()) << static_cast<int>(tab);
        }
    }
}
