#pragma once
// A list of strings edited in place: rows are selected, renamed by double-click,
// added with "+" and removed with "-". Every structural change is posted to a
// queue so the list's owner can keep parallel data in step.

#include "gui/preferences/Actions.h"

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace GUI
{
    // Edit state of one list label; lists drawn with the same label share it.
    struct StringListEditState
    {
        bool editing = false;
        int editIndex = -1; // row the state belongs to
        std::optional<std::string> oldText; // text of the row when its rename began
    };

    // The process-wide state of `label`, created on first use.
    StringListEditState& stringListEditState(const std::string& label);

    // The list's logic, one function per user action; the drawing calls them.
    namespace StringList
    {
        // Start of a frame: a selection moved by the owner commits a pending rename;
        // an out-of-range selection of a non-empty list becomes 0.
        void followSelection(StringListEditState& state, ActionQueue& queue, std::vector<std::string>& items,
                             int& selected);
        // Ends a rename; posts it when one was in progress on an existing row. True when posted.
        bool commitRename(StringListEditState& state, ActionQueue& queue, const std::vector<std::string>& items);
        void beginRename(StringListEditState& state, const std::vector<std::string>& items, int row);
        // A click on row `row`: commits a rename unless one was committed this frame, then selects.
        void clickRow(StringListEditState& state, ActionQueue& queue, const std::vector<std::string>& items,
                      int& selected, int row, bool& committedThisFrame);
        // "+": appends "..." and selects it.
        void add(ActionQueue& queue, std::vector<std::string>& items, int& selected);
        // "-": a rename in progress is committed first, then the selected row is erased
        // (the selection is left where it is for the owner to clamp).
        void remove(StringListEditState& state, ActionQueue& queue, std::vector<std::string>& items, int selected);
    }

    // Draws the list and its "+"/"-" buttons in `size` (list plus button row), posting into `queue`.
    void EditableStringList(const std::shared_ptr<ActionQueue>& queue, const std::string& label,
                            std::vector<std::string>& items, int& selected, ImVec2 size);
}
