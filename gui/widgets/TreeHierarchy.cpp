/*
 * Keeps a tree of groups and layers under one root that owns every node through unique_ptr, with a
 * preorder index on each node that find, selection ranges and drag-and-drop use. After a
 * structural change, renumberAll makes the indices match preorder again. While the tree is drawn,
 * recordDrop stores a drop, keeping only the first until it is applied. applyPendingMove later
 * carries it out, reshapes the tree, keeps sibling names unique and renumbers. The selection holds
 * raw pointers into the tree, and deleteSelection turns them into indices before it detaches any
 * subtree.
 */
#include "gui/widgets/TreeHierarchy.h"

#include "core/foundation/Logger.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace GUI
{
    TreeLayer::TreeLayer(TreeLayerKind kind, std::string name, TreeLayer* parent, TreeHierarchy* hierarchy)
        : kind(kind), name(std::move(name)), parent(parent), hierarchy(hierarchy)
    {
    }

    // Takes ownership and reparents the node. The returned pointer stays valid while the node is
    // owned, because the vector holds unique_ptrs and not the nodes themselves. The node's index
    // is left as it was.
    TreeLayer* TreeLayer::addChild(std::unique_ptr<TreeLayer> node)
    {
        node->parent = this;
        children.push_back(std::move(node));
        return children.back().get();
    }

    // Gives back ownership with the parent cleared. A node that is not a direct child, including
    // null, gets a warning and a null result.
    std::unique_ptr<TreeLayer> TreeLayer::removeChild(TreeLayer* child)
    {
        const int32_t position = indexOfChild(child);
        if (position < 0)
        {
            Logger::getInstance().log(LogLevel::Warning, "Preferences", "Unable to delete node '{}' as it is not a child of '{}'",
                                      child ? child->name : std::string(), name);
            return nullptr;
        }
        std::unique_ptr<TreeLayer> owned = std::move(children[static_cast<std::size_t>(position)]);
        children.erase(children.begin() + position);
        owned->parent = nullptr;
        return owned;
    }

    // Compares addresses among direct children only; grandchildren give -1.
    int32_t TreeLayer::indexOfChild(const TreeLayer* node) const
    {
        for (std::size_t i = 0; i < children.size(); ++i)
            if (children[i].get() == node)
                return static_cast<int32_t>(i);
        return -1;
    }

    // The walk starts at node's parent, so a node is not its own ancestor; a null node gives
    // false.
    bool TreeLayer::isAncestorOf(const TreeLayer* node) const
    {
        for (const TreeLayer* p = node ? node->parent : nullptr; p; p = p->parent)
            if (p == this)
                return true;
        return false;
    }

    TreeHierarchy::TreeHierarchy()
        : root(std::make_unique<TreeLayer>(TreeLayerKind::Root, std::string(), nullptr, this))
    {
    }

    void TreeHierarchy::setSelection(std::vector<TreeLayer*> nodes)
    {
        selection = std::move(nodes);
    }

    bool TreeHierarchy::isSelected(const TreeLayer* node) const
    {
        return std::find(selection.begin(), selection.end(), node) != selection.end();
    }

    // Ctrl appends even a node that is already selected, so the selection may hold duplicates.
    // Shift extends from the last selected node, and a plain click replaces the selection.
    void TreeHierarchy::clickNode(TreeLayer* node, bool ctrl, bool shift)
    {
        if (ctrl)
            selection.push_back(node);
        else if (shift)
            selectRange(node->index);
        else
            setSelection({node});
    }

    // Walks from the last selected index to the clicked one, inclusive, in either direction. For
    // example, last 2 and clicked 5 push 2, 3, 4 and 5, so 2 is pushed a second time. From 5 to 2
    // the order is 5, 4, 3, 2. Indices without a node are skipped.
    void TreeHierarchy::selectRange(int32_t index)
    {
        if (selection.empty())
        {
            if (TreeLayer* node = find(index))
                selection.push_back(node);
            return;
        }
        const int32_t from = selection.back()->index;
        const int32_t step = from < index ? 1 : -1;
        for (int32_t i = from;; i += step)
        {
            if (TreeLayer* node = find(i))
                selection.push_back(node);
            if (i == index)
                break;
        }
    }

    // Depth-first search in preorder below start (the root by default). Start itself is never
    // matched, so the root is never returned.
    TreeLayer* TreeHierarchy::find(int32_t index, TreeLayer* start) const
    {
        const TreeLayer* from = start ? start : root.get();
        for (const auto& child : from->children)
        {
            if (child->index == index)
                return child.get();
            if (TreeLayer* found = find(index, child.get()))
                return found;
        }
        return nullptr;
    }

    // Null when no node carries the index or the node has no parent.
    std::unique_ptr<TreeLayer> TreeHierarchy::detachByIndex(int32_t index, TreeLayer* start)
    {
        TreeLayer* node = find(index, start);
        if (!node || !node->parent)
            return nullptr;
        return node->parent->removeChild(node);
    }

    // The counter carries on across the recursion, giving consecutive preorder numbers. With root
    // children A (holding A1) and B, the result is A=0, A1=1, B=2.
    void TreeHierarchy::renumber(int32_t& counter, TreeLayer* start)
    {
        TreeLayer* from = start ? start : root.get();
        for (auto& child : from->children)
        {
            child->index = counter++;
            renumber(counter, child.get());
        }
    }

    void TreeHierarchy::renumberAll()
    {
        int32_t counter = 0;
        renumber(counter);
    }

    namespace
    {
        bool siblingCarries(const TreeLayer& parent, const std::string& name, const TreeLayer* except)
        {
            return std::any_of(parent.children.begin(), parent.children.end(),
                               [&](const auto& child) { return child.get() != except && child->name == name; });
        }

        // A moved node that meets a sibling of its name takes the next free one.
        void keepNameUnique(TreeLayer& node)
        {
            if (!node.parent || !siblingCarries(*node.parent, node.name, &node))
                return;
            const std::string unique = TreeHierarchy::uniqueChildName(*node.parent, node.name, &node);
            Logger::getInstance().log(LogLevel::Info, "Preferences", "Renamed '{}' to '{}' as a sibling already carries its name",
                                      node.name, unique);
            node.name = unique;
        }
    }

    // Returns base when it is free, or else the first free name of "base 2", "base 3" and so on.
    // With siblings "Group" and "Group 2", the result is "Group 3". `except` lets a node ignore
    // its own name.
    std::string TreeHierarchy::uniqueChildName(const TreeLayer& parent, const std::string& base, const TreeLayer* except)
    {
        if (!siblingCarries(parent, base, except))
            return base;
        for (int n = 2;; ++n)
        {
            std::string candidate = fmt::format("{} {}", base, n);
            if (!siblingCarries(parent, candidate, except))
                return candidate;
        }
    }

    // Also true for an empty name, since all_of holds on an empty range; `current` appears only in
    // the message.
    bool TreeHierarchy::refusesBlankName(const std::string& current, const std::string& name, const char* module)
    {
        if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }))
            return false;
        Logger::getInstance().log(LogLevel::Warning, module, "A layer needs a name: '{}' keeps its name", current);
        return true;
    }

    // Renaming a node to its own name succeeds, because the node itself is excluded from the
    // sibling check.
    bool TreeHierarchy::rename(TreeLayer& node, const std::string& name)
    {
        if (refusesBlankName(node.name, name))
            return false;
        if (node.parent && siblingCarries(*node.parent, name, &node))
        {
            Logger::getInstance().log(LogLevel::Warning, "Preferences",
                                      "Unable to rename '{}' to '{}' as a sibling already carries that name", node.name,
                                      name);
            return false;
        }
        node.name = name;
        return true;
    }

    // Makes source the last child of target. A drop that would change nothing, or would put a node
    // inside its own subtree, returns without a log and without renumbering.
    void TreeHierarchy::moveNode(int32_t sourceIndex, int32_t targetIndex)
    {
        TreeLayer* source = find(sourceIndex);
        TreeLayer* target = find(targetIndex);
        if (source && target && (source == target || source->isAncestorOf(target) || target == source->parent))
            return;
        // Target is checked before the detach, so a missing target never leaves source detached
        // and lost.
        std::unique_ptr<TreeLayer> owned = target ? detachByIndex(sourceIndex) : nullptr;
        if (!owned)
        {
            Logger::getInstance().log(LogLevel::Warning, "Preferences",
                                      "Failed to reorder layer hierarchy, could not move index {} to index {}", sourceIndex,
                                      targetIndex);
            renumberAll();
            return;
        }
        // Runs after attaching, so the name is compared with the new siblings.
        keepNameUnique(*target->addChild(std::move(owned)));
        renumberAll();
    }

    // Sets `changed` only when a drop was pending. The pending state is cleared even when the
    // checks skip the move.
    void TreeHierarchy::applyPendingMove(bool& changed)
    {
        if (pendingMode == DropMode::None || pendingSource == -1 || pendingTarget == -1)
            return;
        changed = true;
        TreeLayer* source = find(pendingSource);
        TreeLayer* target = find(pendingTarget);
        switch (pendingMode)
        {
        case DropMode::Into:
            if (source && target)
                moveNode(pendingSource, pendingTarget);
            break;
        // Puts source just before target among the children of target's parent, first bringing
        // source under that parent if it is elsewhere.
        case DropMode::Before:
        {
            // A refused drop never gets here; the checks keep a stale one from looping a node into itself.
            if (!source || !target || source == target || source->isAncestorOf(target) || !target->parent)
                break;
            TreeLayer* parent = target->parent;
            if (parent != source->parent)
            {
                // Nothing returned by find is the root, so moveNode cannot target it; the node is
                // reattached directly.
                if (parent == root.get())
                {
                    if (std::unique_ptr<TreeLayer> owned = source->parent->removeChild(source))
                        root->addChild(std::move(owned));
                }
                else
                    moveNode(source->index, parent->index);
            }
            // After a move, source is the parent's last child. Once source is erased, a target
            // that came after it sits one place earlier. With children [A,B,C,D], moving A (s=0)
            // before C (t=2) erases A, giving [B,C,D], then inserts at 1, giving [B,A,C,D]. Moving
            // D (s=3) before B (t=1) gives [A,D,B,C].
            const int32_t t = parent->indexOfChild(target);
            const int32_t s = parent->indexOfChild(source);
            // Negative when the move above did not bring source under this parent.
            if (s < 0)
            {
                Logger::getInstance().log(LogLevel::Warning, "Preferences", "Unable to shuffle child nodes");
                break;
            }
            if (s != t)
            {
                std::unique_ptr<TreeLayer> owned = std::move(parent->children[static_cast<std::size_t>(s)]);
                parent->children.erase(parent->children.begin() + s);
                const int32_t position = s > t ? t : t - 1;
                parent->children.insert(parent->children.begin() + position, std::move(owned));
            }
            break;
        }
        // Appends source as the last top-level node.
        case DropMode::EndOfRoot:
            if (source && source->parent)
                if (std::unique_ptr<TreeLayer> owned = source->parent->removeChild(source))
                    root->addChild(std::move(owned));
            break;
        case DropMode::None:
            break;
        }
        // Also covers the paths that reattach to the root without moveNode's name check.
        if (source && source->parent)
            keepNameUnique(*source);
        renumberAll();
        pendingSource = -1;
        pendingTarget = -1;
        pendingMode = DropMode::None;
    }

    // True for a drop that would make a cycle or change nothing: onto the dragged node or one of
    // its descendants, into its current parent, or, as a gap before target, just before its own
    // next sibling. With siblings [A,B], dropping A before B gives i=1 and j=0, so the drop is
    // refused. An unknown payload or a null target is not refused.
    bool TreeHierarchy::refusesDrop(int32_t payloadIndex, const TreeLayer* target, bool asGap) const
    {
        const TreeLayer* dragged = find(payloadIndex);
        if (!dragged || !target)
            return false;
        if (dragged == target || dragged->isAncestorOf(target))
            return true;
        // Into the group that holds it already: the node would stay where it is.
        if (!asGap && target == dragged->parent)
            return true;
        if (asGap && target->parent)
        {
            const int32_t i = target->parent->indexOfChild(target);
            const int32_t j = target->parent->indexOfChild(dragged);
            if (i >= 0 && j >= 0 && i == j + 1)
                return true;
        }
        return false;
    }

    bool TreeHierarchy::refusesDropAtEnd(int32_t payloadIndex) const
    {
        // The last node of the top level would stay where it is.
        const TreeLayer* dragged = find(payloadIndex);
        return dragged && dragged->parent == root.get() && !root->children.empty() &&
               root->children.back().get() == dragged;
    }

    // A drop is ignored while another is pending, so the first one wins until applyPendingMove
    // clears it.
    void TreeHierarchy::recordDrop(int32_t sourceIndex, int32_t targetIndex, DropMode mode)
    {
        if (pendingMode != DropMode::None)
            return;
        pendingSource = sourceIndex;
        pendingTarget = targetIndex;
        pendingMode = mode;
    }

    namespace
    {
        // True for the node itself or any node below it.
        bool subtreeHolds(const TreeLayer* subtree, const TreeLayer* node)
        {
            return subtree == node || subtree->isAncestorOf(node);
        }
    }

    void TreeHierarchy::deleteSelection()
    {
        // Indices are taken before anything is destroyed, and nodes are reached only
        // through them: a selection entry whose node went with an earlier subtree (or a
        // repeated entry) finds nothing and is skipped.
        renumberAll();
        std::vector<int32_t> indices;
        indices.reserve(selection.size());
        for (const TreeLayer* node : selection)
            indices.push_back(node->index);
        selection.clear();
        if (indices.empty())
            return;
        // The smallest deleted index is used to select the node just above the deleted block
        // afterwards.
        const int32_t first = *std::min_element(indices.begin(), indices.end());

        // Indices are not renumbered until the end, so each one still names the node it named
        // before the loop.
        for (const int32_t index : indices)
        {
            std::unique_ptr<TreeLayer> gone = detachByIndex(index);
            if (!gone)
                continue;
            // Compared as an address only: a rename on a node of this subtree ends before it goes.
            if (renaming && subtreeHolds(gone.get(), renaming))
                renaming = nullptr;
        }
        // Node first-1 survives: it precedes every deleted root in preorder and lies inside none
        // of their subtrees. When first is 0, the selection stays empty.
        if (first > 0)
            if (TreeLayer* before = find(first - 1))
                selection.push_back(before);
        renumberAll();
    }

    // Only the first selected node counts. A group receives the new node, a layer passes it to its
    // parent, and with no selection (or no parent) the root receives it.
    TreeLayer* TreeHierarchy::additionParent() const
    {
        if (selection.empty())
            return root.get();
        TreeLayer* first = selection.front();
        if (first->kind == TreeLayerKind::Group)
            return first;
        return first->parent ? first->parent : root.get();
    }

    // The default name is made unique among the children of the chosen parent.
    void TreeHierarchy::addDefaultGroup()
    {
        TreeLayer* parent = additionParent();
        parent->addChild(std::make_unique<TreeLayer>(TreeLayerKind::Group, uniqueChildName(*parent, "Group"), parent, this));
    }

    void TreeHierarchy::addDefaultLayer()
    {
        TreeLayer* parent = additionParent();
        parent->addChild(std::make_unique<TreeLayer>(TreeLayerKind::Layer, uniqueChildName(*parent, "Layer"), parent, this));
    }
}
