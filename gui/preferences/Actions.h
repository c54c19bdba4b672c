#pragma once
// Change events of the preferences pages and the queue that carries them from a
// producer (a string list, the AOV page) to its consumer (the AOV page, the Layer
// Setup page). A plain FIFO of pending changes, not an undo history.

#include "core/preferences/AOVPreference.h"

#include <deque>
#include <memory>
#include <string>

namespace GUI
{
    // Consumers tell the kinds apart by their dynamic type.
    struct Action
    {
        virtual ~Action() = default;
    };

    struct StrAddAction : Action
    {
        explicit StrAddAction(std::string addedItem) : item(std::move(addedItem)) {}
        std::string item;
    };

    struct StrRemoveAction : Action
    {
        explicit StrRemoveAction(std::string removedItem) : item(std::move(removedItem)) {}
        std::string item;
    };

    struct StrRenameAction : Action
    {
        StrRenameAction(std::string from, std::string to, int renamedRow)
            : oldName(std::move(from)), newName(std::move(to)), row(renamedRow)
        {
        }
        std::string oldName;
        std::string newName;
        // The row that was renamed: the list's selection may already be elsewhere.
        int row = -1;
    };

    struct AOVAddAction : Action
    {
        explicit AOVAddAction(AOVKey key) : aov(std::move(key)) {}
        AOVKey aov;
    };

    struct AOVRemoveAction : Action
    {
        explicit AOVRemoveAction(AOVKey key) : aov(std::move(key)) {}
        AOVKey aov;
    };

    struct AOVRenameAction : Action
    {
        AOVRenameAction(AOVKey fromKey, AOVKey toKey) : from(std::move(fromKey)), to(std::move(toKey)) {}
        AOVKey from;
        AOVKey to;
    };

    struct AOVTypeAction : Action
    {
        AOVTypeAction(AOVKey fromKey, AOVKey toKey) : from(std::move(fromKey)), to(std::move(toKey)) {}
        AOVKey from;
        AOVKey to;
    };

    // Owns its pending events; held through a shared pointer by producer and consumer.
    class ActionQueue
    {
    public:
        void push(std::unique_ptr<Action> action) { m_Actions.push_back(std::move(action)); }

        template <typename T, typename... Args>
        void post(Args&&... args)
        {
            push(std::make_unique<T>(std::forward<Args>(args)...));
        }

        // Hands the front event to the caller; null when the queue is empty.
        std::unique_ptr<Action> pop()
        {
            if (m_Actions.empty())
                return nullptr;
            std::unique_ptr<Action> front = std::move(m_Actions.front());
            m_Actions.pop_front();
            return front;
        }

        bool empty() const { return m_Actions.empty(); }
        size_t size() const { return m_Actions.size(); }
        void clear() { m_Actions.clear(); }

    private:
        std::deque<std::unique_ptr<Action>> m_Actions;
    };
}
