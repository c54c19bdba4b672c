// Save, Revert and Load of the preferences window, and its GUI page, without a window.
#include "gui/preferences/PreferencesWindow.h"

#include "gui/preferences/EditableStringList.h"

#include "core/preferences/Preferences.h"
#include "gui/settings/GUISettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace
{
    using namespace GUI;
    using Enum::AOVType;
    using PelloraTest::LogCapture;

    // Reads the whole file into a string; a file that cannot be opened gives an empty string.
    std::string readFile(const std::filesystem::path& path)
    {
        std::ifstream stream(path);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    // The process-wide preferences and GUI settings on files in a fresh folder, restored afterwards.
    struct WindowFixture : ::testing::Test
    {
        PelloraTest::TempDir dir{"gui-preferences"};
        // Copies taken at construction, before SetUp rewrites the state; TearDown puts them back
        // so later tests see it unchanged.
        Preferences savedPreferences = Preferences::getInstance();
        std::string savedPath = GUISettings::get().Path;
        int savedResolution = GUISettings::get().Resolution;
        float savedScaling = GUISettings::get().Scaling;

        void SetUp() override
        {
            Preferences& preferences = Preferences::getInstance();
            preferences.reset();
            preferences.loadDefaults();
            preferences.path = (dir / "Settings.json").string();
            // Both files are written up front, so Revert and the checks that a file stayed
            // unchanged have something to read.
            preferences.write(preferences.path);
            GUISettings& settings = GUISettings::get();
            settings.Path = (dir / "GUISettings.json").string();
            settings.Resolution = 1920;
            settings.Scaling = 1.0f;
            settings.write(settings.Path);
        }

        void TearDown() override
        {
            Preferences::getInstance() = savedPreferences;
            GUISettings& settings = GUISettings::get();
            settings.Path = savedPath;
            settings.Resolution = savedResolution;
            settings.Scaling = savedScaling;
        }
    };

    TEST(GUITab, ScalingBounds)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        struct Case
        {
            float typed;
            float expected;
        };
        // The bounds are 0.5 and 4.0: values below, 0.1 and -inf included, become 0.5, values
        // above and +inf become 4.0, and NaN falls back to 1.0.
        for (const Case c : {Case{0.0f, 0.5f}, Case{-2.0f, 0.5f}, Case{0.1f, 0.5f}, Case{0.5f, 0.5f}, Case{1.5f, 1.5f},
                             Case{4.0f, 4.0f}, Case{5.0f, 4.0f}, Case{1e10f, 4.0f}, Case{nan, 1.0f}, Case{inf, 4.0f},
                             Case{-inf, 0.5f}})
            EXPECT_EQ(BoundScaling(c.typed), c.expected) << c.typed;
    }

    TEST(GUITab, ResolutionList)
    {
        GUITab page;
        page.Load(1000, 1.25f);
        // Load adds a resolution to the list only when it is neither built in nor already added,
        // so 1000 appears once, after "Full".
        page.Load(2560, 1.25f); // a built-in value adds nothing
        page.Load(1000, 1.25f); // nor does one already added
        std::vector<std::string> labels;
        for (const auto& entry : page.m_Resolutions)
            labels.push_back(entry.second);
        EXPECT_EQ(labels, (std::vector<std::string>{"1280", "1920", "2560", "3840", "7680", "Full", "1000"}));
        page.Load(1000, 1.25f);
        EXPECT_EQ(page.ResolutionLabel(), "1000");
        EXPECT_EQ(page.m_Scaling, 1.25f);
        // The largest int is shown as "Full".
        page.m_Resolution = std::numeric_limits<int>::max();
        EXPECT_EQ(page.ResolutionLabel(), "Full");
    }

    TEST_F(WindowFixture, GUIPageWritesClampedScalingAndFullResolution)
    {
        PreferencesWindow window;
        window.LoadFromPreferences();
        window.m_GUITab.m_Resolution = std::numeric_limits<int>::max();
        window.m_GUITab.m_Scaling = std::numeric_limits<float>::quiet_NaN();
        // NaN is written as 1.0 and the Full resolution is kept as the largest int.
        window.m_GUITab.ApplyToSettings();
        EXPECT_EQ(GUISettings::get().Resolution, std::numeric_limits<int>::max());
        EXPECT_EQ(GUISettings::get().Scaling, 1.0f);
    }

    TEST_F(WindowFixture, LoadFillsEveryPage)
    {
        // Written and then read, so Load takes 1000 and 1.5 from the settings.
        std::ofstream(GUISettings::get().Path) << R"({"Resolution": 1000, "Scaling": 1.5})";
        GUISettings::get().read(GUISettings::get().Path);
        PreferencesWindow window;
        window.LoadFromPreferences();
        const Preferences& preferences = Preferences::getInstance();
        EXPECT_EQ(window.m_OutputTab.m_LayerNamePreview, "Render_01.Diffuse.exr");
        EXPECT_EQ(window.m_MatchingTab.m_ChannelMatchFunctionPreview, "Diffuse.R");
        ASSERT_EQ(window.m_AOVTab.aovnames.size(), preferences.aovs.size());
        // The AOV page holds the names and definitions in the map's own order.
        EXPECT_EQ(window.m_AOVTab.aovnames.front(), preferences.aovs.begin()->first);
        EXPECT_EQ(window.m_AOVTab.aovpreferences.front(), preferences.aovs.begin()->second);
        ASSERT_NE(window.m_LayerTab.m_Tree, nullptr);
        EXPECT_EQ(window.m_GUITab.ResolutionLabel(), "1000");
        EXPECT_EQ(window.m_GUITab.m_Scaling, 1.5f);
    }

    TEST_F(WindowFixture, SaveClosesTheWindowAndWritesBothFiles)
    {
        PreferencesWindow window;
        window.LoadFromPreferences();
        // Index 2 appears in the file as "mask".
        window.m_OutputTab.m_AlphaHandlingIndex = 2; // reaches the settings only through Save
        window.m_AOVTab.aovnames.push_back("Caustics");
        AOVPreference caustics;
        caustics.Type = AOVType::LrCaustics;
        window.m_AOVTab.aovpreferences.push_back(caustics);
        window.m_GUITab.m_Scaling = -1.0f;

        LogCapture log;
        window.Save();
        EXPECT_FALSE(window.m_Visible);
        // An AOV that no layer uses is written all the same, with a warning naming its type.
        EXPECT_TRUE(log.has(LogLevel::Warning,
                            "AOV: 'LrCaustics' is not present in the layers and will not be properly parsed"));
        EXPECT_NE(readFile(Preferences::getInstance().path).find("\"AlphaHandling\": \"mask\""), std::string::npos);
        EXPECT_NE(readFile(Preferences::getInstance().path).find("\"Caustics\""), std::string::npos);
        // The page's -1 reaches the GUI file clamped to 0.5.
        EXPECT_NE(readFile(GUISettings::get().Path).find("\"Scaling\": 0.5"), std::string::npos);
    }

    // Save during an AOV rename: the rename is committed, the layers follow it, and the
    // template is written (it would otherwise name an AOV that has gone).
    TEST_F(WindowFixture, SaveCommitsAnAOVRenameInProgress)
    {
        PreferencesWindow window;
        window.LoadFromPreferences();
        const auto& names = window.m_AOVTab.aovnames;
        const int row = static_cast<int>(std::find(names.begin(), names.end(), "Refraction") - names.begin());
        StringListEditState& state = stringListEditState(kAOVListLabel);
        window.m_AOVTab.m_Selected = row;
        // The edit is opened by hand as the list would: selection and edit index on the row, then
        // the typed text placed straight into the names.
        state.editIndex = row;
        StringList::beginRename(state, window.m_AOVTab.aovnames, row);
        window.m_AOVTab.aovnames[row] = "Refr"; // typed, no Enter

        LogCapture log;
        window.Save();
        EXPECT_FALSE(state.editing);
        // The write does not fail: the template follows the renamed AOV, so no layer is left
        // naming "Refraction".
        EXPECT_EQ(log.count(LogLevel::Warning, "Failed to write out preferences"), 0);
        const Preferences written = [&] {
            Preferences p;
            p.read(Preferences::getInstance().path);
            return p;
        }();
        EXPECT_TRUE(written.aovs.contains("Refr"));
        // layerFor finds a layer for the renamed key without throwing.
        EXPECT_NO_THROW(written.layers.layerFor(AOVKey{AOVType::LrRefract, "Refr"}));
    }

    // Save takes every text still being edited as its Enter would: a text refused, or refused by
    // the edit the click on Save ended, writes nothing, keeps the window open and names the
    // entry; an accepted one is written. A refusal shown in an earlier frame is no reason to
    // refuse.
    TEST_F(WindowFixture, SaveTakesTypedTextsAndWritesNothingOverARefusal)
    {
        struct Case
        {
            const char* what;
            std::function<void(PreferencesWindow&)> type;
            std::string refused; // empty: saved
            std::string written; // in the file when saved
        };
        const std::vector<Case> cases = {
            {"extension typo", [](PreferencesWindow& w) { w.m_OutputTab.m_ExtensionsText = ".tif .exrr"; },
             "File Extension 'exrr' was refused", ""},
            {"format name", [](PreferencesWindow& w) { w.m_OutputTab.m_ExtensionsText = ".openexr"; },
             "File Extension 'openexr' was refused", ""},
            {"no extension", [](PreferencesWindow& w) { w.m_OutputTab.m_ExtensionsText = " , "; },
             "File Extension (no entry) was refused", ""},
            {"extensions", [](PreferencesWindow& w) { w.m_OutputTab.m_ExtensionsText = ".exr .tif"; }, "",
             "\".tif\""},
            {"layer name", [](PreferencesWindow& w) { w.m_OutputTab.m_LayerNameText = "<opt:file>"; },
             "Layer Name Generator '<opt:file>' was refused", ""},
            {"no layer name", [](PreferencesWindow& w) { w.m_OutputTab.m_LayerNameText.clear(); },
             "Layer Name Generator (empty) was refused", ""},
            {"colour configuration", [](PreferencesWindow& w) { w.m_OutputTab.m_OCIOConfig = "gone.ocio"; },
             "OCIO Config 'gone.ocio' was refused", ""},
            {"match function", [](PreferencesWindow& w) { w.m_MatchingTab.m_MatchFunctionText = "<file><aov>"; },
             "Match Function '<file><aov>' was refused", ""},
            {"two refusals",
             [](PreferencesWindow& w) {
                 w.m_MatchingTab.m_ChannelMatchFunctionText = "<bogus>";
                 w.m_OutputTab.m_ExtensionsText = ".ex";
             },
             "File Extension 'ex', Channel Match Function '<bogus>' were refused", ""},
            {"match function", [](PreferencesWindow& w) { w.m_MatchingTab.m_MatchFunctionText = "<file><delim><aov>"; },
             "", "<file><delim><aov>"},
            {"refusal of the edit Save ended",
             [](PreferencesWindow& w) {
                 w.m_OutputTab.m_ExtensionsText = ".tif .exrr";
                 // ParseExtensions does what the field's end of edit does, leaving its refusal for
                 // Save to find.
                 w.m_OutputTab.ParseExtensions(); // the field let go as the click landed
             },
             "File Extension 'exrr' was refused", ""},
            {"refusal shown a frame before",
             [](PreferencesWindow& w) {
                 w.m_OutputTab.m_ExtensionsText = ".tif .exrr";
                 w.m_OutputTab.ParseExtensions();
                 w.ForgetRefusals();
             },
             "", "\".exr\""},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // Each case starts from the factory preferences written to the file, whose text is
            // kept to show a refused Save leaves it byte for byte.
            Preferences::getInstance().reset();
            Preferences::getInstance().loadDefaults();
            Preferences::getInstance().write(Preferences::getInstance().path);
            const std::string before = readFile(Preferences::getInstance().path);
            PreferencesWindow window;
            window.LoadFromPreferences();
            c.type(window);

            LogCapture log;
            const bool saved = window.Save();
            EXPECT_EQ(saved, c.refused.empty());
            EXPECT_EQ(window.m_Visible, !saved);
            if (!c.refused.empty())
            {
                EXPECT_EQ(readFile(Preferences::getInstance().path), before);
                ASSERT_FALSE(log.entries().empty());
                // The last log line names every refused entry, several joined as in the "two
                // refusals" case.
                EXPECT_NE(log.entries().back().line.find("The preferences were not saved: " + c.refused +
                                                         ", the window stays open"),
                          std::string::npos)
                    << log.entries().back().line;
                EXPECT_EQ(log.count(LogLevel::Info, "Successfully wrote out preferences"), 0);
                // After the refused Save the list of refused entries is empty again.
                EXPECT_TRUE(window.RefusedEntries().empty());
            }
            else
            {
                EXPECT_NE(readFile(Preferences::getInstance().path).find(c.written), std::string::npos)
                    << readFile(Preferences::getInstance().path);
            }
        }
    }

    // A Save that cannot write says so and leaves the window open with the pages as they were.
    TEST_F(WindowFixture, FailedSaveKeepsTheWindowOpenWithTheEdits)
    {
        struct Case
        {
            const char* what;
            std::function<void(PreferencesWindow&)> spoil;
            bool preferencesWritten;
            std::string reason; // in the last line, the one the status bar shows
        };
        // A regular file, so a path through it fails with "Not a directory".
        std::ofstream(dir / "plain.txt") << "x";
        const std::vector<Case> cases = {
            {"missing folder",
             [&](PreferencesWindow&) { Preferences::getInstance().path = (dir / "gone" / "Settings.json").string(); },
             false, "('" + (dir / "gone" / "Settings.json").string() + "': No such file or directory)"},
            {"folder that is a file",
             [&](PreferencesWindow&) { Preferences::getInstance().path = (dir / "plain.txt" / "Settings.json").string(); },
             false, "('" + (dir / "plain.txt" / "Settings.json").string() + "': Not a directory)"},
            {"layer naming a removed AOV",
             [&](PreferencesWindow& window) {
                 auto& names = window.m_AOVTab.aovnames;
                 const auto at = std::find(names.begin(), names.end(), "Specular") - names.begin();
                 names.erase(names.begin() + at); // still bound by a layer
                 window.m_AOVTab.aovpreferences.erase(window.m_AOVTab.aovpreferences.begin() + at);
             },
             false, "(the layers or AOVs cannot be written, see the log)"},
            // Preferences a later start would refuse are not written.
            {"the rest's definition removed",
             [&](PreferencesWindow& window) {
                 window.m_AOVTab.aovnames.pop_back();
                 window.m_AOVTab.aovpreferences.pop_back(); // "Rest"
             },
             false,
             "(it has no AOV definition of type '...' (the factory preferences call it 'Rest'): every pass that no "
             "other definition matches could not be read)"},
            {"GUI settings in a missing folder",
             [&](PreferencesWindow&) { GUISettings::get().Path = (dir / "gone" / "GUISettings.json").string(); },
             true, "('" + (dir / "gone" / "GUISettings.json").string() + "': No such file or directory)"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Preferences::getInstance().reset();
            Preferences::getInstance().loadDefaults();
            Preferences::getInstance().path = (dir / "Settings.json").string();
            // The file is removed for each case, so exists() afterwards tells whether this Save
            // wrote it.
            std::filesystem::remove(Preferences::getInstance().path);
            PreferencesWindow window;
            window.LoadFromPreferences();
            // A page edit that must still be there after the failed Save.
            window.m_OutputTab.m_BitDepthIndex = 3;
            c.spoil(window);

            LogCapture log;
            window.Save();
            EXPECT_TRUE(window.m_Visible);
            ASSERT_FALSE(log.entries().empty());
            EXPECT_NE(log.entries().back().line.find("The preferences were not saved " + c.reason +
                                                     ", the window stays open with the edits"),
                      std::string::npos)
                << log.entries().back().line;
            EXPECT_EQ(window.m_OutputTab.m_BitDepthIndex, 3);
            // Only when the GUI settings path is the one spoilt is the preferences file still
            // written.
            EXPECT_EQ(std::filesystem::exists(dir / "Settings.json"), c.preferencesWritten);
            // The GUI settings path is put back for the next case.
            GUISettings::get().Path = (dir / "GUISettings.json").string();
        }
    }

    // Save with nothing touched writes the paths as they were given: a relative colour
    // configuration found beside the executable stays relative.
    TEST_F(WindowFixture, SaveKeepsARelativeConfigurationRelative)
    {
        Preferences& preferences = Preferences::getInstance();
        PreferencesWindow window;
        {
            // The working directory is the temporary folder for this block only.
            const PelloraTest::WorkingDirectory here(dir.path()); // no "colormanagement/" here
            preferences.reset();
            preferences.loadDefaults();
            ASSERT_EQ(preferences.settings.OCIOConfig, "colormanagement/ocio/pellora.ocio");
            window.LoadFromPreferences();
            window.Save();
        }
        EXPECT_FALSE(window.m_Visible);
        // The relative path is written as given, not made absolute.
        EXPECT_NE(readFile(preferences.path).find(R"("OCIOConfig": "colormanagement/ocio/pellora.ocio")"),
                  std::string::npos);
    }

    TEST_F(WindowFixture, RevertRereadsBothFilesAndStaysOpen)
    {
        PreferencesWindow window;
        window.LoadFromPreferences();
        Preferences::getInstance().aovs.clear();
        Preferences::getInstance().settings.OutBitDepth = 8;
        // The GUI file now holds only a resolution, and the settings in memory differ from it in
        // every field set here.
        std::ofstream(GUISettings::get().Path) << R"({"Resolution": 2560})";
        GUISettings::get().Resolution = 3840;
        GUISettings::get().Scaling = 1.75f;
        GUISettings::get().ShowLog = true;
        GUISettings::get().ShowPreferences = true;

        // Revert rereads both files and keeps the window open: bit depth back to the file's 16,
        // AOVs refilled, resolution 2560 from the file, while the scaling stays 1.75 and both show
        // flags end false.
        window.Revert();
        EXPECT_TRUE(window.m_Visible);
        EXPECT_EQ(Preferences::getInstance().settings.OutBitDepth, 16);
        EXPECT_FALSE(Preferences::getInstance().aovs.empty());
        EXPECT_EQ(window.m_AOVTab.aovnames.size(), Preferences::getInstance().aovs.size());
        EXPECT_EQ(GUISettings::get().Resolution, 2560);
        EXPECT_EQ(GUISettings::get().Scaling, 1.75f);
        EXPECT_FALSE(GUISettings::get().ShowLog);
        EXPECT_FALSE(GUISettings::get().ShowPreferences);
    }

    // A broken GUI settings file or a vanished colour configuration is logged and the window goes on.
    TEST_F(WindowFixture, ErrorsOnTheGUIThreadAreCaught)
    {
        PreferencesWindow window;
        // Malformed JSON in the GUI file makes its read throw inside Revert.
        std::ofstream(GUISettings::get().Path) << "{ not json";
        LogCapture log;
        EXPECT_NO_THROW(window.Revert());
        // The exception is caught and logged as a warning, and the pages are still refilled.
        EXPECT_TRUE(log.has(LogLevel::Warning, "Caught exception"));
        EXPECT_FALSE(window.m_AOVTab.aovnames.empty()); // the pages were still refilled

        Preferences::getInstance().settings.OCIOConfig = (dir / "gone.ocio").string();
        Preferences::getInstance().settings.OutBitDepth = 32;
        Preferences::getInstance().settings.OptimizeDifference = false;
        EXPECT_NO_THROW(window.LoadFromPreferences());
        // A colour configuration that does not exist logs an error during Load, and the other
        // fields load regardless.
        EXPECT_TRUE(log.has(LogLevel::Error, "does not exist"));
        EXPECT_FALSE(window.m_MatchingTab.m_MatchFunctionText.empty());
        // The rest of the Output page is loaded all the same.
        EXPECT_EQ(window.m_OutputTab.m_BitDepthIndex, 3);
        EXPECT_FALSE(window.m_OutputTab.m_OptimizeDifference);
    }

    TEST_F(WindowFixture, EnteringLayerSetupRebuildsTheTree)
    {
        PreferencesWindow window;
        window.LoadFromPreferences();
        auto first = window.m_LayerTab.m_Tree;
        window.m_CurrentTab = PreferencesTab::LayerSetup;
        // EnterTab gets the tab left behind while m_CurrentTab holds the one entered: coming from
        // Output rebuilds the tree, coming from Layer Setup itself keeps it.
        window.EnterTab(PreferencesTab::Output);
        auto second = window.m_LayerTab.m_Tree;
        EXPECT_NE(second, first);
        window.EnterTab(PreferencesTab::LayerSetup);
        EXPECT_EQ(window.m_LayerTab.m_Tree, second);
    }

    // Unsaved edits are the preferences in force that their file does not hold: edits count until
    // a Save or a Revert, and a value edited back does not count.
    TEST_F(WindowFixture, UnsavedEditsAreWhatTheFileDoesNotHold)
    {
        Preferences& preferences = Preferences::getInstance();
        PreferencesWindow window;
        window.LoadFromPreferences();
        // Freshly loaded preferences match their file.
        EXPECT_FALSE(window.DiffersFromFile());
        const struct
        {
            const char* what;
            std::function<void()> edit;
            std::function<void()> undo;
        } edits[] = {
            {"settings", [&] { preferences.settings.OutBitDepth = 8; }, [&] { preferences.settings.OutBitDepth = 16; }},
            {"AOVs", [&] { preferences.aovs.erase("Rest"); }, nullptr},
            {"template", [&] { preferences.layers[0].name = "Comp"; }, [&] { preferences.layers[0].name = "Render"; }},
        };
        for (const auto& e : edits)
        {
            SCOPED_TRACE(e.what);
            e.edit();
            EXPECT_TRUE(window.DiffersFromFile());
            if (e.undo)
            {
                e.undo();
                // Edited back to the file's value, the preferences count as unchanged: the
                // comparison is by content.
                EXPECT_FALSE(window.DiffersFromFile());
                e.edit();
            }
            window.Revert();
            EXPECT_FALSE(window.DiffersFromFile());
        }
        // Revert has restored the template name after the last case.
        EXPECT_EQ(preferences.layers[0].name, "Render");

        preferences.layers[0].name = "Comp";
        window.LoadFromPreferences();
        // A Save of the renamed template writes it, after which nothing differs from the file.
        EXPECT_TRUE(window.Save());
        EXPECT_FALSE(window.DiffersFromFile());
        EXPECT_NE(readFile(preferences.path).find("\"Comp\""), std::string::npos);
    }

    // A file kept from a release before 1.3.0 is read by Revert as by the start-up read (both
    // Preferences::read): its Match lists stay as written, on the AOV page too, which counts as no
    // edit, and one Info line says how it is read. Save keeps the version while the file's entries
    // leave "Beauty" or "beauty" untaken, so the file means the same at the next start; once they
    // take both, it writes 1.3.0.
    TEST_F(WindowFixture, RevertReadsAnOlderFileAsItsReleaseDid)
    {
        Preferences& preferences = Preferences::getInstance();
        Json old = Json::parse(readFile(preferences.path));
        old["Version"] = "1.2.0";
        old["AOVs"]["Beauty"]["Match"] = {"C"};
        // The file becomes a 1.2.0 one whose "Beauty" entry matches only "C".
        std::ofstream(preferences.path, std::ios::trunc) << old.dump(4);

        PreferencesWindow window;
        LogCapture log;
        window.Revert();
        const std::vector<std::string> expected = {"C"};
        EXPECT_EQ(preferences.aovs.at("Beauty").Match, expected);
        // Exactly one Info line explains how the older file is read.
        EXPECT_EQ(log.count(LogLevel::Info, "of version 1.2.0: a pass named 'Beauty' or 'beauty'"), 1);
        EXPECT_FALSE(window.DiffersFromFile());
        const auto row = std::find(window.m_AOVTab.aovnames.begin(), window.m_AOVTab.aovnames.end(), "Beauty");
        ASSERT_NE(row, window.m_AOVTab.aovnames.end());
        const size_t index = row - window.m_AOVTab.aovnames.begin();
        EXPECT_EQ(window.m_AOVTab.aovpreferences[index].Match, expected);

        EXPECT_TRUE(window.Save());
        Json saved = Json::parse(readFile(preferences.path));
        // The entries leave both names untaken, so Save keeps the file's version and its Match
        // list.
        EXPECT_EQ(saved["Version"], "1.2.0");
        EXPECT_EQ(saved["AOVs"]["Beauty"]["Match"], expected);
        window.Revert();
        // Reread, the name "Beauty" resolves to the Beauty AOV.
        EXPECT_EQ(preferences.beautyByName("Beauty"), (AOVKey{Enum::AOVType::LrBeauty, "Beauty"}));

        // The user's own entries for both names: the file is saved as this version's.
        window.m_AOVTab.aovpreferences[index].Match = {"C", "Beauty", "beauty"};
        EXPECT_TRUE(window.Save());
        saved = Json::parse(readFile(preferences.path));
        // With both names now taken by the entry, Save writes the file as version 1.3.0.
        EXPECT_EQ(saved["Version"], "1.3.0");
        EXPECT_EQ(saved["AOVs"]["Beauty"]["Match"], (std::vector<std::string>{"C", "Beauty", "beauty"}));
    }

    // The close's Save: the window's Save while its pages are on show and no task runs; else the
    // preferences in force as they are, the pages left out.
    TEST_F(WindowFixture, SaveAtCloseWritesWhatIsInForce)
    {
        struct Case
        {
            const char* what;
            bool visible;
            bool running;
            bool pagesWritten;
        };
        const Case cases[] = {
            {"window on show", true, false, true},
            {"window hidden", false, false, false},
            {"task running", true, true, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            Preferences& preferences = Preferences::getInstance();
            preferences.reset();
            preferences.loadDefaults();
            bool running = c.running;
            PreferencesWindow window;
            // The predicate reads the local flag by reference.
            window.SetTaskRunning([&] { return running; });
            preferences.layers[0].name = "Comp"; // applied at once, as Layer Setup does
            window.LoadFromPreferences();
            window.m_Visible = c.visible;
            window.m_OutputTab.m_AlphaHandlingIndex = 2; // on the page only

            // SaveAtClose succeeds and hides the window in all three cases; the page-only alpha
            // edit reaches the file only when the window is on show and no task runs.
            EXPECT_TRUE(window.SaveAtClose());
            EXPECT_FALSE(window.m_Visible);
            EXPECT_FALSE(window.DiffersFromFile());
            const std::string text = readFile(preferences.path);
            EXPECT_NE(text.find("\"Comp\""), std::string::npos);
            EXPECT_EQ(text.find("\"AlphaHandling\": \"mask\"") != std::string::npos, c.pagesWritten);
        }
    }

    TEST_F(WindowFixture, RunningTaskKeepsThePreferencesUnchanged)
    {
        bool running = true;
        PreferencesWindow window;
        window.SetTaskRunning([&] { return running; });
        window.LoadFromPreferences();
        const std::string fileBefore = readFile(Preferences::getInstance().path);
        const Json before = Preferences::getInstance().settings.toJson();

        window.m_OutputTab.m_BitDepthIndex = 3;
        // The locked Save neither applies the page nor writes the file, and the window stays open.
        window.Save();
        EXPECT_TRUE(window.m_Visible);
        EXPECT_EQ(Preferences::getInstance().settings.toJson(), before);
        EXPECT_EQ(readFile(Preferences::getInstance().path), fileBefore);
        Preferences::getInstance().settings.OutBitDepth = 8; // as if a task had read it so
        window.Revert();
        // Revert while locked leaves the preferences in force as they are.
        EXPECT_EQ(Preferences::getInstance().settings.OutBitDepth, 8);

        running = false;
        window.Save();
        EXPECT_FALSE(window.m_Visible);
        // Unlocked, Save applies the page's bit-depth index 3 as 32 and closes the window.
        EXPECT_EQ(Preferences::getInstance().settings.OutBitDepth, 32);
    }
}
