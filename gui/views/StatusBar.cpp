#include "gui/views/StatusBar.h"

#include "core/foundation/Platform.h"

#include <fmt/format.h>

#include <cmath>

namespace GUI
{
    StatusBarSizes ComputeStatusBarSizes(float w, float h, float s)
    {
        StatusBarSizes sizes{};
        sizes.barHeight = std::floor(std::max(40.0f * s, 0.03f * h));
        sizes.writeWidth = 100.0f * s > 0.05f * w ? 100.0f * s : 0.03f * w;
        sizes.messageWidth = 0.05f * w < 300.0f * s ? 300.0f * s : 0.03f * w;
        return sizes;
    }

    std::optional<StatusBarProgress> StatusBarProgressOf(const CallbackPayload& payload,
                                                         const Tavlix::ProgressCallback& writeProgress)
    {
        if (payload.busy)
            return StatusBarProgress{payload.task(), payload.progress()};
        if (!writeProgress.isInProgress())
            return std::nullopt;
        // Count and maximum read in one go would need the counter's lock twice; a write
        // finishing in between only shows its last step for one more frame.
        const uint64_t count = writeProgress.getCount();
        const uint64_t maximum = writeProgress.getMax();
        if (count == maximum || maximum == 0)
            return std::nullopt;
        return StatusBarProgress{writeProgress.getTask(), static_cast<float>(count) / static_cast<float>(maximum)};
    }

    std::string MemoryText()
    {
        constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
        const double process = static_cast<double>(Platform::processPrivateBytes().value_or(0)) / kGiB;
        const double total = static_cast<double>(Platform::totalPhysicalMemory()) / kGiB;
        return fmt::format("{:.1f}/{:.1f} GB", process, total);
    }
}

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"

#include <imgui_internal.h>

namespace GUI
{
    void DrawStatusBar(const CallbackPayload& payload, const Tavlix::ProgressCallback& writeProgress, bool& writeClicked,
                       std::shared_ptr<LogWindowWidget> logWindow)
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

        ImGui::SetNextWindowPos(ImVec2(x0, y0 + h - barHeight), ImGuiCond_Always, ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(w + 20, barHeight + 1));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                       Compat::kWindowNoDocking;
        ImGui::Begin("Status Bar", nullptr, flags);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float middle = y0 + h - barHeight / 2;
        const float upper = middle - 0.175f * barHeight;
        const float lower = middle + 0.175f * barHeight;

        // Memory.
        const ImVec2 reference = ImGui::CalcTextSize("99.9/128.1 GB");
        ImGui::SetCursorScreenPos(ImVec2(x0 + 15, middle - reference.y / 2));
        ImGui::TextUnformatted(MemoryText().c_str());

        // Progress of the load, batch or write.
        if (const auto progress = StatusBarProgressOf(payload, writeProgress))
        {
            const float px = x0 + 30 + reference.x;
            const float pw = w * 0.25f * s;
            ImGuiWindow* window = ImGui::GetCurrentWindow();
            if (!window->SkipItems)
            {
                const ImVec2 barMin(px, upper - 0.125f * barHeight);
                const ImVec2 barMax(px + pw, upper + 0.125f * barHeight);
                ImGui::RenderFrame(barMin, barMax, ImGui::GetColorU32(Theme::grey51), true, 24.0f);
                if (progress->fraction > 0.0001f)
                    window->DrawList->AddRectFilled(barMin, ImVec2(px + pw * progress->fraction, barMax.y),
                                                    ImGui::GetColorU32(Theme::white), 24.0f);
            }
            ScopedStyleColor white(ImGuiCol_Text, Theme::white);
            const ImVec2 taskSize = ImGui::CalcTextSize(progress->text.c_str());
            const float percentWidth = ImGui::CalcTextSize("100.0%").x;
            const ImVec2 taskPos(px, lower - taskSize.y / 2);
            const float clipRight = px + pw - percentWidth - 2 * style.ItemSpacing.x - style.ItemInnerSpacing.x;
            ImGui::SetCursorScreenPos(taskPos);
            const ImRect taskRect(taskPos, ImVec2(taskPos.x + taskSize.x, taskPos.y + taskSize.y));
            ImGui::ItemSize(taskSize);
            if (ImGui::ItemAdd(taskRect, 0))
                ImGui::RenderTextClipped(taskPos, ImVec2(clipRight, taskRect.Max.y), progress->text.c_str(), nullptr,
                                         &taskSize, ImVec2(0, 0));
            ImGui::SetCursorScreenPos(ImVec2(px + pw - percentWidth, lower - taskSize.y / 2));
            ImGui::Text("%.1f%%", progress->fraction * 100.0f);
        }

        // Newest log line, while recent.
        const LogWindowWidget::Message message =
            logWindow ? logWindow->GetLatestMessage(0, false, kStatusLineSeconds) : LogWindowWidget::Message{Theme::white, {}};
        if (!message.text.empty())
        {
            const float lineHeight = ImGui::GetTextLineHeight();
            const float bx = x0 + w - sizes.writeWidth - style.ItemSpacing.x - sizes.messageWidth;
            const float by = y0 + h - barHeight / 2 - lineHeight / 2;
            const ImVec2 textSize = ImGui::CalcTextSize(message.text.c_str());
            float right = bx + sizes.messageWidth;
            const bool cut = textSize.x > sizes.messageWidth;
            if (cut)
                right -= ImGui::CalcTextSize("...").x;
            ImGui::RenderTextClipped(ImVec2(bx, by), ImVec2(right, by + lineHeight), message.text.c_str(), nullptr,
                                     &textSize, ImVec2(0, 0));
            if (cut)
                ImGui::RenderText(ImVec2(right, by), "...");
        }

        // "Write".
        ImGui::SetCursorScreenPos(ImVec2(x0 + w - sizes.writeWidth, y0 + h - barHeight));
        if (ImGui::Button("Write", ImVec2(sizes.writeWidth + 1, barHeight)))
            writeClicked = true;
        ImGui::End();
    }
}
