#pragma once
// What the GUI program holds and does, apart from its window and its drawing: the loaded stack,
// the load, batch and write tasks, the questions (Questions.h) and the models of every window,
// behind a small API. The drawing (ApplicationDraw.h) takes the model and goes through that
// API; GUI::Application adds the window, the renderer and the frame loop around both.

#include "core/foundation/CallbackPayload.h"
#include "core/stack/LayerHierarchy.h"
#include "gui/app/Questions.h"
#include "gui/app/WindowPlaces.h"
#include "gui/preferences/PreferencesWindow.h"
#include "gui/views/ImagePreview.h"
#include "gui/views/LayerStackTree.h"
#include "gui/views/LogWindow.h"
#include "gui/views/StatusBar.h"
#include "tavlix/model/ProgressCallback.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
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

    // Runs an action of the GUI thread; true when it ran to its end. A failure is logged once
    // (runGuarded: the logger's own Errors already are) and ends there, so the program goes on.
    bool RunGuarded(const std::function<void()>& action);

    class ApplicationModel;
    class BatchOutcomeWatch;

    // The load task's work: LoadFolder's folder at a bit depth of the preferences (8, 16, else
    // 32) through ApplicationModel::Load.
    LoadResult LoadAtDepth(const std::filesystem::path& folder, int32_t bitDepth, CallbackPayload& payload,
                           uint64_t maxPreviewEdge);
    // The batch task's work: every subfolder (`folders`) or render file of `root` as a stack of
    // its own. A failure ends the batch with its line (naming the folder and the reason) and
    // gives false; a stop raises TaskCancelled.
    bool BatchAndReport(CallbackPayload& payload, const std::filesystem::path& root, bool folders);
    // The write task's work: ApplicationModel::Write.
    bool WriteHeldStack(ApplicationModel& app, const std::filesystem::path& path, Tavlix::ProgressCallback& progress);

    // What each task does on its own thread; tests put their own work in.
    struct TaskWork
    {
        std::function<LoadResult(const std::filesystem::path&, int32_t, CallbackPayload&, uint64_t)> load = LoadAtDepth;
        std::function<bool(CallbackPayload&, const std::filesystem::path&, bool)> batch = BatchAndReport;
        std::function<bool(ApplicationModel&, const std::filesystem::path&, Tavlix::ProgressCallback&)> write =
            WriteHeldStack;
    };

    enum class Task
    {
        Load,
        Batch,
        Write,
    };

    // What the held stack was read from, and its sample type as the index of its alternative
    // (0: 8 bits, 1: 16 bits, 2: 32 bits).
    struct HeldStackInfo
    {
        std::size_t sampleType = 0;
        std::vector<std::filesystem::path> inputFiles;
    };

    // The application's state and tasks. The task operations may run on any thread as stated;
    // everything else belongs to the GUI thread.
    class ApplicationModel
    {
    public:
        explicit ApplicationModel(Dialogs dialogs = {}, PreviewTextureFactory makeTexture = MakeGpuPreviewTexture,
                                  TaskWork work = {});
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
        // batch runs it only warns (the menu draws the batch items disabled meanwhile). A batch
        // that would replace documents asks first.
        void BatchProcess(bool folders);
        // Picks the output file and starts the write task; while a write runs it only warns.
        // True when a write started.
        bool OpenWriteDialog();
        // LoadFolder, UseLoadButton, BatchProcess, OpenWriteDialog and RequestWrite start
        // nothing while a question is asked (AsksQuestion): a Warning names it.
        // The write task. Everything that can refuse the output (extension, folder, an input
        // file, the format's limits) is checked while the stack stays held, so a refusal keeps
        // it; then the stack is taken out and written. A failure after that loses the stack and
        // says so. False when nothing was loaded.
        bool Write(std::filesystem::path path, Tavlix::ProgressCallback& progress);
        // The status bar's "Write": the write dialog when a stack is held, else a warning that
        // says why (a write runs, the stack was written, nothing is loaded).
        void RequestWrite();

        // Takes the results of finished load, batch and write tasks (zero wait).
        void PollTasks();
        // The close: the running loads and the batch are asked to stop, every task is waited
        // for and its outcome taken (a written document's format is remembered).
        void FinishTasks();
        // Asks the running loads and the batch to stop at their next unit of work (a file, a
        // pass, a strip, an object, a batch item). A write is left to finish.
        void CancelTasks();
        void WaitForTasks();
        // Waits at most `timeout` for the tasks of a kind (a replaced load too); true when
        // every one has ended.
        bool WaitFor(Task task, std::chrono::steady_clock::duration timeout) const;

        bool IsLoaded() const;
        bool IsTaskRunning() const;
        bool IsLoadRunning() const;
        bool IsBatchRunning() const;
        bool IsWriteRunning() const;
        // A task of this kind was started and its result is not taken yet (a replaced load
        // counts until it has ended and been dropped).
        bool IsPending(Task task) const;
        // None while nothing is held. Safe while a write runs.
        std::optional<HeldStackInfo> HeldStack() const;
        // The bits of a sample of the held stack (8, 16 or 32); none while none is held.
        std::optional<int> HeldStackDepth() const;
        // When the preferences' depth is not the held stack's: at which depth its document is
        // written and how to get the other; empty otherwise.
        std::string DepthNote() const;
        // A held stack whose tree was edited (a rename, a visibility toggle) and not written:
        // closing would lose the edits.
        bool HasUnwrittenStackEdits() const;
        // Why the tree on show takes no edits any more: "Written to '<file>'; ..." once a write
        // took its stack; empty while the tree is editable or none is shown.
        const std::string& UsedUpNote() const;

        // ---- Windows and the modal ---------------------------------------------------------

        void TogglePreferences();
        // Showing the window refills its pages from the preferences.
        void SetPreferencesVisible(bool visible);
        bool IsPreferencesVisible() const;
        void ToggleLog();
        void SetLogVisible(bool visible);
        bool IsLogVisible() const;
        // The centred "Load Folder" button is for the first load only.
        bool ShowsLoadButton() const;
        // Its click: the button goes for good, whatever the folder picker answers.
        void UseLoadButton();

        // ---- Questions -------------------------------------------------------------------

        // The questions asked and not yet answered, the one on show first; the others wait
        // their turn (only one modal can hold the window).
        std::vector<Question*> AskedQuestions();
        // A question is asked: keys, menus and the model's entry points start nothing until it
        // is answered.
        bool AsksQuestion() const;
        // Acts on the answers recorded, each question in turn:
        // - the preferences' (at the close): "Save" writes them and goes on once written (a
        //   failure stays), "Don't Save" goes on;
        // - the refused preferences file's, asked by a Save (the window's or the close's) that
        //   would write over it: "Replace" keeps a copy and writes, and a close goes on once
        //   written; "Cancel" leaves the file as it is and the edits in force;
        // - the document's: "Save" opens the write dialog, then the folder picker follows (before
        //   a load) or the close goes on (at the close) once the write succeeded; "Don't Save"
        //   goes straight to the folder picker or on with the close;
        // - the batch replace question: "Replace" starts the batch, "Cancel" drops it;
        // - the running batch's (at the close): "Stop" asks it to stop (an item being written is
        //   finished, one being read is left undone) and closes once it has ended; from then on
        //   no load, batch or write starts (WaitsToClose).
        // "Cancel" stays. A batch that ends while its question is open takes the question away
        // and the close goes on.
        void TakeAnswers();
        Question& PreferencesQuestion() { return m_PreferencesQuestion; }
        Question& ReplacePreferencesQuestion() { return m_ReplacePreferencesQuestion; }
        Question& DocumentQuestion() { return m_DocumentQuestion; }
        // Null while no batch asks.
        Question* BatchReplaceQuestion() { return m_BatchReplace ? &m_BatchReplace->question : nullptr; }
        Question& BatchCloseQuestion() { return m_BatchCloseQuestion; }

        // The window's close button: closes at once unless something would be lost. Asked in
        // turn: the preferences when they differ from their file, the held stack when it has
        // unwritten edits, a running batch; "Cancel" at any of them stays. While the program
        // waits for a stopped batch to end, a close only says so; while a question of the close
        // is open, that question stays; a question before a load or batch is dropped (as by
        // "Cancel") and the close goes on.
        void RequestClose();
        // "Stop" at the close was answered and the batch still runs: the program ends once it
        // has, and nothing that could be lost then starts (loads, batches, writes, preference
        // edits and renames are refused or drawn disabled).
        bool WaitsToClose() const;
        // Preferences in force (every load uses them at once) that their file does not hold.
        bool PreferencesDifferFromFile() const;
        // The program may end now.
        bool ShouldClose() const;

        // ---- What the windows show ---------------------------------------------------------

        // The tree of the loaded stack; null before a load and while one runs.
        const std::shared_ptr<LayerStackTreeHierarchy>& LayerStackTree() const;
        uint64_t DocumentWidth() const;
        uint64_t DocumentHeight() const;
        // The preview widget with the first selected layer's preview; null while no tree holds a node.
        ImagePreview* PreviewOfSelection();
        const std::shared_ptr<LogWindowWidget>& LogWindow() const;
        PreferencesWindow& PreferencesWindowWidget();
        // The progress the status bar shows: the load's while it runs, else the batch's.
        const CallbackPayload& ShownProgress() const;
        const CallbackPayload& LoadProgress() const;
        const Tavlix::ProgressCallback& WriteProgress() const;
        // What the status bar keeps on show: that the program closes once its batch has ended,
        // else the last batch's last Warning or Error until the next task starts or it is
        // dismissed; none otherwise.
        StatusBarNotice StatusNotice() const;
        void DismissStatusNotice();

        // The longest side a texture of the device may have: previews are fitted within it
        // whatever the preview resolution. Unbounded until set.
        void SetMaxTextureEdge(uint64_t edge);
        // Drops what shows the stack: the tree, the document size and the preview's texture.
        void ReleaseView();

        // The floating windows' own places, kept apart from where they are drawn.
        WindowPlaces& Places() { return m_WindowPlaces; }

    private:
        // The folder picker: true with a chosen folder, false when cancelled; a failing dialog
        // logs an Error (which raises).
        bool PickFolderOrReport(std::string& folder);
        void TakeLoadResult();
        void TakeBatchResult();
        void TakeWriteResult();
        void StartBatch(const std::filesystem::path& root, bool folders);
        // The folder picker and the load, without the question about the held stack.
        void PickAndLoad();
        // The close once the preferences are settled: the document's question, or on.
        void CloseOrAskAboutDocument();
        // The close once the stack is settled: the running batch's question, or the end.
        void CloseOrAskAboutBatch();
        void TakePreferencesAnswer();
        void TakeReplacePreferencesAnswer();
        void TakeDocumentAnswer();
        void TakeBatchReplaceAnswer();
        void TakeBatchCloseAnswer();
        // While the program waits to close: a line saying so for `what` was refused, and true.
        bool RefusedWhileClosing(std::string_view what) const;
        // While a question is asked: a line naming it for `what` was refused, and true.
        bool RefusedWhileAsking(std::string_view what);
        // OpenWriteDialog without the question check: the document question's "Save".
        bool PickAndWrite();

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
        Question m_PreferencesQuestion = MakePreferencesQuestion();
        Question m_ReplacePreferencesQuestion;
        // The replace question was asked by the close's Save: its written file goes on with the close.
        bool m_ReplaceAtClose = false;
        Question m_DocumentQuestion = MakeDocumentQuestion();
        // The document's question was asked at the close rather than before a load.
        bool m_DocumentQuestionAtClose = false;
        // A batch that waits for the answer to its replace question.
        struct AskingBatch
        {
            std::filesystem::path root;
            bool folders = true;
            Question question;
        };
        std::optional<AskingBatch> m_BatchReplace;
        Question m_BatchCloseQuestion;
        // The folder of the batch started last.
        std::filesystem::path m_BatchRoot;
        // "Stop" at the close: the batch stops after its item, then the program ends.
        bool m_CloseAfterBatch = false;
        // The running batch's last Warning or Error, and once it has ended, its notice.
        std::shared_ptr<BatchOutcomeWatch> m_BatchWatch;
        StatusBarNotice m_BatchOutcome;
        WindowPlaces m_WindowPlaces;
        // The target of the last write started, and what the tree on show says once its stack
        // left with a write.
        std::filesystem::path m_WriteTarget;
        std::string m_UsedUpNote;
        bool m_CloseAfterWrite = false;
        // "Save" in the question before a load: the folder picker follows a write that succeeded.
        bool m_LoadAfterWrite = false;
        bool m_Close = false;
        bool m_LoadButtonUsed = false;
        uint64_t m_MaxTextureEdge = UINT64_MAX;
        Dialogs m_Dialogs;
        TaskWork m_Work;
    };
}
