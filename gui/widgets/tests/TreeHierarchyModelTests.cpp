// The tree's data half: numbering, search, moves, refusal, selection, deletion, additions.

#include "gui/widgets/tests/TreeTestSupport.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace TreeTest;
using GUI::DropMode;
using GUI::TreeLayerKind;

TEST(TreeHierarchyModel, NewTreeIsEmptyWithNothingPending)
{
    GUI::TreeHierarchy tree;
    EXPECT_EQ(tree.root->kind, TreeLayerKind::Root);
    EXPECT_EQ(tree.root->hierarchy, &tree);
    EXPECT_EQ(tree.root->parent, nullptr);
    EXPECT_TRUE(tree.root->children.empty());
    EXPECT_EQ(tree.pendingSource, -1);
    EXPECT_EQ(tree.pendingTarget, -1);
    EXPECT_EQ(tree.pendingMode, DropMode::None);
    EXPECT_TRUE(tree.selection.empty());
    EXPECT_EQ(tree.renaming, nullptr);
    EXPECT_EQ(GUI::TreeLayer().kind, TreeLayerKind::Group);
}

TEST(TreeHierarchyModel, RenumberIsPreOrderAndFindSkipsTheRoot)
{
    auto tree = makeTree("G1(L1,G2(L2)),L3");
    const char* order[] = {"G1", "L1", "G2", "L2", "L3"};
    for (int32_t i = 0; i < 5; ++i)
    {
        ASSERT_NE(tree->find(i), nullptr) << i;
        EXPECT_EQ(tree->find(i)->name, order[i]);
    }
    EXPECT_EQ(tree->find(5), nullptr);
    // The root also carries 0 but is never matched.
    EXPECT_EQ(tree->find(0), byName(*tree, "G1"));
    // A search below a start node looks only at its descendants.
    EXPECT_EQ(tree->find(4, byName(*tree, "G1")), nullptr);
    EXPECT_EQ(tree->find(3, byName(*tree, "G1"))->name, "L2");

    // A counter that does not start at 0 carries on from where it is.
    int32_t counter = 10;
    tree->renumber(counter, byName(*tree, "G1"));
    EXPECT_EQ(counter, 13);
    EXPECT_EQ(byName(*tree, "L2")->index, 12);
}

TEST(TreeHierarchyModel, ChildOperations)
{
    auto tree = makeTree("G1(A,B,C),D");
    GUI::TreeLayer* group = byName(*tree, "G1");
    GUI::TreeLayer* b = byName(*tree, "B");
    EXPECT_EQ(group->indexOfChild(b), 1);
    EXPECT_EQ(group->indexOfChild(byName(*tree, "D")), -1);
    EXPECT_TRUE(group->isAncestorOf(b));
    EXPECT_TRUE(tree->root->isAncestorOf(b));
    EXPECT_FALSE(b->isAncestorOf(group));
    EXPECT_FALSE(b->isAncestorOf(b));

    {
        PelloraTest::LogCapture log;
        EXPECT_EQ(group->removeChild(byName(*tree, "D")), nullptr);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to delete node 'D' as it is not a child of 'G1'"));
        EXPECT_EQ(shape(*tree), "G1(A,B,C),D");
    }
    std::unique_ptr<GUI::TreeLayer> owned = group->removeChild(b);
    ASSERT_EQ(owned.get(), b);
    EXPECT_EQ(owned->parent, nullptr);
    EXPECT_EQ(shape(*tree), "G1(A,C),D");
    EXPECT_EQ(group->indexOfChild(byName(*tree, "C")), 1);

    auto detached = tree->detachByIndex(byName(*tree, "D")->index);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->name, "D");
    EXPECT_EQ(tree->detachByIndex(99), nullptr);
}

struct MoveCase
{
    const char* tree;
    const char* source;
    const char* target; // "" for the drop area
    DropMode mode;
    const char* expected;
};

TEST(TreeHierarchyModel, PendingMovesReorderAndRegroup)
{
    const MoveCase cases[] = {
        {"N1,N2,N3", "N1", "N3", DropMode::Before, "N2,N1,N3"},
        {"N1,N2,N3", "N3", "N1", DropMode::Before, "N3,N1,N2"},
        {"N1,N2,N3", "N3", "N2", DropMode::Before, "N1,N3,N2"},
        // A nested node onto the gap above a top-level node: to the top level, before it.
        {"G(A,B),N", "B", "N", DropMode::Before, "G(A),B,N"},
        {"G(A,B),N", "A", "G", DropMode::Before, "A,G(B),N"},
        // A top-level node onto the gap above a nested one: into that group, before it.
        {"G(A,B),N", "N", "B", DropMode::Before, "G(A,N,B)"},
        {"G1(A),G2(B)", "A", "B", DropMode::Before, "G1,G2(A,B)"},
        {"N1,G(A),N2", "N2", "G", DropMode::Into, "N1,G(A,N2)"},
        {"G1(G2(A)),N", "N", "G2", DropMode::Into, "G1(G2(A,N))"},
        // Into the current parent: nothing moves.
        {"G(A,B),N", "A", "G", DropMode::Into, "G(A,B),N"},
        {"G(A,B),N", "A", "", DropMode::EndOfRoot, "G(B),N,A"},
        {"N1,N2", "N1", "", DropMode::EndOfRoot, "N2,N1"},
        // Beside a sibling of its name the moved node takes the next free one.
        {"G(N),N", "N", "", DropMode::EndOfRoot, "G,N,N 2"},
        {"A,G(A)", "A", "G", DropMode::Into, "G(A,A 2)"},
        {"G(A,N),N,N 2", "N", "G", DropMode::Before, "N 3,G(A),N,N 2"},
    };
    for (const MoveCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.tree) + " " + c.source + " -> " + c.target);
        auto tree = makeTree(c.tree);
        const int32_t source = byName(*tree, c.source)->index;
        const int32_t target = *c.target ? byName(*tree, c.target)->index : source;
        PelloraTest::LogCapture log;
        tree->recordDrop(source, target, c.mode);
        bool changed = false;
        tree->applyPendingMove(changed);
        EXPECT_TRUE(changed);
        EXPECT_EQ(shape(*tree), c.expected);
        EXPECT_EQ(log.count(LogLevel::Warning), 0);
        EXPECT_EQ(tree->pendingMode, DropMode::None);
        EXPECT_EQ(tree->pendingSource, -1);
        EXPECT_EQ(tree->pendingTarget, -1);
        // Numbering is whole again: 0, 1, 2 ... in pre-order.
        int32_t expectedIndex = 0;
        for (GUI::TreeLayer* node = tree->find(0); node; node = tree->find(++expectedIndex))
            EXPECT_EQ(node->index, expectedIndex);
        EXPECT_EQ(expectedIndex, countNodes(*tree->root));
    }
}

TEST(TreeHierarchyModel, PendingMoveKeepsTheFirstDeliveryAndIgnoresLostNodes)
{
    auto tree = makeTree("N1,N2,N3");
    tree->recordDrop(0, 2, DropMode::Before);
    tree->recordDrop(2, 0, DropMode::Before);
    EXPECT_EQ(tree->pendingSource, 0);
    EXPECT_EQ(tree->pendingTarget, 2);

    bool changed = false;
    tree->pendingSource = 42;
    tree->applyPendingMove(changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(shape(*tree), "N1,N2,N3");
    EXPECT_EQ(tree->pendingMode, DropMode::None);

    // Nothing pending: nothing reported.
    changed = false;
    tree->applyPendingMove(changed);
    EXPECT_FALSE(changed);
}

TEST(TreeHierarchyModel, MoveNodeRefusesLoopsAndWarnsOnLostSource)
{
    auto tree = makeTree("G1(G2(A)),N");
    PelloraTest::LogCapture log;
    tree->moveNode(byName(*tree, "G1")->index, byName(*tree, "A")->index);
    tree->moveNode(byName(*tree, "G1")->index, byName(*tree, "G1")->index);
    EXPECT_EQ(shape(*tree), "G1(G2(A)),N");
    EXPECT_EQ(log.count(LogLevel::Warning), 0);

    tree->moveNode(77, byName(*tree, "G1")->index);
    EXPECT_TRUE(log.has(LogLevel::Warning, "Failed to reorder layer hierarchy, could not move index 77 to index 0"));
    EXPECT_EQ(shape(*tree), "G1(G2(A)),N");
}

struct DropCase
{
    const char* dragged;
    const char* target;
    bool asGap;
    bool refused;
};

TEST(TreeHierarchyModel, DropRefusal)
{
    auto tree = makeTree("N1,N2,G(A,G2(B)),N3");
    const DropCase cases[] = {
        {"N1", "N1", false, true},  // onto itself
        {"N1", "N1", true, true},   // its own gap
        {"N1", "N2", true, true},   // the gap right below it
        {"N1", "N2", false, false}, // into N2's row
        {"N2", "N1", true, false},
        {"N1", "N3", true, false},
        {"G", "B", false, true},    // into its own subtree
        {"G", "A", true, true},
        {"G2", "B", true, true},
        {"G", "N3", true, true},    // the gap right below the group
        {"A", "N3", true, false},   // not a sibling: no position rule
        {"B", "G", false, false},
        {"A", "G", false, true},    // into the group that holds it already
        {"B", "G2", false, true},
        {"G2", "G", false, true},
        {"N1", "G", false, false},
    };
    for (const DropCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.dragged) + " -> " + c.target + (c.asGap ? " gap" : " row"));
        EXPECT_EQ(tree->refusesDrop(byName(*tree, c.dragged)->index, byName(*tree, c.target), c.asGap), c.refused);
    }
    // A payload that names no node is not refused.
    EXPECT_FALSE(tree->refusesDrop(99, byName(*tree, "N1"), true));

    // Below the nodes: every node but the last of the top level moves there.
    for (const auto& [dragged, refused] : std::vector<std::pair<const char*, bool>>{
             {"N3", true}, {"N1", false}, {"G", false}, {"B", false}})
        EXPECT_EQ(tree->refusesDropAtEnd(byName(*tree, dragged)->index), refused) << dragged;
    EXPECT_FALSE(tree->refusesDropAtEnd(99));
}

TEST(TreeHierarchyModel, ClickSelection)
{
    auto tree = makeTree("N0,N1,G2(N3,N4),N5,N6");
    GUI::TreeLayer* n1 = byName(*tree, "N1");
    GUI::TreeLayer* n5 = byName(*tree, "N5");

    tree->clickNode(n1, false, false);
    EXPECT_EQ(names(tree->selection), "N1");
    tree->clickNode(n5, false, false);
    EXPECT_EQ(names(tree->selection), "N5");
    // Ctrl appends, also a node already selected.
    tree->clickNode(n1, true, false);
    tree->clickNode(n1, true, false);
    EXPECT_EQ(names(tree->selection), "N5,N1,N1");
    EXPECT_TRUE(tree->isSelected(n1));
    EXPECT_FALSE(tree->isSelected(byName(*tree, "N0")));

    // Shift from 5 to 2 walks 5, 4, 3, 2 in pre-order, the last selected node first.
    tree->setSelection({n5});
    tree->clickNode(byName(*tree, "G2"), false, true);
    EXPECT_EQ(names(tree->selection), "N5,N5,N4,N3,G2");

    tree->setSelection({n1});
    tree->selectRange(4);
    EXPECT_EQ(names(tree->selection), "N1,N1,G2,N3,N4");

    // Ctrl wins over Shift; Shift with nothing selected selects the one node.
    tree->setSelection({});
    tree->clickNode(n5, true, true);
    EXPECT_EQ(names(tree->selection), "N5");
    tree->setSelection({});
    tree->clickNode(n5, false, true);
    EXPECT_EQ(names(tree->selection), "N5");
}

// Both trees of the program read their selection as their own kind of node, in the order it
// was made; a node of another kind reads as null rather than as a wrong type.
TEST(TreeHierarchyModel, SelectionReadAsTheTreesOwnNodes)
{
    auto tree = makeTree("N0,G1(N2)");
    GUI::TreeLayer* plain = tree->root->addChild(
        std::make_unique<GUI::TreeLayer>(TreeLayerKind::Layer, "plain", tree->root.get(), tree.get()));
    tree->renumberAll();
    GUI::TreeLayer* n2 = byName(*tree, "N2");
    GUI::TreeLayer* n0 = byName(*tree, "N0");
    tree->setSelection({n2, plain, n0});

    const std::vector<ProbeLayer*> probes = tree->getSelected<ProbeLayer>();
    EXPECT_EQ(probes, (std::vector<ProbeLayer*>{static_cast<ProbeLayer*>(n2), nullptr, static_cast<ProbeLayer*>(n0)}));
    EXPECT_EQ(tree->getSelected<GUI::TreeLayer>(), (std::vector<GUI::TreeLayer*>{n2, plain, n0}));
    tree->setSelection({});
    EXPECT_TRUE(tree->getSelected<ProbeLayer>().empty());
}

TEST(TreeHierarchyModel, DeletionTakesSubtreesOnceAndSelectsThePreviousNode)
{
    struct Case
    {
        const char* tree;
        std::vector<const char*> selected;
        const char* renaming;
        const char* expectedTree;
        const char* expectedSelection;
        bool renameEnds;
    };
    const Case cases[] = {
        // A group and one of its children: the group goes once, with its subtree.
        {"N0,G(A,B),N1", {"A", "G"}, nullptr, "N0,N1", "N0", false},
        {"N0,G(A,B),N1", {"G", "B", "G"}, nullptr, "N0,N1", "N0", false},
        {"N0,N1,N2", {"N0"}, nullptr, "N1,N2", "", false},
        {"N0,N1,N2", {"N2", "N1"}, nullptr, "N0", "N0", false},
        {"G(A,B),N", {"B"}, nullptr, "G(A),N", "A", false},
        // A rename on a node of a deleted subtree ends; one elsewhere goes on.
        {"N0,G(A,B),N1", {"G"}, "B", "N0,N1", "N0", true},
        {"N0,G(A,B),N1", {"G"}, "N1", "N0,N1", "N0", false},
        {"N0,N1", {}, nullptr, "N0,N1", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tree);
        auto tree = makeTree(c.tree);
        std::vector<GUI::TreeLayer*> selection;
        for (const char* name : c.selected)
            selection.push_back(byName(*tree, name));
        tree->setSelection(selection);
        GUI::TreeLayer* renaming = c.renaming ? byName(*tree, c.renaming) : nullptr;
        tree->renaming = renaming;

        tree->deleteSelection();
        EXPECT_EQ(shape(*tree), c.expectedTree);
        EXPECT_EQ(names(tree->selection), c.expectedSelection);
        EXPECT_EQ(tree->renaming, c.renameEnds ? nullptr : renaming);
        for (int32_t i = 0; GUI::TreeLayer* node = tree->find(i); ++i)
            EXPECT_EQ(node->index, i);
    }
}

TEST(TreeHierarchyModel, DefaultAdditionsFollowTheFirstSelectedNode)
{
    auto tree = std::make_shared<GUI::TreeHierarchy>();
    tree->addDefaultGroup();
    tree->renumberAll();
    EXPECT_EQ(shape(*tree), "Group");
    EXPECT_EQ(tree->root->children[0]->kind, TreeLayerKind::Group);
    EXPECT_EQ(tree->root->children[0]->index, 0);
    EXPECT_EQ(tree->root->children[0]->hierarchy, tree.get());

    tree = makeTree("G(A),N");
    tree->setSelection({byName(*tree, "A")});
    tree->addDefaultLayer();
    EXPECT_EQ(shape(*tree), "G(A,Layer),N");
    EXPECT_EQ(byName(*tree, "Layer")->kind, TreeLayerKind::Layer);
    tree->setSelection({byName(*tree, "G"), byName(*tree, "N")});
    tree->addDefaultLayer();
    EXPECT_EQ(shape(*tree), "G(A,Layer,Layer 2),N");
    tree->setSelection({byName(*tree, "N"), byName(*tree, "G")});
    tree->addDefaultGroup();
    EXPECT_EQ(shape(*tree), "G(A,Layer,Layer 2),N,Group");
}

// A written template keys siblings by name: additions take the next free name (moves too, in
// the table of moves above), and a rename to a sibling's name is refused with a Warning.
TEST(TreeHierarchyModel, SiblingNamesStayUnique)
{
    auto tree = makeTree("G(Group),N,Group 2");
    tree->addDefaultGroup();
    tree->addDefaultGroup();
    EXPECT_EQ(shape(*tree), "G(Group),N,Group 2,Group,Group 3");
    tree->setSelection({byName(*tree, "G")});
    tree->addDefaultGroup();
    tree->addDefaultLayer();
    EXPECT_EQ(shape(*tree), "G(Group,Group 2,Layer),N,Group 2,Group,Group 3");

    struct RenameCase
    {
        const char* tree;
        const char* node;
        const char* name;
        const char* expected;
    };
    const RenameCase renames[] = {
        {"A,B", "B", "A", "A,B"},                // a sibling's name: refused
        {"G(A,B),C", "B", "A", "G(A,B),C"},      // also below the top level
        {"G(A,B),C", "B", "C", "G(A,C),C"},      // a cousin's name is free
        {"G(A,B),C", "B", "B", "G(A,B),C"},      // its own name
        {"A,B", "B", "a", "A,a"},                // names differ by case
    };
    for (const RenameCase& c : renames)
    {
        SCOPED_TRACE(std::string(c.tree) + " " + c.node + " -> " + c.name);
        auto renamed = makeTree(c.tree);
        PelloraTest::LogCapture log;
        const bool accepted = GUI::TreeHierarchy::rename(*byName(*renamed, c.node), c.name);
        EXPECT_EQ(shape(*renamed), c.expected);
        const bool refused = log.has(LogLevel::Warning, std::string("Unable to rename '") + c.node + "' to '" + c.name +
                                                            "' as a sibling already carries that name");
        EXPECT_EQ(refused, !accepted);
        EXPECT_EQ(refused, std::string(c.tree) == c.expected && std::string(c.node) != c.name);
    }

    // A blank name is no name: refused too.
    for (const char* blank : {"", " \t "})
    {
        auto renamed = makeTree("A,B");
        PelloraTest::LogCapture log;
        EXPECT_FALSE(GUI::TreeHierarchy::rename(*byName(*renamed, "B"), blank));
        EXPECT_EQ(shape(*renamed), "A,B");
        EXPECT_TRUE(log.has(LogLevel::Warning, "A layer needs a name: 'B' keeps its name"));
    }
}
