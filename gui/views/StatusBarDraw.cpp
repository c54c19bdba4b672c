// Drawing of the status bar; its model (sizes, columns, looks, the message's fit) is in StatusBar.cpp.
#include "gui/views/StatusBar.h"

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"

#include <imgui_internal.h>

namespace GUI
{
    // Draws the bar as a fixed, untitled window along the bottom of the main viewport. In order,
    // it draws the memory text, the progress column, the message, the depth label and "Write". The
    // style guards set up below are popped at return, after `ImGui::End`.
    void DrawStatusBar(const CallbackPayload& payload, const Tavlix::ProgressCallback& writeProgress, bool& writeClicked,
                       std::shared_ptr<LogWindowWidget> logWindow, const StatusBarStack& stack,
                       const StatusBarNotice& notice, bool* dismissClicked)
    {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const float x0 = viewport->Pos.x;
        const float y0 = viewport->Pos.y;
        const float w = viewport->Size.x;
        const float h = viewport->Size.y;
        const float s = GUISettings::get().Scaling;
        const StatusBarSizes sizes = ComputeStatusBarSizes(w, h, s);
        const float barHeight = sizes.barHeight;

        ScopedStyleColor windowBg(ImGuiCol_WindowBg, Theme::accent);
        ButtonColours buttons(Theme::accentDark, Theme::accentDark);
        ScopedStyleColor text(ImGuiCol_Text, Theme::white);
        ScopedStyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));

        // The position is applied every frame, so the bar follows any move or resize of the
        // viewport. The size is applied every frame as well, since no condition is given.
        ImGui::SetNextWindowPos(ImVec2(x0, y0 + h - barHeight), ImGuiCond_Always, ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(w + 20, barHeight + 1));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                       Compat::kWindowNoDocking;
        ImGui::Begin("Status Bar", nullptr, flags);
        // Above every floating window, so that none covers "Write"; below an open popup or menu.
        if (GImGui->OpenPopupStack.empty())
            ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const ImGuiStyle& style = ImGui::GetStyle();
        // `middle` is the bar's vertical centre. `upper` and `lower` sit 17.5% of the bar height
        // above and below it, carrying the progress bar and its caption. With a 40-pixel bar they
        // are 7 pixels off the centre.
        const float middle = y0 + h - barHeight / 2;
        const float upper = middle - 0.175f * barHeight;
        const float lower = middle + 0.175f * barHeight;
        const float lineHeight = ImGui::GetTextLineHeight();
        // Around the text on a backdrop.
        const float margin = 4.0f * s;
        // The filled rectangle extends `margin` past the text on the left and right and half of
        // that above and below, with corners rounded by 3*s.
        auto backdrop = [&](ImVec2 min, ImVec2 max, const ImVec4& colour) {
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x - margin, min.y - margin / 2),
                                                      ImVec2(max.x + margin, max.y + margin / 2),
                                                      ImGui::GetColorU32(colour), 3.0f * s);
        };

        // Memory.
        const ImVec2 reference = ImGui::CalcTextSize("99.9/128.1 GB");
        ImGui::SetCursorScreenPos(ImVec2(x0 + 15, middle - reference.y / 2));
        ImGui::TextUnformatted(MemoryText().c_str());

        const std::optional<StatusBarProgress> progress = StatusBarProgressOf(payload, writeProgress);
        // The depth width adds a margin on each side for the backdrop drawn behind the label.
        const float depthWidth =
            stack.depth.empty() ? 0.0f : ImGui::CalcTextSize(stack.depth.c_str()).x + 2.0f * margin;
        const StatusBarColumns columns =
            ComputeStatusBarColumns(w, s, reference.x, progress.has_value(), depthWidth, style.ItemSpacing.x);

        // Progress of the load, batch or write.
        if (progress)
        {
            const float px = x0 + columns.progressX;
            const float pw = columns.progressWidth;
            ImGuiWindow* window = ImGui::GetCurrentWindow();
            // When the window skips its items, the bar shapes are not drawn, but the caption and
            // percentage below are still laid out.
            if (!window->SkipItems)
            {
                // The progress bar is a quarter of the bar height tall, centred on `upper`.
                const ImVec2 barMin(px, upper - 0.125f * barHeight);
                const ImVec2 barMax(px + pw, upper + 0.125f * barHeight);
                ImGui::RenderFrame(barMin, barMax, ImGui::GetColorU32(Theme::grey51), true, 24.0f);
                // The white fill starts only above 0.0001, so no near-empty rounded rectangle is
                // drawn at 0%. Its width is the fraction of `pw`.
                if (progress->fraction > 0.0001f)
                    window->DrawList->AddRectFilled(barMin, ImVec2(px + pw * progress->fraction, barMax.y),
                                                    ImGui::GetColorU32(Theme::white), 24.0f);
            }
            ScopedStyleColor white(ImGuiCol_Text, Theme::white);
            const ImVec2 taskSize = ImGui::CalcTextSize(progress->text.c_str());
            const float percentWidth = ImGui::CalcTextSize("100.0%").x;
            const ImVec2 taskPos(px, lower - taskSize.y / 2);
            // The task text is clipped before the space kept for the widest percentage, "100.0%",
            // plus the spacings, so it never runs into the figure.
            const float clipRight = px + pw - percentWidth - 2 * style.ItemSpacing.x - style.ItemInnerSpacing.x;
            ImGui::SetCursorScreenPos(taskPos);
            const ImRect taskRect(taskPos, ImVec2(taskPos.x + taskSize.x, taskPos.y + taskSize.y));
            ImGui::ItemSize(taskSize);
            if (ImGui::ItemAdd(taskRect, 0))
                ImGui::RenderTextClipped(taskPos, ImVec2(clipRight, taskRect.Max.y), progress->text.c_str(), nullptr,
                                         &taskSize, ImVec2(0, 0));
            // The percentage is right-aligned to the bar's end by the width of "100.0%", on the
            // same line as the task text.
            ImGui::SetCursorScreenPos(ImVec2(px + pw - percentWidth, lower - taskSize.y / 2));
            ImGui::Text("%.1f%%", progress->fraction * 100.0f);
        }

        // Newest log line while recent, else the notice, in the width between the progress column
        // and the depth.
        const StatusBarNotice message = StatusBarMessageOf(
            logWindow ? logWindow->GetLatestMessage(0, false, kStatusLineSeconds) : LogWindowWidget::Message{Theme::white, {}},
            notice);
        if (!message.text.empty())
        {
            const StatusMessageLook look = StatusMessageLookOf(message.level);
            // With a backdrop, the text moves in by one margin, so the backdrop's extension stays
            // inside the message column.
            const float inset = look.backdrop ? margin : 0.0f;
            const float bx = x0 + columns.messageX + inset;
            const float by = middle - lineHeight / 2;
            // The dismiss control, a square button the line's height, follows the text.
            const float dismiss = message.dismissable ? lineHeight + 2.0f * margin : 0.0f;
            // The width given to the fit subtracts the inset on both sides and the dismiss
            // button's room. The measure passes both ends of the view, so the text needs no
            // terminating null.
            const std::string shown = FitStatusMessage(
                message.text, columns.messageWidth - 2.0f * inset - dismiss, [](std::string_view part) {
                    return ImGui::CalcTextSize(part.data(), part.data() + part.size()).x;
                });
            const float textEnd = bx + ImGui::CalcTextSize(shown.c_str()).x;
            if (look.backdrop)
                backdrop(ImVec2(bx, by), ImVec2(textEnd, by + lineHeight), *look.backdrop);
            {
                ScopedStyleColor colour(ImGuiCol_Text, look.text);
                // RenderText draws without creating an item, so the message takes no layout space
                // and no clicks.
                ImGui::RenderText(ImVec2(bx, by), shown.c_str(), shown.c_str() + shown.size(), false);
            }
            if (message.dismissable)
            {
                ScopedStyleVar framePadding(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
                // The button goes one margin past the backdrop's right end. Its label shows "x"
                // and its ID is made unique by "##Dismiss". A click is recorded only when the
                // caller passed a pointer.
                ImGui::SetCursorScreenPos(ImVec2(textEnd + inset + margin, by));
                if (ImGui::Button("x##Dismiss", ImVec2(lineHeight, lineHeight)) && dismissClicked)
                    *dismissClicked = true;
                Compat::SetItemTooltip("Dismiss");
            }
        }

        // The held stack's depth, marked when the write is not at the depth in force.
        if (!stack.depth.empty())
        {
            // The label sits one margin inside its column. Its warning backdrop, drawn only when
            // there is a note, spans exactly the text width, since depthWidth − 2*margin is the
            // text.
            const ImVec2 min(x0 + columns.depthX + margin, middle - lineHeight / 2);
            if (!stack.note.empty())
                backdrop(min, ImVec2(min.x + depthWidth - 2.0f * margin, min.y + lineHeight), Theme::warningBackdrop);
            ImGui::SetCursorScreenPos(min);
            ImGui::TextUnformatted(stack.depth.c_str());
        }
        // The note on hover, over the label or "Write", with the padding of any tooltip.
        auto noteOnHover = [&] {
            if (stack.note.empty())
                return;
            ScopedStyleVar tipPadding(ImGuiStyleVar_WindowPadding, ImVec2(8.0f * s, 6.0f * s));
            Compat::SetItemTooltip("%s", stack.note.c_str());
        };
        if (!stack.depth.empty())
            noteOnHover();

        // "Write".
        ImGui::SetCursorScreenPos(ImVec2(x0 + w - sizes.writeWidth, y0 + h - barHeight));
        // While disabled, the button returns false, so `writeClicked` is left as it was.
        ImGui::BeginDisabled(!stack.writable);
        // The button spans the full bar height at the right end, one pixel wider than the computed
        // width.
        if (ImGui::Button("Write", ImVec2(sizes.writeWidth + 1, barHeight)))
            writeClicked = true;
        ImGui::EndDisabled();
        noteOnHover();
        ImGui::End();
    }
}
