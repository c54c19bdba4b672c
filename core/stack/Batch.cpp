#include "core/stack/Batch.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/input/RenderFiles.h"
#include "core/preferences/FilePaths.h"
#include "core/preferences/Preferences.h"
#include "core/stack/LoadPipeline.h"
#include "tavlix/file/DocumentFile.h"
#include "tavlix/file/Utf8.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/Logger.h"
#include "tavlix/model/ProgressCallback.h"

#include <algorithm>
#include <map>
#include <optional>

namespace
{
namespace fs = std::filesystem;

std::vector<std::string> listedExtensions()
{
    return Preferences::getInstance().settings.FileExtensions;
}

// Why an item has nothing to write (a folder without a render file); none for an item with
// work. A file item is a render file itself. A folder that cannot be read raises its error:
// the user asked for it, so it fails.
std::optional<std::string> nothingToWrite(const fs::path& item, bool folders, const std::vector<std::string>& extensions)
{
    if (!folders || holdsRenderFile(item, extensions))
        return std::nullopt;
    return "holds no render file";
}

// The same for a caller that only counts documents: a folder that cannot be read writes none.
bool writesNothing(const fs::path& item, bool folders, const std::vector<std::string>& extensions)
{
    try
    {
        return nothingToWrite(item, folders, extensions).has_value();
    }
    catch (const fs::filesystem_error&)
    {
        return true;
    }
}

void warnNothingToDo(const fs::path& root, bool folders)
{
    Logger::getInstance().log(LogLevel::Warning, "Batch", "No batchable {} found in directory {}",
                              folders ? "folders" : "files", root.string());
}

// Logs an Error and goes on: the failure is reported, the batch is not over.
template <typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args)
{
    try
    {
        Logger::getInstance().log(LogLevel::Error, "Batch", format, std::forward<Args>(args)...);
    }
    catch (const LoggedError&)
    {
    }
}

// The Error of a failed item, unless the log holds its line already: the core's errors have
// theirs, and so have the document library's where its lines reach this log (the console
// program's). Where they go to standard output only (the GUI's), the failure is said here.
void reportItemFailure(const fs::path& item, uint64_t index, uint64_t total)
{
    try
    {
        throw;
    }
    catch (const Tavlix::LoggedError& e)
    {
        if (!Tavlix::Logger::getInstance().sink)
            logError("Batch {}/{}: '{}' failed: {}", index, total, item.string(), e.message());
    }
    catch (const LoggedError&)
    {
    }
    catch (const std::exception& e)
    {
        logError("Batch {}/{}: '{}' failed: {}", index, total, item.string(), std::string(e.what()));
    }
}

// A stop names the items it leaves undone, from `index` (1-based) on, and ends the walk.
[[noreturn]] void stopBatchAt(const std::vector<fs::path>& items, uint64_t index)
{
    std::vector<std::string> names;
    for (uint64_t i = index; i <= items.size(); ++i)
        names.push_back(items[i - 1].string());
    Logger::getInstance().log(LogLevel::Warning, "Batch", "Batch stopped, {} of {} items not done: {}", names.size(),
                              items.size(), quotedList(names));
    throw TaskCancelled();
}

// Runs `process(item, index, total)` for every item, one after the other. An item that fails
// has its Error logged and is added to `failed`; the next one is processed all the same. A stop
// ends the walk, naming what is not done: a cancel at once, a stop after the item under way once
// that item is written (an item still being read is not done).
template <typename Fn>
void forEachItem(CallbackPayload& payload, const std::vector<fs::path>& items, bool folders,
                 const std::vector<std::string>& extensions, std::vector<fs::path>& failed, Fn&& process)
{
    const uint64_t total = items.size();
    for (uint64_t index = 1; index <= total; ++index)
    {
        if (payload.stopAfterItemRequested() || payload.cancelRequested())
            stopBatchAt(items, index);
        throwIfStopped();
        const fs::path& item = items[index - 1];
        std::optional<std::string> nothing;
        bool unreadable = false;
        try
        {
            nothing = nothingToWrite(item, folders, extensions);
        }
        catch (const fs::filesystem_error& e)
        {
            // An item the user may not read (another user's folder, say) is no item without work.
            logError("Batch {}/{}: '{}' failed: it cannot be read ({})", index, total, item.string(),
                     e.code().message());
            unreadable = true;
        }
        if (unreadable)
            failed.push_back(item);
        else if (nothing)
            Logger::getInstance().log(LogLevel::Warning, "Batch", "Batch {}/{}: '{}' {}, skipping it", index, total,
                                      item.string(), *nothing);
        else
        {
            try
            {
                process(item, index, total);
            }
            catch (const TaskCancelled&)
            {
                stopBatchAt(items, index);
            }
            catch (const std::exception&)
            {
                reportItemFailure(item, index, total);
                failed.push_back(item);
            }
        }
        payload.count += 1;
    }
}

// While alive, the batch's payload shows what the item under way does, as a single load and
// write show it: the steps of its read, then its document's write.
class ItemProgress
{
public:
    ItemProgress(CallbackPayload& batch, std::string prefix) : m_Batch(batch), m_Prefix(std::move(prefix))
    {
        m_Batch.setPart([this] { return CallbackPayload::Step{m_Prefix + read.task(), read.progressSilent()}; });
    }
    ~ItemProgress() { m_Batch.setPart({}); }
    ItemProgress(const ItemProgress&) = delete;
    ItemProgress& operator=(const ItemProgress&) = delete;

    // The counter of the document's write, made only for a write (one left unused would warn
    // that it was never completed); shown once the writer set its maximum.
    Tavlix::ProgressCallback& beginWrite(const fs::path& output)
    {
        read.beginStep("Writing " + output.filename().string());
        m_Write.emplace();
        m_Batch.setPart([this] {
            const Tavlix::ProgressCallback& write = *m_Write;
            if (!write.isInProgress())
                return CallbackPayload::Step{m_Prefix + read.task(), read.progressSilent()};
            const uint64_t maximum = write.getMax();
            const uint64_t count = write.getCount();
            const float fraction = maximum == 0 || count >= maximum ? 1.0f : static_cast<float>(count) / static_cast<float>(maximum);
            return CallbackPayload::Step{m_Prefix + write.getTask(), fraction};
        });
        return *m_Write;
    }

    CallbackPayload read;

private:
    CallbackPayload& m_Batch;
    std::string m_Prefix;
    std::optional<Tavlix::ProgressCallback> m_Write;
};

std::string itemPrefix(uint64_t index, uint64_t total)
{
    return fmt::format("Batch {}/{}: ", index, total);
}

// Reads an item's stack. A stop after the item under way ends the read too: an item that has
// not begun to write is left undone (TaskCancelled), only one being written is finished.
template <typename T>
LayerHierarchy<T> readItem(const CallbackPayload& payload, const fs::path& item, CallbackPayload& itemPayload,
                           bool folders, bool banners)
{
    const StopScope stopAfterItem([&payload] { return payload.stopAfterItemRequested(); });
    LayerHierarchy<T> hierarchy = generateLayerHierarchy<T>(item, itemPayload, folders, banners);
    throwIfStopped();
    return hierarchy;
}

// The last line of a batch in which items failed, naming them; true when none did.
bool reportFailedItems(const fs::path& root, const std::vector<fs::path>& failed, uint64_t total)
{
    if (failed.empty())
        return true;
    std::vector<std::string> names;
    for (const fs::path& item : failed)
        names.push_back(item.string());
    logError("Batch processing of '{}' finished, {} of {} items failed: {}", root.string(), failed.size(), total,
             quotedList(names));
    return false;
}
} // namespace

template <typename T>
bool processBatchSeparate(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners)
{
    Logger& logger = Logger::getInstance();
    const std::vector<std::string> extensions = listedExtensions();
    const std::vector<fs::path> items = listBatchItems(root, folders, extensions);
    if (items.empty())
    {
        warnNothingToDo(root, folders);
        return true;
    }

    // Every document needs the profile: a batch without it ends before its first load.
    (void)requireICCProfile<T>();
    payload.busy = true;
    payload.numElements = items.size();
    // Output path -> the item that wrote it, to catch two files of one stem in a files batch.
    std::map<fs::path, fs::path> written;
    std::vector<fs::path> failed;
    const StopScope stop = payload.stopScope();
    forEachItem(payload, items, folders, extensions, failed, [&](const fs::path& item, uint64_t index, uint64_t total) {
        payload.setTask("Processing: " + item.string());
        ItemProgress progress(payload, itemPrefix(index, total));
        const fs::path output = generateDefaultOutputPath(item, format);
        if (const auto it = written.find(output); it != written.end())
            logger.log(LogLevel::Warning, "Batch",
                       "Inputs '{}' and '{}' both write to '{}', the document of '{}' will be replaced",
                       it->second.string(), item.string(), output.string(), it->second.string());
        logger.logBanner(fmt::format("Batch {}/{}: Starting processing of input path: {}", index, total,
                                     item.string()));
        checkWriteTarget(output);
        {
            LayerHierarchy<T> hierarchy = readItem<T>(payload, item, progress.read, folders, banners);
            logger.log(LogLevel::Info, "Batch", "Batch {}/{}: writing '{}'", index, total, output.string());
            Tavlix::ProgressCallback& counter = progress.beginWrite(output);
            writeLayeredFile<T>(std::move(hierarchy.file), output, progress.read, banners, hierarchy.inputFiles,
                                &counter);
        }
        written[output] = item;
        logger.logBanner(fmt::format("Batch {}/{}: Finished writing of file: {}", index, total, output.string()));
    });
    return reportFailedItems(root, failed, items.size());
}

template <typename T>
bool processBatchCombined(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners)
{
    Logger& logger = Logger::getInstance();
    const std::vector<std::string> extensions = listedExtensions();
    const std::vector<fs::path> items = listBatchItems(root, folders, extensions);
    if (items.empty())
    {
        warnNothingToDo(root, folders);
        return true;
    }
    payload.busy = true;
    payload.numElements = items.size();

    const fs::path output = generateDefaultOutputPath(root, format);
    checkWriteTarget(output);
    (void)requireICCProfile<T>();
    Tavlix::LayeredFile<T> combined(Tavlix::ColorMode::RGB, 1, 1);
    std::vector<fs::path> inputs;
    std::vector<fs::path> failed;
    bool added = false;

    const StopScope stop = payload.stopScope();
    // The items read before a stop are in no document: the combined one is written only whole.
    const auto notWritten = [&] {
        logger.log(LogLevel::Warning, "Batch", "The combined document '{}' is not written", output.string());
    };
    try
    {
        forEachItem(payload, items, folders, extensions, failed, [&](const fs::path& item, uint64_t index, uint64_t total) {
            payload.setTask(fmt::format("Processing: {}", item.string()));
            ItemProgress progress(payload, itemPrefix(index, total));
            logger.logBanner(fmt::format("Batch {}/{}: Starting processing of input path: {}", index, total,
                                         item.string()));
            LayerHierarchy<T> hierarchy = readItem<T>(payload, item, progress.read, folders, banners);
            inputs.insert(inputs.end(), hierarchy.inputFiles.begin(), hierarchy.inputFiles.end());

            for (const auto& layer : hierarchy.file.flattenLayers())
            {
                combined.m_Width = std::max<uint64_t>(combined.m_Width, layer->m_Width);
                combined.m_Height = std::max<uint64_t>(combined.m_Height, layer->m_Height);
            }
            const std::string rawName = fs::absolute(item).filename().string();
            // The item's name becomes layer names: display text, like every layer name.
            const std::string itemName = Tavlix::replaceInvalidUtf8(rawName);
            if (itemName != rawName)
                logger.log(LogLevel::Warning, "Batch", "The name of '{}' is not valid UTF-8, its layers are named '{}' instead",
                           Tavlix::replaceInvalidUtf8(item.string()), itemName);
            for (const auto& layer : hierarchy.file.m_Layers)
            {
                layer->m_LayerName = itemName;
                combined.addLayer(layer);
            }
            added = true;
            logger.logBanner(fmt::format("Batch {}/{}:  Finished processing of input path: {}", index, total,
                                         item.string()));
        });
    }
    catch (const TaskCancelled&)
    {
        notWritten();
        throw;
    }

    if (stop.stopRequested())
        notWritten();
    throwIfStopped();
    // No item gave layers: there is no document to write, not even an empty one.
    if (!added && failed.empty())
        warnNothingToDo(root, folders);
    if (added)
    {
        logger.log(LogLevel::Info, "Batch", "Started writing to file '{}'", output.string());
        ItemProgress progress(payload, "");
        Tavlix::ProgressCallback& counter = progress.beginWrite(output);
        writeLayeredFile<T>(std::move(combined), output, progress.read, banners, inputs, &counter);
    }
    return reportFailedItems(root, failed, items.size());
}

bool processBatch(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                  bool banners)
{
    const bool combine = Preferences::getInstance().settings.CombineBatchFiles;
    bool succeeded = false;
    const bool ran = Tavlix::visitSampleType(Preferences::getInstance().settings.OutBitDepth, [&]<typename T>() {
        succeeded = combine ? processBatchCombined<T>(payload, root, format, folders, banners)
                            : processBatchSeparate<T>(payload, root, format, folders, banners);
    });
    payload.busy = false;
    return ran && succeeded;
}

std::vector<std::filesystem::path> batchDocuments(const std::filesystem::path& root, bool folders,
                                                  const std::string& format)
{
    const SettingsPreference& settings = Preferences::getInstance().settings;
    const std::vector<std::string> extensions = settings.FileExtensions;
    std::vector<fs::path> documents;
    for (const fs::path& item : listBatchItems(root, folders, extensions, false))
    {
        if (writesNothing(item, folders, extensions))
            continue;
        if (settings.CombineBatchFiles)
            return {defaultOutputPath(root, format)};
        const fs::path output = defaultOutputPath(item, format);
        if (std::find(documents.begin(), documents.end(), output) == documents.end())
            documents.push_back(output);
    }
    return documents;
}

#define PELLORA_INSTANTIATE_BATCH(T)                                                                         \
    template bool processBatchSeparate<T>(CallbackPayload&, std::filesystem::path, std::string, bool, bool); \
    template bool processBatchCombined<T>(CallbackPayload&, std::filesystem::path, std::string, bool, bool);

PELLORA_INSTANTIATE_BATCH(uint8_t)
PELLORA_INSTANTIATE_BATCH(uint16_t)
PELLORA_INSTANTIATE_BATCH(float)
#undef PELLORA_INSTANTIATE_BATCH
