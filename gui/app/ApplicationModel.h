#pragma once
// What the GUI program holds and does, apart from its window: the loaded stack, the load,
// batch and write tasks, the unsaved-document modal and the widgets of every window. The
// drawing needs Dear ImGui only, so tests drive it headless; GUI::Application adds the window,
// the renderer and the frame loop around it.

#include "core/foundation/CallbackPayload.h"
#include "core/stack/LayerHierarchy.h"
#include "gui/preferences/PreferencesWindow.h"
#include "gui/views/ImagePreview.h"
#include "gui/views/LayerStackTree.h"
#include "gui/views/LogWindow.h"
#include "tavlix/model/ProgressCallback.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace GUI
{
    struct WindowDescription
    {
        uint64_t width = 1540;
        uint64_t height = 866;
        std::string title;
        std::string icon;
    };

    // A loaded stack; the default holds nothing. Moved, never copied.
    struct LayerHierarchyVariant
    {
        LayerHierarchyVariant() = default;
        LayerHierarchyVariant(LayerHierarchyVariant&&) = default;
        LayerHierarchyVariant& operator=(LayerHierarchyVariant&&) = default;
        LayerHierarchyVariant(const LayerHierarchyVariant&) = delete;
        LayerHierarchyVariant& operator=(const LayerHierarchyVariant&) = delete;

        bool loaded = false;
        std::variant<LayerHierarchy<uint8_t>, LayerHierarchy<uint16_t>, LayerHierarchy<float>> hierarchy;
    };

    // What a load task hands to the GUI thread: the stack together with the tree and canvas size
    // made from it, so the task never writes what the GUI thread reads.
    struct LoadResult
    {
        LayerHierarchyVariant stack;
        std::shared_ptr<LayerStackTreeHierarchy> tree;
        uint64_t documentWidth = 0;
        uint64_t documentHeight = 0;
    };

    struct UnsavedDocumentModal
    {
        std::string m_Title = "Warning: Document Not Saved";
        bool m_Save = false;
        bool m_DontSave = false;
        bool m_OpenRequested = false;
    };

    // Codes of the file dialogs.
    enum DialogCode : int
    {
        kDialogOkay = 0,
        kDialogCancel = 1,
        kDialogError = 2,
    };

    // The folder picker.
    int PickFolder(std::string& out);
    // The save dialog; `names` and `items` are parallel lists of filter names and extensions.
    // Lists of different lengths log an Error (which raises).
    int SaveFileDialog(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& items);

    // Why the last dialog returned kDialogError.
    std::string DialogError();

    // The dialogs the application opens; tests put their own answers in.
    struct Dialogs
    {
        std::function<int(std::string&)> pickFolder = PickFolder;
        std::function<int(std::string&, const std::vector<std::string>&, const std::vector<std::string>&)> saveFile =
            SaveFileDialog;
        std::function<std::string()> lastError = DialogError;
    };

    // The message of an error's text: a line of either logger without its time and module
    // columns, any other text as it is.
    std::string ErrorReason(std::string_view what);

    // Runs an action of the GUI thread. An error is logged once (the logger's own Errors already
    // are) and swallowed, so the program goes on.
    void RunGuarded(const std::function<void()>& action);

    class ApplicationModel
    {
    public:
        explicit ApplicationModel(Dialogs dialogs = {}, PreviewTextureFactory makeTexture = MakeGpuPreviewTexture);
        // Waits for every running task first.
        ~ApplicationModel();
        ApplicationModel(const ApplicationModel&) = delete;
        ApplicationModel& operator=(const ApplicationModel&) = delete;

        // ---- Tasks ----------------------------------------------------------------------

        // Asks about the unsaved document when a stack is held; otherwise picks a folder, resets
        // the held stack and starts a load of the preferences' depth. A load still running is
        // asked to stop and its result dropped when it ends; nothing waits for it here.
        void LoadFolder();
        // The load task: the folder's layer hierarchy with its tree and previews, none with a
        // side longer than `maxPreviewEdge`. Never raises a standard exception: a failure is
        // logged and gives a result that holds nothing.
        template <typename T>
        static LoadResult Load(std::filesystem::path folder, CallbackPayload& payload, uint64_t maxPreviewEdge);
        // Picks a folder and starts a batch over its subfolders (`folders`) or files; while a
        // batch runs it only warns (the menu draws the batch items disabled meanwhile).
        void BatchProcess(bool folders);
        // Picks the output file and starts the write task; while a write runs it only warns.
        void OpenWriteDialog();
        // The write task. Everything that can refuse the output (extension, folder, an input
        // file, the format's limits) is checked while the stack stays held, so a refusal keeps
        // it; then the stack is taken out and written. A failure after that loses the stack and
        // says so. False when nothing was loaded.
        bool Write(std::filesystem::path path, Tavlix::ProgressCallback& progress);

        // Takes the results of finished load, batch and write tasks (zero wait).
        void PollTasks();
        // The status bar's "Write": the write dialog when a stack is held, else a warning.
        void RequestWrite();
        void TogglePreferences();

        bool IsLoaded() const;
        bool IsTaskRunning() const;
        bool IsLoadRunning() const;
        bool IsBatchRunning() const;
        bool IsWriteRunning() const;
        // Asks the running loads and the batch to stop at their next unit of work (a file, a
        // pass, a strip, an object, a batch item). A write is left to finish.
        void CancelTasks();
        void WaitForTasks();
        // The progress the status bar shows: the load's while it runs, else the batch's.
        const CallbackPayload& ShownProgress() const;

        // ---- Drawing (GUI thread, inside a frame) ---------------------------------------------

        // Everything of one frame between Dear ImGui's NewFrame and Render.
        void DrawFrame();
        void DrawMenuBar();
        void DrawLoadButton();
        void DrawModal();
        void DrawWindows();

        mutable std::mutex m_Mutex;
        LayerHierarchyVariant m_LayerHierarchy;
        std::future<LoadResult> m_LoadFuture;
        std::future<bool> m_BatchFuture;
        std::future<bool> m_WriteFuture;
        // Loads replaced while they ran: asked to stop, their results dropped once they end.
        std::vector<std::future<LoadResult>> m_CancelledLoads;
        // The load's progress; each load has its own, so one that was replaced and still winds
        // down never writes the next one's.
        std::shared_ptr<CallbackPayload> m_Payload = std::make_shared<CallbackPayload>();
        CallbackPayload m_BatchPayload;
        Tavlix::ProgressCallback m_WriteProgress;
        std::shared_ptr<LayerStackTreeHierarchy> m_LayerStackTree;
        uint64_t m_DocumentWidth = 0;
        uint64_t m_DocumentHeight = 0;
        ImagePreview m_ImagePreview;
        std::shared_ptr<LogWindowWidget> m_LogWindow;
        PreferencesWindow m_PreferencesWindow;
        UnsavedDocumentModal m_UnsavedDocumentModal;
        bool m_LoadButtonUsed = false;
        // The longest side a texture of the device may have: previews are fitted within it
        // whatever the preview resolution. Unbounded until the application knows its device.
        uint64_t m_MaxTextureEdge = UINT64_MAX;

    private:
        // The folder picker: true with a chosen folder, false when cancelled; a failing dialog
        // logs an Error (which raises).
        bool PickFolderOrReport(std::string& folder);
        void TakeLoadResult();
        void TakeBatchResult();
        void TakeWriteResult();

        Dialogs m_Dialogs;
    };

    // Draws the modal while it is open and records the user's answer in its fields.
    void DrawUnsavedDocumentModal(UnsavedDocumentModal& modal);

    // First-use places of the floating windows in a viewport's work area (before "Pellora.ini"
    // remembers the user's own): the layer stack down the left, the preferences top right; the
    // log window places itself bottom right.
    struct WindowPlace
    {
        ImVec2 pos;
        ImVec2 size;
    };
    WindowPlace DefaultLayerStackPlace(ImVec2 workPos, ImVec2 workSize, float scaling);
    WindowPlace DefaultPreferencesPlace(ImVec2 workPos, ImVec2 workSize, float scaling);

    // Moves every floating window drawn this frame (one the user can move) inside the area from
    // workMin to workMax, shrinking it to the area when larger, so its title bar and its buttons
    // stay reachable when the main window shrinks. Call after the frame's windows are drawn.
    void KeepWindowsInside(ImVec2 workMin, ImVec2 workMax);
}
