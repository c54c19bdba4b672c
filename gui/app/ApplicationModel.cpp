#include "gui/app/ApplicationModel.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/input/ImageFile.h"
#include "core/preferences/Preferences.h"
#include "core/stack/Batch.h"
#include "core/stack/LoadPipeline.h"
#include "gui/platform/FileDialog.h"
#include "gui/settings/GUISettings.h"
#include "shared/Cancellation.h"
#include "shared/ThreadStart.h"
#include "tavlix/file/DocumentFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

namespace GUI
{
    namespace
    {
        namespace fs = std::filesystem;

        Logger& logger()
        {
            return Logger::getInstance();
        }

        bool hasNodes(const std::shared_ptr<LayerStackTreeHierarchy>& tree)
        {
            return tree && tree->root && !tree->root->children.empty();
        }

        template <typename R>
        bool isReady(const std::future<R>& future)
        {
            return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }

        template <typename R>
        bool isRunning(const std::future<R>& future)
        {
            return future.valid() && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        }

        int dialogCode(FileDialog::Result result)
        {
            switch (result)
            {
            case FileDialog::Result::Okay:
                return kDialogOkay;
            case FileDialog::Result::Cancel:
                return kDialogCancel;
            default:
                return kDialogError;
            }
        }

        // Ends a task's thread: what the task freed goes back to the system, else the program would
        // keep the memory of its largest stack for as long as it runs.
        struct ReleaseFreedMemory
        {
            ReleaseFreedMemory() = default;
            ReleaseFreedMemory(const ReleaseFreedMemory&) = delete;
            ReleaseFreedMemory& operator=(const ReleaseFreedMemory&) = delete;
            ~ReleaseFreedMemory() { Platform::releaseFreedMemory(); }
        };

        void resetPayload(CallbackPayload& payload)
        {
            payload.count = 1;
            payload.numElements = 1;
            payload.setTask("");
        }

        // Runs a call into the document library, whose own logger prints only to standard
        // output: its error reaches the application's log, and so the log window, with its
        // reason, and raises there.
        template <typename Fn>
        void reportDocumentErrors(Fn&& call)
        {
            try
            {
                call();
            }
            catch (const Tavlix::LoggedError& e)
            {
                // The document library prints only to the console: its line goes to the log too.
                logger().log(LogLevel::Error, "Write", e.message());
                throw; // a threshold above Error logs without raising
            }
            catch (const LoggedError&)
            {
                throw;
            }
            catch (const std::bad_alloc&)
            {
                logger().log(LogLevel::Error, "Write", "Not enough memory to write the document, {}",
                             Platform::memoryLimitText());
                throw;
            }
            catch (const std::exception& e)
            {
                logger().log(LogLevel::Error, "Write", std::string_view(e.what()));
                throw;
            }
        }

        // Embeds the ICC profile beside the executable (or none, with a warning) and writes the
        // document, consuming its pixel data.
        template <typename T>
        void writeHierarchy(LayerHierarchy<T>& hierarchy, const fs::path& path, Tavlix::ProgressCallback& progress)
        {
            std::string reason;
            if (auto profile = readICCProfile<T>(reason))
                hierarchy.file.m_ICCProfile = std::move(*profile);
            else
                logger().log(LogLevel::Warning, "ICC",
                             "Unable to set ICC profile on file, was the file '{}' removed? ({})",
                             iccProfilePath<T>().string(), reason);
            reportDocumentErrors([&] { hierarchy.file.write(path, progress, true); });
        }

        // The format of the documents a batch writes.
        constexpr const char* kBatchFormat = "psb";

        // The stack a load of this preferences' depth builds: 8 or 16 bits, else 32.
        int loadedBits(int32_t depth)
        {
            return depth == 8 || depth == 16 ? depth : 32;
        }

        // The error line of a failed dialog, with the dialog's reason when it gives one.
        void logDialogError(std::string_view what, const std::string& reason)
        {
            if (reason.empty())
                logger().log(LogLevel::Error, "Application", "Error encountered when picking {}", what);
            else
                logger().log(LogLevel::Error, "Application", "Error encountered when picking {}: {}", what, reason);
        }
    }

    // Keeps the last Warning or Error logged for a batch: on threads working under the scope it
    // watches (the batch's thread, and the parallel helper carries the scope to its workers), so
    // a load running beside the batch is not taken for it.
    class BatchOutcomeWatch : public LogObserver
    {
    public:
        void update(LogEntry entry) override
        {
            if (entry.level < static_cast<int>(LogLevel::Warning))
                return;
            const StopScope* current = StopScope::current();
            std::lock_guard lock(m_Mutex);
            if (m_Scope && current && current->within(m_Scope))
                m_Last = std::move(entry);
        }
        // Lines logged within `scope` count from now on; none with null.
        void Watch(const StopScope* scope)
        {
            std::lock_guard lock(m_Mutex);
            m_Scope = scope;
        }
        std::optional<LogEntry> Last() const
        {
            std::lock_guard lock(m_Mutex);
            return m_Last;
        }

    private:
        mutable std::mutex m_Mutex;
        const StopScope* m_Scope = nullptr;
        std::optional<LogEntry> m_Last;
    };

    namespace
    {
        // Lines logged on this thread until it ends count as the watched batch's.
        class WatchedScope
        {
        public:
            explicit WatchedScope(BatchOutcomeWatch& watch) : m_Watch(watch) { m_Watch.Watch(&m_Scope); }
            ~WatchedScope() { m_Watch.Watch(nullptr); }
            WatchedScope(const WatchedScope&) = delete;
            WatchedScope& operator=(const WatchedScope&) = delete;

        private:
            BatchOutcomeWatch& m_Watch;
            // No condition of its own: it only marks the lines.
            const StopScope m_Scope{nullptr};
        };
    }

    std::string DialogError()
    {
        return FileDialog::GetError();
    }

    int PickFolder(std::string& out)
    {
        std::string path;
        const int code = dialogCode(FileDialog::PickFolderU8(path));
        if (code == kDialogOkay)
            out = path;
        return code;
    }

    int SaveFileDialog(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& items)
    {
        if (names.size() != items.size())
            logger().log(LogLevel::Error, "FileDialog",
                         "Unexpected number of arguments passed, expected filter names and filter items to have the "
                         "same size. Instead got {} and {}",
                         names.size(), items.size());
        std::vector<FileDialog::FilterItem> filters;
        for (size_t i = 0; i < names.size(); ++i)
            filters.push_back({names[i], items[i]});
        // The format question starts on the format of the last document written.
        const size_t preferred = static_cast<size_t>(
            std::find(items.begin(), items.end(), GUISettings::get().WriteFormat) - items.begin());
        std::string path;
        const int code = dialogCode(FileDialog::SaveDialogU8(path, filters, {}, {}, preferred));
        if (code == kDialogOkay)
            out = path;
        return code;
    }

    bool RunGuarded(const std::function<void()>& action)
    {
        return runGuarded(action, "Application", "Unhandled exception occurred: ");
    }

    LoadResult LoadAtDepth(const std::filesystem::path& folder, int32_t bitDepth, CallbackPayload& payload,
                           uint64_t maxPreviewEdge)
    {
        if (loadedBits(bitDepth) == 8)
            return ApplicationModel::Load<uint8_t>(folder, payload, maxPreviewEdge);
        if (loadedBits(bitDepth) == 16)
            return ApplicationModel::Load<uint16_t>(folder, payload, maxPreviewEdge);
        return ApplicationModel::Load<float>(folder, payload, maxPreviewEdge);
    }

    bool BatchAndReport(CallbackPayload& payload, const std::filesystem::path& root, bool folders)
    {
        try
        {
            return processBatch(payload, root, kBatchFormat, folders, false);
        }
        catch (const TaskCancelled&)
        {
            // No failure: nothing to report.
            payload.busy = false;
            throw;
        }
        catch (const std::exception& e)
        {
            // The batch is over either way. Its line names the folder and the reason, which
            // the document library's own errors would otherwise not bring to the log window;
            // it raises, and reaches the GUI thread with the result.
            payload.busy = false;
            logger().log(LogLevel::Error, "Batch", "Batch processing of '{}' stopped: {}", root.string(),
                         errorText(e));
            return false;
        }
        catch (...)
        {
            payload.busy = false;
            throw;
        }
    }

    bool WriteHeldStack(ApplicationModel& app, const std::filesystem::path& path, Tavlix::ProgressCallback& progress)
    {
        return app.Write(path, progress);
    }

    ApplicationModel::ApplicationModel(Dialogs dialogs, PreviewTextureFactory makeTexture, TaskWork work)
        : m_ImagePreview(std::move(makeTexture)), m_LogWindow(std::make_shared<LogWindowWidget>()),
          m_Dialogs(std::move(dialogs)), m_Work(std::move(work))
    {
        // No task may see the preferences change under it, and no edit is made that the close
        // would drop.
        m_PreferencesWindow.SetTaskRunning([this] { return IsTaskRunning() || WaitsToClose(); });
        m_PreferencesWindow.SetReplaceQuestion([this](const Preferences::RefusedFile& refused, bool changed) {
            m_ReplacePreferencesQuestion =
                MakeReplacePreferencesQuestion(refused.path, changed ? std::nullopt : std::optional(refused.reason));
            m_ReplacePreferencesQuestion.Ask();
            m_ReplaceAtClose = false;
        });
    }

    ApplicationModel::~ApplicationModel()
    {
        CancelTasks();
        WaitForTasks();
        if (m_BatchWatch)
            Logger::getInstance().removeObserver(m_BatchWatch);
    }

    void ApplicationModel::CancelTasks()
    {
        // The replaced loads were asked when they were replaced.
        m_Payload->requestCancel();
        m_BatchPayload.requestCancel();
    }

    void ApplicationModel::FinishTasks()
    {
        CancelTasks();
        WaitForTasks();
        // The outcomes go where the frame loop would have put them: the close writes them out.
        PollTasks();
    }

    void ApplicationModel::WaitForTasks()
    {
        if (m_LoadFuture.valid())
            m_LoadFuture.wait();
        for (const std::future<LoadResult>& load : m_CancelledLoads)
            load.wait();
        if (m_BatchFuture.valid())
            m_BatchFuture.wait();
        if (m_WriteFuture.valid())
            m_WriteFuture.wait();
    }

    bool ApplicationModel::WaitFor(Task task, std::chrono::steady_clock::duration timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto ended = [deadline](const auto& future) {
            return !future.valid() || future.wait_until(deadline) == std::future_status::ready;
        };
        switch (task)
        {
        case Task::Load:
            return ended(m_LoadFuture) && std::all_of(m_CancelledLoads.begin(), m_CancelledLoads.end(), ended);
        case Task::Batch:
            return ended(m_BatchFuture);
        case Task::Write:
            return ended(m_WriteFuture);
        }
        return true;
    }

    bool ApplicationModel::IsLoaded() const
    {
        std::lock_guard lock(m_Mutex);
        return m_LayerHierarchy.loaded;
    }

    bool ApplicationModel::IsTaskRunning() const
    {
        return IsLoadRunning() || IsBatchRunning() || IsWriteRunning();
    }

    bool ApplicationModel::IsLoadRunning() const
    {
        // A replaced load still reads the preferences until it stops.
        return isRunning(m_LoadFuture) ||
               std::any_of(m_CancelledLoads.begin(), m_CancelledLoads.end(),
                           [](const std::future<LoadResult>& load) { return isRunning(load); });
    }

    bool ApplicationModel::IsBatchRunning() const
    {
        return isRunning(m_BatchFuture);
    }

    bool ApplicationModel::IsWriteRunning() const
    {
        return isRunning(m_WriteFuture);
    }

    bool ApplicationModel::IsPending(Task task) const
    {
        switch (task)
        {
        case Task::Load:
            return m_LoadFuture.valid() || !m_CancelledLoads.empty();
        case Task::Batch:
            return m_BatchFuture.valid();
        case Task::Write:
            return m_WriteFuture.valid();
        }
        return false;
    }

    std::optional<HeldStackInfo> ApplicationModel::HeldStack() const
    {
        std::lock_guard lock(m_Mutex);
        if (!m_LayerHierarchy.loaded || m_LayerHierarchy.hierarchy.valueless_by_exception())
            return std::nullopt;
        HeldStackInfo info;
        info.sampleType = m_LayerHierarchy.hierarchy.index();
        std::visit([&](const auto& hierarchy) { info.inputFiles = hierarchy.inputFiles; }, m_LayerHierarchy.hierarchy);
        return info;
    }

    std::optional<int> ApplicationModel::HeldStackDepth() const
    {
        std::lock_guard lock(m_Mutex);
        if (!m_LayerHierarchy.loaded || m_LayerHierarchy.hierarchy.valueless_by_exception())
            return std::nullopt;
        constexpr int kBits[] = {8, 16, 32};
        return kBits[m_LayerHierarchy.hierarchy.index()];
    }

    std::string ApplicationModel::DepthNote() const
    {
        const std::optional<int> held = HeldStackDepth();
        const int wanted = loadedBits(Preferences::getInstance().settings.OutBitDepth);
        if (!held || *held == wanted)
            return {};
        return fmt::format("The stack was loaded at {} bits and is written at {} bits; load the folder again to write "
                           "at {} bits",
                           *held, *held, wanted);
    }

    bool ApplicationModel::PickFolderOrReport(std::string& folder)
    {
        const int code = m_Dialogs.pickFolder(folder);
        if (code == kDialogError)
            logDialogError("folder", m_Dialogs.lastError());
        return code == kDialogOkay;
    }

    void ApplicationModel::LoadFolder()
    {
        if (RefusedWhileClosing("load") || RefusedWhileAsking("load"))
            return;
        if (IsLoaded())
        {
            m_DocumentQuestion.Ask();
            m_DocumentQuestionAtClose = false;
            return;
        }
        PickAndLoad();
    }

    void ApplicationModel::PickAndLoad()
    {
        if (RefusedWhileClosing("load"))
            return;
        RequireLoadableDefinitions();
        std::string folder;
        if (!PickFolderOrReport(folder))
            return;
        m_BatchOutcome = {};
        // From the first load on the centred button is gone, whatever that load's outcome.
        m_LoadButtonUsed = true;

        // A running load stops at its next unit of work and its result is dropped: the frame
        // loop never waits for it. The new load reports on a payload of its own.
        if (m_LoadFuture.valid())
        {
            m_Payload->requestCancel();
            m_CancelledLoads.push_back(std::move(m_LoadFuture));
        }
        m_Payload = std::make_shared<CallbackPayload>();
        // Shown from the start, before the task's thread runs.
        m_Payload->busy = true;

        std::lock_guard lock(m_Mutex);
        ReleaseView();
        m_LayerHierarchy = LayerHierarchyVariant{};
        const int32_t depth = Preferences::getInstance().settings.OutBitDepth;
        const fs::path path(folder);
        const std::shared_ptr<CallbackPayload> payload = m_Payload;
        // "Full" is the whole layer, as far as a texture of the device can hold it.
        const uint64_t edge =
            std::min<uint64_t>(static_cast<uint64_t>(std::max(GUISettings::get().Resolution.load(), 1)), m_MaxTextureEdge);
        try
        {
            m_LoadFuture = startingThreads([&] {
                return std::async(std::launch::async, [load = m_Work.load, path, payload, depth, edge] {
                    // Runs once the task has freed its own data; the previous stack was dropped before it began.
                    ReleaseFreedMemory release;
                    return load(path, depth, *payload, edge);
                });
            });
        }
        catch (...)
        {
            // No load runs: the status bar must not show one.
            payload->busy = false;
            throw;
        }
    }

    template <typename T>
    LoadResult ApplicationModel::Load(std::filesystem::path folder, CallbackPayload& payload, uint64_t maxPreviewEdge)
    {
        auto failed = [&payload, &folder](std::string_view what) {
            // Nothing runs any more: the status bar must not show a load under way.
            payload.busy = false;
            try
            {
                logger().log(LogLevel::Error, "Application", "Failed to parse layer stack from '{}': {}",
                             folder.string(), what);
            }
            catch (const LoggedError&)
            {
            }
            return LoadResult{};
        };
        // Every unit of the load's work stops once the front end asks (a new load, the close).
        const StopScope stop = payload.stopScope();
        try
        {
            logger().log(LogLevel::Info, "Application", "Loading layer stack from '{}'", folder.string());
            payload.busy = true;
            // The console program's load, step by step: the tree shows what its document holds.
            LayerHierarchy<T> hierarchy = generateLayerHierarchy<T>(folder, payload, true, false);

            throwIfStopped();
            // The tree counts the previews it makes against the number it will make.
            payload.beginStep("Generating Previews");

            LoadResult result;
            result.documentWidth = hierarchy.file.m_Width;
            result.documentHeight = hierarchy.file.m_Height;
            result.tree = LayerStackTreeHierarchy::create(hierarchy, std::max<uint64_t>(maxPreviewEdge, 1), payload);
            payload.busy = false;
            logger().log(LogLevel::Info, "Application", "Finished loading layer stack from '{}'", folder.string());
            result.stack.loaded = true;
            result.stack.hierarchy.template emplace<LayerHierarchy<T>>(std::move(hierarchy));
            return result;
        }
        catch (const TaskCancelled&)
        {
            // Asked for, no failure: what was read goes with the task's own hierarchy.
            payload.busy = false;
            logger().log(LogLevel::Info, "Application", "Stopped loading '{}'", folder.string());
            return LoadResult{};
        }
        catch (const std::runtime_error& e)
        {
            return failed(errorText(e));
        }
        catch (const std::bad_alloc&)
        {
            // The tree and its previews are the load's own: their shortage is named here.
            return failed(fmt::format("Not enough memory to load it, {}", Platform::memoryLimitText()));
        }
        catch (const std::exception& e)
        {
            logger().log(LogLevel::Warning, "Application", "Unhandled exception occurred: {}", e.what());
            return failed(e.what());
        }
    }

    void ApplicationModel::BatchProcess(bool folders)
    {
        if (RefusedWhileClosing("batch") || RefusedWhileAsking("batch"))
            return;
        // Replacing a running batch would wait for it on the GUI thread.
        if (IsBatchRunning())
        {
            logger().log(LogLevel::Warning, "Application", "A batch is running, start the next one once it has ended");
            return;
        }
        // The question about the folder picked last is still open.
        if (m_BatchReplace)
            return;
        RequireLoadableDefinitions();
        std::string folder;
        if (!PickFolderOrReport(folder))
            return;
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            logger().log(LogLevel::Error, "Application", "Path for batch process must be a folder, got '{}'", folder);

        // Documents that exist already are replaced only once the user said so.
        const fs::path root(folder);
        std::vector<fs::path> existing;
        try
        {
            for (const fs::path& output : batchDocuments(root, folders, kBatchFormat))
                if (fs::exists(fs::symlink_status(output, ec)))
                    existing.push_back(output);
        }
        catch (const fs::filesystem_error& e)
        {
            logger().log(LogLevel::Error, "Batch", "Unable to list the batch folder '{}': {}", folder,
                         e.code().message());
        }
        if (!existing.empty())
        {
            std::sort(existing.begin(), existing.end());
            m_BatchReplace = AskingBatch{root, folders, MakeBatchReplaceQuestion(root, existing)};
            m_BatchReplace->question.Ask();
            return;
        }
        StartBatch(root, folders);
    }

    void ApplicationModel::StartBatch(const std::filesystem::path& root, bool folders)
    {
        if (RefusedWhileClosing("batch"))
            return;
        if (m_BatchFuture.valid())
            TakeBatchResult();
        m_BatchOutcome = {};
        // The payload serves every batch: a stop asked of an earlier one is not this one's.
        m_BatchPayload.clearCancelRequest();
        m_BatchRoot = root;
        CallbackPayload& payload = m_BatchPayload;
        auto watch = std::make_shared<BatchOutcomeWatch>();
        Logger::getInstance().addObserver(watch);
        m_BatchWatch = watch;
        m_BatchFuture = startingThreads([&] {
            return std::async(std::launch::async, [batch = m_Work.batch, &payload, root, folders, watch] {
                ReleaseFreedMemory release;
                const WatchedScope watched(*watch);
                return batch(payload, root, folders);
            });
        });
    }

    bool ApplicationModel::OpenWriteDialog()
    {
        if (RefusedWhileAsking("write"))
            return false;
        return PickAndWrite();
    }

    bool ApplicationModel::PickAndWrite()
    {
        if (RefusedWhileClosing("write"))
            return false;
        // Replacing a running write would wait for it on the GUI thread.
        if (IsWriteRunning())
        {
            logger().log(LogLevel::Warning, "Write", "A write is running, write again once it has ended");
            return false;
        }
        // A stack is written at the depth it was loaded at, whatever the preferences say now.
        if (const std::string note = DepthNote(); !note.empty())
            logger().log(LogLevel::Warning, "Write", "{}", note);
        std::string path;
        const int code = m_Dialogs.saveFile(path, {"Photoshop PSB File", "Photoshop PSD File"}, {"psb", "psd"});
        if (code == kDialogError)
            logDialogError("output file", m_Dialogs.lastError());
        if (code != kDialogOkay)
            return false;
        if (m_WriteFuture.valid())
            TakeWriteResult();
        m_BatchOutcome = {};
        Tavlix::ProgressCallback& progress = m_WriteProgress;
        const fs::path output(path);
        m_WriteTarget = output;
        m_WriteFuture = startingThreads([&] {
            return std::async(std::launch::async, [this, output, &progress] {
                // The write consumes the stack.
                ReleaseFreedMemory release;
                return m_Work.write(*this, output, progress);
            });
        });
        return true;
    }

    bool ApplicationModel::Write(std::filesystem::path path, Tavlix::ProgressCallback& progress)
    {
        auto nothingLoaded = [this] {
            if (m_LayerHierarchy.loaded)
                return false;
            // A second write, or a load in between: never write an empty document.
            logger().log(LogLevel::Warning, "Write", "Cannot write an empty stack, please load a file first");
            return true;
        };
        std::vector<fs::path> inputs;
        {
            std::lock_guard lock(m_Mutex);
            if (nothingLoaded())
                return false;
            if (!m_LayerHierarchy.hierarchy.valueless_by_exception())
                std::visit([&](const auto& hierarchy) { inputs = hierarchy.inputFiles; }, m_LayerHierarchy.hierarchy);
        }
        // Refusals come before the stack leaves, so it stays loaded with every edit of its tree.
        // The target's check touches the disk: not under the lock the frame loop takes.
        reportDocumentErrors([&] { checkWriteTarget(path, inputs); });

        LayerHierarchyVariant stack;
        {
            std::lock_guard lock(m_Mutex);
            if (nothingLoaded())
                return false;
            if (m_LayerHierarchy.hierarchy.valueless_by_exception())
                logger().log(LogLevel::Error, "Write", "Unknown bit-depth encountered for output file");
            std::visit(
                [&](auto& hierarchy) {
                    hierarchy.remove_empty_layers();
                    reportDocumentErrors([&] { Tavlix::checkDocumentFits(hierarchy.file, path); });
                },
                m_LayerHierarchy.hierarchy);
            stack = std::move(m_LayerHierarchy);
            m_LayerHierarchy = LayerHierarchyVariant{};
        }

        try
        {
            std::visit([&](auto& hierarchy) { writeHierarchy(hierarchy, path, progress); }, stack.hierarchy);
        }
        catch (const std::exception& e)
        {
            // A logged reason is in the log already; writing consumed the layers, so nothing can be
            // written again.
            const bool logged = dynamic_cast<const LoggedError*>(&e) != nullptr;
            logger().log(LogLevel::Error, "Write",
                         "The write of '{}' failed after it had begun and the loaded stack is lost: load the folder "
                         "again to write it{}{}",
                         path.string(), logged ? "" : ": ", logged ? "" : e.what());
            return false;
        }
        logger().log(LogLevel::Info, "Write", "Successfully wrote out file: {}", path.string());
        return true;
    }

    void ApplicationModel::TakeLoadResult()
    {
        resetPayload(*m_Payload);
        LoadResult result = m_LoadFuture.get();
        std::lock_guard lock(m_Mutex);
        m_LayerHierarchy = std::move(result.stack);
        m_LayerStackTree = std::move(result.tree);
        m_DocumentWidth = result.documentWidth;
        m_DocumentHeight = result.documentHeight;
    }

    void ApplicationModel::TakeBatchResult()
    {
        resetPayload(m_BatchPayload);
        {
            // A failure the batch raised without a line gets its line here: the batch's too.
            std::optional<WatchedScope> watched;
            if (m_BatchWatch)
                watched.emplace(*m_BatchWatch);
            RunGuarded([&] {
                if (m_BatchFuture.get())
                    logger().log(LogLevel::Info, "Batch", "Successfully finished batch processing");
            });
        }
        if (m_BatchWatch)
        {
            if (const std::optional<LogEntry> last = m_BatchWatch->Last())
                m_BatchOutcome = {lineMessage(last->line), last->level, true};
            Logger::getInstance().removeObserver(m_BatchWatch);
            m_BatchWatch.reset();
        }
        // "Stop" at the close: the batch has ended, so does the program.
        if (m_CloseAfterBatch)
        {
            m_CloseAfterBatch = false;
            m_Close = true;
        }
        // The close asked about the batch and has no answer yet: with the batch over there is
        // nothing left to ask, and the batch's question is the close's last.
        if (m_BatchCloseQuestion.asked)
        {
            m_BatchCloseQuestion.Withdraw();
            logger().log(LogLevel::Info, "Batch", "The batch of '{}' has ended, the program closes",
                         m_BatchRoot.string());
            m_Close = true;
        }
    }

    void ApplicationModel::TakeWriteResult()
    {
        // The task logs its own outcome; this only reports what escaped it without a line.
        bool written = false;
        RunGuarded([&] { written = m_WriteFuture.get(); });
        // The next save dialog starts on the format just written.
        if (written)
        {
            const std::string extension = m_WriteTarget.extension().string();
            const std::string format = extension.empty() ? extension : extension.substr(1);
            if (IsWriteFormat(format))
                GUISettings::get().WriteFormat = format;
        }
        // A write that took the stack used it up, whatever its outcome: the tree on show edits
        // nothing any more. A refused write left it held.
        if (!IsLoaded() && m_LayerStackTree)
            m_UsedUpNote = written ? fmt::format("Written to '{}'; load the folder again to write another document",
                                                 m_WriteTarget.string())
                                   : fmt::format("The write of '{}' failed and used up the stack; load the folder "
                                                 "again to write it",
                                                 m_WriteTarget.string());
        if (m_CloseAfterWrite)
        {
            // "Save" at the close: a write that did not succeed keeps the window open.
            m_CloseAfterWrite = false;
            if (written)
                CloseOrAskAboutBatch();
        }
        if (m_LoadAfterWrite)
        {
            // "Save" before a load: the stack is written, the load it was asked for follows (not
            // once the program is closing).
            m_LoadAfterWrite = false;
            if (written && !m_Close)
                RunGuarded([&] { PickAndLoad(); });
        }
    }

    void ApplicationModel::PollTasks()
    {
        if (isReady(m_LoadFuture))
            RunGuarded([&] { TakeLoadResult(); });
        // A replaced load's result goes with it.
        std::erase_if(m_CancelledLoads, [](std::future<LoadResult>& load) {
            if (!isReady(load))
                return false;
            RunGuarded([&] { load.get(); });
            return true;
        });
        if (isReady(m_BatchFuture))
            TakeBatchResult();
        if (isReady(m_WriteFuture))
            TakeWriteResult();
    }

    void ApplicationModel::RequestWrite()
    {
        if (RefusedWhileClosing("write") || RefusedWhileAsking("write"))
            return;
        // While a write runs the stack is out of the application: OpenWriteDialog says a write runs.
        if (IsLoaded() || IsWriteRunning())
            OpenWriteDialog();
        else if (!m_UsedUpNote.empty())
            logger().log(LogLevel::Warning, "Write", "{}", m_UsedUpNote);
        else
            logger().log(LogLevel::Warning, "Write", "Cannot write an empty stack, please load a file first");
    }

    bool ApplicationModel::HasUnwrittenStackEdits() const
    {
        return IsLoaded() && m_LayerStackTree && m_LayerStackTree->isEdited();
    }

    const std::string& ApplicationModel::UsedUpNote() const
    {
        return m_UsedUpNote;
    }

    void ApplicationModel::RequestClose()
    {
        if (WaitsToClose())
        {
            logger().log(LogLevel::Info, "Application", "The program is closing: it ends once the batch of '{}' has ended",
                         m_BatchRoot.string());
            return;
        }
        // A question of the close is on show already: its answer goes on with the close.
        if (m_PreferencesQuestion.asked || (m_ReplacePreferencesQuestion.asked && m_ReplaceAtClose) ||
            (m_DocumentQuestion.asked && m_DocumentQuestionAtClose) || m_BatchCloseQuestion.asked)
            return;
        // The close drops a load, batch or Save that still waits for its answer, as "Cancel" would:
        // the close asks about the preferences itself.
        if (m_DocumentQuestion.asked)
            m_DocumentQuestion.Withdraw();
        if (m_ReplacePreferencesQuestion.asked)
            m_ReplacePreferencesQuestion.Withdraw();
        if (m_BatchReplace)
        {
            const std::filesystem::path root = m_BatchReplace->root;
            m_BatchReplace.reset();
            logger().log(LogLevel::Info, "Batch", "The batch of '{}' did not start: its documents stay as they are",
                         root.string());
        }
        // The preferences first: their Save is over at once, the document's waits for its write.
        if (PreferencesDifferFromFile())
        {
            m_PreferencesQuestion.Ask();
            return;
        }
        CloseOrAskAboutDocument();
    }

    void ApplicationModel::CloseOrAskAboutDocument()
    {
        if (!HasUnwrittenStackEdits())
        {
            CloseOrAskAboutBatch();
            return;
        }
        m_DocumentQuestion.Ask();
        m_DocumentQuestionAtClose = true;
    }

    void ApplicationModel::CloseOrAskAboutBatch()
    {
        // A batch asked to stop after its item closes the program once it has ended.
        if (m_CloseAfterBatch)
            return;
        if (!IsBatchRunning())
        {
            m_Close = true;
            return;
        }
        m_BatchCloseQuestion = MakeBatchCloseQuestion(m_BatchRoot);
        m_BatchCloseQuestion.Ask();
    }

    bool ApplicationModel::PreferencesDifferFromFile() const
    {
        return m_PreferencesWindow.DiffersFromFile();
    }

    std::vector<Question*> ApplicationModel::AskedQuestions()
    {
        std::vector<Question*> asked;
        for (Question* question : {&m_PreferencesQuestion, &m_ReplacePreferencesQuestion, &m_DocumentQuestion,
                                   BatchReplaceQuestion(), &m_BatchCloseQuestion})
            if (question && question->asked)
                asked.push_back(question);
        return asked;
    }

    void ApplicationModel::TakeAnswers()
    {
        TakePreferencesAnswer();
        TakeReplacePreferencesAnswer();
        TakeDocumentAnswer();
        TakeBatchReplaceAnswer();
        TakeBatchCloseAnswer();
    }

    void ApplicationModel::TakePreferencesAnswer()
    {
        const Answer answer = m_PreferencesQuestion.Take();
        // A Save that failed keeps the window open with the edits; its line says why.
        bool saved = false;
        if (answer == Answer::Save)
            RunGuarded([&] { saved = m_PreferencesWindow.SaveAtClose(); });
        // A Save that asks first whether a refused file may be replaced goes on with its answer.
        if (answer == Answer::Save && m_ReplacePreferencesQuestion.asked)
            m_ReplaceAtClose = true;
        if (answer == Answer::DontSave || saved)
            CloseOrAskAboutDocument();
    }

    void ApplicationModel::TakeReplacePreferencesAnswer()
    {
        const Answer answer = m_ReplacePreferencesQuestion.Take();
        if (answer == Answer::None)
            return;
        const bool atClose = std::exchange(m_ReplaceAtClose, false);
        if (answer != Answer::Replace)
        {
            logger().log(LogLevel::Info, "Preferences",
                         "Preferences file '{}' stays as it is: the edits are in force and not saved",
                         Preferences::getInstance().path);
            return;
        }
        bool saved = false;
        RunGuarded([&] { saved = m_PreferencesWindow.ReplaceRefusedFile(); });
        if (saved && atClose)
            CloseOrAskAboutDocument();
    }

    void ApplicationModel::TakeDocumentAnswer()
    {
        const Answer answer = m_DocumentQuestion.Take();
        if (answer == Answer::Save)
        {
            bool started = false;
            RunGuarded([&] { started = PickAndWrite(); });
            m_CloseAfterWrite = m_DocumentQuestionAtClose && started;
            m_LoadAfterWrite = !m_DocumentQuestionAtClose && started;
        }
        else if (answer == Answer::DontSave)
        {
            if (m_DocumentQuestionAtClose)
                CloseOrAskAboutBatch();
            else
                RunGuarded([&] { PickAndLoad(); });
        }
    }

    void ApplicationModel::TakeBatchReplaceAnswer()
    {
        if (!m_BatchReplace)
            return;
        const Answer answer = m_BatchReplace->question.Take();
        if (answer == Answer::None)
            return;
        const AskingBatch batch = std::move(*m_BatchReplace);
        m_BatchReplace.reset();
        if (answer == Answer::Replace)
            RunGuarded([&] { StartBatch(batch.root, batch.folders); });
        else
            logger().log(LogLevel::Info, "Batch", "The batch of '{}' did not start: its documents stay as they are",
                         batch.root.string());
    }

    void ApplicationModel::TakeBatchCloseAnswer()
    {
        if (m_BatchCloseQuestion.Take() != Answer::Stop)
            return;
        // Ended while the question was open: nothing is left to stop.
        if (!IsPending(Task::Batch))
        {
            m_Close = true;
            return;
        }
        m_BatchPayload.requestStopAfterItem();
        m_CloseAfterBatch = true;
        logger().log(LogLevel::Info, "Batch",
                     "The batch of '{}' stops (an item being written is finished, one being read is left undone), "
                     "then the program ends",
                     m_BatchRoot.string());
    }

    bool ApplicationModel::ShouldClose() const
    {
        return m_Close;
    }

    bool ApplicationModel::WaitsToClose() const
    {
        return m_CloseAfterBatch;
    }

    bool ApplicationModel::AsksQuestion() const
    {
        return m_PreferencesQuestion.asked || m_ReplacePreferencesQuestion.asked || m_DocumentQuestion.asked ||
               (m_BatchReplace && m_BatchReplace->question.asked) || m_BatchCloseQuestion.asked;
    }

    bool ApplicationModel::RefusedWhileAsking(std::string_view what)
    {
        const std::vector<Question*> asked = AskedQuestions();
        if (asked.empty())
            return false;
        logger().log(LogLevel::Warning, "Application", "No {} starts while the question '{}' is open: answer it first",
                     what, asked.front()->title);
        return true;
    }

    bool ApplicationModel::RefusedWhileClosing(std::string_view what) const
    {
        if (!WaitsToClose())
            return false;
        logger().log(LogLevel::Warning, "Application",
                     "No {} starts: the program is closing once the batch of '{}' has ended", what,
                     m_BatchRoot.string());
        return true;
    }

    StatusBarNotice ApplicationModel::StatusNotice() const
    {
        if (WaitsToClose())
            return {fmt::format("Closing once the batch of '{}' has ended", m_BatchRoot.string()), 0, false};
        return m_BatchOutcome;
    }

    void ApplicationModel::DismissStatusNotice()
    {
        m_BatchOutcome = {};
    }

    void ApplicationModel::TogglePreferences()
    {
        SetPreferencesVisible(!m_PreferencesWindow.m_Visible);
    }

    void ApplicationModel::SetPreferencesVisible(bool visible)
    {
        if (visible)
            m_PreferencesWindow.LoadFromPreferences();
        m_PreferencesWindow.m_Visible = visible;
    }

    bool ApplicationModel::IsPreferencesVisible() const
    {
        return m_PreferencesWindow.m_Visible;
    }

    void ApplicationModel::ToggleLog()
    {
        m_LogWindow->m_Visible = !m_LogWindow->m_Visible;
    }

    void ApplicationModel::SetLogVisible(bool visible)
    {
        m_LogWindow->m_Visible = visible;
    }

    bool ApplicationModel::IsLogVisible() const
    {
        return m_LogWindow->m_Visible;
    }

    bool ApplicationModel::ShowsLoadButton() const
    {
        return !m_LoadButtonUsed && !IsLoaded() && !hasNodes(m_LayerStackTree);
    }

    void ApplicationModel::UseLoadButton()
    {
        if (RefusedWhileAsking("load"))
            return;
        RunGuarded([&] { LoadFolder(); });
        m_LoadButtonUsed = true;
    }

    const std::shared_ptr<LayerStackTreeHierarchy>& ApplicationModel::LayerStackTree() const
    {
        return m_LayerStackTree;
    }

    uint64_t ApplicationModel::DocumentWidth() const
    {
        return m_DocumentWidth;
    }

    uint64_t ApplicationModel::DocumentHeight() const
    {
        return m_DocumentHeight;
    }

    ImagePreview* ApplicationModel::PreviewOfSelection()
    {
        if (!hasNodes(m_LayerStackTree))
            return nullptr;
        const SelectedPreview preview = m_LayerStackTree->getSelectedPreview();
        if (!preview.pixels.empty())
            m_ImagePreview.SetImage(preview.pixels, preview.width, preview.height, preview.place);
        return &m_ImagePreview;
    }

    const std::shared_ptr<LogWindowWidget>& ApplicationModel::LogWindow() const
    {
        return m_LogWindow;
    }

    PreferencesWindow& ApplicationModel::PreferencesWindowWidget()
    {
        return m_PreferencesWindow;
    }

    const CallbackPayload& ApplicationModel::ShownProgress() const
    {
        return m_Payload->busy ? *m_Payload : m_BatchPayload;
    }

    const CallbackPayload& ApplicationModel::LoadProgress() const
    {
        return *m_Payload;
    }

    const Tavlix::ProgressCallback& ApplicationModel::WriteProgress() const
    {
        return m_WriteProgress;
    }

    void ApplicationModel::SetMaxTextureEdge(uint64_t edge)
    {
        m_MaxTextureEdge = edge;
    }

    void ApplicationModel::ReleaseView()
    {
        m_LayerStackTree.reset();
        m_UsedUpNote.clear();
        m_ImagePreview.Clear();
        m_DocumentWidth = 0;
        m_DocumentHeight = 0;
    }

    template LoadResult ApplicationModel::Load<uint8_t>(std::filesystem::path, CallbackPayload&, uint64_t);
    template LoadResult ApplicationModel::Load<uint16_t>(std::filesystem::path, CallbackPayload&, uint64_t);
    template LoadResult ApplicationModel::Load<float>(std::filesystem::path, CallbackPayload&, uint64_t);
}
