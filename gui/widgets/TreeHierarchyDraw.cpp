// Drawing half of the tree widget: rows, drop gaps, drag sources, rename field, toolbar.

#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/MissingGlyphs.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"
#include "gui/widgets/TreeHierarchy.h"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cstring>
#include <limits>

namespace GUI
{
    namespace
    {
        float availableWidthOr50()
        {
            const float width = ImGui::GetContentRegionAvail().x;
            return width == 0.0f ? 50.0f : width;
        }

        // A one-pixel line across the middle of the current drop target.
        void drawGapLine()
        {
            const ImRect& rect = GImGui->DragDropTargetRect;
            const float inset = (rect.GetHeight() - 1.0f) / 2.0f;
            ImGui::GetWindowDrawList()->AddRect(ImVec2(rect.Min.x, rect.Min.y + inset), ImVec2(rect.Max.x, rect.Max.y - inset),
                                                ImGui::GetColorU32(ImGuiCol_DragDropTarget), 0.0f, 0, 0.5f);
        }

        int32_t payloadIndex(const ImGuiPayload* payload)
        {
            int32_t index = -1;
            if (payload && payload->DataSize == static_cast<int>(sizeof(int32_t)))
                std::memcpy(&index, payload->Data, sizeof(int32_t));
            return index;
        }
    }

    bool IsTextFieldActive()
    {
        const ImGuiContext& g = *GImGui;
        return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
    }

    void TreeLayer::draw(bool* changed, std::size_t depth)
    {
        TreeHierarchy& tree = *hierarchy;
        const ImGuiStyle& style = ImGui::GetStyle();
        const float y = ImGui::GetCursorPosY() - 0.5f * style.ItemSpacing.y;
        const bool selected = tree.isSelected(this);

        if (!children.empty())
        {
            const std::string label = fmt::format("{} ##{}{}", TreeGlyphs::kFolder, name, index);
            ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_OpenOnArrow |
                                       ImGuiTreeNodeFlags_SpanAvailWidth;
            if (selected)
                flags |= ImGuiTreeNodeFlags_Selected;
            const bool open =
                IconTreeNodeBehavior(ImGui::GetCurrentWindow()->GetID(label.c_str()), flags, label.c_str());
            if (selected && tree.renaming != this)
                tree.renaming = nullptr;
            if (tree.renaming != this)
            {
                tree.dragSource(this);
                tree.acceptDrop(this, false);
            }
            tree.select(this);
            tree.drawName(this, selected, *changed);
            tree.drawDropGap(this, y, depth);
            if (open)
            {
                for (std::size_t i = 0; i < children.size(); ++i)
                    children[i]->draw(changed, depth + 1);
                ImGui::TreePop();
            }
            return;
        }

        ImGui::PushID(index);
        ImGui::PushStyleColor(ImGuiCol_Text, Theme::grey201);
        const std::string label = fmt::format("\t{} {}", TreeGlyphs::kLayers, name);
        ImGui::Selectable(label.c_str(), selected);
        if (selected && tree.renaming != this)
            tree.renaming = nullptr;
        tree.select(this);
        ImGui::PopStyleColor();
        ImGui::PopID();
        tree.dragSource(this);
        tree.drawDropGap(this, y, depth);
    }

    void TreeHierarchy::draw(const char* id, const std::shared_ptr<TreeHierarchy>& tree, bool& changed, ImVec2 size)
    {
        if (!tree)
            return;
        ImGui::PushStyleColor(ImGuiCol_DragDropTarget, Theme::white);
        const float scaling = GUISettings::get().Scaling;
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::BeginChild(id, ImVec2(size.x, size.y - 20.0f * scaling - style.ItemSpacing.x - style.WindowPadding.x), false, 0);

        tree->drawChildren(changed);

        // The drop area fills the rest of the child window below the nodes.
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 areaSize(avail.x == 0.0f ? 50.0f : avail.x, avail.y == 0.0f ? 50.0f : avail.y);
        ImGui::InvisibleButton("DragDropEndTarget", areaSize);
        const ImGuiPayload* dragged = ImGui::GetDragDropPayload();
        const bool refused = dragged && dragged->IsDataType(kTreeLayerPayload) && tree->refusesDropAtEnd(payloadIndex(dragged));
        if (tree->acceptsDrops && !refused && ImGui::BeginDragDropTarget())
        {
            const ImRect& rect = GImGui->DragDropTargetRect;
            ImGui::GetWindowDrawList()->AddRect(rect.Min, ImVec2(rect.Max.x, rect.Max.y - (areaSize.y - 1.0f)),
                                                ImGui::GetColorU32(ImGuiCol_DragDropTarget), 0.0f, 0, 0.5f);
            const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kTreeLayerPayload, ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
            if (payload && payload->IsDelivery())
            {
                const int32_t index = payloadIndex(payload);
                tree->recordDrop(index, index, DropMode::EndOfRoot);
            }
            ImGui::EndDragDropTarget();
        }

        tree->applyPendingMove(changed);
        ImGui::EndChild();

        if (tree->takesKeys && Compat::IsKeyDown(Compat::kKeyEscape) && ImGui::IsItemHovered())
        {
            tree->renaming = nullptr;
            tree->setSelection({});
        }
        tree->drawToolbar(20.0f * scaling, changed);
        ImGui::PopStyleColor();
    }

    void TreeHierarchy::drawChildren(bool& changed)
    {
        // The window the tree is drawn in (a child window, or the tree's whole window) is focused,
        // or its root window is while the pointer is over it. A click moves the focus only at the
        // end of its frame; on a slow machine the keys typed after it come in that same frame, and
        // they are the clicked window's.
        const ImGuiIO& io = ImGui::GetIO();
        if (io.MouseClicked[ImGuiMouseButton_Left] || io.MouseClicked[ImGuiMouseButton_Right] ||
            io.MouseClicked[ImGuiMouseButton_Middle])
            takesKeys = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                               ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        else
            takesKeys = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) ||
                        (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                         ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows));
        // A rename ended elsewhere (a deletion, another selected node) leaves no field state behind.
        if (renaming != m_RenameOf)
            m_RenameOf = nullptr;
        if (ImGui::GetCurrentWindow()->SkipItems || root->children.empty())
            return;
        const float halfSpacing = 0.5f * ImGui::GetStyle().ItemSpacing.y;
        for (std::size_t i = 0; i < root->children.size(); ++i)
        {
            TreeLayer* node = root->children[i].get();
            const float y0 = ImGui::GetCursorPosY();
            node->draw(&changed, 0);
            if (!acceptsDrops)
                continue;
            const float y1 = ImGui::GetCursorPosY();
            ImGui::SetCursorPosY(y0 - halfSpacing - 2.0f);
            const std::string id =
                fmt::format("##{}_invisButton_{}_{}", node->name, y0 - halfSpacing, std::numeric_limits<std::size_t>::max());
            ImGui::InvisibleButton(id.c_str(), ImVec2(availableWidthOr50(), 4.0f));
            acceptDrop(node, true);
            ImGui::SetCursorPosY(y1);
        }
    }

    void TreeHierarchy::drawDropGap(TreeLayer* node, float y, std::size_t depth)
    {
        if (!acceptsDrops)
            return;
        const float saved = ImGui::GetCursorPosY();
        ImGui::SetCursorPosY(y - 2.0f);
        const std::string id = fmt::format("##{}_invisButton_{}_{}", node->name, y, depth);
        ImGui::InvisibleButton(id.c_str(), ImVec2(availableWidthOr50(), 4.0f));
        acceptDrop(node, true);
        ImGui::SetCursorPosY(saved);
    }

    void TreeHierarchy::dragSource(TreeLayer* node)
    {
        if (!ImGui::BeginDragDropSource())
            return;
        ImGui::SetDragDropPayload(kTreeLayerPayload, &node->index, sizeof(int32_t));
        bool discarded = false;
        node->draw(&discarded, 0);
        ImGui::EndDragDropSource();
    }

    void TreeHierarchy::acceptDrop(TreeLayer* node, bool asGap)
    {
        if (!acceptsDrops || !ImGui::BeginDragDropTarget())
            return;
        const ImGuiPayload* peek = ImGui::GetDragDropPayload();
        if (peek && peek->IsDataType(kTreeLayerPayload) && refusesDrop(payloadIndex(peek), node, asGap))
        {
            ImGui::EndDragDropTarget();
            return;
        }
        const ImGuiPayload* payload = nullptr;
        if (asGap)
        {
            drawGapLine();
            payload = ImGui::AcceptDragDropPayload(kTreeLayerPayload, ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
        }
        else
            payload = ImGui::AcceptDragDropPayload(kTreeLayerPayload);
        if (payload && payload->IsDelivery())
            recordDrop(payloadIndex(payload), node->index, asGap ? DropMode::Before : DropMode::Into);
        ImGui::EndDragDropTarget();
    }

    void TreeHierarchy::select(TreeLayer* node)
    {
        select(node, ImGui::IsItemClicked(ImGuiMouseButton_Left));
    }

    void TreeHierarchy::select(TreeLayer* node, bool clicked)
    {
        if (!clicked)
            return;
        // The click is the tree's, and so are the keys after it (F2, Delete): its window takes the
        // focus. Dear ImGui focuses on the press of an item hovered the frame before, and rows that
        // let their eye overlap them are not hovered in the frame the pointer arrives: a quick click
        // there left the focus in the window clicked before.
        ImGui::SetWindowFocus();
        const ImGuiIO& io = ImGui::GetIO();
        clickNode(node, io.KeyCtrl, io.KeyShift);
    }

    bool TreeHierarchy::drawEditableName(TreeLayer* node, bool selected, const std::string& shown, std::string& typed)
    {
        // Only a row that kept the hover last frame: a double-click on a widget drawn over the
        // row (the eye toggle) is not the row's, as newer Dear ImGui decides for overlapped items.
        const bool rowHovered = ImGui::IsItemHovered() && GImGui->HoveredIdPreviousFrame == ImGui::GetItemID();
        if (rowHovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            renaming = node;
        if (selected && takesKeys && Compat::IsKeyPressedOnce(Compat::kKeyF2))
            renaming = node;
        ImGui::SameLine();
        // A name may hold letters the text font lacks: the atlas takes them from an installed face.
        MissingGlyphs::get().Note(ImGui::GetFont(), shown);
        if (renaming != node)
        {
            ImGui::Text("%s", shown.c_str());
            return false;
        }
        if (m_RenameOf != node)
        {
            m_RenameOf = node;
            m_RenameText = shown;
            m_RenameWantsFocus = true;
            m_RenameFieldActive = false;
        }
        // Drawn disabled, a rename in progress waits without its field: no key reaches it, and it
        // takes the keyboard again once the tree takes input.
        if (Compat::IsDrawingDisabled())
        {
            m_RenameWantsFocus = true;
            m_RenameFieldActive = false;
            ImGui::Text("%s", shown.c_str());
            return false;
        }
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, ImGui::GetStyle().FramePadding.y));
        // Asked for until the field has the keyboard, never again after: a click elsewhere takes
        // the keyboard away for good.
        if (m_RenameWantsFocus)
            ImGui::SetKeyboardFocusHere();
        // The whole name selected, however often the field was opened before.
        ImGui::InputText("##rename", &m_RenameText, ImGuiInputTextFlags_AutoSelectAll);
        MissingGlyphs::get().Note(ImGui::GetFont(), m_RenameText);
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        const bool active = ImGui::IsItemActive();
        if (active)
            m_RenameWantsFocus = false;
        // Enter, Tab or a click elsewhere leave the field and keep the name typed; Escape (which
        // the field answers by restoring its text) keeps the old one.
        const bool left = m_RenameFieldActive && !active;
        const bool escape = (takesKeys || left) && Compat::IsKeyPressed(Compat::kKeyEscape, true);
        m_RenameFieldActive = active;
        if (!left && !escape)
            return false;
        renaming = nullptr;
        m_RenameOf = nullptr;
        if (escape || m_RenameText == shown)
            return false;
        typed = m_RenameText;
        return true;
    }

    void TreeHierarchy::drawName(TreeLayer* node, bool selected, bool& changed)
    {
        std::string typed;
        if (!drawEditableName(node, selected, node->name, typed))
            return;
        if (rename(*node, typed))
            changed = true;
        else
            refusedNames.push_back(typed);
    }

    void TreeHierarchy::drawToolbar(float height, bool& changed)
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x - 3.0f * height -
                             (3.0f * style.ItemSpacing.x + style.WindowPadding.x));
        ImGui::PushFont(Theme::iconFont);
        ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
        const ImVec2 size(height, height);
        if (IconButton(TreeGlyphs::kFolder, size, ImGuiButtonFlags_None))
        {
            changed = true;
            addDefaultGroup();
            renumberAll();
        }
        ImGui::SameLine();
        if (IconButton(TreeGlyphs::kLayers, size, ImGuiButtonFlags_None))
        {
            changed = true;
            addDefaultLayer();
            renumberAll();
        }
        ImGui::SameLine();
        const bool binPressed = IconButton(TreeGlyphs::kBin, size, ImGuiButtonFlags_None);
        // A Delete typed into a text field (the rename field included) edits the text only, and a
        // held Delete deletes once: key repeat would walk back through the tree.
        const bool deleteKey = takesKeys && Compat::IsKeyPressedOnce(Compat::kKeyDelete) && !IsTextFieldActive();
        if (binPressed || deleteKey)
        {
            changed = true;
            deleteSelection();
        }
        ImGui::PopStyleVar();
        ImGui::PopFont();
    }
}
