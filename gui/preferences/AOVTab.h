#pragma once
// The "AOV Detection" page: the AOV definitions, a list of names on the left and
// the selected definition on the right. Structural changes of an AOV (added,
// removed, renamed, retyped) are posted for the Layer Setup page.

#include "core/preferences/AOVPreference.h"
#include "gui/preferences/Actions.h"

#include <memory>
#include <string>
#include <vector>

namespace GUI
{
    // The label of the AOV name list, the key of its edit state.
    inline constexpr const char* kAOVListLabel = "##aovs";

    class AOVTab
    {
    public:
        explicit AOVTab(std::shared_ptr<ActionQueue> layerActions);

        // `locked`: a task is running, the page is drawn disabled and applies nothing.
        void Draw(bool locked = false);
        // Turns the name list's string events into AOV events and keeps the rows in step.
        void ConvertListActions(ActionQueue& listActions, ActionQueue& layerActions);
        // Replaces the definitions by the rows; raises when names and rows are out of step.
        void Apply(AOVsPreference& definitions) const;

        // After the name list was drawn: converts its events, resets the match selection
        // when the AOV selection moved, restores the rows' invariant and, when the list
        // posted nothing and `apply` holds, re-applies the page.
        void AfterNameList(int previousSelected, bool apply);
        // The selected AOV's type was changed in the combo: commits a rename of the name list in
        // progress, then posts the change and applies.
        void ChangeType(Enum::AOVType type, bool apply);
        // Ends a rename of the name list in progress and turns it into its AOV event, so that
        // what follows refers to the AOV by its new name.
        void CommitNameRename();

        std::shared_ptr<ActionQueue> m_ListActions = std::make_shared<ActionQueue>();
        std::shared_ptr<ActionQueue> m_LayerActions;
        std::vector<std::string> aovnames;
        std::vector<AOVPreference> aovpreferences;
        int m_Selected = 0;
        int m_MatchSelected = 0;

    private:
        void ClampSelection();
    };

    // The queue of the match-string list, shared by all rows; created on first use.
    const std::shared_ptr<ActionQueue>& matchStringActions();
}
