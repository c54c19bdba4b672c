#include "gui/app/WindowPlaces.h"

#include "gui/widgets/FloatingWindow.h"

#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace GUI
{
    namespace
    {
        bool isFloating(const ImGuiWindow* window)
        {
            const ImGuiWindowFlags fixed = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                           ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoMove;
            return !window->IsFallbackWindow && (window->Flags & fixed) == 0;
        }

        // The user drags the window by its title or background.
        bool userIsMoving(const ImGuiWindow* window)
        {
            const ImGuiContext& g = *GImGui;
            return g.MovingWindow && g.MovingWindow->RootWindow == window;
        }

        // The user drags one of the window's resize corners or borders.
        bool userIsResizing(ImGuiWindow* window)
        {
            const ImGuiID active = GImGui->ActiveId;
            if (active == 0)
                return false;
            for (int n = 0; n < 4; ++n)
                if (active == ImGui::GetWindowResizeCornerID(window, n) ||
                    active == ImGui::GetWindowResizeBorderID(window, static_cast<ImGuiDir>(n)))
                    return true;
            return false;
        }

        bool same(ImVec2 a, ImVec2 b)
        {
            return a.x == b.x && a.y == b.y;
        }

        // The window's own place grown to its least size (which a larger scaling grows), so that
        // its content fits as it did at its first use; its own place itself stays as it was.
        WindowPlaces::Place grownToLeast(WindowPlaces::Place place, const ImGuiWindow* window)
        {
            if (const std::optional<ImVec2> least = FloatingWindow::LeastSize(window->ID))
                place.size = ImVec2(std::max(place.size.x, least->x), std::max(place.size.y, least->y));
            return place;
        }
    }

    WindowPlaces::Place WindowPlaces::Fit(const Place& own, ImVec2 workMin, ImVec2 workMax)
    {
        const ImVec2 area(std::max(0.0f, workMax.x - workMin.x), std::max(0.0f, workMax.y - workMin.y));
        const ImVec2 size(std::min(own.size.x, area.x), std::min(own.size.y, area.y));
        // Past the far edge first, then the near one: a window larger than the area (held by its
        // minimum size) keeps its title bar in view.
        const ImVec2 pos(std::max(workMin.x, std::min(own.pos.x, workMax.x - size.x)),
                         std::max(workMin.y, std::min(own.pos.y, workMax.y - size.y)));
        return {pos, size};
    }

    void WindowPlaces::KeepInside(ImVec2 workMin, ImVec2 workMax)
    {
        for (ImGuiWindow* window : GImGui->Windows)
        {
            if (!window->Active || !isFloating(window))
                continue;
            const Place current{window->Pos, window->SizeFull};
            auto entry = m_Windows.find(window->ID);
            if (entry == m_Windows.end())
            {
                // First drawn: the layout file's place when it has one (the window may already
                // have been grown to its least size), else the one it asked for, else where it starts.
                Place first = current;
                if (const ImGuiWindowSettings* settings = ImGui::FindWindowSettings(window->ID);
                    settings && settings->Size.x > 0 && settings->Size.y > 0)
                    first = {ImVec2(settings->Pos.x, settings->Pos.y), ImVec2(settings->Size.x, settings->Size.y)};
                else if (const auto asked = m_FirstUse.find(window->ID); asked != m_FirstUse.end())
                    first = asked->second;
                entry = m_Windows.emplace(window->ID, Entry{first, current}).first;
            }
            else
            {
                // Where the user moves or resizes it, as far as it is seen, is its own place
                // from now on; a click that moves nothing changes nothing.
                Entry& e = entry->second;
                const Place seen = Fit(current, workMin, workMax);
                if (userIsResizing(window) && !same(current.size, e.shown.size))
                    e.own = seen;
                else if (userIsMoving(window) && !same(current.pos, e.shown.pos))
                    e.own.pos = seen.pos;
            }

            const Place fitted = Fit(grownToLeast(entry->second.own, window), workMin, workMax);
            if (!same(fitted.size, window->SizeFull))
                ImGui::SetWindowSize(window, fitted.size, ImGuiCond_Always);
            if (!same(fitted.pos, window->Pos))
                ImGui::SetWindowPos(window, fitted.pos, ImGuiCond_Always);
            entry->second.shown = {window->Pos, window->SizeFull};
        }
    }

    void WindowPlaces::NoteFirstUse(ImGuiID window, const Place& place)
    {
        m_FirstUse[window] = place;
    }

    void WindowPlaces::WithOwnPlaces(const std::function<void()>& save)
    {
        std::vector<std::pair<ImGuiWindow*, Place>> drawn;
        for (ImGuiWindow* window : GImGui->Windows)
        {
            const auto entry = m_Windows.find(window->ID);
            if (entry == m_Windows.end())
                continue;
            drawn.push_back({window, {window->Pos, window->SizeFull}});
            window->Pos = entry->second.own.pos;
            window->SizeFull = entry->second.own.size;
        }
        struct PutBack
        {
            std::vector<std::pair<ImGuiWindow*, Place>>& windows;
            ~PutBack()
            {
                for (auto& [window, place] : windows)
                {
                    window->Pos = place.pos;
                    window->SizeFull = place.size;
                }
            }
        } putBack{drawn};
        save();
    }

    const WindowPlaces::Place* WindowPlaces::OwnPlace(const ImGuiWindow* window) const
    {
        const auto entry = m_Windows.find(window->ID);
        return entry == m_Windows.end() ? nullptr : &entry->second.own;
    }
}
