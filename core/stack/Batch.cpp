#include "core/stack/Batch.h"

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "core/preferences/FilePaths.h"
#include "core/stack/LoadPipeline.h"
#include "tavlix/file/DocumentFile.h"
#include "tavlix/file/Utf8.h"
#include "tavlix/model/Enum.h"

#include <algorithm>
#include <map>

namespace
{
namespace fs = std::filesystem;

std::vector<std::string> listedExtensions()
{
    return Preferences::getInstance().settings.FileExtensions;
}

bool isLinkToFolder(const fs::path& entry)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(entry, ec)) && fs::is_directory(fs::status(entry, ec));
}

// Why a folders batch passes over the link `entry`: a document written through it would land
// outside the batch folder or in a folder the batch reaches already.
std::string linkedFolderReason(const fs::path& root, const fs::path& entry)
{
    std::error_code ec;
    const fs::path target = fs::canonical(entry, ec);
    const fs::path base = fs::canonical(root, ec);
    const fs::path inside = target.lexically_relative(base);
    if (ec || inside.empty() || *inside.begin() == "..")
        return fmt::format("it leads to '{}', outside the batch folder", target.string());
    if (inside == ".")
        return "it leads to the batch folder itself";
    return fmt::format("it leads to '{}', which the batch reaches through '{}' already", target.string(),
                       (root / *inside.begin()).string());
}

// Calls fn(path) for every batch item of root, in listing order. The walk (not the count)
// names the links it passes over.
template <typename Fn>
void forEachBatchItem(const fs::path& root, bool folders, const std::vector<std::string>& extensions, Fn&& fn,
                      bool warnLinks = true)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
    {
        if (warnLinks && !listedStatus(entry))
            continue;
        if (warnLinks && folders && isLinkToFolder(entry.path()))
            Logger::getInstance().log(LogLevel::Warning, "Batch", "Skipping symbolic link '{}': {}",
                                      entry.path().string(), linkedFolderReason(root, entry.path()));
        if (skipBatchEntry(entry.path(), folders, extensions))
            continue;
        fn(entry.path());
    }
}
// A folder item without a single render file (an empty or unrelated folder) has nothing to
// write: it is passed over with a Warning. A file item is a render file itself.
bool holdsNoRenderFile(const fs::path& item, bool folders, const std::vector<std::string>& extensions, uint64_t index,
                       uint64_t total)
{
    if (!folders || holdsListedFile(item, extensions))
        return false;
    Logger::getInstance().log(LogLevel::Warning, "Batch", "Batch {}/{}: '{}' holds no render file, skipping it", index,
                              total, item.string());
    return true;
}

void warnNothingToDo(const fs::path& root, bool folders)
{
    Logger::getInstance().log(LogLevel::Warning, "Batch", "No batchable {} found in directory {}",
                              folders ? "folders" : "files", root.string());
}
} // namespace

bool skipBatchEntry(std::filesystem::path entry, bool folders, const std::vector<std::string>& extensions)
{
    if (isDeadLink(entry))
        return true;
    const fs::file_status status = fs::status(entry); // raises on any failure but "not found"
    if (fs::is_directory(status))
        return !folders || isLinkToFolder(entry);
    if (folders)
        return true;
    const std::string extension = entry.extension().string();
    return std::find(extensions.begin(), extensions.end(), extension) == extensions.end();
}

uint64_t countBatchItems(std::filesystem::path root, bool folders, std::vector<std::string> extensions)
{
    uint64_t count = 0;
    forEachBatchItem(root, folders, extensions, [&](const fs::path&) { ++count; }, false);
    return count;
}

std::vector<std::filesystem::path> batchOutputPaths(const std::filesystem::path& root, bool folders,
                                                    const std::string& format)
{
    // A combined batch writes its document even with nothing to gather.
    if (Preferences::getInstance().settings.CombineBatchFiles)
        return {generateDefaultOutputPath(root, format, false)};
    const std::vector<std::string> extensions = listedExtensions();
    std::vector<fs::path> outputs;
    forEachBatchItem(
        root, folders, extensions,
        [&](const fs::path& item) {
            if (folders)
            {
                // An unreadable folder is taken as one that writes: better a question too many.
                try
                {
                    if (!holdsListedFile(item, extensions))
                        return;
                }
                catch (const fs::filesystem_error&)
                {
                }
            }
            const fs::path output = generateDefaultOutputPath(item, format, false);
            if (std::find(outputs.begin(), outputs.end(), output) == outputs.end())
                outputs.push_back(output);
        },
        false);
    return outputs;
}

template <typename T>
void processBatchSeparate(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners)
{
    Logger& logger = Logger::getInstance();
    const std::vector<std::string> extensions = listedExtensions();
    const uint64_t total = countBatchItems(root, folders, extensions);
    if (total == 0)
    {
        warnNothingToDo(root, folders);
        return;
    }

    payload.busy = true;
    payload.numElements = total;
    uint64_t index = 0;
    // Output path -> the item that wrote it, to catch two files of one stem in a files batch.
    std::map<fs::path, fs::path> written;
    const StopScope stop = payload.stopScope();
    forEachBatchItem(root, folders, extensions, [&](const fs::path& item) {
        throwIfStopped();
        ++index;
        if (holdsNoRenderFile(item, folders, extensions, index, total))
        {
            payload.count += 1;
            return;
        }
        payload.setTask("Processing: " + item.string());
        const fs::path output = generateDefaultOutputPath(item, format);
        if (const auto it = written.find(output); it != written.end())
            logger.log(LogLevel::Warning, "Batch",
                       "Inputs '{}' and '{}' both write to '{}', the document of '{}' will be replaced",
                       it->second.string(), item.string(), output.string(), it->second.string());
        logger.logBanner(fmt::format("Batch {}/{}: Starting processing of input path: {}", index, total,
                                     item.string()));
        checkWriteTarget(output);
        CallbackPayload itemPayload;
        {
            LayerHierarchy<T> hierarchy = generateLayerHierarchy<T>(item, itemPayload, folders, banners);
            writeLayeredFile<T>(std::move(hierarchy.file), output, payload, banners, hierarchy.inputFiles);
        }
        written[output] = item;
        logger.logBanner(fmt::format("Batch {}/{}: Finished writing of file: {}", index, total, output.string()));
        payload.count += 1;
    });
}

template <typename T>
void processBatchCombined(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners)
{
    Logger& logger = Logger::getInstance();
    const std::vector<std::string> extensions = listedExtensions();
    const uint64_t total = countBatchItems(root, folders, extensions);
    if (total == 0)
        warnNothingToDo(root, folders);
    payload.busy = true;
    payload.numElements = total;

    const fs::path output = generateDefaultOutputPath(root, format);
    checkWriteTarget(output);
    Tavlix::LayeredFile<T> combined(Tavlix::ColorMode::RGB, 1, 1);
    std::vector<fs::path> inputs;

    uint64_t index = 0;
    const StopScope stop = payload.stopScope();
    forEachBatchItem(root, folders, extensions, [&](const fs::path& item) {
        throwIfStopped();
        ++index;
        if (holdsNoRenderFile(item, folders, extensions, index, total))
        {
            payload.count += 1;
            return;
        }
        payload.setTask(fmt::format("Processing: {}", item.string()));
        logger.logBanner(fmt::format("Batch {}/{}: Starting processing of input path: {}", index, total,
                                     item.string()));
        CallbackPayload itemPayload;
        LayerHierarchy<T> hierarchy = generateLayerHierarchy<T>(item, itemPayload, folders, banners);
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
        logger.logBanner(fmt::format("Batch {}/{}:  Finished processing of input path: {}", index, total,
                                     item.string()));
        payload.count += 1;
    });

    throwIfStopped();
    logger.log(LogLevel::Info, "Batch", "Started writing to file '{}'", output.string());
    writeLayeredFile<T>(std::move(combined), output, payload, banners, inputs);
}

bool processBatch(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                  bool banners)
{
    const bool combine = Preferences::getInstance().settings.CombineBatchFiles;
    const bool ran = Tavlix::visitSampleType(Preferences::getInstance().settings.OutBitDepth, [&]<typename T>() {
        combine ? processBatchCombined<T>(payload, root, format, folders, banners)
                : processBatchSeparate<T>(payload, root, format, folders, banners);
    });
    payload.busy = false;
    return ran;
}

#define PELLORA_INSTANTIATE_BATCH(T)                                                                         \
    template void processBatchSeparate<T>(CallbackPayload&, std::filesystem::path, std::string, bool, bool); \
    template void processBatchCombined<T>(CallbackPayload&, std::filesystem::path, std::string, bool, bool);

PELLORA_INSTANTIATE_BATCH(uint8_t)
PELLORA_INSTANTIATE_BATCH(uint16_t)
PELLORA_INSTANTIATE_BATCH(float)
#undef PELLORA_INSTANTIATE_BATCH
