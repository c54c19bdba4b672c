#pragma once
// A generic, editable tree drawn with Dear ImGui: selection, rename in place, drag and
// drop, a toolbar to add and delete nodes. The data half (find, detach, move, renumber,
// selection, deletion, drop refusal) needs no frame; the drawing half runs inside one.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace GUI
{
    // Icon-font glyphs of the trees, as UTF-8.
    namespace TreeGlyphs
    {
        inline constexpr const char* kFolder = "\xef\x81\xbb";    // U+F07B
        inline constexpr const char* kLayers = "\xef\x97\xbd";    // U+F5FD
        inline constexpr const char* kBin = "\xef\x87\xb8";       // U+F1F8
        inline constexpr const char* kEye = "\xef\x81\xae";       // U+F06E
        inline constexpr const char* kEyeSlash = "\xef\x81\xb0";  // U+F070
    }

    inline constexpr const char* kTreeLayerPayload = "TREELAYER_IDX";

    enum class TreeLayerKind : int32_t
    {
        Root = 0,
        Group = 1,
        Layer = 2,
    };

    enum class DropMode : int32_t
    {
        Before = 0,
        EndOfRoot = 1,
        Into = 2,
        None = 3,
    };

    struct TreeHierarchy;

    struct TreeLayer
    {
        TreeLayer() = default;
        TreeLayer(TreeLayerKind kind, std::string name, TreeLayer* parent, TreeHierarchy* hierarchy);
        virtual ~TreeLayer() = default;
        TreeLayer(const TreeLayer&) = delete;
        TreeLayer& operator=(const TreeLayer&) = delete;

        // Takes the node, makes this node its parent and appends it.
        TreeLayer* addChild(std::unique_ptr<TreeLayer> node);
        // Hands the child back with its parent cleared; null (and a warning) for a non-child.
        std::unique_ptr<TreeLayer> removeChild(TreeLayer* child);
        // Position of node among the children, -1 when it is none of them.
        int32_t indexOfChild(const TreeLayer* node) const;
        // True when node lies anywhere below this node.
        bool isAncestorOf(const TreeLayer* node) const;

        // The node's row, its drop gap and, when open, its children.
        virtual void draw(bool* changed, std::size_t depth);

        TreeLayerKind kind = TreeLayerKind::Group;
        std::string name;
        std::vector<std::unique_ptr<TreeLayer>> children;
        int32_t index = 0;
        TreeLayer* parent = nullptr;
        TreeHierarchy* hierarchy = nullptr;
    };

    struct TreeHierarchy
    {
        TreeHierarchy();
        virtual ~TreeHierarchy() = default;
        TreeHierarchy(const TreeHierarchy&) = delete;
        TreeHierarchy& operator=(const TreeHierarchy&) = delete;

        // ---- Drawing (inside a frame) ----

        // The whole widget: nodes, drop area, pending move, Escape, toolbar. A null tree draws nothing.
        static void draw(const char* id, const std::shared_ptr<TreeHierarchy>& tree, bool& changed, ImVec2 size);
        // Also decides whether this frame's keys are the tree's (see takesKeys).
        void drawChildren(bool& changed);
        void drawDropGap(TreeLayer* node, float y, std::size_t depth);
        void drawToolbar(float height, bool& changed);
        void dragSource(TreeLayer* node);
        void acceptDrop(TreeLayer* node, bool asGap);
        // Applies the selection rules when the last item was left-clicked this frame.
        void select(TreeLayer* node);
        // Applies the selection rules when `clicked`: rows with a widget drawn over them (an eye)
        // decide once that widget is drawn.
        void select(TreeLayer* node, bool clicked);
        virtual void drawName(TreeLayer* node, bool selected, bool& changed);
        // The part every drawName shares: double-click or F2 starts a rename; shows `shown` as text,
        // or the rename field while the node is under edit. The field takes the keyboard when the
        // rename starts and lets it go for good when the user works elsewhere. True when the rename
        // ends with a new name in `typed`: Enter, or the field left by a click elsewhere (Escape
        // ends it without one).
        bool drawEditableName(TreeLayer* node, bool selected, const std::string& shown, std::string& typed);

        // ---- Data ----

        void selectRange(int32_t index);
        void setSelection(std::vector<TreeLayer*> nodes);
        bool isSelected(const TreeLayer* node) const;
        // The selected nodes, in the order selected, as the tree's own kind of node (null for a
        // node of another kind).
        template <typename Node>
        std::vector<Node*> getSelected() const
        {
            std::vector<Node*> selected;
            selected.reserve(selection.size());
            for (TreeLayer* node : selection)
                selected.push_back(dynamic_cast<Node*>(node));
            return selected;
        }
        // The selection rules of a left click with the given modifiers.
        void clickNode(TreeLayer* node, bool ctrl, bool shift);

        // First node in pre-order below start (null: the root) carrying index.
        TreeLayer* find(int32_t index, TreeLayer* start = nullptr) const;
        std::unique_ptr<TreeLayer> detachByIndex(int32_t index, TreeLayer* start = nullptr);
        void moveNode(int32_t sourceIndex, int32_t targetIndex);
        void applyPendingMove(bool& changed);
        // Numbers the descendants of start (null: the root) in pre-order from counter on.
        void renumber(int32_t& counter, TreeLayer* start = nullptr);
        // Renumbers the whole tree from 0.
        void renumberAll();

        // True when dropping the node of payloadIndex on target (a row, or the gap above it) is
        // refused: a drop that would move nothing, or put a node into its own subtree.
        bool refusesDrop(int32_t payloadIndex, const TreeLayer* target, bool asGap) const;
        // The same for the area below the nodes: refused for the last top-level node.
        bool refusesDropAtEnd(int32_t payloadIndex) const;
        // Records a delivered drop unless a move is already pending.
        void recordDrop(int32_t sourceIndex, int32_t targetIndex, DropMode mode);
        // Deletes the selected nodes with their subtrees and selects the node before the first one.
        void deleteSelection();

        virtual void addDefaultGroup();
        virtual void addDefaultLayer();
        // Where an addition goes: the root, the first selected group, or the first selected node's parent.
        TreeLayer* additionParent() const;

        // Sibling names stay unique: a written template keys the children of a group by name.
        // `base` when no child of `parent` but `except` carries it, else the first free "base 2", "base 3" ...
        static std::string uniqueChildName(const TreeLayer& parent, const std::string& base,
                                           const TreeLayer* except = nullptr);
        // Names `node` so; a blank name or one a sibling carries is refused with a Warning. True
        // when renamed.
        static bool rename(TreeLayer& node, const std::string& name);
        // A name of nothing but white space (or nothing) names no layer: true after its Warning
        // (under `module`, the tree's) that `current` keeps its name.
        static bool refusesBlankName(const std::string& current, const std::string& name,
                                     const char* module = "Preferences");

        int32_t pendingSource = -1;
        int32_t pendingTarget = -1;
        DropMode pendingMode = DropMode::None;
        std::unique_ptr<TreeLayer> root;
        // False for a tree whose nodes are never moved: none of its rows or gaps is a drop target.
        bool acceptsDrops = true;
        std::vector<TreeLayer*> selection;
        TreeLayer* renaming = nullptr;
        // Delete, F2 and Escape are the tree's only while its own window has the keyboard focus and
        // the focus or the pointer is in the tree: another window's keys never edit it.
        bool takesKeys = false;
        // Names typed in the rename field and refused, until the tree's owner takes them.
        std::vector<std::string> refusedNames;

    private:
        // The rename field's text and state; they belong to `m_RenameOf` only.
        const TreeLayer* m_RenameOf = nullptr;
        std::string m_RenameText;
        bool m_RenameWantsFocus = false;
        bool m_RenameFieldActive = false;
    };

    // True while a text field has the keyboard: a Delete typed there edits text, not the tree.
    bool IsTextFieldActive();
}
