#include "gui/settings/LayoutFile.h"

#include "gui/testing/ImGuiFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
    using GUI::LayoutFile;
    using GUI::Testing::ImGuiHeadless;
    using PelloraTest::LogCapture;
    using PelloraTest::TempDir;

    constexpr const char* kEntry = "[Window][Kept]\nPos=100,200\nSize=300,150\nCollapsed=0\n\n";

    std::string slurp(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // A layout holding the window "Kept", padded with blank lines to `size` bytes.
    void writeLayout(const std::filesystem::path& path, uintmax_t size)
    {
        std::string text = kEntry;
        text.resize(size, '\n');
        std::ofstream(path, std::ios::binary) << text;
    }

    ImVec2 positionOfKept(ImGuiHeadless& ui)
    {
        ImVec2 pos;
        ui.frame([&] {
            ImGui::Begin("Kept");
            pos = ImGui::GetWindowPos();
            ImGui::End();
        });
        return pos;
    }

    // Dear ImGui asks for a save a few seconds after a change.
    void changeAndWait(ImGuiHeadless& ui, LayoutFile& layout)
    {
        ImGui::MarkIniSettingsDirty();
        ui.setDeltaTime(1.0f);
        for (int i = 0; i < 8; ++i)
        {
            ui.frame([] {
                ImGui::Begin("Kept");
                ImGui::End();
            });
            layout.SaveIfWanted();
        }
    }

    class LayoutFileTest : public testing::Test
    {
    protected:
        TempDir m_Dir;
        std::filesystem::path m_Path = m_Dir / "Pellora.ini";
    };

    // A file too large to be a layout never reaches Dear ImGui; the windows start at their first-use places.
    TEST_F(LayoutFileTest, FileOverTheLimitIsIgnoredWithAWarning)
    {
        struct Case
        {
            const char* name;
            uintmax_t size;
            bool loaded;
        };
        const Case cases[] = {
            {"a real layout", 64, true},
            {"exactly the limit", LayoutFile::kMaxBytes, true},
            {"one byte over", LayoutFile::kMaxBytes + 1, false},
            {"four times the limit", 4 * LayoutFile::kMaxBytes, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            ImGuiHeadless ui;
            writeLayout(m_Path, c.size);
            LayoutFile layout(m_Path);
            LogCapture log;
            layout.Load();
            const ImVec2 pos = positionOfKept(ui);
            EXPECT_EQ(pos.x == 100.0f && pos.y == 200.0f, c.loaded) << pos.x << ", " << pos.y;
            const std::string warning = "Ignoring window layout file '" + m_Path.string() + "': " +
                                        std::to_string(c.size) + " bytes is more than a layout needs";
            EXPECT_EQ(log.count(LogLevel::Warning), c.loaded ? 0 : 1);
            EXPECT_EQ(log.has(LogLevel::Warning, warning), !c.loaded);
        }
    }

    TEST_F(LayoutFileTest, OversizedFileIsReplacedByTheLayoutAtClose)
    {
        ImGuiHeadless ui;
        writeLayout(m_Path, 2 * LayoutFile::kMaxBytes);
        LayoutFile layout(m_Path);
        layout.Load();
        ui.frame([] {
            ImGui::SetNextWindowPos(ImVec2(30, 40));
            ImGui::Begin("Kept");
            ImGui::End();
        });
        layout.Save();
        const std::string text = slurp(m_Path);
        EXPECT_LT(text.size(), 1024u);
        EXPECT_NE(text.find("[Window][Kept]\nPos=30,40\n"), std::string::npos) << text;
    }

    TEST_F(LayoutFileTest, MissingFileStartsEmptyAndIsWrittenWhenDearImGuiAsks)
    {
        ImGuiHeadless ui;
        LayoutFile layout(m_Path);
        LogCapture log;
        layout.Save(); // before Load: a program that failed to start writes no layout
        EXPECT_FALSE(std::filesystem::exists(m_Path));
        layout.Load();
        changeAndWait(ui, layout);
        EXPECT_NE(slurp(m_Path).find("[Window][Kept]"), std::string::npos);
        EXPECT_TRUE(log.entries().empty());
        EXPECT_FALSE(ImGui::GetIO().WantSaveIniSettings);
    }

    // A failed write is logged: the first of a row of periodic saves, and always at close.
    TEST_F(LayoutFileTest, FailedWritesAreLogged)
    {
        ImGuiHeadless ui;
        LayoutFile layout(m_Path);
        layout.Load();
        std::filesystem::create_directory(m_Path);
        const std::string warning = "Unable to write window layout file '" + m_Path.string() + "': Is a directory";
        LogCapture log;
        changeAndWait(ui, layout);
        changeAndWait(ui, layout);
        EXPECT_EQ(log.count(LogLevel::Warning, warning), 1);
        layout.Save();
        EXPECT_EQ(log.count(LogLevel::Warning, warning), 2);

        // Once a write succeeds again, the next failure is reported again.
        std::filesystem::remove(m_Path);
        changeAndWait(ui, layout);
        std::filesystem::remove(m_Path);
        std::filesystem::create_directory(m_Path);
        changeAndWait(ui, layout);
        EXPECT_EQ(log.count(LogLevel::Warning, warning), 3);
    }

    // A FIFO named like the layout is neither read at start nor written at close: either would wait
    // for as long as nothing is at its other end.
    TEST_F(LayoutFileTest, FifoIsRefusedBothWays)
    {
        ImGuiHeadless ui;
        PelloraTest::Fifo fifo(m_Path);
        LayoutFile layout(m_Path);
        LogCapture log;
        layout.Load();
        EXPECT_TRUE(log.has(LogLevel::Warning, "Ignoring window layout file '" + m_Path.string() +
                                                   "': it is a FIFO, not a regular file"));
        layout.Save();
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to write window layout file '" + m_Path.string() +
                                                   "': it is a FIFO, not a regular file"));
        EXPECT_FALSE(fifo.waitedOn());
    }
}
