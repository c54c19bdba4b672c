// The Layer Stack tree of a loaded folder against the document written from it: the tree holds
// the layers and groups the document holds, in its order, and no empty group a write leaves out.

#include "gui/app/ApplicationModel.h"

#include "core/preferences/Preferences.h"
#include "fixtures/RenderStack.h"
#include "gui/views/LayerStackTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace
{
    // A texture that keeps nothing: no GPU.
    class NullTexture : public GUI::PreviewTexture
    {
    public:
        void Resize(uint32_t, uint32_t) override {}
        void Upload(const uint8_t*) override {}
        uint32_t Width() const override { return 0; }
        uint32_t Height() const override { return 0; }
        void Draw(const ImVec2&) const override {}
    };

    // "name(children)" of every node, top-most first.
    std::string outline(const GUI::TreeLayer& node)
    {
        std::string text;
        for (const auto& child : node.children)
        {
            if (!text.empty())
                text += ",";
            const auto* stackNode = dynamic_cast<const GUI::LayerStackTreeLayer*>(child.get());
            text += stackNode ? stackNode->layerName() : child->name;
            if (child->kind == GUI::TreeLayerKind::Group)
                text += "(" + outline(*child) + ")";
        }
        return text;
    }

    // The same outline of psd-tools' tree, which lists the bottom-most layer first.
    std::string outline(const nlohmann::json& nodes)
    {
        std::string text;
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        {
            if (!text.empty())
                text += ",";
            text += it->at("name").get<std::string>();
            if (it->at("kind") == "group")
                text += "(" + outline(it->at("children")) + ")";
        }
        return text;
    }

    class DocumentTree : public ::testing::Test
    {
    protected:
        void SetUp() override { Preferences::getInstance().loadDefaults(); }
        void TearDown() override { Preferences::getInstance().loadDefaults(); }
        PelloraTest::TempDir dir;
    };
}

// The factory template has groups no pass of this stack goes into ("Extra"), and at 32 bits the
// difference pair is not made: the tree shows none of them, as the document holds none.
TEST_F(DocumentTree, TreeHoldsWhatTheWrittenDocumentHolds)
{
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Specular"});
    stack.width = 32;
    stack.height = 16;
    Fixtures::writeStack(dir.path() / "stack", stack);

    for (const int depth : {8, 16, 32})
    {
        SCOPED_TRACE(depth);
        Preferences::getInstance().settings.setBitDepth(depth);
        GUI::Dialogs dialogs;
        dialogs.pickFolder = [this](std::string& out) {
            out = (dir.path() / "stack").string();
            return GUI::kDialogOkay;
        };
        GUI::ApplicationModel app(dialogs, [](uint32_t, uint32_t, const uint8_t*) -> std::unique_ptr<GUI::PreviewTexture> {
            return std::make_unique<NullTexture>();
        });
        PelloraTest::LogCapture log;
        app.LoadFolder();
        ASSERT_TRUE(app.WaitFor(GUI::Task::Load, std::chrono::minutes(2)));
        app.PollTasks();
        ASSERT_NE(app.LayerStackTree(), nullptr);
        const std::string shown = outline(*app.LayerStackTree()->root);

        const fs::path file = dir.path() / fmt::format("doc{}.psd", depth);
        Tavlix::ProgressCallback progress;
        ASSERT_TRUE(app.Write(file, progress));
        const std::string written = outline(PelloraTest::dumpPsd(file, false).tree());
        EXPECT_EQ(shown, written);
        EXPECT_EQ(shown.find("Extra"), std::string::npos) << shown;
        if (depth == 32)
            EXPECT_EQ(shown.find("Difference"), std::string::npos) << shown;
        else
            EXPECT_NE(shown.find("Difference"), std::string::npos) << shown;
    }
}
