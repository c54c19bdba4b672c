// Everything here works against Dear ImGui 1.86's internals; no other file of ours includes
// imgui_internal.h for these widgets. Each function follows the library's widget it names and
// differs only where noted.

#define IMGUI_DEFINE_MATH_OPERATORS
#include "gui/widgets/CustomWidgets.h"

#include "gui/settings/Theme.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace GUI
{
    namespace
    {
        constexpr const char* kChevronDown = "\xef\x81\xb8";  // U+F078
        constexpr const char* kChevronRight = "\xef\x81\x94"; // U+F054

        // A glyph of the icon font in the Text colour at pos.
        void renderIcon(const ImVec2& pos, const char* glyph)
        {
            // The icon font is pushed only around the glyph, so the caller's font is back in place
            // afterwards; the colour comes from the current Text style colour.
            ImGui::PushFont(Theme::iconFont);
            ImGui::RenderText(pos, glyph);
            ImGui::PopFont();
        }

        // Height of itemsCount rows: each row is one font size plus item spacing, less the spacing
        // after the last row, plus top and bottom padding; for example 8 rows at font 13, spacing
        // 4 and padding 8 give 17 x 8 - 4 + 16 = 148. Zero or fewer means no limit.
        float maxPopupHeightFromItemCount(int itemsCount)
        {
            const ImGuiContext& g = *GImGui;
            if (itemsCount <= 0)
                return FLT_MAX;
            return (g.FontSize + g.Style.ItemSpacing.y) * itemsCount - g.Style.ItemSpacing.y + (g.Style.WindowPadding.y * 2);
        }
    }

    // Draws a flat combo frame with a chevron glyph and opens its popup on click or navigation
    // activation. It returns true only when the popup window has begun, and the caller then ends
    // it with EndCombo. Size constraints set before this call are kept aside and given back only
    // if the popup is about to begin, so a hidden or closed combo does not pass them to whatever
    // window comes next.
    bool BeginIconCombo(const char* label, const char* previewValue, ImGuiComboFlags flags)
    {
        ImGuiContext& g = *GImGui;
        ImGuiWindow* window = ImGui::GetCurrentWindow();

        const ImGuiNextWindowDataFlags backupNextWindowDataFlags = g.NextWindowData.Flags;
        g.NextWindowData.ClearFlags(); // consumed like Begin() does
        // The next-window data is cleared before this early return, so even a skipped combo
        // consumes it.
        if (window->SkipItems)
            return false;

        const ImGuiStyle& style = g.Style;
        const ImGuiID id = window->GetID(label);
        // At least one of the arrow and the preview must be drawn.
        IM_ASSERT((flags & (ImGuiComboFlags_NoArrowButton | ImGuiComboFlags_NoPreview)) !=
                  (ImGuiComboFlags_NoArrowButton | ImGuiComboFlags_NoPreview));

        // The arrow is a square one frame high; with NoPreview the whole frame is just that
        // square.
        const float arrowSize = (flags & ImGuiComboFlags_NoArrowButton) ? 0.0f : ImGui::GetFrameHeight();
        const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
        const float w = (flags & ImGuiComboFlags_NoPreview) ? arrowSize : ImGui::CalcItemWidth();
        const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + ImVec2(w, labelSize.y + style.FramePadding.y * 2.0f));
        // The item's full box adds the label and its spacing to the right of the frame.
        const ImRect totalBb(bb.Min, bb.Max + ImVec2(labelSize.x > 0.0f ? style.ItemInnerSpacing.x + labelSize.x : 0.0f, 0.0f));
        ImGui::ItemSize(totalBb, style.FramePadding.y);
        // For a test to find a combo the layout cuts: the arrow needs the frame, and the frame's
        // right end must lie where each window around it shows it, or scrolls to.
        if (LabelRoom::Watching())
        {
            // The arrow's size against the frame's width: room below width means the arrow cannot
            // fit.
            LabelRoom::Report(label, arrowSize, w);
            // Each window scrolled to its end shows what it can; its parent must show that part.
            float cut = 0.0f;
            float end = bb.Max.x;
            // Climbs from the combo's window through its parents for as long as each is a child
            // window; a top-level window ends the walk.
            for (const ImGuiWindow* host = window; host;
                 host = (host->Flags & ImGuiWindowFlags_ChildWindow) ? host->ParentWindow : nullptr)
            {
                // The right edge the host shows: its inner rect less half its window padding, or
                // its border if that is wider.
                const float shownRight =
                    host->InnerRect.Max.x - ImMax(ImFloor(host->WindowPadding.x * 0.5f), host->WindowBorderSize);
                // With a horizontal scrollbar the frame's end is shifted by the scroll still left,
                // placing it where it would sit once scrolled to the end.
                const float scrolled = end - (host->ScrollbarX ? host->ScrollMax.x - host->Scroll.x : 0.0f);
                // cut keeps the largest overshoot at any level and end is clamped for the parent;
                // for example, an end at 500 in a host that shows up to 450 gives cut 50 and end
                // 450, and a parent showing up to 480 adds nothing.
                cut = ImMax(cut, scrolled - shownRight);
                end = ImMin(scrolled, shownRight);
            }
            // The frame's width against the part of it each window around it can show.
            LabelRoom::Report(label, bb.Max.x - bb.Min.x, bb.Max.x - bb.Min.x - cut);
        }
        // A clipped combo returns here, before drawing, and its popup is not opened this frame.
        if (!ImGui::ItemAdd(totalBb, id, &bb))
            return false;

        bool hovered, held;
        const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
        // Seeded with the combo's id, so each combo has a popup id of its own.
        const ImGuiID popupId = ImHashStr("##ComboPopup", 0, id);
        bool popupOpen = ImGui::IsPopupOpen(popupId, ImGuiPopupFlags_None);
        // Opens only when not yet open; pressing an open combo's frame does not reopen it.
        if ((pressed || g.NavActivateId == id) && !popupOpen)
        {
            ImGui::OpenPopupEx(popupId, ImGuiPopupFlags_None);
            popupOpen = true;
        }

        // One flat field: the arrow area takes the preview's colour, and no border is drawn.
        const ImU32 frameCol = ImGui::GetColorU32(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg);
        // The border between preview and arrow, clamped to the frame's left edge so a frame
        // narrower than the arrow leaves the preview no width.
        const float valueX2 = ImMax(bb.Min.x, bb.Max.x - arrowSize);
        ImGui::RenderNavHighlight(bb, id);
        // The preview rounds only its left corners when an arrow follows it, so the two halves
        // join without a seam.
        if (!(flags & ImGuiComboFlags_NoPreview))
            window->DrawList->AddRectFilled(bb.Min, ImVec2(valueX2, bb.Max.y), frameCol, style.FrameRounding,
                                            (flags & ImGuiComboFlags_NoArrowButton) ? ImDrawFlags_RoundCornersAll
                                                                                    : ImDrawFlags_RoundCornersLeft);
        if (!(flags & ImGuiComboFlags_NoArrowButton))
        {
            // The arrow area rounds every corner when it is the whole frame.
            window->DrawList->AddRectFilled(ImVec2(valueX2, bb.Min.y), bb.Max, frameCol, style.FrameRounding,
                                            (w <= arrowSize) ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersRight);
            // The chevron is skipped when the frame is too narrow to hold it, allowing up to one
            // frame padding of overlap.
            if (valueX2 + arrowSize - style.FramePadding.x <= bb.Max.x)
                renderIcon(ImVec2(valueX2 + style.FramePadding.y, bb.Min.y + style.FramePadding.y), kChevronDown);
        }

        // With CustomPreview the caller draws the preview into this rect, so no preview text may
        // be passed.
        if (flags & ImGuiComboFlags_CustomPreview)
        {
            g.ComboPreviewData.PreviewRect = ImRect(bb.Min.x, bb.Min.y, valueX2, bb.Max.y);
            IM_ASSERT(previewValue == nullptr || previewValue[0] == 0);
            previewValue = nullptr;
        }

        if (previewValue != nullptr && !(flags & ImGuiComboFlags_NoPreview))
        {
            if (g.LogEnabled)
                ImGui::LogSetNextTextDecoration("{", "}");
            ImGui::RenderTextClipped(bb.Min + style.FramePadding, ImVec2(valueX2, bb.Max.y), previewValue, nullptr, nullptr);
        }
        if (labelSize.x > 0)
            ImGui::RenderText(ImVec2(bb.Max.x + style.ItemInnerSpacing.x, bb.Min.y + style.FramePadding.y), label);

        // A closed popup returns false here, and the next-window data stays cleared.
        if (!popupOpen)
            return false;

        // The flags saved at the start are restored, so constraints the caller set reach the
        // popup's window.
        g.NextWindowData.Flags = backupNextWindowDataFlags;
        return BeginIconComboPopup(popupId, bb.Min, bb.Max, flags);
    }

    // Begins the popup window below the frame given by frameMin and frameMax. If the popup is not
    // open, it clears the next-window data and returns false; otherwise it returns true and the
    // caller must end the window.
    bool BeginIconComboPopup(ImGuiID popupId, const ImVec2& frameMin, const ImVec2& frameMax, ImGuiComboFlags flags)
    {
        ImGuiContext& g = *GImGui;
        const ImRect bb(frameMin, frameMax);
        if (!ImGui::IsPopupOpen(popupId, ImGuiPopupFlags_None))
        {
            g.NextWindowData.ClearFlags();
            return false;
        }

        const float w = bb.GetWidth();
        // Constraints the caller set are kept, and only their minimum width is raised to the
        // frame's width.
        if (g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint)
        {
            g.NextWindowData.SizeConstraintRect.Min.x = ImMax(g.NextWindowData.SizeConstraintRect.Min.x, w);
        }
        else
        {
            // No height flag means the regular height; more than one height flag fails the
            // assertion.
            if ((flags & ImGuiComboFlags_HeightMask_) == 0)
                flags |= ImGuiComboFlags_HeightRegular;
            IM_ASSERT(ImIsPowerOfTwo(flags & ImGuiComboFlags_HeightMask_));
            // Regular, small and large allow 8, 4 and 20 rows; any other height bit leaves -1,
            // which the helper turns into no height limit.
            int maxItems = -1;
            if (flags & ImGuiComboFlags_HeightRegular)
                maxItems = 8;
            else if (flags & ImGuiComboFlags_HeightSmall)
                maxItems = 4;
            else if (flags & ImGuiComboFlags_HeightLarge)
                maxItems = 20;
            ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0.0f), ImVec2(FLT_MAX, maxPopupHeightFromItemCount(maxItems)));
        }

        // 1.86 names combo popups by popup depth, which its EndCombo (a plain EndPopup) keeps.
        char name[16];
        // The name is the popup depth as two digits, so combos open at the same depth share one
        // window.
        ImFormatString(name, IM_ARRAYSIZE(name), "##Combo_%02d", g.BeginPopupStack.Size);

        // Placed below the frame, by the library's combo rule.
        if (ImGuiWindow* popupWindow = ImGui::FindWindowByName(name))
            if (popupWindow->WasActive)
            {
                const ImVec2 sizeExpected = ImGui::CalcWindowNextAutoFitSize(popupWindow);
                // The preferred direction is left with PopupAlignLeft, else down; the search below
                // may change it to the side that fits.
                popupWindow->AutoPosLastDirection = (flags & ImGuiComboFlags_PopupAlignLeft) ? ImGuiDir_Left : ImGuiDir_Down;
                const ImRect outer = ImGui::GetPopupAllowedExtentRect(popupWindow);
                const ImVec2 pos = ImGui::FindBestWindowPosForPopupEx(bb.GetBL(), sizeExpected, &popupWindow->AutoPosLastDirection,
                                                                      outer, bb, ImGuiPopupPositionPolicy_ComboBox);
                ImGui::SetNextWindowPos(pos);
            }

        const ImGuiWindowFlags windowFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_Popup |
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
        // Frame padding across, so the popup's items line up with the preview text; it is popped
        // right after Begin, which reads it.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(g.Style.FramePadding.x, g.Style.WindowPadding.y));
        const bool open = ImGui::Begin(name, nullptr, windowFlags);
        ImGui::PopStyleVar();
        if (!open)
        {
            // EndPopup balances Begin even when Begin returns false.
            ImGui::EndPopup();
            IM_ASSERT(0); // cannot happen: the popup was open above
            return false;
        }
        return true;
    }

    void IconTreeNodeStoreStackData(ImGuiTreeNodeFlags flags)
    {
        // 1.86 keeps no per-node record: TreePop takes the node's id from the id stack and only
        // needs this depth's bit. One bit per level, 32 levels, as in the library.
        IM_UNUSED(flags);
        ImGuiWindow* window = GImGui->CurrentWindow;
        window->DC.TreeJumpToParentOnPopMask |= (1 << window->DC.TreeDepth);
    }

    // Lays out, hit-tests and draws a tree node with a chevron glyph, returning whether it is
    // open. When open and NoTreePushOnOpen is not set, it pushes the node's id, also when the node
    // is clipped, so the caller must call TreePop exactly when it returns true without that flag.
    // The open state persists in the window's state storage under id.
    bool IconTreeNodeBehavior(ImGuiID id, ImGuiTreeNodeFlags flags, const char* label, const char* labelEnd)
    {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        if (window->SkipItems)
            return false;

        ImGuiContext& g = *GImGui;
        const ImGuiStyle& style = g.Style;
        const bool displayFrame = (flags & ImGuiTreeNodeFlags_Framed) != 0;
        // Unframed nodes limit vertical padding to the line's text baseline offset, so they do not
        // make the line taller than its text.
        const ImVec2 padding = (displayFrame || (flags & ImGuiTreeNodeFlags_FramePadding))
                                   ? style.FramePadding
                                   : ImVec2(style.FramePadding.x, ImMin(window->DC.CurrLineTextBaseOffset, style.FramePadding.y));

        if (!labelEnd)
            labelEnd = ImGui::FindRenderedTextEnd(label);
        const ImVec2 labelSize = ImGui::CalcTextSize(label, labelEnd, false);

        // The node's height is the line's height, at most one font plus two paddings, and never
        // less than the label plus two paddings.
        const float frameHeight =
            ImMax(ImMin(window->DC.CurrLineSize.y, g.FontSize + style.FramePadding.y * 2), labelSize.y + padding.y * 2);
        ImRect frameBb;
        frameBb.Min.x = (flags & ImGuiTreeNodeFlags_SpanFullWidth) ? window->WorkRect.Min.x : window->DC.CursorPos.x;
        frameBb.Min.y = window->DC.CursorPos.y;
        frameBb.Max.x = window->WorkRect.Max.x;
        frameBb.Max.y = window->DC.CursorPos.y + frameHeight;
        if (displayFrame)
        {
            // A framed node's background reaches about half the window padding beyond the work
            // rect on each side.
            frameBb.Min.x -= IM_FLOOR(window->WindowPadding.x * 0.5f - 1.0f);
            frameBb.Max.x += IM_FLOOR(window->WindowPadding.x * 0.5f);
        }

        // Room before the label for the arrow: one font size plus two paddings, or three when
        // framed.
        const float textOffsetX = g.FontSize + (displayFrame ? padding.x * 3 : padding.x * 2); // arrow + spacing
        const float textOffsetY = ImMax(padding.y, window->DC.CurrLineTextBaseOffset);
        const float textWidth = g.FontSize + (labelSize.x > 0.0f ? labelSize.x + padding.x * 2 : 0.0f);
        ImVec2 textPos(window->DC.CursorPos.x + textOffsetX, window->DC.CursorPos.y + textOffsetY);
        // The layout advances by the arrow and label only, not by the full frame width.
        ImGui::ItemSize(ImVec2(textWidth, frameHeight), padding.y);

        ImRect interactBb = frameBb;
        // Unframed nodes without a span flag take clicks only over their text plus two item
        // spacings, so clicks further right miss them.
        if (!displayFrame && (flags & (ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_SpanFullWidth)) == 0)
            interactBb.Max.x = frameBb.Min.x + textWidth + style.ItemSpacing.x * 2.0f;

        const bool isLeaf = (flags & ImGuiTreeNodeFlags_Leaf) != 0;
        // When the nav id is not alive, this open node stores its depth's bit so a left move from
        // inside it can come back here.
        bool isOpen = ImGui::TreeNodeBehaviorIsOpen(id, flags);
        if (isOpen && !g.NavIdIsAlive && (flags & ImGuiTreeNodeFlags_NavLeftJumpsBackHere) &&
            !(flags & ImGuiTreeNodeFlags_NoTreePushOnOpen))
            IconTreeNodeStoreStackData(flags);

        const bool itemAdd = ImGui::ItemAdd(interactBb, id);
        g.LastItemData.StatusFlags |= ImGuiItemStatusFlags_HasDisplayRect;
        g.LastItemData.DisplayRect = frameBb;

        // A clipped node still pushes its id when open, so the caller's TreePop stays balanced.
        if (!itemAdd)
        {
            if (isOpen && !(flags & ImGuiTreeNodeFlags_NoTreePushOnOpen))
                ImGui::TreePushOverrideID(id);
            return isOpen;
        }

        ImGuiButtonFlags buttonFlags = ImGuiTreeNodeFlags_None;
        if (flags & ImGuiTreeNodeFlags_AllowItemOverlap)
            buttonFlags |= ImGuiButtonFlags_AllowItemOverlap;
        if (!isLeaf)
            buttonFlags |= ImGuiButtonFlags_PressedOnDragDropHold;

        // Modifiers are allowed on the arrow, so a multi-selection survives browsing the tree.
        const float arrowHitX1 = (textPos.x - textOffsetX) - style.TouchExtraPadding.x;
        const float arrowHitX2 = (textPos.x - textOffsetX) + (g.FontSize + padding.x * 2.0f) + style.TouchExtraPadding.x;
        const bool mouseOverArrow = (g.IO.MousePos.x >= arrowHitX1 && g.IO.MousePos.x < arrowHitX2);
        if (window != g.HoveredWindow || !mouseOverArrow)
            buttonFlags |= ImGuiButtonFlags_NoKeyModifiers;

        // Arrow toggles on mouse down; the label on release (or double-click with OpenOnDoubleClick).
        if (mouseOverArrow)
            buttonFlags |= ImGuiButtonFlags_PressedOnClick;
        else if (flags & ImGuiTreeNodeFlags_OpenOnDoubleClick)
            buttonFlags |= ImGuiButtonFlags_PressedOnClickRelease | ImGuiButtonFlags_PressedOnDoubleClick;
        else
            buttonFlags |= ImGuiButtonFlags_PressedOnClickRelease;

        const bool selected = (flags & ImGuiTreeNodeFlags_Selected) != 0;

        bool hovered, held;
        const bool pressed = ImGui::ButtonBehavior(interactBb, id, &hovered, &held, buttonFlags);
        bool toggled = false;
        if (!isLeaf)
        {
            // Without OpenOnArrow or OpenOnDoubleClick any press toggles; navigation activation
            // always toggles; OpenOnArrow toggles only on the arrow while mouse hover is enabled;
            // OpenOnDoubleClick toggles on a double click.
            if (pressed && g.DragDropHoldJustPressedId != id)
            {
                if ((flags & (ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_OpenOnDoubleClick)) == 0 || g.NavActivateId == id)
                    toggled = true;
                if (flags & ImGuiTreeNodeFlags_OpenOnArrow)
                    toggled |= mouseOverArrow && !g.NavDisableMouseHover;
                if ((flags & ImGuiTreeNodeFlags_OpenOnDoubleClick) && g.IO.MouseDoubleClicked[0])
                    toggled = true;
            }
            else if (pressed && g.DragDropHoldJustPressedId == id)
            {
                // Hold-to-open while dragging opens, never closes.
                if (!isOpen)
                    toggled = true;
            }

            // Left closes an open node and right opens a closed one; the move request is cancelled
            // so focus stays on this node.
            if (g.NavId == id && g.NavMoveDir == ImGuiDir_Left && isOpen)
            {
                toggled = true;
                ImGui::NavMoveRequestCancel();
            }
            if (g.NavId == id && g.NavMoveDir == ImGuiDir_Right && !isOpen)
            {
                toggled = true;
                ImGui::NavMoveRequestCancel();
            }

            if (toggled)
            {
                isOpen = !isOpen;
                // Stored so the new state holds on later frames.
                window->DC.StateStorage->SetInt(id, isOpen);
                g.LastItemData.StatusFlags |= ImGuiItemStatusFlags_ToggledOpen;
            }
        }
        if (flags & ImGuiTreeNodeFlags_AllowItemOverlap)
            ImGui::SetItemAllowOverlap();

        // Drawing: the library's, with a chevron glyph in place of the triangle.
        const ImU32 textCol = ImGui::GetColorU32(ImGuiCol_Text);
        // The chevron sits 0.85 of the text offset left of the label: with an offset of 20 it is
        // 17 left of the label, 3 right of the node's edge.
        const ImVec2 arrowPos(textPos.x - 0.85f * textOffsetX, textPos.y);
        const ImGuiNavHighlightFlags navHighlightFlags = ImGuiNavHighlightFlags_TypeThin;
        if (displayFrame)
        {
            const ImU32 bgCol = ImGui::GetColorU32((held && hovered) ? ImGuiCol_HeaderActive
                                                   : hovered         ? ImGuiCol_HeaderHovered
                                                                     : ImGuiCol_Header);
            ImGui::RenderFrame(frameBb.Min, frameBb.Max, bgCol, true, style.FrameRounding);
            ImGui::RenderNavHighlight(frameBb, id, navHighlightFlags);
            if (flags & ImGuiTreeNodeFlags_Bullet)
                ImGui::RenderBullet(window->DrawList, ImVec2(textPos.x - textOffsetX * 0.60f, textPos.y + g.FontSize * 0.5f), textCol);
            else if (!isLeaf)
                renderIcon(arrowPos, isOpen ? kChevronDown : kChevronRight);
            else
                textPos.x -= textOffsetX; // framed leaf without bullet: label moves left
            // The label's clip edge is pulled in by one font size and a padding, leaving room for
            // a button the caller draws at the frame's end.
            if (flags & ImGuiTreeNodeFlags_ClipLabelForTrailingButton)
                frameBb.Max.x -= g.FontSize + style.FramePadding.x;
            if (g.LogEnabled)
                ImGui::LogSetNextTextDecoration("###", "###");
            ImGui::RenderTextClipped(textPos, frameBb.Max, label, labelEnd, &labelSize);
        }
        else
        {
            // Unframed nodes show a background only when hovered or selected, and without a
            // border.
            if (hovered || selected)
            {
                const ImU32 bgCol = ImGui::GetColorU32((held && hovered) ? ImGuiCol_HeaderActive
                                                       : hovered         ? ImGuiCol_HeaderHovered
                                                                         : ImGuiCol_Header);
                ImGui::RenderFrame(frameBb.Min, frameBb.Max, bgCol, false);
            }
            ImGui::RenderNavHighlight(frameBb, id, navHighlightFlags);
            if (flags & ImGuiTreeNodeFlags_Bullet)
                ImGui::RenderBullet(window->DrawList, ImVec2(textPos.x - textOffsetX * 0.5f, textPos.y + g.FontSize * 0.5f), textCol);
            else if (!isLeaf)
                renderIcon(arrowPos, isOpen ? kChevronDown : kChevronRight);
            if (g.LogEnabled)
                ImGui::LogSetNextTextDecoration(">", nullptr);
            ImGui::RenderText(textPos, label, labelEnd, false);
        }

        if (isOpen && !(flags & ImGuiTreeNodeFlags_NoTreePushOnOpen))
            ImGui::TreePushOverrideID(id);
        return isOpen;
    }

    // Works like a button whose frame is transparent: only the style's border is drawn, and the
    // label takes the colour a normal button's face would have for its state.
    bool IconButton(const char* label, const ImVec2& sizeArg, ImGuiButtonFlags flags)
    {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        if (window->SkipItems)
            return false;

        ImGuiContext& g = *GImGui;
        const ImGuiStyle& style = g.Style;
        const ImGuiID id = window->GetID(label);
        const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);

        ImVec2 pos = window->DC.CursorPos;
        // With AlignTextBaseLine the button moves down so its text sits on the line's baseline.
        if ((flags & ImGuiButtonFlags_AlignTextBaseLine) && style.FramePadding.y < window->DC.CurrLineTextBaseOffset)
            pos.y += window->DC.CurrLineTextBaseOffset - style.FramePadding.y;
        // Zero in a size component takes the label's size plus frame padding in that direction.
        const ImVec2 size = ImGui::CalcItemSize(sizeArg, labelSize.x + style.FramePadding.x * 2.0f,
                                                labelSize.y + style.FramePadding.y * 2.0f);

        const ImRect bb(pos, pos + size);
        ImGui::ItemSize(size, style.FramePadding.y);
        if (!ImGui::ItemAdd(bb, id))
            return false;

        // Inside a repeating section a held button reports a press again each repeat interval.
        if (g.LastItemData.InFlags & ImGuiItemFlags_ButtonRepeat)
            flags |= ImGuiButtonFlags_Repeat;

        bool hovered, held;
        const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);

        // No face: a transparent fill and only the style's border; the label wears the face colour.
        const ImU32 col = ImGui::GetColorU32((held && hovered) ? ImGuiCol_ButtonActive
                                             : hovered         ? ImGuiCol_ButtonHovered
                                                               : ImGuiCol_Button);
        ImGui::RenderNavHighlight(bb, id);
        ImGui::RenderFrame(bb.Min, bb.Max, IM_COL32(0, 0, 0, 0), true, style.FrameRounding);

        if (g.LogEnabled)
            ImGui::LogSetNextTextDecoration("[", "]");
        // Pushed only around the label and popped at once, so later text keeps the caller's
        // colour.
        ImGui::PushStyleColor(ImGuiCol_Text, col);
        ImGui::RenderTextClipped(bb.Min + style.FramePadding, bb.Max - style.FramePadding, label, nullptr, &labelSize,
                                 style.ButtonTextAlign, &bb);
        ImGui::PopStyleColor();
        return pressed;
    }

    bool IconButton(const std::string& label, const ImVec2& size)
    {
        return IconButton(label.c_str(), size, ImGuiButtonFlags_None);
    }

    // Draws a label clipped to a column's width less item spacing and inner spacing, and reports
    // its width and that room to any watcher. It registers an item with id 0, so it takes no
    // input; the result is ItemAdd's, false when the label is clipped out of view.
    bool RowLabel(const std::string& label, float columnWidth)
    {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        if (window->SkipItems)
            return false;

        const ImGuiStyle& style = GImGui->Style;
        const char* begin = label.c_str();
        const char* end = begin + label.size();
        const ImVec2 size = ImGui::CalcTextSize(begin, end, false);
        // Moved down by the line's baseline offset, so the label lines up with framed widgets on
        // the same line.
        const ImVec2 min(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
        const ImVec2 max(min.x + columnWidth - style.ItemSpacing.x - style.ItemInnerSpacing.x, min.y + size.y);

        LabelRoom::Report(label, size.x, max.x - min.x);
        ImGui::RenderTextClipped(min, max, begin, end, &size, ImVec2(0.0f, 0.0f));
        // The cursor moves by the text's size only, not by the whole column.
        ImGui::ItemSize(size, 0.0f);
        return ImGui::ItemAdd(ImRect(min, max), 0);
    }

    // The widest label plus the two spacings RowLabel takes off, rounded up and plus one, but
    // never below least; for example, a widest label of 83.2 with spacings 8 and 4 gives
    // ceil(95.2) + 1 = 97.
    float LabelColumnWidth(std::initializer_list<std::string_view> labels, float least)
    {
        // RowLabel's room is the column less these spacings; a pixel more for rounding.
        const ImGuiStyle& style = ImGui::GetStyle();
        float widest = 0.0f;
        for (const std::string_view label : labels)
            widest = std::max(widest, ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
        return std::max(least, std::ceil(widest + style.ItemSpacing.x + style.ItemInnerSpacing.x) + 1.0f);
    }

    namespace LabelRoom
    {
        namespace
        {
            // A function-local static, so there is one watcher for the program, made on first use.
            Watcher& watcher()
            {
                static Watcher current;
                return current;
            }
        }

        void SetWatcher(Watcher watcher)
        {
            // An empty function stops the watching.
            LabelRoom::watcher() = std::move(watcher);
        }

        bool Watching()
        {
            return static_cast<bool>(watcher());
        }

        void Report(std::string_view label, float width, float room)
        {
            if (watcher())
                watcher()(label, width, room);
        }

        void ReportButton(std::string_view label, ImVec2 size)
        {
            if (!watcher())
                return;
            // Only the text before "##" is shown, so only that is measured.
            const std::string_view shown = label.substr(0, label.find("##"));
            const float width = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
            // The room is the button's width less frame padding on both sides.
            watcher()(shown, width, size.x - 2.0f * ImGui::GetStyle().FramePadding.x);
        }
    }
}
