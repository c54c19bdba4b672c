#include "gui/app/ApplicationDraw.h"

#include "core/foundation/Logger.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/views/StatusBar.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace GUI
{
    namespace
    {
        const ImVec4 kTransparent(0.0f, 0.0f, 0.0f, 0.0f);

        // Pushes a font for the scope; a null font is Dear ImGui's default.
        class ScopedFont
        {
        public:
            explicit ScopedFont(ImFont* font) { ImGui::PushFont(font); }
            ~ScopedFont() { ImGui::PopFont(); }
            ScopedFont(const ScopedFont&) = delete;
            ScopedFont& operator=(const ScopedFont&) = delete;
        };

        // Where the preview fits its image, window-local (the preview window fills the viewport):
        // the work area between the menu bar and the status bar, beside the Layer Stack window.
        PreviewArea previewFitArea(const ImGuiViewport* viewport, ImVec2 workPos, ImVec2 workMax,
                                   const PreviewArea& layerStack)
        {
            const ImVec2 origin = viewport->Pos;
            auto local = [&](ImVec2 p) { return ImVec2(p.x - origin.x, p.y - origin.y); };
            return FreePreviewArea({local(workPos), local(workMax)}, {local(layerStack.min), local(layerStack.max)});
        }
    }

    WindowPlace DefaultLayerStackPlace(ImVec2 workPos, ImVec2 workSize, float scaling)
    {
        // The status bar's strip stays free at the bottom.
        const float margin = 10.0f * scaling;
        const float statusBar = std::max(40.0f, 0.03f * workSize.y) * scaling;
        const float width = std::max(400.0f, workSize.x * 0.26f);
        const float height = std::max(300.0f, workSize.y - statusBar - 2.0f * margin);
        return {ImVec2(workPos.x + margin, workPos.y + margin), ImVec2(width, height)};
    }

    WindowPlace DefaultPreferencesPlace(ImVec2 workPos, ImVec2 workSize, float scaling)
    {
        // Above the log window, which takes the right-hand 38 % of the bottom; wider at a larger
        // scaling, so that the pages' labels and their fields fit side by side.
        const float margin = 10.0f * scaling;
        const float width = std::min(std::max(workSize.x * 0.38f - margin, PreferencesWindow::kLeastWidth * scaling),
                                     workSize.x * 0.62f - margin);
        const float height = workSize.y * 0.62f - 2.0f * margin;
        return {ImVec2(workPos.x + workSize.x - margin - width, workPos.y + margin), ImVec2(width, height)};
    }

    WindowPlace DefaultLogPlace(ImVec2 workPos, ImVec2 workSize, float scaling)
    {
        // The bottom right-hand corner, above the status bar.
        return {ImVec2(workPos.x + workSize.x * 0.62f, workPos.y + workSize.y * 0.62f),
                ImVec2(workSize.x * 0.38f, workSize.y * 0.38f - 40.0f * scaling)};
    }

    void DrawFrame(ApplicationModel& model)
    {
        model.PollTasks();
        DrawMenuBar(model);
        // Once the program waits to close, or while a question is asked, no load starts. (Outside
        // any window: Compat::BeginDisabled would let go of the question's button being clicked.)
        ImGui::BeginDisabled(model.WaitsToClose() || model.AsksQuestion());
        DrawLoadButton(model);
        ImGui::EndDisabled();
        DrawWindows(model);
        // Last: Dear ImGui 1.86 cannot place a window that first appears after a modal that
        // opened earlier in the same frame (it fails to find the modal to put it behind).
        DrawQuestions(model);
    }

    void DrawMenuBar(ApplicationModel& model)
    {
        Compat::SetNextWindowViewportToMain();
        ScopedStyleColor menuBarBg(ImGuiCol_MenuBarBg, Theme::grey51);
        ScopedStyleColor popupBg(ImGuiCol_PopupBg, Theme::grey51);
        HeaderColours headers;
        ScopedFont font(Theme::regularFont);

        if (!ImGui::BeginMainMenuBar())
            return;

        using namespace Compat;
        // A question holds the keyboard and the menus until it is answered: the whole bar and
        // its keys are drawn disabled meanwhile.
        Compat::BeginDisabled(model.AsksQuestion());
        // A load replaces a running one without waiting for it; a batch waits for the running
        // batch to end (its items are drawn disabled and its shortcuts only warn).
        const bool batchRunning = model.IsBatchRunning();
        // Once the program waits to close, loads and batches are drawn disabled, their keys too.
        const bool closing = model.WaitsToClose();
        Compat::BeginDisabled(closing);
        const bool load = IsKeyChordPressed(GLFW_KEY_O, ModCtrl);
        const bool batchFolders = IsKeyChordPressed(GLFW_KEY_B, ModCtrl);
        const bool batchFiles = IsKeyChordPressed(GLFW_KEY_B, ModCtrl | ModShift);
        ImGui::EndDisabled();
        if (load)
            RunGuarded([&] { model.LoadFolder(); });
        if (batchFolders)
            RunGuarded([&] { model.BatchProcess(true); });
        if (batchFiles)
            RunGuarded([&] { model.BatchProcess(false); });
        else if (IsKeyChordPressed(GLFW_KEY_L, ModCtrl))
            model.ToggleLog();
        else if (IsKeyChordPressed(GLFW_KEY_P, ModCtrl))
            model.TogglePreferences();

        if (ImGui::BeginMenu("File"))
        {
            if (ImGui::MenuItem("Load Folder", "Ctrl+O", false, !closing))
                RunGuarded([&] { model.LoadFolder(); });
            if (ImGui::MenuItem("Batch folders", "Ctrl+B", false, !batchRunning && !closing))
                RunGuarded([&] { model.BatchProcess(true); });
            SetItemTooltip("Iterate over the given folder, treating each subfolder as its own stack");
            if (ImGui::MenuItem("Batch files", "Ctrl+Shift+B", false, !batchRunning && !closing))
                RunGuarded([&] { model.BatchProcess(false); });
            SetItemTooltip("Iterate over the given file, treating each file as its own stack, won't iterate subfolders");
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Window"))
        {
            if (ImGui::MenuItem("Log", "Ctrl+L"))
                model.SetLogVisible(true);
            if (ImGui::MenuItem("Preferences", "Ctrl+P"))
                model.TogglePreferences();
            ImGui::EndMenu();
        }
        ImGui::EndDisabled();
        ImGui::EndMainMenuBar();
    }

    void DrawLoadButton(ApplicationModel& model)
    {
        if (!model.ShowsLoadButton())
            return;
        ScopedFont font(Theme::regularFont);
        const float s = GUISettings::get().Scaling;
        const ImVec2 size(200.0f * s, 75.0f * s);
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const ImVec2 centre = viewport->GetCenter();
        const ImVec2 pos(centre.x - size.x / 2.0f, centre.y - size.y / 2.0f - 40.0f);

        ScopedStyleColor windowBg(ImGuiCol_WindowBg, kTransparent);
        ButtonColours buttons(Theme::greenGrey, Theme::accent);

        ImGui::SetNextWindowPos(pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("LoadButton", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                         Compat::kWindowNoDocking);
        // Below every floating window: one that lies over the button takes the clicks there.
        ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
        if (ImGui::Button("Load Folder", ImGui::GetContentRegionAvail()))
            model.UseLoadButton();
        ImGui::End();
    }

    void DrawQuestions(ApplicationModel& model)
    {
        const std::vector<Question*> asked = model.AskedQuestions();
        // One question at a time: two modals opened at the same level would take each other's
        // place every frame, each drawn hidden in its first frame, and the window would take no
        // input at all. The others wait for their turn.
        Question* shown = asked.empty() ? nullptr : asked.front();
        // A modal of a question withdrawn (its cause went) or not on show goes, else it would keep
        // the input from every window. The questions are the only modals.
        ImGuiContext& g = *GImGui;
        for (int level = 0; level < g.OpenPopupStack.Size; ++level)
        {
            const ImGuiPopupData& popup = g.OpenPopupStack[level];
            if (!popup.Window || !(popup.Window->Flags & ImGuiWindowFlags_Modal))
                continue;
            if (!shown || ImGui::GetID(shown->title.c_str()) != popup.PopupId)
            {
                ImGui::ClosePopupToLevel(level, true);
                break;
            }
        }
        if (shown)
        {
            ScopedFont font(Theme::regularFont);
            DrawQuestion(*shown);
        }
        model.TakeAnswers();
    }

    void DrawWindows(ApplicationModel& model)
    {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const float s = GUISettings::get().Scaling;
        // Below the menu bar, as high as its font makes it: the viewport's work area leaves it out
        // only from the second frame on.
        float menuHeight = 0.0f;
        {
            ScopedFont font(Theme::regularFont);
            menuHeight = ImGui::GetFrameHeight();
        }
        const ImVec2 workPos(viewport->Pos.x, viewport->Pos.y + menuHeight);
        const ImVec2 workSize(viewport->Size.x, viewport->Size.y - menuHeight);

        // The windows the user has not placed follow the program's places at this scaling.
        WindowPlaces& places = model.Places();
        if (model.IsLogVisible())
        {
            ScopedFont font(Theme::regularFont);
            model.LogWindow()->Draw();
            const WindowPlace place = DefaultLogPlace(workPos, workSize, s);
            places.NoteProgramPlace(ImHashStr(LogWindowWidget::kTitle), {place.pos, place.size});
        }

        // Between the menu bar and the status bar.
        const float statusBar = ComputeStatusBarSizes(viewport->Size.x, viewport->Size.y, s).barHeight;
        const ImVec2 workMax(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y - statusBar);

        if (model.IsPreferencesVisible())
        {
            ScopedFont font(Theme::regularFont);
            model.PreferencesWindowWidget().m_Room = ImVec2(workMax.x - workPos.x, workMax.y - workPos.y);
            const WindowPlace place = DefaultPreferencesPlace(workPos, workSize, s);
            ImGui::SetNextWindowPos(place.pos, ImGuiCond_FirstUseEver);
            ImGui::SetNextWindowSize(place.size, ImGuiCond_FirstUseEver);
            model.PreferencesWindowWidget().Draw();
            // A large scaling grows the window past this place; its own place stays the one asked for.
            places.NoteProgramPlace(model.PreferencesWindowWidget().m_WindowId, {place.pos, place.size});
        }

        PreviewArea layerStack;
        {
            Compat::SetNextWindowViewportToMain();
            ScopedFont font(Theme::regularFont);
            const WindowPlace place = DefaultLayerStackPlace(workPos, workSize, s);
            ImGui::SetNextWindowPos(place.pos, ImGuiCond_FirstUseEver);
            ImGui::SetNextWindowSize(place.size, ImGuiCond_FirstUseEver);
            // The write task consumes these layers: no rename or visibility toggle meanwhile, nor
            // once the program waits to close (the close would drop the edit).
            ImGui::BeginDisabled(model.IsWriteRunning() || model.WaitsToClose());
            layerStack = DrawLayerStackWindow(model.LayerStackTree(), model.UsedUpNote());
            ImGui::EndDisabled();
            places.NoteProgramPlace(ImHashStr(kLayerStackTitle), {place.pos, place.size});
        }

        {
            Compat::SetNextWindowViewportToMain();
            ScopedFont font(Theme::regularFont);
            if (ImagePreview* preview = model.PreviewOfSelection())
                preview->Draw(model.DocumentWidth(), model.DocumentHeight(),
                              previewFitArea(viewport, workPos, workMax, layerStack));
        }

        {
            Compat::SetNextWindowViewportToMain();
            ScopedFont font(Theme::semiBoldFont);
            bool writeClicked = false;
            bool dismissClicked = false;
            StatusBarStack stack;
            if (const std::optional<int> bits = model.HeldStackDepth())
            {
                stack.depth = fmt::format("{}-bit", *bits);
                stack.note = model.DepthNote();
            }
            stack.writable = !model.WaitsToClose();
            DrawStatusBar(model.ShownProgress(), model.WriteProgress(), writeClicked, model.LogWindow(), stack,
                          model.StatusNotice(), &dismissClicked);
            if (writeClicked)
                RunGuarded([&] { model.RequestWrite(); });
            if (dismissClicked)
                model.DismissStatusNotice();
        }

        places.KeepInside(workPos, workMax);
    }

    namespace
    {
        // The questions' colours, centred in the main window when they appear.
        struct ModalLook
        {
            ModalLook()
            {
                ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
            }
            ScopedStyleColor popupBg{ImGuiCol_PopupBg, Theme::grey44};
            ScopedStyleColor titleBg{ImGuiCol_TitleBg, Theme::grey37};
            ScopedStyleColor titleBgActive{ImGuiCol_TitleBgActive, Theme::grey37};
            ButtonColours buttons{Theme::greenGrey, Theme::accentDark};
            ScopedStyleColor dim{ImGuiCol_ModalWindowDimBg, ImVec4(0.0f, 0.0f, 0.0f, 0.5f)};
        };
    }

    void DrawQuestion(Question& question)
    {
        if (!question.asked)
            return;
        const char* title = question.title.c_str();
        if (!ImGui::IsPopupOpen(title))
            ImGui::OpenPopup(title);
        const ModalLook look;
        if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
            return;
        const float s = GUISettings::get().Scaling;
        const ImVec2 buttonSize(80.0f * s, 0.0f);
        const char* text = question.text.c_str();
        ImGui::Dummy(ImVec2(0.0f, 20.0f * s));
        ImGui::SetCursorPosX(
            ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text).x) / 2.0f));
        ImGui::TextUnformatted(text);
        ImGui::Dummy(ImVec2(0.0f, 20.0f * s));

        // Escape is "Cancel": nothing happens without a click.
        const bool escape = Compat::IsKeyPressed(Compat::kKeyEscape, true);
        for (size_t i = 0; i < question.answers.size(); ++i)
        {
            const Answer answer = question.answers[i];
            if (i > 0)
                ImGui::SameLine();
            if (ImGui::Button(AnswerLabel(answer), buttonSize) && question.answer == Answer::None)
                question.answer = answer;
            if (answer == Answer::Cancel)
            {
                ImGui::SetItemDefaultFocus();
                if (escape && question.answer == Answer::None)
                    question.answer = Answer::Cancel;
            }
        }
        if (question.answer != Answer::None)
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}
