// The application without a window: the load result handed to the GUI thread, writing with
// and without a stack, the unsaved-document modal, batch results, errors on the GUI thread,
// the preferences lock while a task runs, and the menu, shortcuts and "Load Folder" button
// driven headless.

#include "gui/app/ApplicationDraw.h"
#include "gui/app/ApplicationModel.h"

#include "core/preferences/Preferences.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/preferences/tests/LayerTreeIds.h"
#include "gui/preferences/tests/PageDriver.h"
#include "gui/widgets/tests/TreeTestSupport.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/testing/ImGuiFixture.h"
#include "fixtures/RenderStack.h"
#include "gui/views/StatusBar.h"
#include "shared/Cancellation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include "tavlix/model/Logger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;
using GUI::ApplicationModel;
using PelloraTest::LogCapture;

namespace
{
    constexpr const char* kEmptyStack = "Cannot write an empty stack, please load a file first";
    constexpr const char* kLoadFailed = "Failed to parse layer stack from '";
    constexpr const char* kBatchDone = "Successfully finished batch processing";

    // A texture that keeps nothing: the drawing runs without a GPU.
    class NullTexture : public GUI::PreviewTexture
    {
    public:
        NullTexture(uint32_t w, uint32_t h) : m_W(w), m_H(h) {}
        void Resize(uint32_t w, uint32_t h) override { m_W = w, m_H = h; }
        void Upload(const uint8_t*) override {}
        uint32_t Width() const override { return m_W; }
        uint32_t Height() const override { return m_H; }
        void Draw(const ImVec2& size) const override { ImGui::Dummy(size); }

    private:
        uint32_t m_W;
        uint32_t m_H;
    };

    // Dialogs answering from queues; an empty queue answers "cancel".
    struct ScriptedDialogs
    {
        struct Answer
        {
            int code;
            std::string path;
        };
        std::deque<Answer> folders;
        std::deque<Answer> saves;
        int folderCalls = 0;
        int saveCalls = 0;

        GUI::Dialogs dialogs()
        {
            GUI::Dialogs d;
            d.pickFolder = [this](std::string& out) { return answer(folders, folderCalls, out); };
            d.saveFile = [this](std::string& out, const std::vector<std::string>& names,
                                const std::vector<std::string>& items) {
                EXPECT_EQ(names, (std::vector<std::string>{"Photoshop PSB File", "Photoshop PSD File"}));
                EXPECT_EQ(items, (std::vector<std::string>{"psb", "psd"}));
                return answer(saves, saveCalls, out);
            };
            return d;
        }

    private:
        static int answer(std::deque<Answer>& queue, int& calls, std::string& out)
        {
            ++calls;
            if (queue.empty())
                return GUI::kDialogCancel;
            const Answer a = queue.front();
            queue.pop_front();
            if (a.code == GUI::kDialogOkay)
                out = a.path;
            return a.code;
        }
    };

    // A beauty with two light passes (the difference optimisation wants at least two), 32 x 16.
    void writeStack(const fs::path& folder, const std::string& shot = "shot")
    {
        Fixtures::RenderStack stack = Fixtures::shotStack(shot, {"Diffuse", "Specular"});
        stack.width = 32;
        stack.height = 16;
        Fixtures::writeStack(folder, stack);
    }

    // Waits (at most two minutes) until the started task of that kind has ended.
    void waitFor(const ApplicationModel& app, GUI::Task task)
    {
        ASSERT_TRUE(app.IsPending(task)) << "no such task was started";
        ASSERT_TRUE(app.WaitFor(task, std::chrono::minutes(2)));
    }

    // Answers a question drawn by `draw`: a click on its button `index` (they share the bottom
    // row, 80 wide, left to right), or Escape when there is none.
    void answerModal(GUI::Testing::ImGuiHeadless& ui, const ImGuiWindow& modal, std::optional<int> index,
                     const std::function<void()>& draw)
    {
        if (!index)
        {
            ui.pressKey(GUI::Compat::kKeyEscape, draw);
            return;
        }
        const ImGuiStyle& style = ImGui::GetStyle();
        const float y = modal.Pos.y + modal.Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2.0f;
        const float x = modal.Pos.x + style.WindowPadding.x + 40.0f + *index * (80.0f + style.ItemSpacing.x);
        ui.click(ImVec2(x, y), draw);
    }

    // Holds the tasks that pass it until released (a test that fails first lets them go after
    // two minutes); hold() closes it again for the next ones.
    class TaskGate
    {
    public:
        void hold() { set(false); }
        void release() { set(true); }
        void pass()
        {
            std::unique_lock lock(m_State->mutex);
            ++m_State->reached;
            m_State->changed.notify_all();
            m_State->changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_State->open; });
        }
        // Waits (with a time-out) until a task has reached the gate.
        bool reached()
        {
            std::unique_lock lock(m_State->mutex);
            return m_State->changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_State->reached > 0; });
        }
        // Batches and writes that wait here, then write nothing.
        GUI::TaskWork work()
        {
            GUI::TaskWork work;
            work.batch = [this](CallbackPayload&, const fs::path&, bool) {
                pass();
                return false;
            };
            work.write = [this](ApplicationModel&, const fs::path&, Tavlix::ProgressCallback&) {
                pass();
                return true;
            };
            return work;
        }

    private:
        struct State
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool open = false;
            int reached = 0;
        };
        void set(bool open)
        {
            std::lock_guard lock(m_State->mutex);
            m_State->open = open;
            m_State->changed.notify_all();
        }
        std::shared_ptr<State> m_State = std::make_shared<State>();
    };

    // The eye of the first row of the tree, in the layer-stack window's first-use place in a
    // 1540 x 866 window (inside a frame).
    ImVec2 firstRowEye()
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float frame = ImGui::GetFrameHeight();
        const GUI::WindowPlace place = GUI::DefaultLayerStackPlace(ImVec2(0, frame), ImVec2(1540, 866 - frame), 1.0f);
        return ImVec2(place.pos.x + 4.0f + 0.5f * 1.1f * ImGui::CalcTextSize(GUI::TreeGlyphs::kEyeSlash).x,
                      place.pos.y + frame + style.WindowPadding.y + 0.5f * frame);
    }

    class AppModel : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            Preferences::getInstance().loadDefaults();
            savedResolution = GUI::GUISettings::get().Resolution;
            savedWriteFormat = GUI::GUISettings::get().WriteFormat;
        }
        void TearDown() override
        {
            Preferences::getInstance().loadDefaults();
            GUI::GUISettings::get().Resolution = savedResolution;
            GUI::GUISettings::get().WriteFormat = savedWriteFormat;
        }

        std::unique_ptr<ApplicationModel> makeModel(GUI::TaskWork work = {})
        {
            return std::make_unique<ApplicationModel>(
                script.dialogs(), [](uint32_t w, uint32_t h, const uint8_t*) { return std::make_unique<NullTexture>(w, h); },
                std::move(work));
        }

        // A model with the log and preferences windows shown, as their own first-use layout.
        std::unique_ptr<ApplicationModel> makeModelShowingWindows()
        {
            auto app = makeModel();
            app->SetLogVisible(true);
            app->SetPreferencesVisible(true);
            return app;
        }

        // Loads `folder` through the picker and takes the result as the frame loop does.
        void load(ApplicationModel& app, const fs::path& folder)
        {
            script.folders.push_back({GUI::kDialogOkay, folder.string()});
            app.LoadFolder();
            waitFor(app, GUI::Task::Load);
            app.PollTasks();
        }

        PelloraTest::TempDir dir{"pellora-app"};
        ScriptedDialogs script;
        int32_t savedResolution = 0;
        std::string savedWriteFormat;
        // Outlives the models of the test, whose tasks may wait at it.
        TaskGate taskGate;
    };
}

TEST_F(AppModel, LoadResultReachesTheGuiThreadOnlyWhenTaken)
{
    struct Case
    {
        int bitDepth;
        std::size_t alternative;
    };
    writeStack(dir / "stack");
    for (const Case c : {Case{8, 0}, Case{16, 1}, Case{32, 2}})
    {
        SCOPED_TRACE(c.bitDepth);
        Preferences::getInstance().settings.setBitDepth(c.bitDepth);
        auto app = makeModel();
        script.folders.push_back({GUI::kDialogOkay, (dir / "stack").string()});
        app->LoadFolder();
        waitFor(*app, GUI::Task::Load);

        // Finished, but nothing of it is in the application until the frame loop takes it.
        EXPECT_TRUE(app->IsPending(GUI::Task::Load));
        EXPECT_FALSE(app->IsLoaded());
        EXPECT_EQ(app->LayerStackTree(), nullptr);
        EXPECT_EQ(app->DocumentWidth(), 0u);

        app->PollTasks();
        EXPECT_FALSE(app->IsPending(GUI::Task::Load));
        EXPECT_TRUE(app->IsLoaded());
        ASSERT_TRUE(app->HeldStack());
        EXPECT_EQ(app->HeldStack()->sampleType, c.alternative);
        ASSERT_NE(app->LayerStackTree(), nullptr);
        EXPECT_FALSE(app->LayerStackTree()->root->children.empty());
        EXPECT_FALSE(app->LayerStackTree()->getSelectedPreview().pixels.empty());
        EXPECT_EQ(app->DocumentWidth(), 32u);
        EXPECT_EQ(app->DocumentHeight(), 16u);
        const CallbackPayload& progress = app->LoadProgress();
        EXPECT_EQ(progress.count.load(), 1u);
        EXPECT_EQ(progress.numElements.load(), 1u);
        EXPECT_EQ(progress.task(), "");
        EXPECT_FALSE(progress.busy.load());
    }
}

TEST_F(AppModel, FailedLoadLogsItsLineAndHoldsNothing)
{
    LogCapture log;
    auto app = makeModel();
    load(*app, dir / "does-not-exist");
    EXPECT_TRUE(log.has(LogLevel::Error, kLoadFailed));
    EXPECT_FALSE(app->IsLoaded());
    EXPECT_EQ(app->LayerStackTree(), nullptr);
    EXPECT_FALSE(app->LoadProgress().busy.load()) << "the status bar would show a load that is over";
}

TEST_F(AppModel, PreviewsFitTheLargestTextureOfTheDevice)
{
    struct Case
    {
        int32_t resolution;
        uint64_t deviceLimit;
        uint64_t width;
        uint64_t height;
    };
    const int32_t full = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {full, 16, 16, 8},       // "Full" is as much as a texture can take
        {8, 16, 8, 4},           // a smaller resolution stays the bound
        {full, UINT64_MAX, 32, 16},
    };
    writeStack(dir / "stack");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.deviceLimit);
        GUI::GUISettings::get().Resolution = c.resolution;
        auto app = makeModel();
        app->SetMaxTextureEdge(c.deviceLimit);
        load(*app, dir / "stack");
        ASSERT_NE(app->LayerStackTree(), nullptr);
        const GUI::SelectedPreview preview = app->LayerStackTree()->getSelectedPreview();
        EXPECT_EQ(preview.width, c.width);
        EXPECT_EQ(preview.height, c.height);
        EXPECT_EQ(app->DocumentWidth(), 32u) << "the document keeps its size";
    }
}

TEST_F(AppModel, PickerAnswersBeforeAnyLoad)
{
    auto app = makeModel();
    // Cancel: nothing starts.
    app->LoadFolder();
    EXPECT_FALSE(app->IsPending(GUI::Task::Load));
    EXPECT_EQ(script.folderCalls, 1);

    // A failing dialog raises its logged Error; on the GUI thread it is caught and the program goes on.
    LogCapture log;
    script.folders.push_back({GUI::kDialogError, ""});
    EXPECT_THROW(app->LoadFolder(), std::runtime_error);
    script.folders.push_back({GUI::kDialogError, ""});
    EXPECT_NO_THROW(GUI::RunGuarded([&] { app->LoadFolder(); }));
    EXPECT_EQ(log.count(LogLevel::Error, "Error encountered when picking folder"), 2);
    EXPECT_FALSE(app->IsPending(GUI::Task::Load));
}

TEST_F(AppModel, WriteWithNothingLoadedOnlyWarns)
{
    LogCapture log;
    auto app = makeModel();
    app->RequestWrite();
    EXPECT_TRUE(log.has(LogLevel::Warning, kEmptyStack));
    EXPECT_EQ(script.saveCalls, 0);
    EXPECT_FALSE(app->IsPending(GUI::Task::Write));

    // The task itself never writes an empty document either.
    Tavlix::ProgressCallback progress;
    EXPECT_FALSE(app->Write(dir / "empty.psd", progress));
    EXPECT_FALSE(fs::exists(dir / "empty.psd"));
}

TEST_F(AppModel, WriteTakesTheStackOutAndWritesItOnce)
{
    LogCapture log;
    writeStack(dir / "stack");
    auto app = makeModel();
    load(*app, dir / "stack");
    ASSERT_TRUE(app->IsLoaded());

    const fs::path output = dir / "out.psd";
    script.saves.push_back({GUI::kDialogOkay, output.string()});
    app->RequestWrite();
    waitFor(*app, GUI::Task::Write);
    EXPECT_FALSE(app->IsLoaded());
    // The tree stays on show after the write.
    EXPECT_NE(app->LayerStackTree(), nullptr);
    app->PollTasks();
    EXPECT_TRUE(log.has(LogLevel::Info, "Successfully wrote out file: " + output.string()));

    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(output, false);
    EXPECT_EQ(dump.header()["version"], 1);
    std::set<std::string> names;
    for (const auto& record : dump.records())
        names.insert(record["name"].get<std::string>());
    for (const char* name : {"Render", "Beauties", "shot.Diffuse.exr", "shot.Specular.exr", "shot_add_layer",
                             "shot_subtract_layer"})
        EXPECT_TRUE(names.count(name)) << name;
    // The ICC profile beside the executable is embedded.
    EXPECT_GT(dump.json["resources"]["icc_length"].get<int>(), 0);
    EXPECT_FALSE(log.has(LogLevel::Warning, "Unable to set ICC profile"));

    // A second "Write" finds nothing to write, and says where the stack went.
    const std::string note = "Written to '" + output.string() + "'; load the folder again to write another document";
    EXPECT_EQ(app->UsedUpNote(), note);
    app->RequestWrite();
    EXPECT_EQ(log.count(LogLevel::Warning, note), 1);
    EXPECT_EQ(log.count(LogLevel::Warning, kEmptyStack), 0);
    EXPECT_EQ(script.saveCalls, 1);
}

// The save dialog's format question starts on the format of the last document written: a
// written document sets it, a refused write does not.
TEST_F(AppModel, AWrittenDocumentIsTheFormatTheNextSaveStartsOn)
{
    struct Case
    {
        const char* name;
        const char* format; // remembered afterwards
    };
    const Case cases[] = {{"first.psd", "psd"}, {"refused.png", "psd"}, {"second.psb", "psb"}, {"third.psd", "psd"}};
    writeStack(dir / "stack");
    GUI::GUISettings::get().WriteFormat = "psb";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto app = makeModel();
        load(*app, dir / "stack");
        script.saves.push_back({GUI::kDialogOkay, (dir / c.name).string()});
        app->RequestWrite();
        waitFor(*app, GUI::Task::Write);
        app->PollTasks();
        EXPECT_EQ(GUI::GUISettings::get().WriteFormat, c.format);
    }
}

// The close waits for a write under way and takes its outcome before the settings are written:
// the format of the document is remembered whether a frame took the outcome or not.
TEST_F(AppModel, TheCloseTakesTheOutcomeOfAWriteUnderWay)
{
    GUI::GUISettings::get().WriteFormat = "psb";
    auto app = makeModel(taskGate.work());
    script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
    ASSERT_TRUE(app->OpenWriteDialog());
    ASSERT_TRUE(taskGate.reached());
    taskGate.release();
    app->FinishTasks();
    EXPECT_FALSE(app->IsPending(GUI::Task::Write));
    EXPECT_EQ(GUI::GUISettings::get().WriteFormat, "psd");
}

// A stack is written at the depth it was loaded at. When the depth in force differs, the write
// says so and how to get the other; the document has the stack's depth.
TEST_F(AppModel, AWriteSaysAtWhichDepthItWrites)
{
    struct Case
    {
        int loaded;
        int inForce;
        bool note;
    };
    writeStack(dir / "stack");
    for (const Case c : {Case{16, 8, true}, Case{8, 32, true}, Case{32, 32, false}})
    {
        SCOPED_TRACE(fmt::format("{} then {}", c.loaded, c.inForce));
        Preferences::getInstance().settings.setBitDepth(c.loaded);
        auto app = makeModel();
        EXPECT_FALSE(app->HeldStackDepth().has_value());
        load(*app, dir / "stack");
        EXPECT_EQ(app->HeldStackDepth(), c.loaded);
        Preferences::getInstance().settings.setBitDepth(c.inForce);
        const std::string note =
            c.note ? fmt::format("The stack was loaded at {0} bits and is written at {0} bits; load the folder again "
                                 "to write at {1} bits",
                                 c.loaded, c.inForce)
                   : "";
        EXPECT_EQ(app->DepthNote(), note);

        LogCapture log;
        const fs::path output = dir / fmt::format("out{}.psd", c.loaded);
        script.saves.push_back({GUI::kDialogOkay, output.string()});
        app->RequestWrite();
        waitFor(*app, GUI::Task::Write);
        app->PollTasks();
        EXPECT_EQ(log.count(LogLevel::Warning, "The stack was loaded at"), c.note ? 1 : 0);
        if (c.note)
        {
            EXPECT_TRUE(log.has(LogLevel::Warning, note));
        }
        EXPECT_EQ(PelloraTest::dumpPsd(output, false).header()["depth"], c.loaded);
        EXPECT_FALSE(app->HeldStackDepth().has_value()) << "the write took the stack";
        EXPECT_EQ(app->DepthNote(), "");
    }
}

TEST_F(AppModel, WriteOverAnInputFileIsRefusedAndTheStackStays)
{
    LogCapture log;
    writeStack(dir / "stack");
    // An input with a document's extension (EXR data OpenImageIO reads by content): the target
    // passes the checks of the extension and the folder, which come first.
    Preferences::getInstance().settings.setFileExtensions({".exr", ".psd"});
    const fs::path input = dir / "stack" / "shot.Specular.psd";
    fs::rename(dir / "stack" / "shot.Specular.exr", input);
    const auto sizeBefore = fs::file_size(input);
    auto app = makeModel();
    load(*app, dir / "stack");

    script.saves.push_back({GUI::kDialogOkay, input.string()});
    app->OpenWriteDialog();
    waitFor(*app, GUI::Task::Write);
    EXPECT_NO_THROW(app->PollTasks());
    EXPECT_TRUE(log.has(LogLevel::Error, "Refusing to write"));
    EXPECT_EQ(fs::file_size(input), sizeBefore);
    EXPECT_TRUE(app->IsLoaded());
}

TEST_F(AppModel, RefusedWritesKeepTheStackAndItsEditsUntilAWriteSucceeds)
{
    struct Case
    {
        std::string name; // in the test's folder
        const char* reason;
    };
    writeStack(dir / "stack");
    std::ofstream(dir / "plain.txt") << "x";
    fs::create_directories(dir / "folder.psd");
    const Case cases[] = {
        {"doc.png", "Unable to deduce header version from extension, expected '.psb' or '.psd' but instead got .png"},
        {"UPPER.PSD", "Unable to deduce header version from extension, expected '.psb' or '.psd' but instead got .PSD"},
        {"plain.txt/doc.psd", "Not a directory"},
        {"folder.psd", "Is a directory"},
    };
    auto app = makeModel();
    load(*app, dir / "stack");
    ASSERT_TRUE(app->IsLoaded());
    auto* first = dynamic_cast<GUI::LayerStackTreeLayer*>(app->LayerStackTree()->root->children.front().get());
    ASSERT_NE(first, nullptr);
    first->setLayerName("Renamed in the tree");
    first->setLayerVisible(false);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        script.saves.push_back({GUI::kDialogOkay, (dir / c.name).string()});
        app->RequestWrite();
        waitFor(*app, GUI::Task::Write);
        EXPECT_NO_THROW(app->PollTasks());
        // The writer's own reason reaches the application's log, and so the log window.
        EXPECT_EQ(log.count(LogLevel::Error, c.reason), 1);
        EXPECT_FALSE(log.has(LogLevel::Info, "Successfully wrote out file"));
        EXPECT_TRUE(app->IsLoaded());
        EXPECT_FALSE(fs::is_regular_file(dir / c.name));
    }

    LogCapture log;
    const fs::path output = dir / "out.psd";
    script.saves.push_back({GUI::kDialogOkay, output.string()});
    app->RequestWrite();
    waitFor(*app, GUI::Task::Write);
    app->PollTasks();
    EXPECT_TRUE(log.has(LogLevel::Info, "Successfully wrote out file: " + output.string()));
    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(output, false);
    bool found = false;
    for (const auto& record : dump.records())
        if (record["name"] == "Renamed in the tree")
        {
            found = true;
            EXPECT_FALSE(record["visible"].get<bool>());
        }
    EXPECT_TRUE(found) << "the tree's edit did not survive the refused writes";
}

TEST_F(AppModel, ADocumentTooWideForPsdIsRefusedBeforeTheStackLeaves)
{
    const fs::path stack = dir / "wide";
    fs::create_directories(stack);
    Fixtures::writePass(stack, "wide.exr", 30001, 1, Fixtures::Layout::RGBA, Fixtures::Sample::Half);
    Preferences::getInstance().settings.OptimizeDifference = false;
    LogCapture log;
    auto app = makeModel();
    load(*app, stack);
    ASSERT_TRUE(app->IsLoaded());
    script.saves.push_back({GUI::kDialogOkay, (dir / "wide.psd").string()});
    app->RequestWrite();
    waitFor(*app, GUI::Task::Write);
    app->PollTasks();
    EXPECT_TRUE(log.has(LogLevel::Error, "A PSD document can be at most 30,000 pixels wide and high"));
    EXPECT_TRUE(app->IsLoaded());
    EXPECT_FALSE(fs::exists(dir / "wide.psd"));
}

TEST_F(AppModel, AWriteThatFailsAfterItBeganSaysTheStackIsLost)
{
    writeStack(dir / "stack");
    auto app = makeModel();
    load(*app, dir / "stack");
    ASSERT_TRUE(app->IsLoaded());

    // Files of this process may grow to 1 KiB: the target passes every check, the document
    // does not fit.
    LogCapture log;
    const fs::path output = dir / "big.psd";
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    script.saves.push_back({GUI::kDialogOkay, output.string()});
    app->RequestWrite();
    waitFor(*app, GUI::Task::Write);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NO_THROW(app->PollTasks());

    EXPECT_TRUE(log.has(LogLevel::Error, "File too large"));
    EXPECT_TRUE(log.has(LogLevel::Error, "failed after it had begun and the loaded stack is lost"));
    EXPECT_FALSE(log.has(LogLevel::Info, "Successfully wrote out file"));
    EXPECT_FALSE(app->IsLoaded());
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(AppModel, LoadsNameTheirFolderAndFailuresTheirCause)
{
    struct Case
    {
        std::string folder;
        std::string cause; // in the failure line; empty for a load that succeeds
    };
    writeStack(dir / "stack");
    fs::create_directories(dir / "empty");
    // A folder of files none of which is a render pass: still nothing to show.
    fs::create_directories(dir / "notes");
    std::ofstream(dir / "notes" / "readme.txt") << "x";
    // A file whose name does not fit the match function is left out; alone it leaves nothing.
    writeStack(dir / "stray");
    fs::copy_file(dir / "stray" / "shot.exr", dir / "stray" / "shot.Beauty.denoised.exr");
    fs::create_directories(dir / "strays");
    fs::copy_file(dir / "stray" / "shot.exr", dir / "strays" / "shot.Beauty.denoised.exr");
    const Case cases[] = {
        {(dir / "stack").string(), ""},
        {(dir / "stray").string(), ""},
        // No render file at all: the extensions looked for are named.
        {(dir / "empty").string(), "No layer could be read from '" + (dir / "empty").string() +
                                       "': no file with the extension '.exr' was found"},
        {(dir / "notes").string(), "No layer could be read from '" + (dir / "notes").string() +
                                       "': no file with the extension '.exr' was found"},
        {(dir / "strays").string(), "No layer could be read from '" + (dir / "strays").string() + "'"},
        {(dir / "missing").string(), (dir / "missing").string()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        LogCapture log;
        auto app = makeModel();
        load(*app, c.folder);
        EXPECT_TRUE(log.has(LogLevel::Info, "Loading layer stack from '" + c.folder + "'"));
        EXPECT_EQ(log.has(LogLevel::Info, "Finished loading layer stack from '" + c.folder + "'"), c.cause.empty());
        EXPECT_EQ(app->IsLoaded(), c.cause.empty());
        if (c.cause.empty())
            continue;
        const std::vector<std::string> failures =
            log.lines(LogLevel::Error, "Failed to parse layer stack from '" + c.folder + "': ");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures.front().find(c.cause), std::string::npos) << failures.front();
        EXPECT_EQ(app->LayerStackTree(), nullptr);

        // Nothing is held, so "Write" only warns.
        app->RequestWrite();
        EXPECT_TRUE(log.has(LogLevel::Warning, kEmptyStack));
        EXPECT_EQ(script.saveCalls, 0);
    }
}

TEST_F(AppModel, FailedDialogsSayWhy)
{
    LogCapture log;
    GUI::Dialogs dialogs;
    dialogs.pickFolder = [](std::string&) { return GUI::kDialogError; };
    dialogs.saveFile = [](std::string&, const auto&, const auto&) { return GUI::kDialogError; };
    dialogs.lastError = [] { return std::string("Unable to run zenity: No such file or directory"); };
    writeStack(dir / "stack");
    ApplicationModel app(dialogs, [](uint32_t w, uint32_t h, const uint8_t*) { return std::make_unique<NullTexture>(w, h); });
    GUI::RunGuarded([&] { app.LoadFolder(); });
    GUI::RunGuarded([&] { app.BatchProcess(true); });
    GUI::RunGuarded([&] { app.OpenWriteDialog(); });
    EXPECT_EQ(log.count(LogLevel::Error,
                        "Error encountered when picking folder: Unable to run zenity: No such file or directory"),
              2);
    EXPECT_EQ(log.count(LogLevel::Error,
                        "Error encountered when picking output file: Unable to run zenity: No such file or directory"),
              1);
}

TEST(AppErrors, ReasonIsTheMessageOfEitherLoggersLine)
{
    struct Case
    {
        std::string what;
        std::string reason;
    };
    const Case cases[] = {
        {Tavlix::Logger::formatLine("2026-01-02 03:04:05", "FileHeader", "Unable to deduce [x]"), "Unable to deduce [x]"},
        {Tavlix::Logger::formatLine("2026-01-02 03:04:05", "AVeryLongModuleName", "Message"), "Message"},
        {Logger::getInstance().formatLine("2026-01-02 03:04:05", "Write", "Refusing to write 'a'", LogLevel::Error),
         "Refusing to write 'a'"},
        {"filesystem error: cannot open [/x]: Permission denied", "filesystem error: cannot open [/x]: Permission denied"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineMessage(c.what), c.reason) << c.what;
}

TEST_F(AppModel, LoadWithAStackHeldAsksFirst)
{
    writeStack(dir / "a", "a");
    writeStack(dir / "b", "b");
    auto app = makeModel();
    load(*app, dir / "a");
    ASSERT_TRUE(app->IsLoaded());

    // Held stack: the modal is requested and no picker opens.
    app->LoadFolder();
    EXPECT_TRUE(app->DocumentQuestion().asked);
    EXPECT_EQ(script.folderCalls, 1);

    // "Don't Save": straight to the picker, and the new stack replaces the old.
    app->DocumentQuestion().answer = GUI::Answer::DontSave;
    script.folders.push_back({GUI::kDialogOkay, (dir / "b").string()});
    app->TakeAnswers();
    EXPECT_FALSE(app->DocumentQuestion().asked);
    waitFor(*app, GUI::Task::Load);
    app->PollTasks();
    EXPECT_EQ(script.folderCalls, 2);
    ASSERT_TRUE(app->IsLoaded());
    EXPECT_EQ(app->HeldStack()->inputFiles.front().parent_path(), dir / "b");
}

TEST_F(AppModel, ModalAnswersDrivenHeadless)
{
    struct Case
    {
        const char* button; // clicked; null presses Escape
        int buttonIndex;
        int saveCalls;
        int folderCalls;
    };
    const Case cases[] = {{"Save", 0, 1, 1}, {"Don't Save", 1, 0, 2}, {"Cancel", 2, 0, 1}, {nullptr, 0, 0, 1}};
    writeStack(dir / "stack");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button ? c.button : "Escape");
        script = {};
        auto app = makeModel();
        load(*app, dir / "stack");
        app->LoadFolder();
        ASSERT_TRUE(app->DocumentQuestion().asked);

        GUI::Testing::ImGuiHeadless ui;
        auto draw = [&] { GUI::DrawQuestions(*app); };
        ui.frames(3, draw);
        ImGuiWindow* modal = ImGui::FindWindowByName("Warning: Document Not Saved");
        ASSERT_NE(modal, nullptr);
        ASSERT_TRUE(modal->Active);
        answerModal(ui, *modal, c.button ? std::optional<int>(c.buttonIndex) : std::nullopt, draw);
        ui.frames(2, draw);

        EXPECT_FALSE(app->DocumentQuestion().asked);
        EXPECT_EQ(app->DocumentQuestion().answer, GUI::Answer::None);
        EXPECT_EQ(script.saveCalls, c.saveCalls);
        EXPECT_EQ(script.folderCalls, c.folderCalls);
        EXPECT_FALSE(modal->Active);
    }
}

TEST_F(AppModel, BatchResultIsLoggedOnceWhenTrue)
{
    struct Case
    {
        int bitDepth;
        int successLines;
    };
    writeStack(dir / "root" / "one", "one");
    writeStack(dir / "root" / "two", "two");
    // 12 bits is a depth the batch cannot run: it returns false and nothing more is said.
    for (const Case c : {Case{12, 0}, Case{16, 1}})
    {
        SCOPED_TRACE(c.bitDepth);
        Preferences::getInstance().settings.OutBitDepth = c.bitDepth;
        LogCapture log;
        auto app = makeModel();
        script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
        app->BatchProcess(true);
        waitFor(*app, GUI::Task::Batch);
        app->PollTasks();
        app->PollTasks();
        EXPECT_FALSE(app->IsPending(GUI::Task::Batch));
        EXPECT_EQ(log.count(LogLevel::Info, kBatchDone), c.successLines);
        EXPECT_FALSE(app->IsLoaded()) << "a batch never touches the held stack";
    }
    EXPECT_TRUE(fs::exists(dir / "root" / "one" / "one.psb"));
}

// A batch with a failing item goes on with the others and ends with the line naming it, not
// with the success line.
TEST_F(AppModel, FailedBatchEndsItsProgress)
{
    LogCapture log;
    fs::create_directories(dir / "root" / "broken");
    std::ofstream(dir / "root" / "broken" / "shot.exr") << "not an image";
    writeStack(dir / "root" / "good", "good");
    auto app = makeModel();
    script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
    app->BatchProcess(true);
    waitFor(*app, GUI::Task::Batch);
    EXPECT_NO_THROW(app->PollTasks());
    EXPECT_EQ(log.count(LogLevel::Info, kBatchDone), 0);
    EXPECT_TRUE(fs::exists(dir / "root" / "good" / "good.psb"));
    const auto entries = log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, static_cast<int>(LogLevel::Error));
    EXPECT_NE(entries.back().line.find(fmt::format("Batch processing of '{}' finished, 1 of 2 items failed: '{}'",
                                                   (dir / "root").string(), (dir / "root" / "broken").string())),
              std::string::npos)
        << entries.back().line;
    EXPECT_FALSE(app->ShownProgress().busy.load());
}

// A batch item whose document the document library cannot write (files of this process may
// grow to 64 KiB) is said in one line naming the item and the library's reason, as the library's
// own line reaches only standard output here; the status bar keeps the batch's last line.
TEST_F(AppModel, ABatchItemThatCannotBeWrittenIsSaidOnceAndStaysOnTheStatusBar)
{
    Fixtures::RenderStack big = Fixtures::shotStack("big", {"Diffuse", "Specular"});
    big.width = 512;
    big.height = 512;
    Fixtures::writeStack(dir / "root" / "big", big);
    writeStack(dir / "root" / "small", "small");
    auto app = makeModel();
    LogCapture log;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
    app->BatchProcess(true);
    waitFor(*app, GUI::Task::Batch);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NO_THROW(app->PollTasks());

    EXPECT_TRUE(fs::exists(dir / "root" / "small" / "small.psb"));
    EXPECT_FALSE(fs::exists(dir / "root" / "big" / "big.psb"));
    EXPECT_EQ(log.count(LogLevel::Error, "File too large"), 1);
    EXPECT_EQ(log.count(LogLevel::Error, fmt::format("Batch 1/2: '{}' failed: Failed to write ",
                                                     (dir / "root" / "big").string())),
              1);
    const std::string last = fmt::format("Batch processing of '{}' finished, 1 of 2 items failed: '{}'",
                                         (dir / "root").string(), (dir / "root" / "big").string());
    EXPECT_EQ(log.count(LogLevel::Error), 2);
    EXPECT_EQ(log.count(LogLevel::Error, last), 1);
    EXPECT_EQ(app->StatusNotice().text, last);
}

// Preferences without a cryptomatte definition load the stack as the console program writes it:
// the cryptomatte is left out with one Warning, nothing fails.
TEST_F(AppModel, ALoadWithoutACryptomatteDefinitionLeavesOutOnlyTheCryptomatte)
{
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Specular"});
    stack.width = 32;
    stack.height = 16;
    stack.beautyFile = "shot.Beauty.exr";
    stack.cryptomatteFile.clear();
    stack.cryptomatte.emplace();
    stack.cryptomatte->objects = {"chair"};
    stack.beautyDarkWhereClear = true;
    Fixtures::writeStack(dir / "stack", stack);
    ASSERT_TRUE(Preferences::getInstance().aovs.erase("Cryptomatte"));
    LogCapture log;
    auto app = makeModel();
    load(*app, dir / "stack");
    EXPECT_TRUE(app->IsLoaded());
    EXPECT_EQ(log.count(LogLevel::Error), 0);
    EXPECT_EQ(log.count(LogLevel::Warning), 1);
    EXPECT_EQ(log.count(LogLevel::Warning,
                        fmt::format("Cryptomatte 'CryptoObject' of file '{}' is left out: the preferences have no AOV "
                                    "definition of type 'LrCryptomatte'",
                                    (dir / "stack" / "shot.Beauty.exr").string())),
              1);
}

TEST_F(AppModel, BatchErrorsOnTheGuiThreadAreLoggedAndSurvived)
{
    LogCapture log;
    auto app = makeModel();
    std::ofstream(dir / "file.txt") << "x";
    script.folders.push_back({GUI::kDialogOkay, (dir / "file.txt").string()});
    EXPECT_NO_THROW(GUI::RunGuarded([&] { app->BatchProcess(false); }));
    EXPECT_TRUE(log.has(LogLevel::Error, "Path for batch process must be a folder, got '" + (dir / "file.txt").string()));
    EXPECT_FALSE(app->IsPending(GUI::Task::Batch));

    // An error rethrown by the batch's result: one that carries no log line gets one.
    GUI::TaskWork work;
    work.batch = [](CallbackPayload&, const fs::path&, bool) -> bool {
        throw fs::filesystem_error("listing failed", std::make_error_code(std::errc::permission_denied));
    };
    auto failing = makeModel(work);
    script.folders.push_back({GUI::kDialogOkay, dir.path().string()});
    failing->BatchProcess(true);
    waitFor(*failing, GUI::Task::Batch);
    EXPECT_NO_THROW(failing->PollTasks());
    EXPECT_EQ(log.count(LogLevel::Error, "listing failed"), 1);
    EXPECT_FALSE(failing->IsPending(GUI::Task::Batch));
}

// A batch asked to stop hands back TaskCancelled: no failure, so no Error line and no success.
TEST_F(AppModel, AStoppedBatchIsNoFailure)
{
    LogCapture log;
    GUI::TaskWork work;
    work.batch = [](CallbackPayload&, const fs::path&, bool) -> bool { throw TaskCancelled(); };
    auto app = makeModel(work);
    script.folders.push_back({GUI::kDialogOkay, dir.path().string()});
    app->BatchProcess(true);
    waitFor(*app, GUI::Task::Batch);
    EXPECT_NO_THROW(app->PollTasks());
    EXPECT_FALSE(app->IsPending(GUI::Task::Batch));
    EXPECT_EQ(log.count(LogLevel::Error), 0);
    EXPECT_EQ(log.count(LogLevel::Info, kBatchDone), 0);
}

// The batch payload serves every batch: a stop asked of the tasks then is not the next batch's.
TEST_F(AppModel, ABatchAfterAStopRuns)
{
    GUI::TaskWork work;
    bool stopped = true;
    work.batch = [&](CallbackPayload& payload, const fs::path&, bool) {
        stopped = payload.cancelRequested();
        return true;
    };
    auto app = makeModel(work);
    app->CancelTasks();
    script.folders.push_back({GUI::kDialogOkay, dir.path().string()});
    app->BatchProcess(true);
    waitFor(*app, GUI::Task::Batch);
    app->PollTasks();
    EXPECT_FALSE(stopped);
}

// A batch whose documents exist asks once, naming how many and where, before it starts:
// "Cancel" leaves them as they are, "Replace" writes them again. Nothing is asked while the
// folder holds none of them.
TEST_F(AppModel, ABatchAsksBeforeReplacingDocuments)
{
    writeStack(dir / "root" / "a", "a");
    writeStack(dir / "root" / "b", "b");
    const fs::path painted = dir / "root" / "a" / "a.psb";
    auto app = makeModel();
    auto batch = [&] {
        script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
        app->BatchProcess(true);
    };
    auto finish = [&] {
        waitFor(*app, GUI::Task::Batch);
        app->PollTasks();
    };
    batch();
    EXPECT_EQ(app->BatchReplaceQuestion(), nullptr);
    finish();
    ASSERT_TRUE(fs::exists(painted));
    std::ofstream(painted, std::ios::binary) << "painted";

    struct Case
    {
        const char* answer;
        bool replaced;
    };
    for (const Case c : {Case{"Cancel", false}, Case{"Replace", true}})
    {
        SCOPED_TRACE(c.answer);
        LogCapture log;
        batch();
        GUI::Question* question = app->BatchReplaceQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->asked);
        EXPECT_EQ(question->text, GUI::BatchReplaceText(dir / "root", {painted, dir / "root" / "b" / "b.psb"}));
        EXPECT_FALSE(app->IsPending(GUI::Task::Batch)) << "started before the answer";

        // Asked again meanwhile: no second picker, no second question.
        const int picks = script.folderCalls;
        app->BatchProcess(true);
        EXPECT_EQ(script.folderCalls, picks);

        question->answer = std::string(c.answer) == "Replace" ? GUI::Answer::Replace : GUI::Answer::Cancel;
        app->TakeAnswers();
        EXPECT_EQ(app->BatchReplaceQuestion(), nullptr);
        EXPECT_EQ(app->IsPending(GUI::Task::Batch), c.replaced);
        if (c.replaced)
        {
            finish();
        }
        else
        {
            EXPECT_TRUE(log.has(LogLevel::Info, "did not start: its documents stay as they are"));
        }
        EXPECT_EQ(fs::file_size(painted) == 7, !c.replaced) << "the painted document";
    }
}

TEST(AppBatchQuestion, SaysHowManyDocumentsAndWhere)
{
    const fs::path root = "/shots/sq010";
    struct Case
    {
        std::vector<fs::path> existing;
        std::string text;
    };
    const Case cases[] = {
        {{root / "a" / "a.psb"},
         "1 document this batch writes exists already in '/shots/sq010':\n    a/a.psb\nReplace it?"},
        {{root / "a" / "a.psb", root / "b" / "b.psb"},
         "2 documents this batch writes exist already in '/shots/sq010':\n    a/a.psb\n    b/b.psb\nReplace them?"},
        {{root / "a", root / "b", root / "c", root / "d", root / "e", root / "f", root / "g"},
         "7 documents this batch writes exist already in '/shots/sq010':\n    a\n    b\n    c\n    d\n    e\n"
         "    and 2 more\nReplace them?"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GUI::BatchReplaceText(root, c.existing), c.text);
    }
}

// Closing while a batch runs asks after the other questions: "Stop" asks the batch to stop after
// the item under way, names the items not done and ends the program once the batch has ended;
// "Cancel" stays with the batch running; a batch that ended while asked leaves nothing to stop.
TEST_F(AppModel, CloseDuringABatchAsksWhatItStops)
{
    struct Case
    {
        const char* what;
        GUI::Answer answer;
        bool endsFirst; // the batch ends before the answer
        bool closes;
    };
    const Case cases[] = {
        {"Stop", GUI::Answer::Stop, false, true},
        {"Cancel", GUI::Answer::Cancel, false, false},
        {"Stop once ended", GUI::Answer::Stop, true, true},
    };
    writeStack(dir / "root" / "a", "a");
    writeStack(dir / "root" / "b", "b");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TaskGate gate;
        GUI::TaskWork work;
        work.batch = [gate](CallbackPayload& payload, const fs::path& root, bool folders) mutable {
            gate.pass();
            return GUI::BatchAndReport(payload, root, folders);
        };
        auto app = makeModel(work);
        app->SetPreferencesVisible(false);
        script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
        app->BatchProcess(true);
        ASSERT_TRUE(gate.reached());

        LogCapture log;
        app->RequestClose();
        GUI::Question& question = app->BatchCloseQuestion();
        ASSERT_TRUE(question.asked);
        EXPECT_NE(question.text.find((dir / "root").string()), std::string::npos) << question.text;
        EXPECT_FALSE(app->ShouldClose());
        if (c.endsFirst)
        {
            gate.release();
            waitFor(*app, GUI::Task::Batch);
        }
        question.answer = c.answer;
        app->TakeAnswers();
        EXPECT_FALSE(question.asked);
        gate.release();
        waitFor(*app, GUI::Task::Batch);
        app->PollTasks();
        EXPECT_EQ(app->ShouldClose(), c.closes);
        const bool stopped = c.answer == GUI::Answer::Stop && !c.endsFirst;
        EXPECT_EQ(log.has(LogLevel::Warning, "Batch stopped, 2 of 2 items not done: '" +
                                                 (dir / "root" / "a").string() + "', '" +
                                                 (dir / "root" / "b").string() + "'"),
                  stopped);
        EXPECT_EQ(fs::exists(dir / "root" / "a" / "a.psb"), !stopped);
        EXPECT_EQ(log.has(LogLevel::Info, "Successfully finished batch processing"), !stopped);
        fs::remove(dir / "root" / "a" / "a.psb");
        fs::remove(dir / "root" / "b" / "b.psb");
    }
}

// The question's buttons and Escape, driven headless: only "Replace" starts the batch.
TEST_F(AppModel, BatchQuestionAnswersDrivenHeadless)
{
    struct Case
    {
        const char* button; // null presses Escape
        int buttonIndex;
        bool started;
    };
    GUI::TaskWork work;
    work.batch = [](CallbackPayload&, const fs::path&, bool) { return true; };
    writeStack(dir / "root" / "a", "a");
    std::ofstream(dir / "root" / "a" / "a.psb") << "painted";
    for (const Case& c : {Case{"Replace", 0, true}, Case{"Cancel", 1, false}, Case{nullptr, 0, false}})
    {
        SCOPED_TRACE(c.button ? c.button : "Escape");
        auto app = makeModel(work);
        script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
        app->BatchProcess(true);
        ASSERT_NE(app->BatchReplaceQuestion(), nullptr);

        GUI::Testing::ImGuiHeadless ui;
        auto draw = [&] { GUI::DrawQuestions(*app); };
        ui.frames(3, draw);
        ImGuiWindow* modal = ImGui::FindWindowByName("Replace Documents?");
        ASSERT_NE(modal, nullptr);
        ASSERT_TRUE(modal->Active);
        answerModal(ui, *modal, c.button ? std::optional<int>(c.buttonIndex) : std::nullopt, draw);
        ui.frames(2, draw);
        EXPECT_EQ(app->BatchReplaceQuestion(), nullptr);
        EXPECT_EQ(app->IsPending(GUI::Task::Batch), c.started);
        EXPECT_FALSE(modal->Active);
    }
}

// From "Stop" at the close until the batch has ended nothing starts that the close would drop:
// loads, batches and writes are refused with a line, the preferences are locked, the bar says
// that the program closes once the batch has ended, and a second close says so and asks
// nothing. Drawn, the menu's entries and their keys, "Write" and the tree take no input at all.
TEST_F(AppModel, FromStopOnNoWorkStartsAndTheCloseSaysSo)
{
    writeStack(dir / "stack");
    auto app = makeModel(taskGate.work());
    load(*app, dir / "stack");
    app->SetPreferencesVisible(false);
    auto* first = dynamic_cast<GUI::LayerStackTreeLayer*>(app->LayerStackTree()->root->children.front().get());
    ASSERT_NE(first, nullptr);

    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(2, draw);
    const ImVec2 eye = firstRowEye();
    const auto bar = GUI::ComputeStatusBarSizes(1540, 866, 1.0f);
    const ImVec2 write(1540 - bar.writeWidth / 2, 866 - bar.barHeight / 2);
    // The eye takes clicks before the close: the stack is edited, so the close asks about it.
    ui.click(eye, draw);
    ASSERT_FALSE(first->layerVisible());

    const fs::path root = dir / "root";
    script.folders.push_back({GUI::kDialogOkay, root.string()});
    fs::create_directories(root);
    app->BatchProcess(true);
    ASSERT_TRUE(taskGate.reached());
    app->RequestClose();
    ASSERT_TRUE(app->DocumentQuestion().asked);
    app->DocumentQuestion().answer = GUI::Answer::DontSave;
    app->TakeAnswers();
    ASSERT_TRUE(app->BatchCloseQuestion().asked);
    EXPECT_NE(app->BatchCloseQuestion().text.find("An item being written is finished first,\none still being read "
                                                  "is left undone"),
              std::string::npos)
        << app->BatchCloseQuestion().text;
    app->BatchCloseQuestion().answer = GUI::Answer::Stop;
    app->TakeAnswers();
    EXPECT_TRUE(app->WaitsToClose());
    EXPECT_FALSE(app->ShouldClose());
    EXPECT_TRUE(app->PreferencesWindowWidget().IsLocked());
    const GUI::StatusBarNotice notice = app->StatusNotice();
    EXPECT_EQ(notice.text, "Closing once the batch of '" + root.string() + "' has ended");
    EXPECT_FALSE(notice.dismissable);

    {
        LogCapture log;
        for (int i = 0; i < 4; ++i)
            script.folders.push_back({GUI::kDialogOkay, (dir / "stack").string()});
        script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
        script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
        const int picks = script.folderCalls;
        const int saves = script.saveCalls;
        app->LoadFolder();
        app->UseLoadButton();
        app->BatchProcess(true);
        app->BatchProcess(false);
        app->RequestWrite();
        app->OpenWriteDialog();
        EXPECT_EQ(script.folderCalls, picks);
        EXPECT_EQ(script.saveCalls, saves);
        EXPECT_FALSE(app->IsPending(GUI::Task::Load));
        EXPECT_FALSE(app->IsPending(GUI::Task::Write));
        EXPECT_EQ(log.count(LogLevel::Warning, "starts: the program is closing once the batch of '" + root.string() +
                                                   "' has ended"),
                  6);

        app->RequestClose();
        EXPECT_TRUE(app->AskedQuestions().empty());
        EXPECT_TRUE(log.has(LogLevel::Info, "The program is closing: it ends once the batch of '" + root.string() +
                                                "' has ended"));
        EXPECT_FALSE(app->ShouldClose());
    }

    {
        LogCapture log;
        const int picks = script.folderCalls;
        const int saves = script.saveCalls;
        struct Chord
        {
            int key;
            bool shift;
        };
        for (const Chord chord : {Chord{GLFW_KEY_O, false}, Chord{GLFW_KEY_B, false}, Chord{GLFW_KEY_B, true}})
        {
            ui.setModifiers(true, chord.shift);
            ui.pressKey(chord.key, draw);
            ui.setModifiers(false);
            ui.frames(2, draw);
        }
        ui.click(write, draw);
        ui.click(eye, draw);
        ui.frames(2, draw);
        EXPECT_EQ(script.folderCalls, picks);
        EXPECT_EQ(script.saveCalls, saves);
        EXPECT_EQ(log.count(LogLevel::Warning), 0) << "a disabled control reached the model";
        EXPECT_FALSE(first->layerVisible()) << "the tree took an edit the close drops";
    }

    taskGate.release();
    waitFor(*app, GUI::Task::Batch);
    app->PollTasks();
    EXPECT_TRUE(app->ShouldClose());
}

// A batch that ends while the close asks about it takes its question away (the modal goes) and
// the close goes on; an earlier question of the close stays, and the batch is not asked about
// once it has ended.
TEST_F(AppModel, ABatchEndingWhileTheCloseAsksTakesItsQuestionAway)
{
    writeStack(dir / "stack");
    for (const bool stackEdited : {false, true})
    {
        SCOPED_TRACE(stackEdited ? "the stack's question open" : "the batch's question open");
        TaskGate gate;
        auto app = makeModel(gate.work());
        app->SetPreferencesVisible(false);
        if (stackEdited)
        {
            load(*app, dir / "stack");
            app->LayerStackTree()->markEdited();
        }
        script.folders.push_back({GUI::kDialogOkay, dir.path().string()});
        app->BatchProcess(true);
        ASSERT_TRUE(gate.reached());

        GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
        auto draw = [&] { GUI::DrawQuestions(*app); };
        app->RequestClose();
        ui.frames(3, draw);
        GUI::Question& open = stackEdited ? app->DocumentQuestion() : app->BatchCloseQuestion();
        ASSERT_TRUE(open.asked);
        ImGuiWindow* modal = ImGui::FindWindowByName(open.title.c_str());
        ASSERT_NE(modal, nullptr);
        ASSERT_TRUE(modal->Active);

        gate.release();
        waitFor(*app, GUI::Task::Batch);
        app->PollTasks();
        ui.frames(2, draw);
        EXPECT_EQ(open.asked, stackEdited);
        EXPECT_EQ(modal->Active, stackEdited);
        EXPECT_EQ(GImGui->OpenPopupStack.empty(), !stackEdited);
        EXPECT_EQ(app->ShouldClose(), !stackEdited);
        if (stackEdited)
        {
            open.answer = GUI::Answer::DontSave;
            app->TakeAnswers();
            EXPECT_FALSE(app->BatchCloseQuestion().asked);
            EXPECT_TRUE(app->ShouldClose());
        }
    }
}

namespace
{
    // A window of the frame whose name ends in `suffix` ("Layer Stack", "Log": their glyphs lead).
    ImGuiWindow* windowEndingIn(std::string_view suffix)
    {
        for (ImGuiWindow* window : GImGui->Windows)
        {
            const std::string_view name(window->Name);
            if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
                return window;
        }
        return nullptr;
    }

    // The question's modal is on show: drawn this frame and past its first, hidden frame.
    bool questionShown(const GUI::Question& question)
    {
        const ImGuiWindow* modal = ImGui::FindWindowByName(question.title.c_str());
        return modal && modal->Active && !modal->Hidden;
    }

    // After an answer the whole window is drawn again: no modal left, the menu bar, the Layer
    // Stack and the Log window drawn, and none of them under the preview that fills the window.
    void expectWholeWindow()
    {
        ImGuiContext& g = *GImGui;
        EXPECT_TRUE(g.OpenPopupStack.empty()) << "a modal stayed";
        auto order = [&](ImGuiWindow* window) { return g.Windows.index_from_ptr(g.Windows.find(window)); };
        const ImGuiWindow* preview = ImGui::FindWindowByName("Preview");
        for (const std::string_view name : {"##MainMenuBar", " Layer Stack", " Log"})
        {
            ImGuiWindow* window = windowEndingIn(name);
            ASSERT_NE(window, nullptr) << name;
            EXPECT_TRUE(window->Active && !window->Hidden) << name << " is not drawn";
            if (preview && preview->Active)
                EXPECT_GT(order(window), order(const_cast<ImGuiWindow*>(preview))) << name << " lies under the preview";
        }
    }
}

// Every question the window asks holds the keyboard and the menus until it is answered: Ctrl+O,
// Ctrl+B, Ctrl+Shift+B, Ctrl+L, Ctrl+P and a click on the menu bar start or change nothing, and
// the model's own entry points refuse with a line naming the question. After "Cancel" the whole
// window is drawn again and a close is heard: it ends the program or asks.
TEST_F(AppModel, EveryQuestionHoldsTheKeysAndMenusUntilAnswered)
{
    enum class Asks
    {
        PreferencesAtClose,
        DocumentAtClose,
        DocumentBeforeLoad,
        BatchReplace,
        BatchRunningAtClose,
    };
    struct Case
    {
        const char* what;
        Asks asks;
        // After "Cancel", a close asks this again (else it ends the program).
        bool closeAsksAgain;
    };
    const Case cases[] = {
        {"Save the preferences ?", Asks::PreferencesAtClose, true},
        {"the document at the close", Asks::DocumentAtClose, true},
        {"the document before a load", Asks::DocumentBeforeLoad, false},
        {"Replace Documents?", Asks::BatchReplace, false},
        {"Batch Running", Asks::BatchRunningAtClose, true},
    };
    writeStack(dir / "stack");
    writeStack(dir / "written" / "sub", "sub");
    std::ofstream(dir / "written" / "sub" / "sub.psb") << "kept";
    fs::create_directories(dir / "empty");
    Preferences& preferences = Preferences::getInstance();
    struct Paths
    {
        std::string preferences = Preferences::getInstance().path;
        ~Paths() { Preferences::getInstance().path = preferences; }
    } paths;
    const std::string file = (dir / "Settings.json").string();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        script = {};
        preferences.loadDefaults();
        preferences.path = file;
        ASSERT_TRUE(preferences.write(file));
        TaskGate gate;
        auto app = makeModel(gate.work());
        app->SetPreferencesVisible(false);
        app->SetLogVisible(true);
        load(*app, dir / "stack");
        GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
        auto draw = [&] { GUI::DrawFrame(*app); };
        ui.frames(2, draw);

        GUI::Question* question = nullptr;
        switch (c.asks)
        {
        case Asks::PreferencesAtClose:
            preferences.layers[0].name = "Comp";
            app->RequestClose();
            question = &app->PreferencesQuestion();
            break;
        case Asks::DocumentAtClose:
            app->LayerStackTree()->markEdited();
            app->RequestClose();
            question = &app->DocumentQuestion();
            break;
        case Asks::DocumentBeforeLoad:
            app->LoadFolder();
            question = &app->DocumentQuestion();
            break;
        case Asks::BatchReplace:
            script.folders.push_back({GUI::kDialogOkay, (dir / "written").string()});
            app->BatchProcess(true);
            question = app->BatchReplaceQuestion();
            break;
        case Asks::BatchRunningAtClose:
            script.folders.push_back({GUI::kDialogOkay, (dir / "empty").string()});
            app->BatchProcess(true);
            ASSERT_TRUE(gate.reached());
            app->RequestClose();
            question = &app->BatchCloseQuestion();
            break;
        }
        ASSERT_NE(question, nullptr);
        const std::string title = question->title;
        ui.frames(3, draw);
        ASSERT_TRUE(question->asked);
        ASSERT_TRUE(questionShown(*question));

        const int picks = script.folderCalls;
        const int saves = script.saveCalls;
        const bool batchPending = app->IsPending(GUI::Task::Batch);
        {
            LogCapture log;
            struct Chord
            {
                int key;
                bool shift;
            };
            for (const Chord chord : {Chord{GLFW_KEY_O, false}, Chord{GLFW_KEY_B, false}, Chord{GLFW_KEY_B, true},
                                      Chord{GLFW_KEY_L, false}, Chord{GLFW_KEY_P, false}})
            {
                ui.setModifiers(true, chord.shift);
                ui.keyDown(chord.key);
                ui.frames(3, draw);
                ui.keyUp(chord.key);
                ui.setModifiers(false);
                ui.frames(2, draw);
            }
            // "File" on the menu bar, under the modal.
            ui.click(ImVec2(20.0f, ImGui::GetFrameHeight() / 2.0f), draw);
            ui.frames(2, draw);
            EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "a menu opened over the question";
            EXPECT_EQ(log.count(LogLevel::Warning), 0) << "a key or menu drawn disabled reached the model";

            app->LoadFolder();
            app->UseLoadButton();
            app->BatchProcess(true);
            app->BatchProcess(false);
            app->RequestWrite();
            app->OpenWriteDialog();
            EXPECT_EQ(log.count(LogLevel::Warning, "starts while the question '" + title + "' is open: answer it first"),
                      6);
        }
        EXPECT_EQ(script.folderCalls, picks);
        EXPECT_EQ(script.saveCalls, saves);
        EXPECT_FALSE(app->IsPending(GUI::Task::Load));
        EXPECT_FALSE(app->IsPending(GUI::Task::Write));
        EXPECT_EQ(app->IsPending(GUI::Task::Batch), batchPending);
        EXPECT_TRUE(app->IsLogVisible());
        EXPECT_FALSE(app->IsPreferencesVisible());
        ASSERT_TRUE(question->asked);
        EXPECT_TRUE(questionShown(*question)) << "the question went without an answer";

        ImGuiWindow* modal = ImGui::FindWindowByName(title.c_str());
        answerModal(ui, *modal, static_cast<int>(question->answers.size()) - 1, draw); // "Cancel"
        ui.frames(3, draw);
        EXPECT_FALSE(app->ShouldClose());
        expectWholeWindow();

        app->RequestClose();
        ui.frames(3, draw);
        EXPECT_EQ(app->ShouldClose(), !c.closeAsksAgain);
        if (c.closeAsksAgain)
        {
            const std::vector<GUI::Question*> asked = app->AskedQuestions();
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(questionShown(*asked.front())) << "the close asked nothing to be seen";
        }
        gate.release();
        app->WaitForTasks();
    }
}

// Questions asked together (a task ending under one asks the next) take turns: one modal at a
// time, each on show until answered; none is left hidden holding the window's input.
TEST_F(AppModel, QuestionsAskedTogetherTakeTurns)
{
    auto app = makeModel();
    app->SetLogVisible(true);
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(2, draw);
    app->PreferencesQuestion().Ask();
    app->DocumentQuestion().Ask();
    ui.frames(4, draw);
    for (GUI::Question* question : {&app->PreferencesQuestion(), &app->DocumentQuestion()})
    {
        SCOPED_TRACE(question->title);
        ASSERT_TRUE(questionShown(*question));
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
        answerModal(ui, *ImGui::FindWindowByName(question->title.c_str()), 2, draw); // "Cancel"
        ui.frames(4, draw);
        EXPECT_FALSE(question->asked);
    }
    expectWholeWindow();
}

// A load that ends while a question is open shows its stack behind the question; after the
// answer the preview lies under the menu bar and the other windows, as it did before.
TEST_F(AppModel, ALoadEndingUnderAQuestionLeavesTheWindowWhole)
{
    writeStack(dir / "stack");
    TaskGate gate;
    GUI::TaskWork work = gate.work();
    work.load = [&gate](const fs::path& folder, int32_t depth, CallbackPayload& payload, uint64_t edge) {
        gate.pass();
        return GUI::LoadAtDepth(folder, depth, payload, edge);
    };
    auto app = makeModel(work);
    app->SetLogVisible(true);
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(2, draw);
    script.folders.push_back({GUI::kDialogOkay, (dir / "stack").string()});
    app->LoadFolder();
    ASSERT_TRUE(gate.reached());
    app->PreferencesQuestion().Ask();
    ui.frames(3, draw);
    ASSERT_TRUE(questionShown(app->PreferencesQuestion()));

    gate.release();
    waitFor(*app, GUI::Task::Load);
    ui.frames(3, draw);
    ASSERT_TRUE(app->IsLoaded());
    ASSERT_NE(ImGui::FindWindowByName("Preview"), nullptr);
    EXPECT_TRUE(questionShown(app->PreferencesQuestion()));
    answerModal(ui, *ImGui::FindWindowByName(app->PreferencesQuestion().title.c_str()), 2, draw); // "Cancel"
    ui.frames(3, draw);
    expectWholeWindow();
}

// A close while the window asks before a load or a batch drops that question, as "Cancel"
// would, and goes on: it ends the program or asks its own question.
TEST_F(AppModel, ACloseDropsTheQuestionBeforeALoadOrBatch)
{
    writeStack(dir / "stack");
    writeStack(dir / "written" / "sub", "sub");
    std::ofstream(dir / "written" / "sub" / "sub.psb") << "kept";
    for (const bool batch : {false, true})
    {
        SCOPED_TRACE(batch ? "Replace Documents?" : "the document before a load");
        script = {};
        auto app = makeModel();
        load(*app, dir / "stack");
        GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
        auto draw = [&] { GUI::DrawFrame(*app); };
        if (batch)
        {
            script.folders.push_back({GUI::kDialogOkay, (dir / "written").string()});
            app->BatchProcess(true);
        }
        else
            app->LoadFolder();
        ui.frames(3, draw);
        ASSERT_TRUE(app->AsksQuestion());

        // The stack edited meanwhile: the close asks about it instead.
        app->LayerStackTree()->markEdited();
        LogCapture log;
        app->RequestClose();
        ui.frames(3, draw);
        EXPECT_EQ(app->BatchReplaceQuestion(), nullptr);
        ASSERT_TRUE(app->DocumentQuestion().asked);
        EXPECT_TRUE(questionShown(app->DocumentQuestion()));
        EXPECT_EQ(log.has(LogLevel::Info, "did not start: its documents stay as they are"), batch);
        app->DocumentQuestion().answer = GUI::Answer::DontSave;
        ui.frames(2, draw);
        EXPECT_TRUE(app->ShouldClose());
        EXPECT_EQ(script.folderCalls, 1 + batch) << "the dropped load picked a folder";
        EXPECT_FALSE(app->IsPending(GUI::Task::Batch));
        EXPECT_EQ(fs::file_size(dir / "written" / "sub" / "sub.psb"), 4u);
    }
}

// The last Warning or Error of a batch, from any of its threads, stays on the bar once the batch
// has ended, until the next task starts or it is dismissed; a line logged beside the batch by
// another task is not the batch's, and a batch without one leaves nothing.
TEST_F(AppModel, ABatchsLastWarningOrErrorStaysUntilTheNextTask)
{
    GUI::TaskWork work;
    std::string level;
    work.batch = [&level](CallbackPayload&, const fs::path&, bool) {
        if (level.empty())
            return true;
        Logger& logger = Logger::getInstance();
        logger.log(LogLevel::Warning, "Batch", "An item was left out");
        // A worker of the batch carries its stop scope.
        std::thread([&, scope = StopScope::current()] {
            const StopScopeCarrier carrier(scope);
            logger.log(LogLevel::Warning, "FileIO", "A pass was left out");
        }).join();
        // Another task's line, under no scope of the batch.
        std::thread([&] { logger.log(LogLevel::Warning, "Application", "Not the batch's"); }).join();
        if (level == "Error")
            logger.log(LogLevel::Error, "Batch", "Batch processing of 'x' finished, 1 of 2 items failed: 'x/b'");
        return level != "Error";
    };
    const fs::path root = dir / "root";
    fs::create_directories(root);
    auto app = makeModel(work);
    auto batch = [&](const std::string& logged) {
        level = logged;
        script.folders.push_back({GUI::kDialogOkay, root.string()});
        app->BatchProcess(true);
        waitFor(*app, GUI::Task::Batch);
        app->PollTasks();
    };
    struct Case
    {
        const char* logged;
        std::string text;
        int level;
    };
    const Case cases[] = {
        {"", "", 0},
        {"Warning", "A pass was left out", 1},
        {"Error", "Batch processing of 'x' finished, 1 of 2 items failed: 'x/b'", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        batch(c.logged);
        const GUI::StatusBarNotice notice = app->StatusNotice();
        EXPECT_EQ(notice.text, c.text);
        EXPECT_EQ(notice.level, c.level);
        EXPECT_EQ(notice.dismissable, !c.text.empty());
    }
    // Dismissed, or the next task started (a load, a batch, a write): gone.
    app->DismissStatusNotice();
    EXPECT_EQ(app->StatusNotice().text, "");
    writeStack(dir / "stack");
    const std::function<void()> nextTasks[] = {
        [&] { load(*app, dir / "stack"); },
        [&] { batch(""); },
        [&] {
            script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
            ASSERT_TRUE(app->OpenWriteDialog());
            waitFor(*app, GUI::Task::Write);
            app->PollTasks();
        },
    };
    for (const auto& next : nextTasks)
    {
        batch("Error");
        ASSERT_FALSE(app->StatusNotice().text.empty());
        next();
        EXPECT_EQ(app->StatusNotice().text, "");
    }
}

TEST_F(AppModel, PreferencesAndStackLockedWhileATaskRuns)
{
    auto app = makeModel(taskGate.work());
    EXPECT_FALSE(app->PreferencesWindowWidget().IsLocked());
    script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
    app->OpenWriteDialog();
    EXPECT_TRUE(app->IsTaskRunning());
    EXPECT_TRUE(app->IsWriteRunning());
    EXPECT_TRUE(app->PreferencesWindowWidget().IsLocked());
    taskGate.release();
    waitFor(*app, GUI::Task::Write);
    EXPECT_FALSE(app->IsTaskRunning());
    EXPECT_FALSE(app->PreferencesWindowWidget().IsLocked());
}

TEST_F(AppModel, ShortcutsRunTheirActionsOnce)
{
    enum class Batch
    {
        None,
        Folders,
        Files,
    };
    struct Case
    {
        bool ctrl;
        bool shift;
        int key;
        int picks;
        bool log;
        bool preferences;
        Batch batch;
    };
    const Case cases[] = {
        {true, false, GLFW_KEY_O, 1, false, false, Batch::None},  {true, false, GLFW_KEY_B, 1, false, false, Batch::Folders},
        {true, true, GLFW_KEY_B, 1, false, false, Batch::Files},  {true, false, GLFW_KEY_L, 0, true, false, Batch::None},
        {true, false, GLFW_KEY_P, 0, false, true, Batch::None},   {false, false, GLFW_KEY_L, 0, false, false, Batch::None},
        {true, true, GLFW_KEY_L, 0, false, false, Batch::None},
    };
    Preferences::getInstance().settings.OptimizeDifference = false;
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        // A folder batch writes the subfolder's document, a file batch the loose file's.
        const fs::path root = dir / ("root" + std::to_string(index++));
        writeStack(root / "sub", "sub");
        Fixtures::writePass(root, "loose.exr", 8, 8, Fixtures::Layout::RGBA, Fixtures::Sample::Half);
        script = {};
        script.folders.push_back({GUI::kDialogOkay, root.string()});
        script.folders.push_back({GUI::kDialogOkay, root.string()});
        auto app = makeModel();
        app->SetPreferencesVisible(false);
        GUI::Testing::ImGuiHeadless ui;
        auto draw = [&] { GUI::DrawMenuBar(*app); };
        ui.frame(draw);
        ui.setModifiers(c.ctrl, c.shift);
        ui.pressKey(c.key, draw);
        ui.frames(2, draw);
        EXPECT_EQ(script.folderCalls, c.picks);
        EXPECT_EQ(app->IsLogVisible(), c.log);
        EXPECT_EQ(app->IsPreferencesVisible(), c.preferences);
        EXPECT_EQ(app->IsPending(GUI::Task::Batch), c.batch != Batch::None);
        app->WaitForTasks();
        EXPECT_EQ(fs::exists(root / "sub" / "sub.psb"), c.batch == Batch::Folders);
        EXPECT_EQ(fs::exists(root / "loose.psb"), c.batch == Batch::Files);
    }
}

TEST_F(AppModel, LoadButtonShowsUntilItsFirstClick)
{
    auto app = makeModel();
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(2, draw);
    ImGuiWindow* button = ImGui::FindWindowByName("LoadButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->Active);
    EXPECT_TRUE(app->ShowsLoadButton());
    EXPECT_FLOAT_EQ(button->Pos.x, 1540 / 2.0f - 100.0f);
    EXPECT_NEAR(button->Pos.y, 866 / 2.0f - 37.5f - 40.0f, 0.5f); // Dear ImGui rounds window positions
    EXPECT_FLOAT_EQ(button->Size.x, 200.0f);

    // The picker is cancelled: the button still goes for good.
    ui.click(ImVec2(1540 / 2.0f, 866 / 2.0f - 40.0f), draw);
    ui.frames(2, draw);
    EXPECT_EQ(script.folderCalls, 1);
    EXPECT_FALSE(app->ShowsLoadButton());
    EXPECT_FALSE(button->Active);
}

TEST(AppLayout, FirstUsePlacesFitTheWorkAreaApart)
{
    for (const float scaling : {1.0f, 2.0f})
        for (const ImVec2 work : {ImVec2(1540, 846), ImVec2(1920, 1060)})
        {
            SCOPED_TRACE(scaling);
            const ImVec2 origin(0, 20);
            const GUI::WindowPlace stack = GUI::DefaultLayerStackPlace(origin, work, scaling);
            const GUI::WindowPlace prefs = GUI::DefaultPreferencesPlace(origin, work, scaling);
            for (const GUI::WindowPlace& p : {stack, prefs})
            {
                EXPECT_GE(p.pos.x, origin.x);
                EXPECT_GE(p.pos.y, origin.y);
                EXPECT_LE(p.pos.x + p.size.x, origin.x + work.x);
                EXPECT_LE(p.pos.y + p.size.y, origin.y + work.y);
            }
            // The layer stack leaves the right-hand column to the preferences and the log.
            EXPECT_LT(stack.pos.x + stack.size.x, prefs.pos.x);
            // The preferences end above the log window's first-use top (62 % down).
            EXPECT_LE(prefs.pos.y + prefs.size.y, origin.y + work.y * 0.62f);
        }
}

// Each window keeps its own look over the theme's style: its background (the first thing it
// draws) and no border.
TEST_F(AppModel, WindowsDrawTheirOwnBackgroundsWithoutBorders)
{
    auto app = makeModelShowingWindows();
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    ui.frames(3, [&] { GUI::DrawFrame(*app); });
    const std::vector<std::pair<std::string, ImVec4>> cases = {
        {"\xef\x9e\xa4 Log", GUI::Theme::grey25},
        {"\xef\x9e\xa4 Preferences", GUI::Theme::grey25},
        {"\xef\x9e\xa4 Layer Stack", GUI::Theme::shade},
        {"Status Bar", GUI::Theme::accent},
    };
    for (const auto& [name, background] : cases)
    {
        SCOPED_TRACE(name);
        ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->WindowBorderSize, 0.0f);
        ASSERT_FALSE(window->DrawList->VtxBuffer.empty());
        EXPECT_EQ(window->DrawList->VtxBuffer[0].col, ImGui::ColorConvertFloat4ToU32(background));
    }
}

TEST_F(AppModel, TreeTakesNoEditWhileAWriteRuns)
{
    writeStack(dir / "stack");
    auto app = makeModel(taskGate.work());
    load(*app, dir / "stack");
    ASSERT_TRUE(app->IsLoaded());
    app->SetPreferencesVisible(false);
    auto* first = dynamic_cast<GUI::LayerStackTreeLayer*>(app->LayerStackTree()->root->children.front().get());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->layerVisible());

    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawWindows(*app); };
    ui.frames(2, draw);
    const ImVec2 eye = firstRowEye();

    script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
    app->OpenWriteDialog();
    ui.click(eye, draw);
    EXPECT_TRUE(first->layerVisible()) << "edited while the writer reads the layers";

    taskGate.release();
    waitFor(*app, GUI::Task::Write);
    ui.click(eye, draw);
    EXPECT_FALSE(first->layerVisible()) << "the eye toggles again once the write is over";
}

TEST_F(AppModel, ANewLoadReplacesARunningOne)
{
    writeStack(dir / "a", "a");
    writeStack(dir / "b", "b");
    auto app = makeModel();
    script.folders.push_back({GUI::kDialogOkay, (dir / "a").string()});
    script.folders.push_back({GUI::kDialogOkay, (dir / "b").string()});
    app->LoadFolder();
    // Nothing is held while "a" loads, so the second load asks nothing and replaces it.
    app->LoadFolder();
    EXPECT_FALSE(app->DocumentQuestion().asked);
    waitFor(*app, GUI::Task::Load);
    app->PollTasks();
    ASSERT_TRUE(app->IsLoaded());
    EXPECT_EQ(app->HeldStack()->inputFiles.front().parent_path(), dir / "b");
    ASSERT_NE(app->LayerStackTree(), nullptr);
    EXPECT_EQ(app->LayerStackTree()->getSelectedPreview().width, 32u);
}

// Shrinking the main window keeps every floating window, its title bar and its bottom buttons
// between the menu bar and the status bar; the status bar's "Write" stays uncovered.
TEST_F(AppModel, WindowsStayInsideTheWorkAreaWhenTheMainWindowShrinks)
{
    auto app = makeModelShowingWindows();
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(3, draw);

    struct Size
    {
        float width, height;
    };
    for (const Size display : {Size{1100, 650}, Size{900, 500}, Size{1540, 866}})
    {
        SCOPED_TRACE(display.width);
        ImGui::GetIO().DisplaySize = ImVec2(display.width, display.height);
        ui.frames(3, draw);
        const float top = ImGui::GetFrameHeight();
        const float bottom = display.height - GUI::ComputeStatusBarSizes(display.width, display.height, 1.0f).barHeight;
        int floating = 0;
        for (ImGuiWindow* window : GImGui->Windows)
        {
            if (!window->Active || window->IsFallbackWindow ||
                (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoMove)))
                continue;
            // Floating windows and their children, such as the preferences' row of buttons.
            SCOPED_TRACE(window->Name);
            EXPECT_GE(window->Pos.x, 0.0f);
            EXPECT_GE(window->Pos.y, top);
            EXPECT_LE(window->Pos.x + window->Size.x, display.width + 0.5f);
            EXPECT_LE(window->Pos.y + window->Size.y, bottom + 0.5f);
            if (!(window->Flags & ImGuiWindowFlags_ChildWindow))
                ++floating;
        }
        EXPECT_EQ(floating, 3) << "the layer stack, the log and the preferences";
    }
}

// At scaling 4 the preferences window's smallest size would be taller than the room between the
// menu bar and the status bar: it stays within that room, over no part of "Write", and its
// "Save" and "Revert" are drawn whole inside it.
TEST_F(AppModel, AtScalingFourPreferencesButtonsAndWriteStayReachable)
{
    const float savedScaling = GUI::GUISettings::get().Scaling;
    GUI::GUISettings::get().Scaling = 4.0f;
    struct RestoreScaling
    {
        float scaling;
        ~RestoreScaling() { GUI::GUISettings::get().Scaling = scaling; }
    } restore{savedScaling};
    auto app = makeModelShowingWindows();
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(4, draw);

    ImGuiWindow* preferences = ImGui::FindWindowByName("\xef\x9e\xa4 Preferences");
    ASSERT_NE(preferences, nullptr);
    const float statusBarTop = 866 - GUI::ComputeStatusBarSizes(1540, 866, 4.0f).barHeight;
    EXPECT_LE(preferences->Pos.y + preferences->Size.y, statusBarTop + 0.5f) << "over the status bar";

    ImGuiWindow* buttons = nullptr;
    for (ImGuiWindow* window : GImGui->Windows)
        if (window->ParentWindow == preferences && std::string(window->Name).find("/Buttons") != std::string::npos)
            buttons = window;
    ASSERT_NE(buttons, nullptr);
    const float y = buttons->Pos.y + buttons->Size.y / 2;
    EXPECT_LE(y, statusBarTop);
    // Where the pointer hovers each button along the row: two buttons of one width side by side,
    // neither cut by the window's edge.
    std::map<std::string, std::pair<float, float>> spans;
    for (const char* label : {"Save", "Revert"})
    {
        const ImGuiID id = buttons->GetID(label);
        for (float x = preferences->Pos.x - 4; x <= preferences->Pos.x + preferences->Size.x + 4; x += 2)
        {
            ui.moveMouse(ImVec2(x, y));
            ui.frame(draw);
            if (GImGui->HoveredId != id)
                continue;
            auto [span, added] = spans.try_emplace(label, x, x);
            span->second.second = x;
        }
        ASSERT_TRUE(spans.count(label)) << label << " is nowhere to be hovered";
    }
    const float save = spans["Save"].second - spans["Save"].first;
    const float revert = spans["Revert"].second - spans["Revert"].first;
    EXPECT_NEAR(save, revert, 4.0f) << "one of them is cut";
    EXPECT_LT(spans["Save"].second, spans["Revert"].first);
    EXPECT_GE(spans["Save"].first, preferences->Pos.x);
    EXPECT_LE(spans["Revert"].second, preferences->Pos.x + preferences->Size.x);
}

namespace
{
    const char* const kFloatingWindows[] = {"\xef\x9e\xa4 Log", "\xef\x9e\xa4 Preferences", "\xef\x9e\xa4 Layer Stack"};

    struct Rect
    {
        ImVec2 pos;
        ImVec2 size;
        bool operator==(const Rect& o) const
        {
            return pos.x == o.pos.x && pos.y == o.pos.y && size.x == o.size.x && size.y == o.size.y;
        }
    };

    std::ostream& operator<<(std::ostream& out, const Rect& r)
    {
        return out << "(" << r.pos.x << ", " << r.pos.y << ") " << r.size.x << " x " << r.size.y;
    }

    std::map<std::string, Rect> floatingRects()
    {
        std::map<std::string, Rect> rects;
        for (const char* name : kFloatingWindows)
            if (ImGuiWindow* window = ImGui::FindWindowByName(name))
                rects[name] = {window->Pos, window->SizeFull};
        return rects;
    }

    // True when the two windows' rectangles overlap.
    bool overlap(const ImGuiWindow* a, const ImGuiWindow* b)
    {
        return a->Pos.x < b->Pos.x + b->Size.x && b->Pos.x < a->Pos.x + a->Size.x && a->Pos.y < b->Pos.y + b->Size.y &&
               b->Pos.y < a->Pos.y + a->Size.y;
    }
}

// Windows moved or shrunk only to stay inside the main window (a smaller main window, a larger
// scaling) go back to their own places and sizes once there is room again, and the layout file
// keeps their own; a window the user moves or resizes keeps what the user did.
TEST_F(AppModel, WindowsReturnToTheirOwnPlacesWhenThereIsRoom)
{
    const float savedScaling = GUI::GUISettings::get().Scaling;
    auto app = makeModelShowingWindows();
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(3, draw);
    const std::map<std::string, Rect> own = floatingRects();
    ASSERT_EQ(own.size(), 3u);

    auto display = [&](float w, float h) {
        ImGui::GetIO().DisplaySize = ImVec2(w, h);
        ui.frames(3, draw);
    };
    auto scaling = [&](float s) {
        GUI::GUISettings::get().Scaling = s;
        ui.frames(3, draw);
    };
    struct Case
    {
        const char* what;
        std::function<void()> squeeze;
    };
    const Case cases[] = {
        {"a smaller main window", [&] { display(900, 500); }},
        {"a much smaller one, then a little larger", [&] { display(600, 300), display(1000, 600); }},
        {"display scaling 4", [&] { scaling(4.0f); }},
        {"scaling 4 in a smaller main window", [&] { scaling(4.0f), display(1000, 600); }},
        {"a click into a squeezed window", [&] {
             display(900, 500);
             ImGuiWindow* stack = ImGui::FindWindowByName(kFloatingWindows[2]);
             ui.click(ImVec2(stack->Pos.x + stack->Size.x / 2, stack->Pos.y + stack->Size.y - 20), draw);
             ui.frames(2, draw);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.squeeze();
        // Squeezed: none as it was.
        EXPECT_NE(floatingRects(), own);
        // What the layout file is given meanwhile: nothing of the windows the user has not
        // placed (they come back to the program's places), never the squeezed places.
        std::string layout;
        app->Places().WithOwnPlaces([&] { layout = ImGui::SaveIniSettingsToMemory(); });
        for (const char* name : kFloatingWindows)
            EXPECT_EQ(layout.find("[Window][" + std::string(name) + "]"), std::string::npos) << layout;
        EXPECT_NE(floatingRects(), own) << "drawn where they fit again after the save";

        scaling(1.0f);
        display(1540, 866);
        EXPECT_EQ(floatingRects(), own);
        ImGuiWindow* log = ImGui::FindWindowByName(kFloatingWindows[0]);
        ImGuiWindow* preferences = ImGui::FindWindowByName(kFloatingWindows[1]);
        EXPECT_FALSE(overlap(log, preferences)) << "the log behind the preferences";
    }

    // A window the user drags elsewhere has its new place as its own.
    ImGuiWindow* log = ImGui::FindWindowByName(kFloatingWindows[0]);
    const ImVec2 title(log->Pos.x + log->Size.x / 2, log->Pos.y + ImGui::GetFrameHeight() / 2);
    ui.moveMouse(title);
    ui.frame(draw);
    ui.mouseDown();
    ui.frame(draw);
    for (int step = 1; step <= 4; ++step)
    {
        ui.moveMouse(ImVec2(title.x - 25.0f * step, title.y - 25.0f * step));
        ui.frame(draw);
    }
    ui.mouseUp();
    ui.frames(2, draw);
    const Rect dragged{log->Pos, log->SizeFull};
    EXPECT_NEAR(dragged.pos.x, own.at(kFloatingWindows[0]).pos.x - 100.0f, 1.0f);
    display(900, 500);
    display(1540, 866);
    EXPECT_EQ((Rect{log->Pos, log->SizeFull}), dragged);
    GUI::GUISettings::get().Scaling = savedScaling;
}

// A first start at scaling 4 grows the preferences window to what its pages need there; back at
// scaling 1 it has the program's place at 1, not the grown one.
TEST_F(AppModel, AWindowGrownAtItsFirstStartKeepsTheFirstUsePlaceItAskedFor)
{
    const float savedScaling = GUI::GUISettings::get().Scaling;
    GUI::GUISettings::get().Scaling = 4.0f;
    auto app = makeModelShowingWindows();
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(3, draw);
    const float menuBar = ImGui::GetFrameHeight();
    const GUI::WindowPlace asked = GUI::DefaultPreferencesPlace(ImVec2(0, menuBar), ImVec2(1540, 866 - menuBar), 4.0f);
    ImGuiWindow* preferences = ImGui::FindWindowByName(kFloatingWindows[1]);
    ASSERT_NE(preferences, nullptr);
    EXPECT_GT(preferences->Size.x, asked.size.x + 100.0f) << "not grown at scaling 4";

    GUI::GUISettings::get().Scaling = 1.0f;
    ui.frames(3, draw);
    const GUI::WindowPlace atOne = GUI::DefaultPreferencesPlace(ImVec2(0, menuBar), ImVec2(1540, 866 - menuBar), 1.0f);
    EXPECT_NEAR(preferences->Size.x, atOne.size.x, 1.0f);
    EXPECT_NEAR(preferences->Pos.x, atOne.pos.x, 1.0f);
    GUI::GUISettings::get().Scaling = savedScaling;
}

// Floating windows stay above the first load's centred button: a click on a window that lies
// over the button is the window's, at every scaling, and never opens the folder picker.
TEST_F(AppModel, FloatingWindowsStayAboveTheLoadButton)
{
    const float savedScaling = GUI::GUISettings::get().Scaling;
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    std::unique_ptr<ApplicationModel> app;
    auto draw = [&] { GUI::DrawFrame(*app); };
    for (const float scaling : {1.0f, 1.5f, 2.0f, 4.0f})
        for (const char* name : kFloatingWindows)
        {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(scaling));
            GUI::GUISettings::get().Scaling = scaling;
            // A model of its own, as the button goes after its first click.
            app = makeModelShowingWindows();
            ui.frames(2, draw);
            // The window dragged by its title over the button's middle. At its own place it may lie
            // under another (the Log under Preferences at 4): it comes to the front first, as it
            // does when shown again (Ctrl+L twice).
            ImGuiWindow* window = ImGui::FindWindowByName(name);
            ImGui::FocusWindow(window);
            ui.frame(draw);
            ImGuiWindow* button = ImGui::FindWindowByName("LoadButton");
            ASSERT_TRUE(button && button->Active);
            const ImVec2 centre = button->Rect().GetCenter();
            const ImVec2 title(window->Pos.x + window->Size.x / 2, window->Pos.y + window->TitleBarHeight() / 2);
            const ImVec2 to(centre.x, centre.y - 60 + window->TitleBarHeight() / 2);
            ui.moveMouse(title);
            ui.frame(draw);
            ui.mouseDown();
            ui.frame(draw);
            for (int step = 1; step <= 4; ++step)
            {
                ui.moveMouse(ImVec2(title.x + (to.x - title.x) * step / 4, title.y + (to.y - title.y) * step / 4));
                ui.frame(draw);
            }
            ui.mouseUp();
            ui.frames(2, draw);
            ASSERT_TRUE(button->Active);
            ASSERT_TRUE(overlap(window, button));
            const auto& order = GImGui->Windows;
            const auto at = [&](const ImGuiWindow* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
            for (const char* other : kFloatingWindows)
                EXPECT_LT(at(button), at(ImGui::FindWindowByName(other))) << other;
            // A click where the window covers the button's middle is the window's.
            ImRect both = button->Rect();
            both.ClipWith(window->Rect());
            script.folderCalls = 0;
            ui.click(both.GetCenter(), draw);
            EXPECT_EQ(script.folderCalls, 0);
            EXPECT_TRUE(app->ShowsLoadButton());
        }
    app.reset();
    GUI::GUISettings::get().Scaling = savedScaling;
}

// At first use, at every scaling, each page of the preferences is reached by a click on its name,
// wherever the button lies below the window: the GUI page, where the scaling is set back, too.
TEST_F(AppModel, EveryPreferencesPageIsReachedAboveTheLoadButton)
{
    const float savedScaling = GUI::GUISettings::get().Scaling;
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    std::unique_ptr<ApplicationModel> app;
    GUI::Testing::PageDriver driver{ui, [&] { GUI::DrawFrame(*app); }};
    const std::pair<const char*, GUI::PreferencesTab> pages[] = {
        {"Output", GUI::PreferencesTab::Output},           {"Matching", GUI::PreferencesTab::Matching},
        {"AOV Detection", GUI::PreferencesTab::AOVDetection}, {"Layer Setup", GUI::PreferencesTab::LayerSetup},
        {"GUI", GUI::PreferencesTab::GUI},
    };
    for (const float scaling : {1.0f, 1.5f, 2.0f, 4.0f})
    {
        SCOPED_TRACE(scaling);
        GUI::GUISettings::get().Scaling = scaling;
        app = makeModelShowingWindows();
        driver.frames(3);
        script.folderCalls = 0;
        for (const auto& [label, tab] : pages)
        {
            SCOPED_TRACE(label);
            ImGuiWindow* pane = driver.window("Left Pane");
            ASSERT_TRUE(driver.click(pane, GUI::Testing::PageDriver::idOf(pane, label)));
            EXPECT_EQ(app->PreferencesWindowWidget().m_CurrentTab, tab);
        }
        EXPECT_EQ(script.folderCalls, 0);
        EXPECT_TRUE(app->ShowsLoadButton());
    }
    app.reset();
    GUI::GUISettings::get().Scaling = savedScaling;
}

// Without a Beauty definition in the preferences in force (removed on the AOV Detection page, not
// saved), a load or a batch says so once, with the way back, before any folder is picked or file
// read; once the definition is back the folder loads.
TEST_F(AppModel, ALoadWithoutABeautyDefinitionSaysSoBeforeReadingAnything)
{
    writeStack(dir / "stack");
    ASSERT_TRUE(Preferences::getInstance().aovs.erase("Beauty"));
    auto app = makeModel();
    const std::function<void()> starts[] = {[&] { app->LoadFolder(); }, [&] { app->BatchProcess(true); }};
    for (const auto& start : starts)
    {
        script.folders = {{GUI::kDialogOkay, (dir / "stack").string()}};
        LogCapture log;
        EXPECT_FALSE(GUI::RunGuarded(start));
        EXPECT_EQ(script.folderCalls, 0);
        EXPECT_FALSE(app->IsPending(GUI::Task::Load));
        EXPECT_FALSE(app->IsPending(GUI::Task::Batch));
        ASSERT_EQ(log.entries().size(), 1u);
        const std::string line = log.entries().front().line;
        EXPECT_EQ(log.count(LogLevel::Error, "Nothing is loaded: the preferences' AOV Detection page has no AOV "
                                             "definition of type 'LrBeauty' (the factory preferences call it 'Beauty')"),
                  1)
            << line;
        EXPECT_NE(line.find("Click Revert in the Preferences window"), std::string::npos) << line;
    }
    Preferences::getInstance().loadDefaults();
    load(*app, dir / "stack");
    EXPECT_TRUE(app->IsLoaded());
}

namespace
{
    // Holds the first log line that contains `text` (and every other line while it waits: the
    // logger calls its observers under its lock) until released.
    class LogGate : public LogObserver
    {
    public:
        explicit LogGate(std::string text) : m_Text(std::move(text))
        {
            Logger::getInstance().addObserver(m_Self = std::shared_ptr<LogGate>(this, [](LogGate*) {}));
        }
        ~LogGate() override
        {
            release();
            // The load it held, or the one after, may still log.
            Logger::getInstance().removeObserver(m_Self);
        }

        void update(LogEntry entry) override
        {
            std::unique_lock lock(m_Mutex);
            if (m_Reached || entry.line.find(m_Text) == std::string::npos)
                return;
            m_Reached = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [&] { return m_Released; });
        }

        // Waits (with a time-out) until the line is held.
        bool reached()
        {
            std::unique_lock lock(m_Mutex);
            return m_Changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_Reached; });
        }

        void release()
        {
            std::lock_guard lock(m_Mutex);
            m_Released = true;
            m_Changed.notify_all();
        }

    private:
        std::string m_Text;
        std::shared_ptr<LogObserver> m_Self;
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        bool m_Reached = false;
        bool m_Released = false;
    };

    // Runs an action of the GUI thread; false when it has not returned within a minute because it
    // waits for something the test holds, which `release` then lets go.
    bool returnsWithoutWaiting(const std::function<void()>& action, const std::function<void()>& release)
    {
        auto done = std::async(std::launch::async, action);
        if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready)
            return true;
        release();
        done.wait();
        return false;
    }

    // Starts a load of `folder` through the picker and holds it at its first "Processing AOV" line.
    bool startHeldLoad(ScriptedDialogs& script, ApplicationModel& app, const fs::path& folder, LogGate& gate)
    {
        script.folders.push_back({GUI::kDialogOkay, folder.string()});
        app.LoadFolder();
        return gate.reached();
    }

    template <typename Done>
    void pollUntil(ApplicationModel& app, Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            app.PollTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// A load asked to stop between its files ends as stopped, not failed, and leaves nothing held.
TEST_F(AppModel, ALoadStoppedBetweenFilesLeavesNothingHeld)
{
    writeStack(dir / "stack");
    LogCapture log;
    auto app = makeModel();
    {
        LogGate gate("Processing AOV");
        ASSERT_TRUE(startHeldLoad(script, *app, dir / "stack", gate));
        app->CancelTasks();
    }
    waitFor(*app, GUI::Task::Load);
    app->PollTasks();
    EXPECT_FALSE(app->IsLoaded());
    EXPECT_EQ(app->LayerStackTree(), nullptr);
    EXPECT_EQ(app->DocumentWidth(), 0u);
    EXPECT_FALSE(app->LoadProgress().busy.load());
    EXPECT_TRUE(log.has(LogLevel::Info, "Stopped loading '" + (dir / "stack").string() + "'"));
    EXPECT_EQ(log.count(LogLevel::Error), 0);
    EXPECT_LT(log.count(LogLevel::Info, "Processing AOV"), 3) << "every file was read";

    // The next load runs as usual.
    load(*app, dir / "stack");
    EXPECT_TRUE(app->IsLoaded());
}

// A load started while another runs never waits for it: the running one is asked to stop, its
// result dropped, and the new one is held.
TEST_F(AppModel, ASecondLoadDoesNotWaitForTheRunningOne)
{
    writeStack(dir / "a", "a");
    writeStack(dir / "b", "b");
    LogCapture log;
    auto app = makeModel();
    {
        LogGate gate("Processing AOV");
        ASSERT_TRUE(startHeldLoad(script, *app, dir / "a", gate));
        script.folders.push_back({GUI::kDialogOkay, (dir / "b").string()});
        // Held at its log line, "a" cannot end before the second load has started.
        ASSERT_TRUE(returnsWithoutWaiting([&] { app->LoadFolder(); }, [&] { gate.release(); }))
            << "the GUI thread waited for the running load";
        EXPECT_TRUE(app->IsLoadRunning());
        EXPECT_TRUE(app->ShownProgress().busy.load()) << "the new load's progress shows";
    }
    waitFor(*app, GUI::Task::Load);
    pollUntil(*app, [&] { return !app->IsPending(GUI::Task::Load); });
    EXPECT_FALSE(app->IsPending(GUI::Task::Load)) << "the replaced load's result is still held";
    ASSERT_TRUE(app->IsLoaded());
    EXPECT_EQ(app->HeldStack()->inputFiles.front().parent_path(), dir / "b");
    EXPECT_TRUE(log.has(LogLevel::Info, "Stopped loading '" + (dir / "a").string() + "'"));
    EXPECT_EQ(log.count(LogLevel::Error), 0);
}

// Load and batch report on payloads of their own: a batch that ends while a load runs leaves the
// load's progress on show.
TEST_F(AppModel, ABatchEndingDuringALoadLeavesTheLoadsProgress)
{
    writeStack(dir / "root" / "one", "one");
    // A load that stops at five of eight and waits there.
    GUI::TaskWork work;
    work.load = [this](const fs::path&, int32_t, CallbackPayload& payload, uint64_t) {
        payload.busy = true;
        payload.setTask("Generating Layer Stack");
        payload.numElements = 8;
        payload.count = 5;
        taskGate.pass();
        payload.busy = false;
        return GUI::LoadResult{};
    };
    auto app = makeModel(work);
    script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
    app->LoadFolder();
    ASSERT_TRUE(taskGate.reached());
    const CallbackPayload& loadProgress = app->LoadProgress();

    script.folders.push_back({GUI::kDialogOkay, (dir / "root").string()});
    app->BatchProcess(true);
    waitFor(*app, GUI::Task::Batch);
    app->PollTasks();
    EXPECT_FALSE(app->IsPending(GUI::Task::Batch));
    EXPECT_EQ(&app->ShownProgress(), &loadProgress);
    EXPECT_EQ(loadProgress.task(), "Generating Layer Stack");
    EXPECT_FLOAT_EQ(loadProgress.progress(), 5.0f / 8.0f);

    // Once the load is over the status bar has nothing of either to show.
    taskGate.release();
    waitFor(*app, GUI::Task::Load);
    app->PollTasks();
    EXPECT_FALSE(app->ShownProgress().busy.load());
}

// A batch or write asked for while one of its kind runs only warns: replacing it would wait for
// it on the GUI thread. The batch items are drawn disabled meanwhile.
TEST_F(AppModel, ASecondBatchOrWriteWarnsInsteadOfWaiting)
{
    LogCapture log;
    auto app = makeModel(taskGate.work());
    script.folders.push_back({GUI::kDialogOkay, dir.path().string()});
    script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
    app->BatchProcess(true);
    app->OpenWriteDialog();
    ASSERT_TRUE(app->IsBatchRunning());
    ASSERT_TRUE(app->IsWriteRunning());

    script.folders.push_back({GUI::kDialogOkay, dir.path().string()});
    script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
    const bool returned = returnsWithoutWaiting(
        [&] {
            app->BatchProcess(true);
            app->OpenWriteDialog();
        },
        [&] { taskGate.release(); });
    ASSERT_TRUE(returned) << "the GUI thread waited for a running task";
    EXPECT_EQ(script.folderCalls, 1);
    EXPECT_EQ(script.saveCalls, 1);
    EXPECT_TRUE(log.has(LogLevel::Warning, "A batch is running, start the next one once it has ended"));
    EXPECT_TRUE(log.has(LogLevel::Warning, "A write is running, write again once it has ended"));

    // Through the menu's shortcuts as well.
    GUI::Testing::ImGuiHeadless ui;
    auto draw = [&] { GUI::DrawMenuBar(*app); };
    ui.frame(draw);
    ui.setModifiers(true, false);
    ui.pressKey(GLFW_KEY_B, draw);
    ui.setModifiers(true, true);
    ui.pressKey(GLFW_KEY_B, draw);
    EXPECT_EQ(script.folderCalls, 1);
    taskGate.release();
    waitFor(*app, GUI::Task::Batch);
    waitFor(*app, GUI::Task::Write);
}

// The centred "Load Folder" button is for the first load only: it does not come back while a
// load started from the menu runs, nor after a failed load replaced a held stack.
TEST_F(AppModel, LoadButtonStaysAwayOnceALoadStarted)
{
    writeStack(dir / "stack");
    auto app = makeModel();
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawFrame(*app); };
    ui.frames(2, draw);
    ImGuiWindow* button = ImGui::FindWindowByName("LoadButton");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->Active);

    {
        LogGate gate("Processing AOV");
        ASSERT_TRUE(startHeldLoad(script, *app, dir / "stack", gate));
        ui.frames(2, draw);
        EXPECT_FALSE(button->Active) << "shown while the load runs";
    }
    waitFor(*app, GUI::Task::Load);
    ui.frames(2, draw);
    ASSERT_TRUE(app->IsLoaded());

    // "Don't Save", then a folder that fails.
    app->DocumentQuestion().answer = GUI::Answer::DontSave;
    script.folders.push_back({GUI::kDialogOkay, (dir / "missing").string()});
    app->TakeAnswers();
    waitFor(*app, GUI::Task::Load);
    ui.frames(2, draw);
    EXPECT_FALSE(app->IsLoaded());
    EXPECT_FALSE(button->Active) << "back after a failed load";
}

// Nor a rename: F2 opens none while the write thread reads the layers' names, and a rename
// opened before the write takes neither typing nor Enter until the write is over.
TEST_F(AppModel, TreeTakesNoRenameWhileAWriteRuns)
{
    writeStack(dir / "stack");
    auto app = makeModel(taskGate.work());
    load(*app, dir / "stack");
    ASSERT_TRUE(app->IsLoaded());
    app->SetPreferencesVisible(false);
    GUI::LayerStackTreeHierarchy& tree = *app->LayerStackTree();
    ASSERT_EQ(tree.selection.size(), 1u);
    auto* selected = dynamic_cast<GUI::LayerStackTreeLayer*>(tree.selection[0]);
    ASSERT_NE(selected, nullptr);
    const std::string name = selected->layerName();

    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawWindows(*app); };
    ui.frames(2, draw);
    // F2 is the tree's once its window has the focus: a click on the window's title bar.
    const float frame = ImGui::GetFrameHeight();
    const GUI::WindowPlace place = GUI::DefaultLayerStackPlace(ImVec2(0, frame), ImVec2(1540, 866 - frame), 1.0f);
    ui.click(ImVec2(place.pos.x + 200.0f, place.pos.y + 0.5f * frame), draw);
    auto startWrite = [&] {
        script.saves.push_back({GUI::kDialogOkay, (dir / "out.psd").string()});
        app->OpenWriteDialog();
        ASSERT_TRUE(app->IsWriteRunning());
    };

    startWrite();
    ui.pressKey(GUI::Compat::kKeyF2, draw);
    ui.frames(2, draw);
    EXPECT_EQ(tree.renaming, nullptr) << "a rename opened while the writer reads the names";
    taskGate.release();
    waitFor(*app, GUI::Task::Write);
    app->PollTasks();

    ui.pressKey(GUI::Compat::kKeyF2, draw);
    ui.frames(2, draw);
    ASSERT_EQ(tree.renaming, selected);
    taskGate.hold();
    startWrite();
    ui.frame(draw);
    ui.typeText("Typed");
    ui.frame(draw);
    ui.pressKey(GUI::Compat::kKeyEnter, draw);
    ui.frames(2, draw);
    EXPECT_EQ(selected->layerName(), name) << "renamed while the writer reads the names";
    taskGate.release();
    waitFor(*app, GUI::Task::Write);
}

// The close asks before edits of a held stack are lost, and only then: "Save" writes and closes
// once the write succeeded, "Don't Save" closes, "Cancel" stays.
TEST_F(AppModel, ClosingAsksBeforeEditsAreLost)
{
    enum class Answer
    {
        None, // nothing is asked
        Save,
        SaveRefused, // the writer refuses the name: the stack and its edits stay
        SaveCancelled,
        DontSave,
        Cancel,
    };
    struct Case
    {
        const char* what;
        bool load;
        bool edit;
        bool writeFirst;
        Answer answer;
        bool closes;
    };
    const Case cases[] = {
        {"nothing loaded", false, false, false, Answer::None, true},
        {"unedited", true, false, false, Answer::None, true},
        {"edited and written", true, true, true, Answer::None, true},
        {"Save", true, true, false, Answer::Save, true},
        {"Save refused", true, true, false, Answer::SaveRefused, false},
        {"Save cancelled", true, true, false, Answer::SaveCancelled, false},
        {"Don't Save", true, true, false, Answer::DontSave, true},
        {"Cancel", true, true, false, Answer::Cancel, false},
    };
    writeStack(dir / "stack");
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        script = {};
        auto app = makeModel();
        if (c.load)
            load(*app, dir / "stack");
        GUI::LayerStackTreeLayer* first = nullptr;
        if (c.edit)
        {
            first = dynamic_cast<GUI::LayerStackTreeLayer*>(app->LayerStackTree()->root->children.front().get());
            ASSERT_NE(first, nullptr);
            first->setLayerName("Edited");
            app->LayerStackTree()->markEdited();
        }
        if (c.writeFirst)
        {
            script.saves.push_back({GUI::kDialogOkay, (dir / ("first" + std::to_string(n) + ".psd")).string()});
            app->RequestWrite();
            waitFor(*app, GUI::Task::Write);
            app->PollTasks();
        }

        app->RequestClose();
        GUI::Question& modal = app->DocumentQuestion();
        EXPECT_EQ(modal.asked, c.answer != Answer::None);
        const fs::path output = dir / ("closed" + std::to_string(n++) + (c.answer == Answer::SaveRefused ? ".png" : ".psd"));
        switch (c.answer)
        {
        case Answer::None:
            break;
        case Answer::Save:
        case Answer::SaveRefused:
            script.saves.push_back({GUI::kDialogOkay, output.string()});
            [[fallthrough]];
        case Answer::SaveCancelled:
            modal.answer = GUI::Answer::Save;
            break;
        case Answer::DontSave:
            modal.answer = GUI::Answer::DontSave;
            break;
        case Answer::Cancel:
            modal.answer = GUI::Answer::Cancel;
            break;
        }
        app->TakeAnswers();
        EXPECT_EQ(script.folderCalls, c.load ? 1 : 0) << "an answer at the close opened the folder picker";
        if (app->IsPending(GUI::Task::Write))
        {
            // The window stays until the write is over.
            EXPECT_FALSE(app->ShouldClose());
            waitFor(*app, GUI::Task::Write);
            app->PollTasks();
        }
        EXPECT_EQ(app->ShouldClose(), c.closes);
        EXPECT_EQ(fs::exists(output), c.answer == Answer::Save);
        if (c.answer == Answer::Save)
        {
            const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(output, false);
            bool edited = false;
            for (const auto& record : dump.records())
                edited |= record["name"] == "Edited";
            EXPECT_TRUE(edited) << "the document misses the edit";
        }
        if (!c.closes && c.edit)
        {
            EXPECT_TRUE(app->HasUnwrittenStackEdits()) << "the edits are gone while the window stays";
        }
    }
}

// "Save" in the question before a load writes the stack; the folder picker follows once the write
// succeeded, and only then.
TEST_F(AppModel, SaveBeforeALoadLeadsToThePickerOnceWritten)
{
    struct Case
    {
        const char* what;
        const char* output; // the save dialog's answer; null cancels it
        bool pickerFollows;
    };
    const Case cases[] = {
        {"written", "saved.psd", true},
        {"refused by the writer", "saved.png", false},
        {"save dialog cancelled", nullptr, false},
    };
    writeStack(dir / "a", "a");
    writeStack(dir / "b", "b");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        script = {};
        auto app = makeModel();
        load(*app, dir / "a");
        app->LoadFolder();
        ASSERT_TRUE(app->DocumentQuestion().asked);
        app->DocumentQuestion().answer = GUI::Answer::Save;
        if (c.output)
            script.saves.push_back({GUI::kDialogOkay, (dir / c.output).string()});
        script.folders.push_back({GUI::kDialogOkay, (dir / "b").string()});
        app->TakeAnswers();
        EXPECT_EQ(script.folderCalls, 1) << "the picker came before the write's outcome";
        if (app->IsPending(GUI::Task::Write))
        {
            waitFor(*app, GUI::Task::Write);
            app->PollTasks();
        }
        EXPECT_EQ(script.folderCalls, c.pickerFollows ? 2 : 1);
        EXPECT_EQ(fs::exists(dir / "saved.psd"), c.pickerFollows);
        if (c.pickerFollows)
        {
            waitFor(*app, GUI::Task::Load);
            app->PollTasks();
            ASSERT_TRUE(app->IsLoaded());
            EXPECT_EQ(app->HeldStack()->inputFiles.front().parent_path(), dir / "b");
            fs::remove(dir / "saved.psd");
        }
        else
        {
            // A refused write keeps the stack: nothing was lost, nothing else was loaded.
            EXPECT_TRUE(app->IsLoaded());
            EXPECT_EQ(app->HeldStack()->inputFiles.front().parent_path(), dir / "a");
        }
    }
}

// The close asks about preferences in force that their file does not hold (a template rename
// reaches every load at once), first, then about an edited stack; nothing is asked without edits.
// "Save" writes them and goes on, a Save that fails stays with the edits, "Don't Save" goes on,
// "Cancel" stays.
TEST_F(AppModel, ClosingAsksBeforeUnsavedPreferencesAreLost)
{
    enum class Answer
    {
        None, // not asked
        Save,
        SaveFails,
        DontSave,
        Cancel,
    };
    struct Case
    {
        const char* what;
        bool editPreferences;
        bool editStack;
        Answer preferences;
        Answer document; // after the preferences' answer
        bool closes;
        bool written; // the file holds the rename afterwards
        bool windowShown = false; // the preferences window on show, its pages holding the edit
    };
    const Case cases[] = {
        {"nothing edited", false, false, Answer::None, Answer::None, true, false},
        {"edited back to the file's values", true, false, Answer::None, Answer::None, true, false},
        {"Save", true, false, Answer::Save, Answer::None, true, true},
        {"Save with the window on show", true, false, Answer::Save, Answer::None, true, true, true},
        {"Save fails", true, false, Answer::SaveFails, Answer::None, false, false},
        {"Don't Save", true, false, Answer::DontSave, Answer::None, true, false},
        {"Cancel", true, false, Answer::Cancel, Answer::None, false, false},
        {"both edited: Don't Save, Don't Save", true, true, Answer::DontSave, Answer::DontSave, true, false},
        {"both edited: Save, Cancel", true, true, Answer::Save, Answer::Cancel, false, true},
        {"both edited: Cancel", true, true, Answer::Cancel, Answer::None, false, false},
    };
    writeStack(dir / "stack");
    Preferences& preferences = Preferences::getInstance();
    // Both files in the test's folder, whatever happens.
    struct Paths
    {
        std::string preferences = Preferences::getInstance().path;
        std::string gui = GUI::GUISettings::get().Path;
        ~Paths()
        {
            Preferences::getInstance().path = preferences;
            GUI::GUISettings::get().Path = gui;
        }
    } paths;
    GUI::GUISettings::get().Path = (dir / "GUISettings.json").string();
    const std::string file = (dir / "Settings.json").string();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        script = {};
        preferences.loadDefaults();
        preferences.path = file;
        ASSERT_TRUE(preferences.write(file));
        const std::string name = preferences.layers[0].name;
        auto app = makeModel();
        if (c.editStack)
        {
            load(*app, dir / "stack");
            app->LayerStackTree()->markEdited();
        }
        if (c.editPreferences)
        {
            // As Layer Setup applies a rename: into the preferences in force at once.
            preferences.layers[0].name = "Comp";
            if (c.preferences == Answer::None)
                preferences.layers[0].name = name;
        }
        app->SetPreferencesVisible(c.windowShown);
        EXPECT_EQ(app->PreferencesDifferFromFile(), c.preferences != Answer::None);

        app->RequestClose();
        GUI::Question& asked = app->PreferencesQuestion();
        EXPECT_EQ(asked.asked, c.preferences != Answer::None);
        EXPECT_FALSE(app->DocumentQuestion().asked) << "the stack was asked about first";
        asked.answer = c.preferences == Answer::Save || c.preferences == Answer::SaveFails ? GUI::Answer::Save
                       : c.preferences == Answer::DontSave                                 ? GUI::Answer::DontSave
                       : c.preferences == Answer::Cancel                                   ? GUI::Answer::Cancel
                                                                                           : GUI::Answer::None;
        if (c.preferences == Answer::SaveFails)
            preferences.path = (dir / "gone" / "Settings.json").string();
        LogCapture log;
        app->TakeAnswers();
        EXPECT_EQ(asked.answer, GUI::Answer::None);

        // The stack's question comes once the preferences are settled.
        const bool goesOn = c.preferences == Answer::Save || c.preferences == Answer::DontSave;
        EXPECT_EQ(app->DocumentQuestion().asked, c.editStack && goesOn);
        if (c.document != Answer::None)
        {
            app->DocumentQuestion().answer =
                c.document == Answer::DontSave ? GUI::Answer::DontSave : GUI::Answer::Cancel;
            app->TakeAnswers();
        }
        EXPECT_EQ(app->ShouldClose(), c.closes);
        Preferences read;
        read.read(file);
        EXPECT_EQ(read.layers[0].name, c.written ? "Comp" : name);
        if (c.preferences == Answer::SaveFails)
        {
            EXPECT_TRUE(log.has(LogLevel::Warning, "The preferences were not saved"));
            EXPECT_EQ(preferences.layers[0].name, "Comp") << "the edit is gone while the window stays";
            EXPECT_TRUE(app->PreferencesDifferFromFile());
        }
        // Asked again at the next close only while still unsaved.
        if (!c.closes)
        {
            app->RequestClose();
            EXPECT_EQ(app->PreferencesQuestion().asked, !c.written && c.editPreferences);
        }
    }
}

namespace
{
// The paths of the preferences and GUI settings files, and no refused file, again at the end of
// a test that changes them.
struct PreferencesPathsKept
{
    std::string preferences = Preferences::getInstance().path;
    std::string gui = GUI::GUISettings::get().Path;
    ~PreferencesPathsKept()
    {
        Preferences::getInstance().path = preferences;
        Preferences::getInstance().refused.reset();
        GUI::GUISettings::get().Path = gui;
    }
};

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How the edited preferences are saved: the window's Save, or Save in the close's question.
enum class PreferencesSave
{
    Window,
    Close,
};

const char* saveName(PreferencesSave how)
{
    return how == PreferencesSave::Window ? "the window's Save" : "the close's Save";
}

// Saves the preferences `how`: what the window's Save returned, false by the close's.
template <typename Model>
bool savePreferences(Model& app, PreferencesSave how)
{
    if (how == PreferencesSave::Window)
    {
        app.SetPreferencesVisible(true);
        return app.PreferencesWindowWidget().Save();
    }
    app.SetPreferencesVisible(false);
    app.RequestClose();
    EXPECT_TRUE(app.PreferencesQuestion().asked);
    app.PreferencesQuestion().answer = GUI::Answer::Save;
    app.TakeAnswers();
    return false;
}

// `text` with its first `from` made `to`.
std::string replacedOnce(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}
} // namespace

// A preferences file the start could not use (a JSON typo, a version that is not three numbers)
// is still the user's: the Save of the window and of the close's question first asks, naming the
// file and why, whether to replace it. "Cancel" and Escape leave it byte for byte and the edit in
// force and unsaved; "Replace" keeps a copy beside it and writes, and the close goes on. A close
// without an edit and Revert leave it alone; a file that was not there is written unasked.
TEST_F(AppModel, ARefusedPreferencesFileIsReplacedOnlyWhenTheUserSaysSo)
{
    const PreferencesPathsKept paths;
    GUI::GUISettings::get().Path = (dir / "GUISettings.json").string();
    Preferences& preferences = Preferences::getInstance();
    const fs::path file = dir / "Settings.json";
    preferences.loadDefaults();
    ASSERT_TRUE(preferences.write(file));
    const std::string factory = fileBytes(file);
    struct Cause
    {
        const char* what;
        std::string text;
        const char* reason; // in the question
    };
    const Cause causes[] = {
        {"a JSON typo", replacedOnce(factory, "\"Settings\": {", "\"Settings\": {,"), "parse error"},
        {"version 1.2.x", replacedOnce(factory, "\"Version\": \"1.3.0\"", "\"Version\": \"1.2.x\""),
         "Unable to pass version '1.2.x', its piece 'x' is not a number"},
    };
    // None: Escape.
    const std::optional<GUI::Answer> answers[] = {GUI::Answer::Cancel, std::nullopt, GUI::Answer::Replace};
    for (const Cause& cause : causes)
        for (const PreferencesSave how : {PreferencesSave::Window, PreferencesSave::Close})
            for (const std::optional<GUI::Answer>& answer : answers)
            {
                SCOPED_TRACE(fmt::format("{}, {}, {}", cause.what, saveName(how),
                                         answer ? GUI::AnswerLabel(*answer) : "Escape"));
                for (const auto& entry : fs::directory_iterator(dir.path()))
                    fs::remove(entry.path());
                std::ofstream(file, std::ios::binary) << cause.text;
                preferences.path = file.string();
                LogCapture log;
                preferences.read(file);
                ASSERT_TRUE(log.has(LogLevel::Warning, "reverting to defaults"));
                auto app = makeModel();

                // Without an edit, Revert and the close leave it alone.
                app->PreferencesWindowWidget().Revert();
                app->RequestClose();
                EXPECT_TRUE(app->ShouldClose());
                EXPECT_FALSE(app->AsksQuestion());
                EXPECT_EQ(fileBytes(file), cause.text);
                app = makeModel();

                // One edit, then Save.
                preferences.settings.setBitDepth(32);
                EXPECT_FALSE(savePreferences(*app, how));
                EXPECT_FALSE(app->ShouldClose());
                GUI::Question& question = app->ReplacePreferencesQuestion();
                ASSERT_TRUE(question.asked);
                EXPECT_NE(question.text.find(file.string()), std::string::npos) << question.text;
                EXPECT_NE(question.text.find(cause.reason), std::string::npos) << question.text;
                EXPECT_EQ(fileBytes(file), cause.text) << "written before the answer";
                if (how == PreferencesSave::Window)
                {
                    // A close meanwhile drops that Save, as Cancel would, and asks about the edit itself.
                    app->RequestClose();
                    EXPECT_FALSE(question.asked);
                    ASSERT_TRUE(app->PreferencesQuestion().asked);
                    app->PreferencesQuestion().answer = GUI::Answer::Cancel;
                    app->TakeAnswers();
                    EXPECT_FALSE(app->ShouldClose());
                    EXPECT_FALSE(app->PreferencesWindowWidget().Save());
                    ASSERT_TRUE(question.asked);
                }

                // Answered in the drawn modal.
                GUI::Testing::ImGuiHeadless ui;
                auto draw = [&] { GUI::DrawQuestions(*app); };
                ui.frames(3, draw);
                ImGuiWindow* modal = ImGui::FindWindowByName("Replace Preferences File?");
                ASSERT_NE(modal, nullptr);
                ASSERT_TRUE(modal->Active);
                answerModal(ui, *modal, answer ? std::optional<int>(*answer == GUI::Answer::Replace ? 0 : 1) : std::nullopt,
                            draw);
                ui.frames(2, draw);
                EXPECT_FALSE(question.asked);
                EXPECT_FALSE(modal->Active);

                const fs::path copy = dir / "Settings.json.refused";
                if (answer != GUI::Answer::Replace)
                {
                    EXPECT_EQ(fileBytes(file), cause.text);
                    EXPECT_FALSE(fs::exists(copy));
                    EXPECT_FALSE(app->ShouldClose());
                    EXPECT_TRUE(app->PreferencesDifferFromFile());
                    EXPECT_EQ(preferences.settings.OutBitDepth, 32) << "the edit is gone";
                    EXPECT_TRUE(log.has(LogLevel::Info, "stays as it is"));
                    continue;
                }
                EXPECT_EQ(fileBytes(copy), cause.text);
                EXPECT_TRUE(log.has(LogLevel::Info, fmt::format("is kept as '{}'", copy.string())));
                EXPECT_TRUE(log.has(LogLevel::Info, "Successfully wrote out preferences file"));
                Preferences read;
                read.read(file);
                EXPECT_FALSE(read.refused);
                EXPECT_EQ(read.settings.OutBitDepth, 32);
                EXPECT_FALSE(app->PreferencesDifferFromFile());
                EXPECT_EQ(app->ShouldClose(), how == PreferencesSave::Close);

                // The file is the one in force now: the next Save writes without a question, and a
                // second refused file later keeps its copy beside the first.
                preferences.settings.setBitDepth(8);
                app->SetPreferencesVisible(true);
                EXPECT_TRUE(app->PreferencesWindowWidget().Save());
                EXPECT_FALSE(app->AsksQuestion());
                std::ofstream(file, std::ios::binary | std::ios::trunc) << cause.text;
                preferences.read(file);
                EXPECT_TRUE(app->PreferencesWindowWidget().ReplaceRefusedFile());
                EXPECT_EQ(fileBytes(dir / "Settings.json.refused-2"), cause.text);
                EXPECT_EQ(fileBytes(copy), cause.text);
            }

    // A file that was not there is written without a question.
    fs::remove_all(dir / "new");
    preferences.path = (dir / "new" / "Settings.json").string();
    preferences.read(preferences.path);
    EXPECT_FALSE(preferences.refused);
    fs::create_directories(dir / "new");
    auto app = makeModel();
    preferences.settings.setBitDepth(32);
    app->SetPreferencesVisible(false);
    app->RequestClose();
    app->PreferencesQuestion().answer = GUI::Answer::Save;
    app->TakeAnswers();
    EXPECT_FALSE(app->ReplacePreferencesQuestion().asked);
    EXPECT_TRUE(app->ShouldClose());
    EXPECT_TRUE(fs::exists(preferences.path));
}

// The refused file is looked at again when Save comes. One deleted or moved aside meanwhile is
// no longer the user's to lose: Save writes a new file without a question, makes no copy and
// touches nothing else (so a file gone while the question is open is written by Replace alone).
// One changed since (repaired, edited, or readable now) is asked about anew, the question saying
// it changed and not the reason it was refused for; Cancel leaves it byte for byte, Replace
// keeps a copy of what it holds now. One that could not be read is the same while it still cannot.
TEST_F(AppModel, ARefusedPreferencesFileGoneOrChangedSinceItWasReadIsNotAskedAboutAsBefore)
{
    const PreferencesPathsKept paths;
    GUI::GUISettings::get().Path = (dir / "GUISettings.json").string();
    Preferences& preferences = Preferences::getInstance();
    const fs::path file = dir / "Settings.json";
    const fs::path aside = dir / "Settings.json.old";
    const fs::path copy = dir / "Settings.json.refused";
    preferences.loadDefaults();
    ASSERT_TRUE(preferences.write(file));
    // What a file holds; nothing for a folder or no file.
    const auto held = [&](const fs::path& path) { return fs::is_regular_file(path) ? fileBytes(path) : std::string(); };
    const std::string factory = fileBytes(file);
    const std::string typo = replacedOnce(factory, "\"Settings\": {", "\"Settings\": {,");
    const std::string otherTypo = replacedOnce(factory, "\"AOVs\": {", "\"AOVs\": {]");
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            found.insert(entry.path().filename().string());
        return found;
    };

    enum class Start
    {
        Typo,
        Unreadable, // a folder where the file is: read() cannot read it
    };
    enum class Change
    {
        None,
        Delete,
        MoveAside,
        Write, // `text` in its place
        DeleteWhileAsked,
    };
    enum class Asked
    {
        No,
        AsRefused,
        Changed,
    };
    struct Case
    {
        const char* what;
        Start start;
        Change change;
        std::string text;
        Asked asked;
    };
    const Case cases[] = {
        {"deleted", Start::Typo, Change::Delete, "", Asked::No},
        {"moved aside", Start::Typo, Change::MoveAside, "", Asked::No},
        {"deleted while the question is open", Start::Typo, Change::DeleteWhileAsked, "", Asked::AsRefused},
        {"the typo repaired", Start::Typo, Change::Write, factory, Asked::Changed},
        {"another typo", Start::Typo, Change::Write, otherTypo, Asked::Changed},
        {"still unreadable", Start::Unreadable, Change::None, "", Asked::AsRefused},
        {"unreadable, then a file", Start::Unreadable, Change::Write, typo, Asked::Changed},
    };
    for (const Case& c : cases)
        for (const PreferencesSave how : {PreferencesSave::Window, PreferencesSave::Close})
            for (const GUI::Answer answer : {GUI::Answer::Cancel, GUI::Answer::Replace})
            {
                // Unasked, the answer plays no part.
                if (c.asked == Asked::No && answer == GUI::Answer::Cancel)
                    continue;
                // No copy of a folder is kept, so it is not replaced (as it always was).
                if (c.start == Start::Unreadable && c.change == Change::None && answer == GUI::Answer::Replace)
                    continue;
                SCOPED_TRACE(fmt::format("{}, {}, {}", c.what, saveName(how),
                                         GUI::AnswerLabel(answer)));
                for (const auto& entry : fs::directory_iterator(dir.path()))
                    fs::remove_all(entry.path());
                if (c.start == Start::Typo)
                    std::ofstream(file, std::ios::binary) << typo;
                else
                    fs::create_directory(file);
                preferences.path = file.string();
                LogCapture log;
                preferences.read(file);
                ASSERT_TRUE(preferences.refused);
                const std::string reason = preferences.refused->reason;
                ASSERT_FALSE(reason.empty());
                auto app = makeModel();
                preferences.settings.setBitDepth(32);

                switch (c.change)
                {
                case Change::Delete: fs::remove(file); break;
                case Change::MoveAside: fs::rename(file, aside); break;
                case Change::Write:
                    fs::remove_all(file);
                    std::ofstream(file, std::ios::binary) << c.text;
                    break;
                case Change::None:
                case Change::DeleteWhileAsked: break;
                }

                const bool saved = savePreferences(*app, how);
                GUI::Question& question = app->ReplacePreferencesQuestion();
                EXPECT_EQ(question.asked, c.asked != Asked::No);
                if (c.asked != Asked::No)
                {
                    EXPECT_FALSE(saved);
                    EXPECT_FALSE(app->ShouldClose());
                    EXPECT_EQ(question.title, "Replace Preferences File?");
                    EXPECT_EQ(question.answers, (std::vector<GUI::Answer>{GUI::Answer::Replace, GUI::Answer::Cancel}));
                    EXPECT_NE(question.text.find(file.string()), std::string::npos) << question.text;
                    const bool changed = c.asked == Asked::Changed;
                    EXPECT_EQ(question.text.find(reason) != std::string::npos, !changed) << question.text;
                    EXPECT_EQ(question.text.find("parse error") != std::string::npos, c.text.empty() && c.start == Start::Typo)
                        << question.text;
                    EXPECT_EQ(question.text.find("has changed since") != std::string::npos, changed) << question.text;
                    EXPECT_EQ(question.text.find("not read again") != std::string::npos, changed) << question.text;
                    if (c.change == Change::DeleteWhileAsked)
                        fs::remove(file);
                    const std::string before = held(file);
                    question.answer = answer;
                    app->TakeAnswers();
                    EXPECT_FALSE(question.asked);
                    if (answer == GUI::Answer::Cancel)
                    {
                        EXPECT_EQ(fs::exists(file), c.change != Change::DeleteWhileAsked);
                        EXPECT_EQ(fs::is_directory(file), c.start == Start::Unreadable && c.change == Change::None);
                        EXPECT_EQ(held(file), before) << "the changed file was written";
                        EXPECT_FALSE(fs::exists(copy));
                        EXPECT_FALSE(app->ShouldClose());
                        EXPECT_TRUE(app->PreferencesDifferFromFile());
                        EXPECT_EQ(preferences.settings.OutBitDepth, 32) << "the edit is gone";
                        continue;
                    }
                    // Replace: a copy of what the file holds now, unless it has gone.
                    EXPECT_EQ(fs::exists(copy), c.change != Change::DeleteWhileAsked);
                    EXPECT_EQ(fileBytes(copy), before);
                }

                // Written: a file of this version holding the edit, the record of the refusal gone.
                if (how == PreferencesSave::Window)
                {
                    EXPECT_EQ(saved, c.asked == Asked::No);
                }
                EXPECT_TRUE(log.has(LogLevel::Info, fmt::format("Successfully wrote out preferences file '{}'", file.string())));
                EXPECT_EQ(app->ShouldClose(), how == PreferencesSave::Close);
                EXPECT_FALSE(app->PreferencesDifferFromFile());
                EXPECT_FALSE(app->AsksQuestion());
                EXPECT_FALSE(preferences.refused);
                Preferences read;
                read.read(file);
                EXPECT_FALSE(read.refused);
                EXPECT_EQ(read.version, PreferencesVersion{});
                EXPECT_EQ(read.settings.OutBitDepth, 32);
                EXPECT_NE(fileBytes(file).find(fmt::format("\"Version\": \"{}\"", PreferencesVersion{}.toString())),
                          std::string::npos);
                std::set<std::string> expected{"Settings.json", "GUISettings.json"};
                if (c.change == Change::MoveAside)
                {
                    expected.insert("Settings.json.old");
                    EXPECT_EQ(fileBytes(aside), typo) << "the file moved aside was touched";
                }
                if (c.asked != Asked::No && c.change != Change::DeleteWhileAsked)
                    expected.insert("Settings.json.refused");
                EXPECT_EQ(names(), expected);
            }
}

// A written stack is used up: its tree says so and takes no edits, and "Write" says why it
// writes nothing; while a write runs, "Write" says that a write runs.
TEST_F(AppModel, AWrittenStackSaysSoAndTakesNoEdits)
{
    writeStack(dir / "stack");
    GUI::TaskWork work;
    // The real write, then held before it hands its result over.
    work.write = [this](ApplicationModel& app, const fs::path& path, Tavlix::ProgressCallback& progress) {
        const bool written = app.Write(path, progress);
        taskGate.pass();
        return written;
    };
    auto app = makeModel(work);
    load(*app, dir / "stack");
    app->SetPreferencesVisible(false);
    EXPECT_EQ(app->UsedUpNote(), "");

    const fs::path output = dir / "out.psd";
    script.saves.push_back({GUI::kDialogOkay, output.string()});
    app->RequestWrite();
    ASSERT_TRUE(taskGate.reached());
    {
        LogCapture log;
        app->RequestWrite();
        EXPECT_TRUE(log.has(LogLevel::Warning, "A write is running, write again once it has ended"));
        EXPECT_FALSE(log.has(LogLevel::Warning, kEmptyStack));
        EXPECT_EQ(script.saveCalls, 1);
    }
    taskGate.release();
    waitFor(*app, GUI::Task::Write);
    app->PollTasks();
    const std::string note = "Written to '" + output.string() + "'; load the folder again to write another document";
    EXPECT_EQ(app->UsedUpNote(), note);
    EXPECT_FALSE(app->HasUnwrittenStackEdits());

    // Drawn: no eye down the eye column toggles anything, and F2 in the focused window opens no rename.
    std::function<void(const GUI::TreeLayer&, std::string&)> visibility = [&](const GUI::TreeLayer& node,
                                                                                std::string& out) {
        for (const auto& child : node.children)
        {
            out += dynamic_cast<const GUI::LayerStackTreeLayer&>(*child).layerVisible() ? '1' : '0';
            visibility(*child, out);
        }
    };
    std::string before;
    visibility(*app->LayerStackTree()->root, before);
    GUI::Testing::ImGuiHeadless ui(ImVec2(1540, 866));
    auto draw = [&] { GUI::DrawWindows(*app); };
    ui.frames(2, draw);
    ImGuiWindow* window = ImGui::FindWindowByName("\xef\x9e\xa4 Layer Stack");
    ASSERT_NE(window, nullptr);
    const float frame = ImGui::GetFrameHeight();
    const float eyeX = window->Pos.x + 4.0f + 0.5f * 1.1f * ImGui::CalcTextSize(GUI::TreeGlyphs::kEyeSlash).x;
    for (float y = window->Pos.y + frame; y < window->Pos.y + window->Size.y; y += 0.5f * frame)
        ui.click(ImVec2(eyeX, y), draw);
    ui.click(ImVec2(window->Pos.x + 200.0f, window->Pos.y + 0.5f * frame), draw);
    ui.pressKey(GUI::Compat::kKeyF2, draw);
    ui.frames(2, draw);
    std::string after;
    visibility(*app->LayerStackTree()->root, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(app->LayerStackTree()->renaming, nullptr);
    EXPECT_FALSE(app->LayerStackTree()->isEdited());

    // "Write" names where the stack went; a new load makes the tree editable again.
    LogCapture log;
    app->RequestWrite();
    EXPECT_TRUE(log.has(LogLevel::Warning, note));
    EXPECT_FALSE(log.has(LogLevel::Warning, kEmptyStack));
    EXPECT_EQ(script.saveCalls, 1);
    load(*app, dir / "stack");
    EXPECT_EQ(app->UsedUpNote(), "");
}

namespace
{
    // Both trees in their real windows: a loaded stack in the layer-stack window, the preferences
    // window open on Layer Setup (or the page a test picks).
    class WindowKeys : public AppModel
    {
    protected:
        void SetUp() override
        {
            AppModel::SetUp();
            writeStack(dir / "stack");
            load(*app, dir / "stack");
            ASSERT_NE(app->LayerStackTree(), nullptr);
            app->SetPreferencesVisible(true);
            show(GUI::PreferencesTab::LayerSetup);
        }

        void show(GUI::PreferencesTab tab)
        {
            app->PreferencesWindowWidget().m_CurrentTab = tab;
            driver.frames(3);
        }

        GUI::LayerStackTreeHierarchy& stack() { return *app->LayerStackTree(); }
        GUI::AOVTreeHierarchy& setup() { return *app->PreferencesWindowWidget().m_LayerTab.m_Tree; }

        // Null (and a test failure) when the tree holds no such node.
        GUI::AOVTreeLayer* setupNode(const std::string& name)
        {
            std::function<GUI::TreeLayer*(GUI::TreeLayer&)> search = [&](GUI::TreeLayer& from) -> GUI::TreeLayer* {
                for (auto& child : from.children)
                {
                    if (child->name == name)
                        return child.get();
                    if (GUI::TreeLayer* found = search(*child))
                        return found;
                }
                return nullptr;
            };
            auto* node = dynamic_cast<GUI::AOVTreeLayer*>(search(*setup().root));
            EXPECT_NE(node, nullptr) << name;
            return node;
        }

        void clickSetupNode(const std::string& name)
        {
            ImGuiWindow* tree = driver.window("##Layers");
            const GUI::AOVTreeLayer* node = setupNode(name);
            ASSERT_NE(node, nullptr);
            ASSERT_TRUE(driver.click(tree, GUI::Testing::rowId(tree, *node)));
        }

        // The first top-level row of the layer stack.
        void clickStackRow()
        {
            ImGuiWindow* window = driver.window("\xef\x9e\xa4 Layer Stack");
            ASSERT_TRUE(driver.click(window, GUI::Testing::PageDriver::idOf(window, "##layerstack_0", {0})));
        }

        GUI::LayerStackTreeLayer& stackRow() { return dynamic_cast<GUI::LayerStackTreeLayer&>(*stack().find(0)); }

        // Every name of the loaded document, in tree order.
        std::string stackNames()
        {
            std::string names;
            std::function<void(const GUI::TreeLayer&)> walk = [&](const GUI::TreeLayer& node) {
                for (const auto& child : node.children)
                {
                    names += dynamic_cast<const GUI::LayerStackTreeLayer&>(*child).layerName() + ",";
                    walk(*child);
                }
            };
            walk(*stack().root);
            return names;
        }

        std::unique_ptr<ApplicationModel> app = makeModel();
        GUI::Testing::ImGuiHeadless ui{ImVec2(1540, 866)};
        GUI::Testing::PageDriver driver{ui, [this] { GUI::DrawWindows(*app); }};
    };
}

// Delete deletes a layer-setup node only while the preferences window has the focus: not after a
// click in the layer-stack window or on the background. On a slow machine the click and the key
// after it come in one frame, and Dear ImGui moves the focus only at that frame's end: the key
// still belongs to the window clicked.
TEST_F(WindowKeys, DeleteTakesNoTemplateNodeFromAnotherWindow)
{
    struct Case
    {
        const char* where;
        std::function<std::optional<ImVec2>()> point;
    };
    const Case cases[] = {
        {"layer-stack row",
         [&] {
             ImGuiWindow* window = driver.window("\xef\x9e\xa4 Layer Stack");
             return driver.locate(window, GUI::Testing::PageDriver::idOf(window, "##layerstack_0", {0}));
         }},
        {"background", [] { return std::optional<ImVec2>(ImVec2(800.0f, 500.0f)); }},
    };
    // A click and then Delete, in frames of their own or both in one frame.
    const auto clickThenDelete = [&](ImVec2 at, bool oneFrame) {
        ui.moveMouse(at);
        driver.frames(1);
        ui.mouseDown(0);
        if (oneFrame)
            ui.keyDown(GUI::Compat::kKeyDelete);
        driver.frames(1);
        ui.mouseUp(0);
        ui.keyUp(GUI::Compat::kKeyDelete);
        driver.frames(1);
        if (!oneFrame)
            ui.pressKey(GUI::Compat::kKeyDelete, driver.draw());
        driver.frames(2);
    };
    const int nodes = TreeTest::countNodes(*setup().root);
    const auto layers = Preferences::getInstance().layers;
    for (const Case& c : cases)
        for (const bool oneFrame : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.where << (oneFrame ? ", click and key in one frame" : ""));
            ASSERT_NO_FATAL_FAILURE(clickSetupNode("Beauty"));
            ASSERT_EQ(setup().selection.size(), 1u);
            const std::optional<ImVec2> at = c.point();
            ASSERT_TRUE(at);
            clickThenDelete(*at, oneFrame);
            EXPECT_EQ(TreeTest::countNodes(*setup().root), nodes);
            EXPECT_EQ(Preferences::getInstance().layers, layers) << "the next load would leave passes out";
        }
    // Where the node was clicked, Delete is the tree's, in the frame of the click too: it deletes
    // the node clicked.
    clickSetupNode("Beauty");
    ui.pressKey(GUI::Compat::kKeyDelete, driver.draw());
    driver.frames(2);
    EXPECT_EQ(TreeTest::countNodes(*setup().root), nodes - 1);
    clickStackRow();
    ImGuiWindow* tree = driver.window("##Layers");
    const GUI::AOVTreeLayer* render = setupNode("Render");
    ASSERT_NE(render, nullptr);
    const int left = TreeTest::countNodes(*setup().root) - 1 - TreeTest::countNodes(*render);
    const std::optional<ImVec2> at = driver.locate(tree, GUI::Testing::rowId(tree, *render));
    ASSERT_TRUE(at);
    clickThenDelete(*at, true);
    EXPECT_EQ(TreeTest::countNodes(*setup().root), left);
}

// F2 renames in the tree last clicked, never in the other window's tree.
TEST_F(WindowKeys, F2RenamesInTheTreeClicked)
{
    const std::string names = stackNames();
    clickSetupNode("Render");
    ui.pressKey(GUI::Compat::kKeyF2, driver.draw());
    driver.frames(2);
    EXPECT_EQ(stack().renaming, nullptr);
    EXPECT_EQ(setup().renaming, setupNode("Render"));
    // The field starts with the whole name selected.
    ui.typeText("Comp");
    driver.frames(1);
    ui.pressKey(GUI::Compat::kKeyEnter, driver.draw());
    driver.frames(2);
    EXPECT_EQ(setup().root->children.front()->name, "Comp");
    EXPECT_EQ(stackNames(), names);

    clickStackRow();
    ui.pressKey(GUI::Compat::kKeyF2, driver.draw());
    driver.frames(2);
    EXPECT_EQ(stack().renaming, &stackRow());
    EXPECT_EQ(setup().renaming, nullptr);
}

// An open rename of the layer stack lets go of the keyboard when the user clicks a preferences
// field: what was typed before is kept as the name, what is typed after goes into the field.
TEST_F(WindowKeys, ARenameLetsGoWhenAFieldElsewhereIsClicked)
{
    show(GUI::PreferencesTab::Output);
    clickStackRow();
    ui.pressKey(GUI::Compat::kKeyF2, driver.draw());
    driver.frames(2);
    ASSERT_EQ(stack().renaming, &stackRow());
    ui.typeText("Key v2");
    driver.frames(2);

    ImGuiWindow* content = driver.window("Preferences");
    ASSERT_TRUE(driver.clickFieldEnd(content, GUI::Testing::PageDriver::idOf(content, "##extension")));
    driver.frames(2);
    driver.type(", .tif");
    driver.frames(2);
    EXPECT_EQ(stack().renaming, nullptr);
    EXPECT_EQ(stackRow().layerName(), "Key v2");
    EXPECT_EQ(Preferences::getInstance().settings.FileExtensions, (std::vector<std::string>{".exr", ".tif"}));
    EXPECT_TRUE(stack().isEdited());
}

// One click on a row of either tree right after a click in the other window, and F2 renames that
// row. A quick click reaches the row and presses in one frame, so the row was not the item hovered
// the frame before; F2 is held for a few frames, as a user holds it.
TEST_F(WindowKeys, F2RenamesAfterOneClickComingFromTheOtherWindow)
{
    // Where the rows are, found before the clicks: the search hovers them.
    ImGuiWindow* window = driver.window("\xef\x9e\xa4 Layer Stack");
    const std::optional<ImVec2> stackRowAt =
        driver.locate(window, GUI::Testing::PageDriver::idOf(window, "##layerstack_0", {0}));
    ASSERT_TRUE(stackRowAt.has_value());
    ImGuiWindow* tree = driver.window("##Layers");
    GUI::AOVTreeLayer* render = setupNode("Render");
    ASSERT_NE(render, nullptr);
    const std::optional<ImVec2> setupRowAt = driver.locate(tree, GUI::Testing::rowId(tree, *render));
    ASSERT_TRUE(setupRowAt.has_value());

    struct Case
    {
        const char* what;
        std::function<void()> before;
        ImVec2 at;
        GUI::TreeLayer* renamed;
    };
    const Case cases[] = {
        {"a layer-stack row after a layer-setup node", [&] { clickSetupNode("Beauty"); }, *stackRowAt, &stackRow()},
        {"a layer-stack row after an AOV", [&] {
             show(GUI::PreferencesTab::AOVDetection);
             ImGuiWindow* list = driver.window(GUI::kAOVListLabel);
             ASSERT_TRUE(driver.click(list, GUI::Testing::PageDriver::idOf(list, "Specular##5")));
             show(GUI::PreferencesTab::LayerSetup);
         },
         *stackRowAt, &stackRow()},
        {"a layer-setup node after a layer-stack row", [&] { clickStackRow(); }, *setupRowAt, render},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        stack().setSelection({});
        setup().setSelection({});
        c.before();
        ui.moveMouse(c.at);
        ui.mouseDown();
        driver.frames(1);
        ui.mouseUp();
        driver.frames(1);
        GUI::TreeHierarchy& clicked = c.renamed == render ? static_cast<GUI::TreeHierarchy&>(setup()) : stack();
        ASSERT_EQ(clicked.selection.size(), 1u);
        EXPECT_EQ(clicked.selection[0], c.renamed);

        ui.keyDown(GUI::Compat::kKeyF2);
        driver.frames(3);
        ui.keyUp(GUI::Compat::kKeyF2);
        driver.frames(2);
        EXPECT_EQ(stack().renaming, c.renamed == render ? nullptr : c.renamed);
        EXPECT_EQ(setup().renaming, c.renamed == render ? c.renamed : nullptr);
        ui.pressKey(GUI::Compat::kKeyEscape, driver.draw());
        driver.frames(2);
        ASSERT_EQ(stack().renaming, nullptr);
        ASSERT_EQ(setup().renaming, nullptr);
    }
}
