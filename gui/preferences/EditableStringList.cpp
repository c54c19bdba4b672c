/*
 * Edits string lists and reports each change as an event on a queue the list's consumer drains.
 * Rename state is kept per list label in one static map, so it survives between frames. A rename
 * is posted only when committed: when the selection moves, a row is clicked, a row is removed, or
 * a caller commits it. Removal commits a pending rename before posting the removal, so the rename
 * reaches the consumer first.
 */
#include "gui/preferences/EditableStringList.h"

#include "core/foundation/Logger.h"

#include <map>

namespace GUI
{
    namespace
    {
        bool isRow(const std::vector<std::string>& items, int row)
        {
            return row >= 0 && static_cast<size_t>(row) < items.size();
        }
    }

    StringListEditState& stringListEditState(const std::string& label)
    {
        static std::map<std::string, StringListEditState> states;
        // `std::map` default-constructs the state on first use of a label and never moves its
        // entries, so the returned reference stays valid.
        return states[label];
    }

    namespace StringList
    {
        bool commitRename(StringListEditState& state, ActionQueue& queue, const std::vector<std::string>& items)
        {
            // Posts only while editing, with the old text captured, on a row that still exists;
            // editing ends either way, and the return value tells whether an event went out.
            const bool post = state.editing && state.oldText && isRow(items, state.editIndex);
            if (post)
                queue.post<StrRenameAction>(*state.oldText, items[state.editIndex], state.editIndex);
            state.editing = false;
            return post;
        }

        void followSelection(StringListEditState& state, ActionQueue& queue, std::vector<std::string>& items,
                             int& selected)
        {
            // The selection has left the edited row: that rename is committed before the edit
            // index follows the selection.
            if (state.editIndex != selected)
            {
                commitRename(state, queue, items);
                state.editIndex = selected;
            }
            // An out-of-range selection on a non-empty list falls back to row 0; an empty list
            // leaves it unchanged.
            if (!items.empty() && !isRow(items, selected))
                selected = 0;
        }

        void beginRename(StringListEditState& state, const std::vector<std::string>& items, int row)
        {
            // A double-click inside the rename field keeps the rename it is in: restarting it
            // would take the typed text for the old name.
            if (!isRow(items, row) || (state.editing && state.editIndex == row))
                return;
            // The text at the start of the rename becomes the old name in the posted event.
            state.oldText = items[row];
            state.editing = true;
        }

        void clickRow(StringListEditState& state, ActionQueue& queue, const std::vector<std::string>& items,
                      int& selected, int row, bool& committedThisFrame)
        {
            // The flag allows at most one commit per frame, even if several rows are clicked.
            if (!committedThisFrame && commitRename(state, queue, items))
                committedThisFrame = true;
            state.editing = false;
            selected = row;
        }

        void add(ActionQueue& queue, std::vector<std::string>& items, int& selected)
        {
            // The placeholder is selected and posted with the same text the row holds.
            items.emplace_back("...");
            selected = static_cast<int>(items.size()) - 1;
            queue.post<StrAddAction>("...");
        }

        void remove(StringListEditState& state, ActionQueue& queue, std::vector<std::string>& items, int selected)
        {
            if (items.empty())
                return;
            if (!isRow(items, selected))
            {
                Logger::getInstance().log(LogLevel::Warning, "GUI",
                                          "Unable to delete item at position {} as it would exceed the number of items: {}",
                                          selected, items.size());
                return;
            }
            // Without this a later Enter would post a rename for whatever row moved up.
            commitRename(state, queue, items);
            // The selection is not adjusted here; the removed name travels in the event, and the
            // row is erased only after posting.
            queue.post<StrRemoveAction>(items[selected]);
            items.erase(items.begin() + selected);
        }
    }
}
