#include "core/stack/LoadPipeline.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "core/foundation/Platform.h"
#include "core/foundation/Utility.h"
#include "core/input/RenderFiles.h"
#include "core/preferences/FilePaths.h"
#include "core/preferences/Preferences.h"
#include "core/stack/OptimizeDifference.h"
#include "core/stack/WriteTarget.h"
#include "tavlix/file/DocumentFile.h"
#include "tavlix/model/ProgressCallback.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <variant>

namespace
{
namespace fs = std::filesystem;

// What reading a file holds at most, roughly: its largest pass (its passes are read one
// after another), with what a cryptomatte decode adds.
template <typename T>
uint64_t readingBytes(const ImageFile<T>& file)
{
    uint64_t bytes = 0;
    for (const ImageAOV<T>& aov : file.children)
    {
        if (aov.left_out)
            continue;
        const uint64_t reading = passReadingBytes(aov);
        const uint64_t decoding = passDecodingBytes(aov);
        bytes = std::max(bytes, reading > UINT64_MAX - decoding ? UINT64_MAX : reading + decoding);
    }
    return bytes;
}

double megabytes(uint64_t bytes)
{
    return static_cast<double>(bytes) / 1024.0 / 1024.0;
}

// A pass that needs more memory than the machine can give is left out before anything is
// read: reading it would only take the machine's memory until something is killed. One that
// needs more than an address-space limit leaves (allocations beyond it fail, nothing worse) is
// only held back, to be tried on its own: the need is an upper bound. Returns the files holding
// such a pass.
template <typename T>
std::vector<bool> refuseOversizedPasses(const std::vector<std::shared_ptr<ImageFile<T>>>& files, uint64_t available,
                                        uint64_t physical)
{
    std::vector<bool> heldBack(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i)
        for (ImageAOV<T>& aov : files[i]->children)
        {
            const uint64_t needed = passReadingBytes(aov);
            if (needed <= available || aov.left_out)
                continue;
            if (needed <= physical)
            {
                if (!heldBack[i])
                    Logger::getInstance().log(LogLevel::Info, "Load",
                                              "'{}' may need {:.1f} MB to read its pass '{}', more than the {:.1f} MB "
                                              "left {}: reading it on its own first",
                                              files[i]->path.string(), megabytes(needed), aov.layer_name,
                                              megabytes(available), Platform::memoryLimitText());
                heldBack[i] = true;
                continue;
            }
            aov.left_out = true;
            Logger::getInstance().log(LogLevel::Warning, "FileIO",
                                      "Refusing to read '{}' of {} x {} pixels: its pass '{}' needs {:.1f} MB at {} "
                                      "bits, but only {:.1f} MB of memory are available. Skipping the loading of it",
                                      files[i]->path.string(), aov.width, aov.height, aov.layer_name,
                                      megabytes(needed), sizeof(T) * 8, megabytes(physical));
        }
    return heldBack;
}

// Frame numbers in frame order: digit strings by their value (negative ones, "-001", first),
// other texts after them.
bool frameBefore(const std::string& a, const std::string& b)
{
    auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    auto significant = [](const std::string& s) { return s.size() - std::min(s.find_first_not_of('0'), s.size()); };
    const bool negativeA = a.starts_with('-') && digits(a.substr(1));
    const bool negativeB = b.starts_with('-') && digits(b.substr(1));
    if (negativeA || negativeB)
        return negativeA && negativeB ? frameBefore(b.substr(1), a.substr(1)) : negativeA;
    const bool numberA = digits(a);
    const bool numberB = digits(b);
    if (numberA != numberB)
        return numberA;
    if (numberA && significant(a) != significant(b))
        return significant(a) < significant(b);
    return a < b;
}

// One stack is one document, so the frames of a sequence in one folder all land in it.
template <typename T>
void warnAboutSeveralFrames(const std::vector<std::shared_ptr<ImageFile<T>>>& files)
{
    std::vector<std::string> frames;
    for (const auto& file : files)
        if (file->frame && std::find(frames.begin(), frames.end(), *file->frame) == frames.end())
            frames.push_back(*file->frame);
    if (frames.size() < 2)
        return;
    const auto [first, last] = std::minmax_element(frames.begin(), frames.end(), frameBefore);
    Logger::getInstance().log(LogLevel::Warning, "Load",
                              "The stack holds {} frames ({} to {}) and all of them go into one document; for one "
                              "document per frame, give each frame a folder of its own and batch the parent folder",
                              frames.size(), *first, *last);
}

template <typename T>
void styleFromTemplate(const std::shared_ptr<Tavlix::Layer<T>>& layer, const AOVKey& key, bool isGroup)
{
    const LayersPreference& layers = Preferences::getInstance().layers;
    try
    {
        const bool visible = layers.layerFor(key).Visible;
        const Enum::BlendMode blendMode = layers.layerFor(key).BlendMode;
        layer->m_IsVisible = visible;
        layer->m_BlendMode = toDocumentBlendMode<T>(blendMode, isGroup);
    }
    catch (const LoggedError&)
    {
        // No template entry names the AOV (already logged): the layer keeps its own style
        // and is registered without ever being placed.
    }
}
} // namespace

template <typename T>
std::filesystem::path iccProfilePath()
{
    const char* name = std::is_same_v<T, float> ? "sRGB-linear.icc" : "sRGB2014.icc";
    return getExecutableDirectory() / "colormanagement" / "icc" / name;
}

template <typename T>
void loadLayerStack(std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy,
                    CallbackPayload& payload)
{
    // Progress follows the samples read and turned into layers as the files are read, whichever
    // file is done first; a file's share that was not counted (a pass skipped) is made up when
    // its layers are taken.
    std::vector<uint64_t> expected(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i)
        for (const ImageAOV<T>& aov : files[i]->children)
            expected[i] += 2 * passSamples(aov);
    std::vector<std::atomic<uint64_t>> counted(files.size());
    for (const uint64_t samples : expected)
        payload.numElements += samples;
    warnAboutSeveralFrames(files);

    const StopScope stop = payload.stopScope();
    const uint64_t available = Platform::availableMemory();
    const std::vector<bool> heldBack = refuseOversizedPasses(files, available, Platform::physicalMemoryRoom());

    // Files are read concurrently while their readings fit in a share of the memory at
    // hand, at most 1 GiB: a few files at once keep every core busy, more would only
    // hold more memory. Their layers, log lines and progress follow the files' order.
    std::vector<uint64_t> weights;
    for (size_t i = 0; i < files.size(); ++i)
        weights.push_back(heldBack[i] ? 0 : readingBytes(*files[i]));

    // A file's progress counts up to its share once, also when it is read a second time.
    auto progressOf = [&payload, &counted, &expected](size_t i) {
        return [&payload, &counted, &expected, i](uint64_t samples) {
            const uint64_t before = counted[i].fetch_add(samples);
            if (before < expected[i])
                payload.count += std::min(samples, expected[i] - before);
        };
    };
    // Files whose layers are held, read or waiting for their turn.
    size_t holding = 0;
    auto take = [&](size_t i, std::vector<LayerEntry<T>> entries) {
        if (counted[i] < expected[i])
            payload.count += expected[i] - counted[i];
        hierarchy.inputFiles.push_back(files[i]->path);
        for (const LayerEntry<T>& entry : entries)
        {
            std::shared_ptr<Tavlix::Layer<T>> layer;
            bool isGroup = false;
            if (const auto* image = std::get_if<0>(&entry.layer))
                layer = *image;
            else if (const auto* group = std::get_if<1>(&entry.layer))
            {
                layer = *group;
                isGroup = true;
            }
            if (layer)
            {
                styleFromTemplate<T>(layer, entry.aovKey, isGroup);
                hierarchy.add_aov_layer(layer, entry.aovKey);
            }
        }
    };
    // A file read on its own: a pass that runs short then is skipped when nothing else is held
    // (it cannot fit at all), and ends the run when other files' layers are (the stack cannot).
    auto readAlone = [&](size_t i) {
        Platform::releaseFreedMemory();
        const bool alone = holding == 0;
        try
        {
            auto entries = files[i]->load_children(progressOf(i), alone ? MemoryShortage::Skip : MemoryShortage::End);
            holding += entries.empty() ? 0 : 1;
            return entries;
        }
        catch (const std::bad_alloc&)
        {
            if (!alone)
                raiseOutOfMemory("Load",
                                 fmt::format("to read '{}' beside the layers read before it", files[i]->path.string()));
            Logger::getInstance().log(LogLevel::Warning, "Load", "Unable to read '{}': not enough memory, {}",
                                      files[i]->path.string(), Platform::memoryLimitText());
            return std::vector<LayerEntry<T>>{};
        }
    };

    // A file whose pass may need more than the room left is read first, on its own, the largest
    // first: then nothing else is held and a shortage means the pass cannot fit at all.
    std::vector<size_t> first;
    for (size_t i = 0; i < files.size(); ++i)
        if (heldBack[i])
            first.push_back(i);
    std::stable_sort(first.begin(), first.end(),
                     [&](size_t a, size_t b) { return readingBytes(*files[a]) > readingBytes(*files[b]); });
    std::vector<std::vector<LayerEntry<T>>> readFirst(files.size());
    for (const size_t i : first)
    {
        throwIfStopped();
        readFirst[i] = readAlone(i);
    }

    // A file that runs out of memory while others are read with it is read again on its own
    // once they are done. From the first such file on, the files' layers wait, so that they keep
    // the files' order.
    const size_t none = files.size();
    size_t firstAgain = none;
    std::vector<std::optional<std::vector<LayerEntry<T>>>> waiting(files.size());
    parallelInOrder<std::optional<std::vector<LayerEntry<T>>>>(
        files.size(), weights, std::min<uint64_t>(available / 4, uint64_t{1} << 30),
        [&](size_t i) -> std::optional<std::vector<LayerEntry<T>>> {
            if (heldBack[i])
                return std::move(readFirst[i]);
            try
            {
                return files[i]->load_children(progressOf(i), MemoryShortage::Raise);
            }
            catch (const std::bad_alloc&)
            {
                return std::nullopt;
            }
        },
        [&](size_t i, std::optional<std::vector<LayerEntry<T>>> entries) {
            if (!entries && firstAgain == none)
                firstAgain = i;
            if (entries && !entries->empty() && !heldBack[i])
                ++holding;
            if (i < firstAgain)
                take(i, std::move(*entries));
            else
                waiting[i] = std::move(entries);
        });
    for (size_t i = firstAgain; i < files.size(); ++i)
    {
        if (!waiting[i])
        {
            throwIfStopped();
            Logger::getInstance().log(LogLevel::Info, "Load",
                                      "Memory ran short while '{}' was read with other files, reading it again on "
                                      "its own",
                                      files[i]->path.string());
            waiting[i] = readAlone(i);
        }
        take(i, std::move(*waiting[i]));
        waiting[i].reset();
    }
}

template <typename T>
LayerHierarchy<T> generateLayerHierarchy(std::filesystem::path input, CallbackPayload& payload, bool recursive,
                                         bool banners)
{
    Logger& logger = Logger::getInstance();
    const StopScope stop = payload.stopScope();
    if (banners)
        logger.logBanner("Generating Matches");
    payload.beginStep("Generating Matches");

    LayerHierarchy<T> result;
    std::vector<std::shared_ptr<ImageFile<T>>> files = collect_image_files<T>(input, recursive);

    if (banners)
        logger.logBanner("Loading Layer Stack");
    payload.count = 1;
    payload.setTask("Generating Layer Stack");
    payload.count = 0;

    throwIfStopped();
    loadLayerStack(files, result, payload);
    throwIfStopped();
    result.generate(Preferences::getInstance().layers);

    if (Preferences::getInstance().settings.OptimizeDifference)
    {
        if (banners)
            logger.logBanner("Optimizing Difference");
        payload.setTask("Optimizing Difference");
        payload.count = 0;
        optimizeDifference(files, result, payload);
    }
    throwIfStopped();

    result.expand_to_fit_elements();
    result.remove_empty_layers();
    files.clear();
    ensureSomeLayerRead(result, input);
    return result;
}

namespace
{
// When `input` holds no file of a listed extension at all, why nothing was read: the extensions
// looked for. Empty when such a file was there (its own lines say why it gave nothing).
std::string noRenderFileNote(const fs::path& input)
{
    const std::vector<std::string> extensions = Preferences::getInstance().settings.FileExtensions;
    try
    {
        std::error_code ec;
        const bool found = fs::is_directory(input, ec)
                               ? holdsRenderFile(input, extensions)
                               : hasListedExtension(input, extensions);
        if (found)
            return {};
    }
    catch (const std::exception&)
    {
        // A folder that cannot be walked has had its own line.
        return {};
    }
    return fmt::format(": no file with {} {} was found", extensions.size() == 1 ? "the extension" : "one of the extensions",
                       quotedList(extensions));
}
} // namespace

template <typename T>
void ensureSomeLayerRead(const LayerHierarchy<T>& hierarchy, const std::filesystem::path& input)
{
    // Template groups alone would pass for a result; nothing is written for such a stack.
    const auto& roots = hierarchy.file.m_Layers;
    if (std::all_of(roots.begin(), roots.end(), [](const auto& layer) { return isEmptyLayer<T>(layer); }))
        Logger::getInstance().log(LogLevel::Error, "FileIO", "No layer could be read from '{}'{}", input.string(),
                                  noRenderFileNote(input));
}

template <typename T>
void writeLayeredFile(Tavlix::LayeredFile<T> document, std::filesystem::path output, CallbackPayload& payload,
                      bool banners, const std::vector<std::filesystem::path>& inputs)
{
    checkWriteTarget(document, output, inputs);
    document.m_ICCProfile = requireICCProfile<T>();
    if (banners)
        Logger::getInstance().logBanner("Writing File");
    try
    {
        Tavlix::ProgressCallback callback;
        document.write(output, callback, true);
    }
    catch (const std::bad_alloc&)
    {
        raiseOutOfMemory("Write", fmt::format("to write '{}'", output.string()));
    }
    payload.busy = false;
}

#define PELLORA_INSTANTIATE_PIPELINE(T)                                                                         \
    template std::filesystem::path iccProfilePath<T>();                                                         \
    template void loadLayerStack<T>(std::vector<std::shared_ptr<ImageFile<T>>>&, LayerHierarchy<T>&,            \
                                    CallbackPayload&);                                                          \
    template LayerHierarchy<T> generateLayerHierarchy<T>(std::filesystem::path, CallbackPayload&, bool, bool); \
    template void ensureSomeLayerRead<T>(const LayerHierarchy<T>&, const std::filesystem::path&);              \
    template void writeLayeredFile<T>(Tavlix::LayeredFile<T>, std::filesystem::path, CallbackPayload&, bool,    \
                                      const std::vector<std::filesystem::path>&);

PELLORA_INSTANTIATE_PIPELINE(uint8_t)
PELLORA_INSTANTIATE_PIPELINE(uint16_t)
PELLORA_INSTANTIATE_PIPELINE(float)
#undef PELLORA_INSTANTIATE_PIPELINE
