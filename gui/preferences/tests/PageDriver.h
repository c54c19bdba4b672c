#pragma once
// Drives drawn widgets by their Dear ImGui ids: an item is found by sweeping the pointer over
// its window until Dear ImGui reports it hovered, so tests click and type on the real widgets
// wherever the layout puts them.

#include "gui/platform/ImGuiCompat.h"
#include "gui/testing/ImGuiFixture.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace GUI::Testing
{
    class PageDriver
    {
    public:
        PageDriver(ImGuiHeadless& ui, std::function<void()> draw) : m_Ui(ui), m_Draw(std::move(draw)) {}

        // The window drawn last frame named `childId`, or the child window of that id (child
        // windows are named "<parent>/<id>_<hex>"); null when there is none.
        ImGuiWindow* window(const std::string& childId) const
        {
            const std::string segment = "/" + childId + "_";
            for (ImGuiWindow* w : GImGui->Windows)
            {
                const std::string name = w->Name;
                const size_t at = name.rfind(segment);
                const bool child = at != std::string::npos && name.find('/', at + 1) == std::string::npos;
                if (w->Active && (name == childId || child))
                    return w;
            }
            return nullptr;
        }

        // The popup opened last (a combo's list, a context menu); null when none is open.
        static ImGuiWindow* popup()
        {
            const ImGuiContext& g = *GImGui;
            return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
        }

        // The id of `label` drawn in `window` below the integer ids `scope`, pushed in that order.
        static ImGuiID idOf(const ImGuiWindow* window, const char* label, std::initializer_list<int> scope = {})
        {
            ImGuiID seed = window->ID;
            for (int n : scope)
                seed = ImHashData(&n, sizeof(int), seed);
            return ImHashStr(label, 0, seed);
        }

        // A point of item `id` of `window`; fails the test when the sweep finds none.
        std::optional<ImVec2> locate(const ImGuiWindow* window, ImGuiID id)
        {
            if (!window)
            {
                ADD_FAILURE() << "no such window";
                return std::nullopt;
            }
            const std::optional<ImVec2> at = find(window, id);
            if (!at)
                ADD_FAILURE() << "no item " << id << " in window " << window->Name;
            return at;
        }

        // A point of item `id` of `window` where the pointer hovers it; none when no point of the
        // window's visible part does.
        std::optional<ImVec2> find(const ImGuiWindow* window, ImGuiID id)
        {
            const ImVec2 pos = window->Pos;
            const ImVec2 size = window->Size;
            // Columns ever finer across the window: 1/2, 1/4, 3/4, 1/8 ... down to 1/64 of its width.
            for (int column = 1; column < 64; ++column)
            {
                float fx = 0.0f;
                for (int bits = column, weight = 32; bits; bits >>= 1, weight >>= 1)
                    fx += (bits & 1) ? static_cast<float>(weight) / 64.0f : 0.0f;
                for (float y = pos.y + 2.0f; y < pos.y + size.y - 1.0f; y += 3.0f)
                {
                    const ImVec2 at(pos.x + fx * size.x, y);
                    m_Ui.moveMouse(at);
                    m_Ui.frame(m_Draw);
                    if (GImGui->HoveredId == id)
                        return at;
                }
            }
            return std::nullopt;
        }

        // Clicks the item; false (and a test failure) when it is not found.
        bool click(const ImGuiWindow* window, ImGuiID id)
        {
            const std::optional<ImVec2> at = locate(window, id);
            if (at)
                m_Ui.click(*at, m_Draw);
            return at.has_value();
        }

        bool rightClick(const ImGuiWindow* window, ImGuiID id)
        {
            const std::optional<ImVec2> at = locate(window, id);
            if (at)
                m_Ui.click(*at, m_Draw, 1);
            return at.has_value();
        }

        // Clicks a text field at its right end, so typed text is appended.
        bool clickFieldEnd(const ImGuiWindow* window, ImGuiID id)
        {
            std::optional<ImVec2> at = locate(window, id);
            if (!at)
                return false;
            // Walk right while the field stays hovered.
            for (float x = at->x + 8.0f;; x += 8.0f)
            {
                m_Ui.moveMouse(ImVec2(x, at->y));
                m_Ui.frame(m_Draw);
                if (GImGui->HoveredId != id)
                    break;
                at->x = x;
            }
            m_Ui.click(*at, m_Draw);
            return true;
        }

        // Chooses entry `label` (entry `index` of the list) in the combo `comboId` of `window`.
        bool choose(const ImGuiWindow* window, ImGuiID comboId, int index, const char* label)
        {
            if (!click(window, comboId))
                return false;
            m_Ui.frame(m_Draw);
            const ImGuiWindow* list = popup();
            return list && click(list, idOf(list, label, {index}));
        }

        // Types `text` into the field that has the keyboard and presses Enter.
        void type(const char* text)
        {
            m_Ui.typeText(text);
            m_Ui.frame(m_Draw);
            m_Ui.pressKey(Compat::kKeyEnter, m_Draw);
            m_Ui.frame(m_Draw);
        }

        void frames(int count) { m_Ui.frames(count, m_Draw); }
        const std::function<void()>& draw() const { return m_Draw; }

    private:
        ImGuiHeadless& m_Ui;
        std::function<void()> m_Draw;
    };
}
