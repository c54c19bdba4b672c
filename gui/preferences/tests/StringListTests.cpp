/*
 * Exercises the string list's logic without drawing: the StringList functions act on a
 * StringListEditState, an ActionQueue, the items and the selection, and ListFixture's nextFrame
 * stands in for the followSelection call the drawing makes at the start of each frame. A rename
 * begins with beginRename, its text is then typed straight into the items vector, and it ends with
 * one posted event holding the old text, the new text and the row. That event comes from
 * commitRename, a click on another row, a selection moved by the owner, or a removal, whichever
 * happens first. add and remove post their own events, and the edit state looked up by label is
 * shared across the process.
 */
#include "gui/preferences/EditableStringList.h"

#include "gui/preferences/tests/ActionText.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using GUI::Testing::drainStringEvents;


    struct ListFixture : ::testing::Test
    {
        // A local edit state, not the shared per-label one, so each test starts with no edit open.
        StringListEditState state;
        ActionQueue queue;
        std::vector<std::string> items{"Beauty", "Diffuse", "Specular"};
        int selected = 0;

        // What the drawing does at the start of each frame.
        void nextFrame() { StringList::followSelection(state, queue, items, selected); }
    };

    TEST(ActionQueue, FifoOwnsItsEvents)
    {
        ActionQueue queue;
        // pop on an empty queue gives null; events come out in the order posted, and clear drops
        // any still queued.
        EXPECT_EQ(queue.pop(), nullptr);
        queue.post<StrAddAction>("a");
        queue.post<StrRemoveAction>("b");
        EXPECT_EQ(drainStringEvents(queue), (std::vector<std::string>{"+a", "-b"}));
        queue.post<StrAddAction>("c");
        queue.clear();
        EXPECT_TRUE(queue.empty());
    }

    TEST_F(ListFixture, RenameCommittedOnceByEnter)
    {
        selected = 1;
        // The frame is followed before beginRename, as the drawing does, so the selection is
        // already settled when the edit opens.
        nextFrame();
        StringList::beginRename(state, items, 1);
        items[1] = "Diff"; // typed in place
        nextFrame();
        // commitRename returns true only while an edit is open and ends it, so the second Enter
        // returns false and posts nothing.
        EXPECT_TRUE(StringList::commitRename(state, queue, items)); // Enter
        EXPECT_FALSE(StringList::commitRename(state, queue, items)); // Enter again
        EXPECT_EQ(drainStringEvents(queue), (std::vector<std::string>{"Diffuse>Diff@1"}));
    }

    TEST_F(ListFixture, EnterWithoutRenamePostsNothing)
    {
        nextFrame();
        // With no edit open, commitRename reports false and leaves the queue empty.
        EXPECT_FALSE(StringList::commitRename(state, queue, items));
        EXPECT_TRUE(queue.empty());
    }

    TEST_F(ListFixture, ClickOnAnotherRowCommitsBeforeTheSelectionMoves)
    {
        selected = 2;
        nextFrame();
        StringList::beginRename(state, items, 2);
        items[2] = "Spec";
        bool committed = false;
        // clickRow reports through committed whether it posted a rename, and has done so by the
        // time it returns with the selection moved.
        StringList::clickRow(state, queue, items, selected, 0, committed);
        EXPECT_TRUE(committed);
        EXPECT_EQ(selected, 0);
        // The next frame sees the selection moved, but the rename is already posted.
        nextFrame();
        EXPECT_EQ(drainStringEvents(queue), (std::vector<std::string>{"Specular>Spec@2"}));
    }

    TEST_F(ListFixture, SelectionMovedByTheOwnerCommitsTheRename)
    {
        selected = 1;
        nextFrame();
        StringList::beginRename(state, items, 1);
        items[1] = "D";
        selected = 2; // the owner moved it
        // Moving the selection from outside is enough: followSelection finds the selection away
        // from the edited row, posts the rename and closes the edit.
        nextFrame();
        EXPECT_EQ(drainStringEvents(queue), (std::vector<std::string>{"Diffuse>D@1"}));
        EXPECT_FALSE(state.editing);
    }

    TEST_F(ListFixture, OutOfRangeSelectionBecomesTheFirstRow)
    {
        // On three items -1, 3 (one past the end) and 40 are each reset to row 0.
        for (int out : {-1, 3, 40})
        {
            selected = out;
            nextFrame();
            EXPECT_EQ(selected, 0) << out;
        }
        items.clear();
        selected = 5;
        nextFrame();
        EXPECT_EQ(selected, 5); // an empty list leaves it to the owner
    }

    TEST_F(ListFixture, AddAndRemove)
    {
        std::vector<std::string> empty;
        int emptySelected = -1;
        PelloraTest::LogCapture log;
        // remove on an empty list posts nothing and logs nothing; the single warning counted below
        // comes from index 7.
        StringList::remove(state, queue, empty, emptySelected); // nothing, silently
        // add appends the "..." placeholder and selects it, here turning the selection -1 into 0.
        StringList::add(queue, empty, emptySelected);
        EXPECT_EQ(empty, (std::vector<std::string>{"..."}));
        EXPECT_EQ(emptySelected, 0);

        StringList::remove(state, queue, items, 1);
        EXPECT_EQ(items, (std::vector<std::string>{"Beauty", "Specular"}));
        StringList::remove(state, queue, items, 7); // out of range: warned, nothing removed
        EXPECT_EQ(items.size(), 2u);
        EXPECT_EQ(drainStringEvents(queue), (std::vector<std::string>{"+...", "-Diffuse"}));
        // One warning in all: only the out-of-range index 7 logs, naming the index and the current
        // count.
        EXPECT_EQ(log.count(LogLevel::Warning), 1);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to delete item at position 7 as it would exceed the number of items: 2"));
    }

    // "-" during a rename ends the edit first: the rename of the erased row is posted
    // before its removal, and no later Enter posts a rename for the row that moved up.
    TEST_F(ListFixture, RemoveDuringRenameEndsTheEditFirst)
    {
        selected = 1;
        nextFrame();
        StringList::beginRename(state, items, 1);
        items[1] = "Diff";
        StringList::remove(state, queue, items, selected);
        EXPECT_FALSE(state.editing);
        nextFrame();
        // remove already ended the edit, so a later Enter finds none open and posts nothing.
        EXPECT_FALSE(StringList::commitRename(state, queue, items)); // a later Enter
        EXPECT_EQ(drainStringEvents(queue), (std::vector<std::string>{"Diffuse>Diff@1", "-Diff"}));
        EXPECT_EQ(items, (std::vector<std::string>{"Beauty", "Specular"}));
    }

    TEST(StringListEditState, SharedPerLabelAndNewLabelsStartIdle)
    {
        StringListEditState& a = stringListEditState("##test-a");
        EXPECT_FALSE(a.editing);
        // A label seen for the first time starts idle with editIndex -1; the reference returned is
        // the stored state, so a write through it is seen by the next lookup of the same label.
        EXPECT_EQ(a.editIndex, -1);
        a.editing = true;
        EXPECT_TRUE(stringListEditState("##test-a").editing);
        EXPECT_FALSE(stringListEditState("##test-b").editing);
    }
}
