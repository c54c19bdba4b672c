/*
 * Keeps two parallel vectors in step: `aovnames`, which the name list edits, and `aovpreferences`,
 * which holds the definition of the row at the same index. The list posts string events to
 * `m_ListActions`. `ConvertListActions` turns them into AOV events on `m_LayerActions` and adds or
 * drops definition rows to match. `AfterNameList` runs after each draw of the list and restores
 * equal sizes. `Apply` copies the rows into the preferences map by index. `ChangeType` commits a
 * pending rename first, so its type event names the AOV by its new name.
 */
#include "gui/preferences/AOVTab.h"

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "gui/preferences/EditableStringList.h"

namespace GUI
{
    namespace
    {
        // Callers skip the event after this warning, so nothing is posted for it.
        void warnMismatch()
        {
            Logger::getInstance().log(LogLevel::Warning, "GUI",
                                      "Mismatch in AOVTab: aovnames and aovpreferences are not identical");
        }

        // A negative row counts as outside as well, so -1 for "no selection" is rejected.
        bool isRow(const std::vector<AOVPreference>& rows, int row)
        {
            return row >= 0 && static_cast<size_t>(row) < rows.size();
        }
    }

    const std::shared_ptr<ActionQueue>& matchStringActions()
    {
        // A function-local static: built on the first call, then the same queue is returned to
        // every caller.
        static const std::shared_ptr<ActionQueue> queue = std::make_shared<ActionQueue>();
        return queue;
    }

    AOVTab::AOVTab(std::shared_ptr<ActionQueue> layerActions) : m_LayerActions(std::move(layerActions)) {}

    // Only moves the selection down, never up. Example: with 2 rows, a selection of 3 becomes 1;
    // with no rows it becomes max(0, -1) = 0.
    void AOVTab::ClampSelection()
    {
        if (m_Selected >= static_cast<int>(aovpreferences.size()))
            m_Selected = std::max(0, static_cast<int>(aovpreferences.size()) - 1);
    }

    void AOVTab::ConvertListActions(ActionQueue& listActions, ActionQueue& layerActions)
    {
        // Drains the queue in posting order until `pop` returns null.
        while (std::unique_ptr<Action> action = listActions.pop())
        {
            if (const auto* added = dynamic_cast<const StrAddAction*>(action.get()))
            {
                // The list has already appended the name, so a default definition row brings the
                // sizes level again; on a mismatch the row stays but no add event is posted.
                aovpreferences.emplace_back();
                if (aovnames.size() != aovpreferences.size())
                {
                    warnMismatch();
                    continue;
                }
                layerActions.post<AOVAddAction>(AOVKey{aovpreferences.back().Type, added->item});
            }
            else if (const auto* renamed = dynamic_cast<const StrRenameAction*>(action.get()))
            {
                // The row comes with the event: the selection may already be on another row. The
                // names may be one short: "-" during a rename posts the rename, then the removal
                // of that row, whose definition is still here until its event is converted.
                if (!isRow(aovpreferences, renamed->row))
                {
                    warnMismatch();
                    continue;
                }
                // The type comes from the row carried by the event, not from the current
                // selection.
                const Enum::AOVType type = aovpreferences[renamed->row].Type;
                layerActions.post<AOVRenameAction>(AOVKey{type, renamed->oldName}, AOVKey{type, renamed->newName});
            }
            else if (const auto* removed = dynamic_cast<const StrRemoveAction*>(action.get()))
            {
                // The list erased the selected name before posting, so the selection is the index
                // of the definition to drop.
                if (!isRow(aovpreferences, m_Selected))
                {
                    warnMismatch();
                    continue;
                }
                layerActions.post<AOVRemoveAction>(AOVKey{aovpreferences[m_Selected].Type, removed->item});
                // Example: 3 rows with row 2 selected and removed leaves 2 rows, and the clamp
                // moves the selection to 1.
                aovpreferences.erase(aovpreferences.begin() + m_Selected);
                ClampSelection();
            }
        }
    }

    void AOVTab::Apply(AOVsPreference& definitions) const
    {
        if (aovnames.size() != aovpreferences.size())
            Logger::getInstance().log(LogLevel::Error, "Preferences",
                                      "Mismatched AOV size, please contact support as this should not happen");
        // The map is rebuilt from scratch, so a name gone from the list disappears; with duplicate
        // names the later row's definition wins.
        definitions.clear();
        for (size_t i = 0; i < aovnames.size(); ++i)
            definitions[aovnames[i]] = aovpreferences[i];
    }

    void AOVTab::AfterNameList(int previousSelected, bool apply)
    {
        // Taken before conversion empties the queue: it records whether the list posted anything
        // this frame.
        const bool idle = m_ListActions->empty();
        ConvertListActions(*m_ListActions, *m_LayerActions);
        // -1 clears the match-string selection, which belonged to the previously selected AOV.
        if (m_Selected != previousSelected)
            m_MatchSelected = -1;

        // At most one row is added or dropped per call. An extra row is taken from the selection
        // when it is valid, otherwise from the end.
        if (aovpreferences.size() < aovnames.size())
            aovpreferences.emplace_back();
        else if (aovpreferences.size() > aovnames.size())
        {
            const int row = isRow(aovpreferences, m_Selected) ? m_Selected : static_cast<int>(aovpreferences.size()) - 1;
            aovpreferences.erase(aovpreferences.begin() + row);
            ClampSelection();
        }

        if (idle && apply)
            Apply(Preferences::getInstance().aovs);
    }

    void AOVTab::CommitNameRename()
    {
        // Converting straight away puts the rename on the layer queue ahead of the type event that
        // follows.
        StringList::commitRename(stringListEditState(kAOVListLabel), *m_ListActions, aovnames);
        ConvertListActions(*m_ListActions, *m_LayerActions);
    }

    void AOVTab::ChangeType(Enum::AOVType type, bool apply)
    {
        // Nothing to do without a valid selected row that also has a name, or when the type is
        // unchanged.
        if (!isRow(aovpreferences, m_Selected) || static_cast<size_t>(m_Selected) >= aovnames.size() ||
            aovpreferences[m_Selected].Type == type)
            return;
        // The type event names the AOV as the layers know it: a rename still being typed goes first.
        CommitNameRename();
        // Converting the committed rename can change the rows, so the bounds are checked again.
        if (!isRow(aovpreferences, m_Selected) || static_cast<size_t>(m_Selected) >= aovnames.size())
            return;
        AOVPreference& row = aovpreferences[m_Selected];
        const std::string& name = aovnames[m_Selected];
        // Posted before the row is changed, so the `from` key still carries the old type and the
        // name stays the same on both sides.
        m_LayerActions->post<AOVTypeAction>(AOVKey{row.Type, name}, AOVKey{type, name});
        row.Type = type;
        if (apply)
            Apply(Preferences::getInstance().aovs);
    }
}
