#pragma once
// The program's own small widgets: Dear ImGui's combo box, tree node and button drawn with
// icon-font glyphs, and the label column of a preferences row.

#include <imgui.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace GUI
{
    // A combo box with a flat arrow area and a chevron glyph, no frame border. True while the
    // popup is open: draw the items, then end it with ImGui::EndCombo().
    bool BeginIconCombo(const char* label, const char* previewValue, ImGuiComboFlags flags = 0);

    // The combo's popup below the frame [frameMin, frameMax]; true when it is open.
    bool BeginIconComboPopup(ImGuiID popupId, const ImVec2& frameMin, const ImVec2& frameMax, ImGuiComboFlags flags);

    // A tree node whose arrow is a chevron glyph (right when closed, down when open). True when
    // open; it then pushes the tree level unless NoTreePushOnOpen is given (close with TreePop).
    bool IconTreeNodeBehavior(ImGuiID id, ImGuiTreeNodeFlags flags, const char* label, const char* labelEnd = nullptr);

    // Marks the current tree depth so that a left move from inside may return to this node.
    void IconTreeNodeStoreStackData(ImGuiTreeNodeFlags flags);

    // A button without a face whose label takes the button colours. True on the frame of the
    // press (the release, as a plain button). Size 0 is automatic. Text after "##" is id only.
    bool IconButton(const char* label, const ImVec2& size, ImGuiButtonFlags flags);
    bool IconButton(const std::string& label, const ImVec2& size = ImVec2(0, 0));

    // The label column of a preferences row, clipped to columnWidth; an item without an id, so
    // IsItemHovered right after it tells whether the row's label is hovered. True when visible.
    bool RowLabel(const std::string& label, float columnWidth);

    // The width of a label column holding `labels` whole: `least`, or more when one needs it.
    float LabelColumnWidth(std::initializer_list<std::string_view> labels, float least);

    // Where a label is drawn in a room the layout fixed (a row's label column, a button of a
    // given size, a combo's frame and its window's reach): its width and that room, for a test
    // to find a label or a control the layout cuts.
    namespace LabelRoom
    {
        using Watcher = std::function<void(std::string_view label, float width, float room)>;
        // An empty watcher (the program's) watches nothing.
        void SetWatcher(Watcher watcher);
        bool Watching();
        void Report(std::string_view label, float width, float room);
        // A button's label: its room is the size less the frame padding.
        void ReportButton(std::string_view label, ImVec2 size);
    }
}
