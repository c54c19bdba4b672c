// The pages' logic without a window: Matching, Output and AOV Detection.
#include "gui/preferences/AOVTab.h"
#include "gui/preferences/EditableStringList.h"
#include "gui/preferences/MatchingTab.h"
#include "gui/preferences/OutputTab.h"

#include "core/color/ColorManager.h"
#include "core/preferences/Preferences.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using Enum::AOVType;
    using PelloraTest::LogCapture;

    // Restores the process-wide preferences after a test that applies into them.
    struct PreferencesGuard
    {
        // Copies the singleton's value on construction, so the destructor can assign it back even
        // when a failed assertion ends the test early.
        Preferences saved = Preferences::getInstance();
        ~PreferencesGuard() { Preferences::getInstance() = saved; }
    };

    // ---- Matching ----

    TEST(MatchingTab, LoadOfTheFactorySettings)
    {
        // A separate Preferences object loaded with the factory values, so Load reads them without
        // touching the process-wide instance.
        Preferences factory;
        factory.loadDefaults();
        MatchingTab page;
        page.Load(factory.settings);
        EXPECT_EQ(page.m_DelimitersText, "<.>");
        EXPECT_EQ(page.m_MatchFunctionText, "<file><opt:delim><opt:aov><delim><extension>");
        // Load fills each preview by running the parsed function over the sample names Render_01,
        // Diffuse, .exr and R, as the expected strings show.
        EXPECT_EQ(page.m_MatchFunctionPreview, "Render_01.Diffuse.exr");
        EXPECT_EQ(page.m_ChannelMatchFunctionText, "<opt:aov><opt:delim><channel>");
        EXPECT_EQ(page.m_ChannelMatchFunctionPreview, "Diffuse.R");
        // Load also keeps the parsed function itself, which must equal the one the settings hold.
        EXPECT_EQ(page.m_MatchFunction, factory.settings.MatchFunction);
    }

    TEST(MatchingTab, PreviewsAndFailures)
    {
        struct Case
        {
            std::string text;
            std::string preview;
        };
        const std::vector<Case> cases = {
            {"<file><delim><frame><delim><extension>", "Render_01.1001.exr"},
            {"<opt:file><delim><opt:channel>", "Render_01.R"},
            {"<file><aov>", kMatchPreviewFailure},
            {"<bogus>", kMatchPreviewFailure},
        };
        for (const auto& c : cases)
        {
            // A fresh valid function on each pass, so one case's failure cannot reach the next;
            // GenerateMatchPreview takes it by reference and must leave it as it was when the text
            // fails.
            MatchFunction function = SettingsPreference::parseMatchFunction("<aov><delim><channel>");
            const MatchFunction before = function;
            EXPECT_EQ(GenerateMatchPreview(function, c.text), c.preview) << c.text;
            if (c.preview == kMatchPreviewFailure)
            {
                EXPECT_EQ(function, before) << c.text; // the last valid function stays
            }
        }
    }

    TEST(MatchingTab, DelimitersAndAFailedFunctionApplied)
    {
        Preferences factory;
        factory.loadDefaults();
        MatchingTab page;
        page.Load(factory.settings);

        // Two bracketed delimiters separated by ", " must parse to the list {"_", "."}.
        page.m_DelimitersText = "<_>, <.>";
        page.ParseDelimiters();
        page.m_MatchFunctionText = "<file><aov>";
        page.ParseMatchFunction(false);
        EXPECT_EQ(page.m_MatchFunctionPreview, kMatchPreviewFailure);

        SettingsPreference settings = factory.settings;
        // Apply writes the new delimiters but the factory match function, since the failed parse
        // left the page's function as loaded.
        page.Apply(settings);
        EXPECT_EQ(settings.Delimiters, (std::vector<std::string>{"_", "."}));
        EXPECT_EQ(settings.MatchFunction, factory.settings.MatchFunction);

        // A text without any bracketed piece parses to an empty delimiter list, and Apply writes
        // that empty list as it is.
        page.m_DelimitersText = "no brackets";
        page.ParseDelimiters();
        page.Apply(settings);
        EXPECT_TRUE(settings.Delimiters.empty());
    }

    // ---- Output ----

    // Entries are taken as typed when the image library reads their format in any case; a text
    // with an entry refused, or with none, leaves the list in force, and the field shows it.
    TEST(OutputTab, ExtensionParsing)
    {
        // The list in force before each parse; cases that expect it back are texts the page
        // refuses.
        const std::vector<std::string> inForce = {".jpg"};
        struct Case
        {
            std::string text;
            std::vector<std::string> extensions;
            std::vector<std::string> refused;
        };
        // Pieces split on commas, spaces and tabs; a missing dot is added, case and duplicates are
        // kept, blank pieces are skipped, and one refused piece makes the whole text refused.
        const std::vector<Case> cases = {
            {".exr, .tiff", {".exr", ".tiff"}, {}},
            {"exr, tiff", {".exr", ".tiff"}, {}},
            {".exr .tif", {".exr", ".tif"}, {}},
            {".exr\t.tif ,  .png", {".exr", ".tif", ".png"}, {}},
            {".exr,.exr", {".exr", ".exr"}, {}},
            {".EXR", {".EXR"}, {}},
            {"EXR, .TIF", {".EXR", ".TIF"}, {}},
            {" , .exr", {".exr"}, {}},
            {".ex", inForce, {"ex"}},
            {".exrXYZ", inForce, {"exrXYZ"}},
            {".tif, .ex, .exr", inForce, {"ex"}},
            {".ex .exrXYZ", inForce, {"ex", "exrXYZ"}},
            {"", inForce, {}},
            {" ,. ", inForce, {}},
            // Format names are no extensions.
            {".openexr", inForce, {"openexr"}},
            {".exr, .targa", inForce, {"targa"}},
            {".tga", {".tga"}, {}},
        };
        for (const auto& c : cases)
        {
            LogCapture log;
            OutputTab page;
            page.m_Extensions = inForce;
            page.m_ExtensionsText = c.text;
            // ParseExtensions returns true only when the list in force changes, which here is
            // every case whose expected list differs from inForce.
            EXPECT_EQ(page.ParseExtensions(), c.extensions != inForce) << c.text;
            EXPECT_EQ(page.m_Extensions, c.extensions) << c.text;
            // Whatever the outcome, the field is rewritten as the list in force joined by ", ", so
            // "exr, tiff" becomes ".exr, .tiff" and a refused text shows ".jpg" again.
            EXPECT_EQ(page.m_ExtensionsText, fmt::format("{}", fmt::join(c.extensions, ", "))) << c.text;
            // A text with no usable piece and nothing refused logs the single "cannot be empty"
            // warning; otherwise one warning per refused piece, e.g. ".ex .exrXYZ" logs two.
            const bool empty = c.extensions == inForce && c.refused.empty();
            EXPECT_EQ(log.count(LogLevel::Warning), empty ? 1 : static_cast<int>(c.refused.size())) << c.text;
            for (const auto& piece : c.refused)
                EXPECT_TRUE(log.has(LogLevel::Warning, "File format '" + piece +
                                                           "' is not valid for read operations; the file "
                                                           "extensions stay '.jpg'"))
                    << c.text;
            if (empty)
            {
                EXPECT_TRUE(log.has(LogLevel::Warning, "The file extensions cannot be empty")) << c.text;
            }
        }
    }

    // Only what follows a format's colon is an extension.
    TEST(OutputTab, ReadableExtensionsLeaveFormatNamesOut)
    {
        struct Case
        {
            const char* list;
            std::vector<std::string> extensions;
        };
        // Entries are separated by ';', the format name ends at ':' and the extensions after it by
        // ','; an entry without a colon, like "broken", or with nothing after it, yields no
        // extension.
        const std::vector<Case> cases = {
            {"openexr:exr,sxr,mxr;targa:tga,tpic", {"exr", "sxr", "mxr", "tga", "tpic"}},
            {"tiff:tif,tiff;", {"tif", "tiff"}},
            {"noextensions:;png:png", {"png"}},
            {"", {}},
            {"broken", {}},
        };
        for (const auto& c : cases)
            EXPECT_EQ(ReadableExtensions(c.list), c.extensions) << c.list;
    }

    // An emptied text puts no empty list in force.
    TEST(OutputTab, EmptyExtensionListIsNeverApplied)
    {
        Preferences factory;
        factory.loadDefaults();
        SettingsPreference settings = factory.settings;
        // A non-factory list, so keeping it after the empty text is distinguishable from falling
        // back to the defaults.
        settings.setFileExtensions({".exr", ".tif"});
        OutputTab page;
        page.Load(settings);
        page.m_ExtensionsText = "";
        EXPECT_FALSE(page.ParseExtensions());
        // After the refused parse the page still holds the loaded list, and Apply writes that list
        // back unchanged.
        page.Apply(settings);
        EXPECT_EQ(settings.FileExtensions, (std::vector<std::string>{".exr", ".tif"}));
        EXPECT_EQ(page.m_ExtensionsText, ".exr, .tif");
    }

    TEST(OutputTab, LayerNamePreview)
    {
        // On success GenerateLayerNamePreview stores the new text in `format`; on failure it
        // returns the failure marker and leaves `format` as it was.
        LayerNameFormat format = LayerNameFormat::parse("<aov>");
        EXPECT_EQ(GenerateLayerNamePreview("<file>.<aov>.<extension>", format), "Render_01.Diffuse.exr");
        EXPECT_EQ(format.text, "<file>.<aov>.<extension>");
        EXPECT_EQ(GenerateLayerNamePreview("<opt:file>", format), kLayerNamePreviewFailure);
        EXPECT_EQ(format.text, "<file>.<aov>.<extension>"); // unchanged
    }

    TEST(OutputTab, LoadApplyRoundTripOfTheFactorySettings)
    {
        Preferences factory;
        factory.loadDefaults();
        OutputTab page;
        // The factory settings must map to bit-depth entry 2, display space "sRGB" and the
        // transform shown below.
        page.Load(factory.settings);
        EXPECT_EQ(page.m_ExtensionsText, ".exr");
        EXPECT_EQ(page.m_BitDepthIndex, 2);
        EXPECT_EQ(page.m_DisplaySpace, "sRGB");
        EXPECT_EQ(page.m_LayerNamePreview, "Render_01.Diffuse.exr");
        EXPECT_EQ(page.m_OCIORenderingTransforms.at(page.m_RenderingTransformIndex), "scene-linear Rec.709-sRGB");
        // The two target spaces are never offered as rendering transforms.
        for (const auto& space : page.m_OCIORenderingTransforms)
            EXPECT_TRUE(space != "sRGB" && space != "sRGB-linear") << space;

        SettingsPreference applied = factory.settings;
        // Applying an untouched page must change nothing, compared through the whole JSON form.
        page.Apply(applied);
        EXPECT_EQ(applied.toJson(), factory.settings.toJson());
    }

    TEST(OutputTab, BitDepthAndAlphaHandling)
    {
        Preferences factory;
        factory.loadDefaults();
        OutputTab page;
        page.Load(factory.settings);

        // Choosing bit-depth entry 3 also switches the display space to "sRGB-linear"; Apply then
        // writes it as 32 bits.
        page.SetBitDepthIndex(3);
        EXPECT_EQ(page.m_DisplaySpace, "sRGB-linear");
        // Alpha entry 2 applies as Mask.
        page.m_AlphaHandlingIndex = 2;
        SettingsPreference settings = factory.settings;
        page.Apply(settings);
        EXPECT_EQ(settings.OutBitDepth, 32);
        EXPECT_EQ(settings.AlphaHandling, Enum::AlphaHandling::Mask);
    }

    TEST(OutputTab, ConfigurationPathFaults)
    {
        PelloraTest::TempDir dir;
        // A regular file whose extension is not .ocio, refused before OpenColorIO reads it.
        std::ofstream(dir / "notes.txt") << "x";
        // A config cut off inside the roles list, so OpenColorIO's own parse fails and its reason
        // is logged.
        std::ofstream(dir / "broken.ocio") << "ocio_profile_version: 2\nroles: [";
        struct Case
        {
            std::filesystem::path path;
            std::string error;
        };
        const std::vector<Case> cases = {
            {dir / "missing.ocio", "does not exist"},
            {dir / "notes.txt", "is not a ocio config file"},
            {dir / "fifo.ocio", "cannot be read: it is a FIFO, not a regular file"},
            // A file that cannot be read is named with OpenColorIO's reason.
            {dir / "broken.ocio",
             "Unable to read ocio config file '" + (dir / "broken.ocio").string() + "': Error: Loading the OCIO profile"},
        };
        // The FIFO is made only after the case list, which just names its path; waitedOn must stay
        // false, so LoadOCIOConfig has to refuse it before opening.
        PelloraTest::Fifo fifo(dir / "fifo.ocio"); // OpenColorIO would wait on it
        for (const auto& c : cases)
        {
            LogCapture log;
            OutputTab page;
            page.m_OCIOConfig = c.path.string();
            page.m_OCIORenderingTransforms = {"kept"};
            // Every fault both throws LoggedError and logs the message, and the transform list
            // loaded before stays as it was.
            EXPECT_THROW(page.LoadOCIOConfig(), LoggedError) << c.path;
            EXPECT_TRUE(log.has(LogLevel::Error, c.error)) << c.path;
            EXPECT_EQ(page.m_OCIORenderingTransforms, std::vector<std::string>{"kept"});
        }
        EXPECT_FALSE(fifo.waitedOn());
    }

    // A configuration whose only scene-referred spaces are the two targets leaves the
    // placeholder; the colour manager refuses it, so the settings keep their values.
    TEST(OutputTab, ConfigurationWithOnlyTheTargetSpaces)
    {
        PelloraTest::TempDir dir;
        std::ofstream(dir / "targets.ocio") << R"(ocio_profile_version: 2
roles:
  default: sRGB
  scene_linear: sRGB-linear
  data: sRGB-linear
displays:
  sRGB:
    - !<View> {name: Raw, colorspace: sRGB}
colorspaces:
  - !<ColorSpace>
    name: sRGB-linear
    family: ""
    isdata: false
  - !<ColorSpace>
    name: sRGB
    isdata: false
    from_scene_reference: !<ExponentTransform> {value: 2.2, direction: inverse}
)";
        OutputTab page;
        page.m_OCIOConfig = (dir / "targets.ocio").string();
        page.LoadOCIOConfig(false);
        // With every scene-referred space excluded, the list holds only the hidden placeholder
        // entry and the selection goes back to 0.
        EXPECT_EQ(page.m_OCIORenderingTransforms, std::vector<std::string>{"##m_OCIORenderingTransforms"});
        EXPECT_EQ(page.m_RenderingTransformIndex, 0u);
    }

    // ---- AOV Detection ----

    AOVPreference row(AOVType type)
    {
        // A row with only its type set; the other fields keep their defaults.
        AOVPreference preference;
        preference.Type = type;
        return preference;
    }

    struct AOVPage : ::testing::Test
    {
        // The layer queue is shared with the page, which posts into it; the test drains it through
        // layerActions.
        std::shared_ptr<ActionQueue> layerActions = std::make_shared<ActionQueue>();
        AOVTab page{layerActions};
        // Declared after `page`, so the page and its list queue exist when this reference binds.
        ActionQueue& list = *page.m_ListActions;

        void SetUp() override
        {
            // Names and rows are parallel by index, the invariant ConvertListActions and Apply
            // check.
            page.aovnames = {"Beauty", "Diffuse", "Specular"};
            page.aovpreferences = {row(AOVType::LrBeauty), row(AOVType::LrDiffuse), row(AOVType::LrSpecular)};
        }

        // The layer queue as text: "add 0 x", "remove 6 x", "rename 2 a>b", "type a 0>2".
        std::vector<std::string> layerEvents()
        {
            std::vector<std::string> events;
            auto type = [](AOVType t) { return std::to_string(static_cast<int>(t)); };
            // pop drains the queue, so each call returns only the events posted since the previous
            // one.
            while (auto action = layerActions->pop())
            {
                if (auto* a = dynamic_cast<AOVAddAction*>(action.get()))
                    events.push_back("add " + type(a->aov.type) + " " + a->aov.AOVName);
                else if (auto* r = dynamic_cast<AOVRemoveAction*>(action.get()))
                    events.push_back("remove " + type(r->aov.type) + " " + r->aov.AOVName);
                else if (auto* n = dynamic_cast<AOVRenameAction*>(action.get()))
                    events.push_back("rename " + type(n->from.type) + "/" + type(n->to.type) + " " + n->from.AOVName +
                                     ">" + n->to.AOVName);
                else if (auto* t = dynamic_cast<AOVTypeAction*>(action.get()))
                    events.push_back("type " + t->from.AOVName + " " + type(t->from.type) + ">" + type(t->to.type));
            }
            return events;
        }
    };

    TEST_F(AOVPage, EventConversion)
    {
        // "+" appended a name and posted its event.
        page.aovnames.push_back("...");
        // Posts what the list widget would, so ConvertListActions sees a name already appended.
        list.post<StrAddAction>("...");
        // A rename committed after the selection moved on: the row comes with the event.
        page.m_Selected = 0;
        page.aovnames[2] = "Spec";
        list.post<StrRenameAction>("Specular", "Spec", 2);
        // ConvertListActions drains the list queue, grows or shrinks the row list to match and
        // posts the matching layer events.
        page.ConvertListActions(list, *layerActions);

        ASSERT_EQ(page.aovpreferences.size(), 4u);
        // An appended name gets a default row: LrNone, BlNormal, true and no match strings.
        EXPECT_EQ(page.aovpreferences[3], (AOVPreference{AOVType::LrNone, Enum::BlendMode::BlNormal, true, {}}));
        // The new row reports type 0 (LrNone); the rename carries row 2's type 6 (LrSpecular) from
        // the row index in the event, not from the selection at row 0.
        EXPECT_EQ(layerEvents(), (std::vector<std::string>{"add 0 ...", "rename 6/6 Specular>Spec"}));

        // "-" on row 1: the list erased the name and left the selection on row 1.
        page.m_Selected = 1;
        // The name is erased first, as the list widget does; the conversion then erases the row at
        // the selection.
        page.aovnames.erase(page.aovnames.begin() + 1);
        list.post<StrRemoveAction>("Diffuse");
        page.ConvertListActions(list, *layerActions);
        EXPECT_EQ(layerEvents(), (std::vector<std::string>{"remove 2 Diffuse"}));
        EXPECT_EQ(page.aovpreferences.size(), 3u);
        // Rows after the removed one move up, so Specular lands on row 1 and the selection stays
        // there.
        EXPECT_EQ(page.aovpreferences[1].Type, AOVType::LrSpecular);
        EXPECT_EQ(page.m_Selected, 1);
    }

    TEST_F(AOVPage, RemovalSelectionClamp)
    {
        struct Case
        {
            int rows;
            int selected;
            int expected;
        };
        // Removing the last of three rows moves the selection to the new last row (2 → 1);
        // removing row 0 keeps 0, and so does removing the only row.
        for (const Case c : {Case{3, 2, 1}, Case{3, 0, 0}, Case{1, 0, 0}})
        {
            page.aovnames.resize(c.rows);
            page.aovpreferences.resize(c.rows);
            page.m_Selected = c.selected;
            const std::string item = page.aovnames[c.selected];
            page.aovnames.erase(page.aovnames.begin() + c.selected);
            list.post<StrRemoveAction>(item);
            page.ConvertListActions(list, *layerActions);
            EXPECT_EQ(page.m_Selected, c.expected) << c.rows << " rows, row " << c.selected;
            EXPECT_EQ(page.aovpreferences.size(), page.aovnames.size());
            // SetUp restores the three rows, and clear drops this pass's remove event before the
            // next case.
            SetUp();
            layerActions->clear();
        }
    }

    TEST_F(AOVPage, MismatchedAddIsDroppedWithAWarning)
    {
        LogCapture log;
        // The name list still has three entries while the event asks for a fourth row, so the
        // conversion warns, adds no row and posts no layer event.
        list.post<StrAddAction>("..."); // no name was appended
        page.ConvertListActions(list, *layerActions);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Mismatch in AOVTab: aovnames and aovpreferences are not identical"));
        EXPECT_TRUE(layerActions->empty());
        // The next frame's safety net restores the invariant.
        page.AfterNameList(page.m_Selected, false);
        EXPECT_EQ(page.aovpreferences.size(), page.aovnames.size());
    }

    TEST_F(AOVPage, ApplyKeepsRowOrderAndMergesDuplicateNames)
    {
        // Rows 0 and 2 share the name "Spec", so only two definitions can come out.
        page.aovnames = {"Spec", "Beauty", "Spec"};
        page.aovpreferences = {row(AOVType::LrSpecular), row(AOVType::LrBeauty), row(AOVType::LrReflect)};
        AOVsPreference definitions;
        definitions["Old"] = {};
        // Apply replaces the whole map: "Old" is dropped and the later "Spec" row (LrReflect) wins
        // over the earlier one.
        page.Apply(definitions);
        ASSERT_EQ(definitions.size(), 2u);
        // "Beauty" would sort before "Spec", so "Spec" coming first shows the map keeps the order
        // in which rows are written.
        EXPECT_EQ(definitions.begin()->first, "Spec");
        EXPECT_EQ(definitions.at("Spec").Type, AOVType::LrReflect);
        EXPECT_FALSE(definitions.contains("Old"));

        page.aovpreferences.pop_back();
        // Fewer rows than names throws rather than applying partial data.
        EXPECT_THROW(page.Apply(definitions), std::runtime_error);
    }

    TEST_F(AOVPage, TypeChangePostsAndApplies)
    {
        // ChangeType with `true` writes into the process-wide preferences.
        PreferencesGuard guard;
        page.aovpreferences[1].Type = AOVType::LrNone;
        page.m_Selected = 1;
        // Changes the selected row from LrNone (0) to LrDiffuse (2), posts that as a type event
        // and writes it into the singleton.
        page.ChangeType(AOVType::LrDiffuse, true);
        EXPECT_EQ(layerEvents(), (std::vector<std::string>{"type Diffuse 0>2"}));
        EXPECT_EQ(Preferences::getInstance().aovs.at("Diffuse").Type, AOVType::LrDiffuse);
        // Setting the type the row already has posts nothing.
        page.ChangeType(AOVType::LrDiffuse, true); // no change, no event
        EXPECT_TRUE(layerActions->empty());
    }

    TEST_F(AOVPage, IdleFramesApplyAndBusyFramesWait)
    {
        PreferencesGuard guard;
        // Cleared so the checks below see only what this test's frames apply.
        Preferences::getInstance().aovs.clear();
        page.aovnames[0] = "Beau"; // typed in place, nothing posted yet
        // A frame with no events and `true` applies the in-place edit at once.
        page.AfterNameList(page.m_Selected, true);
        EXPECT_TRUE(Preferences::getInstance().aovs.contains("Beau"));

        page.aovnames.push_back("...");
        list.post<StrAddAction>("...");
        // A frame that converted events defers applying, so the new name is not yet in the
        // preferences.
        page.AfterNameList(page.m_Selected, true); // a frame with events applies on the next one
        EXPECT_FALSE(Preferences::getInstance().aovs.contains("..."));
        // `false` applies nothing, even with the deferral pending.
        page.AfterNameList(page.m_Selected, false); // a running task: nothing applied
        EXPECT_FALSE(Preferences::getInstance().aovs.contains("..."));
        // The next frame with `true` finally applies the appended name.
        page.AfterNameList(page.m_Selected, true);
        EXPECT_TRUE(Preferences::getInstance().aovs.contains("..."));
    }

    TEST_F(AOVPage, AnotherAOVSelectsItsFirstMatchString)
    {
        page.m_MatchSelected = 2;
        page.m_Selected = 1;
        // The previous selection 0 differs from m_Selected 1, so the match-string selection is
        // reset to -1.
        page.AfterNameList(0, false);
        EXPECT_EQ(page.m_MatchSelected, -1);
    }
}
