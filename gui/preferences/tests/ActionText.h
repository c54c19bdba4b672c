/*
 * Pops actions until pop yields an empty handle, so the queue ends empty and each event is read
 * once, in queue order. Any other action kind becomes "?" instead of being dropped, so it still
 * fails a comparison.
 */
#pragma once
// The string list's events of a queue as text, for the tests: "+item", "-item", "old>new@row".

#include "gui/preferences/Actions.h"

#include <string>
#include <vector>

namespace GUI::Testing
{
    inline std::vector<std::string> drainStringEvents(ActionQueue& queue)
    {
        std::vector<std::string> events;
        while (auto action = queue.pop())
        {
            if (auto* a = dynamic_cast<StrAddAction*>(action.get()))
                events.push_back("+" + a->item);
            else if (auto* r = dynamic_cast<StrRemoveAction*>(action.get()))
                events.push_back("-" + r->item);
            else if (auto* n = dynamic_cast<StrRenameAction*>(action.get()))
                events.push_back(n->oldName + ">" + n->newName + "@" + std::to_string(n->row));
            else
                events.push_back("?");
        }
        return events;
    }
}
