#include "core/stack/LoadPipeline.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "core/foundation/Platform.h"
#include "core/foundation/Utility.h"
#include "core/input/RenderFiles.h"
#include "core/preferences/FilePaths.h"
#include "core/preferences/Preferences.h"
#include "core/stack/BeautyMask.h"
#include "core/stack/OptimizeDifference.h"
#include "core/stack/WriteTarget.h"
#include "tavlix/file/DocumentFile.h"
#include "tavlix/model/ProgressCallback.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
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
            files[i]->leaveOut(aov.beautyRole(),
                               fmt::format("its pass '{}' needs {:.1f} MB, more than the {:.1f} MB of memory available",
                                           aov.layer_name, megabytes(needed), megabytes(physical)),
                               "FileIO",
                               fmt::format("Refusing to read '{}' of {} x {} pixels: its pass '{}' needs {:.1f} MB at "
                                           "{} bits, but only {:.1f} MB of memory are available. Skipping the loading "
                                           "of it",
                                           files[i]->path.string(), aov.data_window.width, aov.data_window.height,
                                           aov.layer_name, megabytes(needed), sizeof(T) * 8, megabytes(physical)));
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
    // No template entry names the AOV: the layer keeps its own style and is registered without
    // ever being placed; the hierarchy says once that its pass is left out.
    if (!layers.hasLayerFor(key))
        return;
    const LayerPreference entry = layers.layerFor(key);
    layer->m_IsVisible = entry.Visible;
    layer->m_BlendMode = toDocumentBlendMode<T>(entry.BlendMode, isGroup);
}
} // namespace

template <typename T>
std::filesystem::path iccProfilePath()
{
    const char* name = std::is_same_v<T, float> ? "sRGB-linear.icc" : "sRGB2014.icc";
    return getExecutableDirectory() / "colormanagement" / "icc" / name;
}

namespace
{
// One stack's load, step by step (see loadLayerStack): the memory at hand, which files are held
// back, each file's share of the progress and the layers waiting for their turn.
template <typename T>
class StackLoad
{
public:
    StackLoad(std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy, CallbackPayload& payload)
        : m_Files(files), m_Hierarchy(hierarchy), m_Payload(payload), m_Expected(files.size(), 0),
          m_Counted(files.size()), m_Entries(files.size()), m_DescriptorsShort(files.size(), 0)
    {
    }

    void run()
    {
        m_Hierarchy.display_window = stackDisplayWindow(m_Files);
        for (const auto& file : m_Files)
            if (file->mayBeBeauty)
                m_Hierarchy.beautyCandidates.emplace_back(file->path, *file->mayBeBeauty);
        countWork();
        warnAboutSeveralFrames(m_Files);
        const StopScope stop = m_Payload.stopScope();
        m_Available = Platform::availableMemory();
        holdBackOversizedPasses();
        // A beauty that cannot be opened ends the stack before anything is read.
        endIfBeautyFailed(m_Files);
        readHeldBackFilesAlone();
        readTheRestTogether();
        takeTheRestInOrder();
        endIfBeautyUnread(m_Files);
        putNearerFilesAbove();
    }

private:
    using Entries = std::vector<LayerEntry<T>>;

    // Progress follows the samples read and turned into layers (twice each pass's samples),
    // whichever file is done first.
    void countWork()
    {
        for (size_t i = 0; i < m_Files.size(); ++i)
            for (const ImageAOV<T>& aov : m_Files[i]->children)
                m_Expected[i] += 2 * passSamples(aov);
        for (const uint64_t samples : m_Expected)
            m_Payload.numElements += samples;
    }

    void holdBackOversizedPasses()
    {
        m_HeldBack = refuseOversizedPasses(m_Files, m_Available, Platform::physicalMemoryRoom());
    }

    // A file whose pass may need more than the room left is read first, on its own, the largest
    // first: then nothing else is held and a shortage means the pass cannot fit at all.
    void readHeldBackFilesAlone()
    {
        std::vector<size_t> order;
        for (size_t i = 0; i < m_Files.size(); ++i)
            if (m_HeldBack[i])
                order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return readingBytes(*m_Files[a]) > readingBytes(*m_Files[b]); });
        for (const size_t i : order)
        {
            throwIfStopped();
            m_Entries[i] = readAlone(i);
        }
    }

    // The other files are read concurrently while their readings fit in a share of the memory at
    // hand, at most 1 GiB: a few files at once keep every core busy, more would only hold more
    // memory. A file that runs short of memory then is left for readAgainAlone. Layers are taken
    // in the files' order; from the first file left on, they wait, so that they keep that order.
    void readTheRestTogether()
    {
        std::vector<uint64_t> weights;
        for (size_t i = 0; i < m_Files.size(); ++i)
            weights.push_back(m_HeldBack[i] ? 0 : readingBytes(*m_Files[i]));
        m_FirstWaiting = m_Files.size();
        parallelInOrder<std::optional<Entries>>(
            m_Files.size(), weights, std::min<uint64_t>(m_Available / 4, uint64_t{1} << 30),
            [&](size_t i) -> std::optional<Entries> {
                if (m_HeldBack[i])
                    return std::move(m_Entries[i]);
                try
                {
                    return m_Files[i]->load_children(progressOf(i), MemoryShortage::Raise);
                }
                catch (const std::bad_alloc&)
                {
                    return std::nullopt;
                }
                catch (const DescriptorsShort&)
                {
                    m_DescriptorsShort[i] = 1;
                    return std::nullopt;
                }
            },
            [&](size_t i, std::optional<Entries> entries) {
                if (!entries && m_FirstWaiting == m_Files.size())
                    m_FirstWaiting = i;
                if (entries && !entries->empty() && !m_HeldBack[i])
                    ++m_Holding;
                if (i < m_FirstWaiting)
                    take(i, std::move(*entries));
                else
                    m_Entries[i] = std::move(entries);
            });
    }

    // The files from the first one that ran short on: each that ran short is read again on its
    // own, now that the others are done, and every one's layers are taken in order.
    void takeTheRestInOrder()
    {
        for (size_t i = m_FirstWaiting; i < m_Files.size(); ++i)
        {
            if (!m_Entries[i])
                m_Entries[i] = readAgainAlone(i);
            take(i, std::move(*m_Entries[i]));
            m_Entries[i].reset();
        }
    }

    Entries readAgainAlone(size_t i)
    {
        throwIfStopped();
        // The files read with it are closed now: it has their descriptors, and their memory.
        const char* what = m_DescriptorsShort[i] ? "File descriptors" : "Memory";
        Logger::getInstance().log(LogLevel::Info, "Load", "{} ran short while '{}' was read with other files, reading it "
                                  "again on its own",
                                  what, m_Files[i]->path.string());
        return readAlone(i, fmt::format("on its own, as {} ran short while it was read with other files",
                                        m_DescriptorsShort[i] ? "file descriptors" : "memory"));
    }

    // A file read on its own: a pass that runs short then is skipped when nothing else is held
    // (it cannot fit at all), and ends the run when other files' layers are (the stack cannot).
    Entries readAlone(size_t i, std::string again = {})
    {
        Platform::releaseFreedMemory();
        const bool alone = m_Holding == 0;
        const std::string held =
            fmt::format("the layers of {} other {}", m_Holding, m_Holding == 1 ? "file" : "files");
        try
        {
            Entries entries = m_Files[i]->load_children(
                progressOf(i), alone ? MemoryShortage::Skip : MemoryShortage::End, {held, std::move(again)});
            m_Holding += entries.empty() ? 0 : 1;
            return entries;
        }
        catch (const std::bad_alloc&)
        {
            if (!alone)
                raiseOutOfMemory("Load", fmt::format("to read '{}' beside {}", m_Files[i]->path.string(), held));
            Logger::getInstance().log(LogLevel::Warning, "Load", "Unable to read '{}': not enough memory, {}",
                                      m_Files[i]->path.string(), Platform::memoryLimitText());
            return {};
        }
    }

    // A file's progress counts up to its share once, also when it is read a second time.
    ReadProgress progressOf(size_t i)
    {
        return [this, i](uint64_t samples) {
            const uint64_t before = m_Counted[i].fetch_add(samples);
            if (before < m_Expected[i])
                m_Payload.count += std::min(samples, m_Expected[i] - before);
        };
    }

    // Styles a file's layers from the template and registers them; the file's share of the
    // progress that was not counted (a pass skipped) is made up here.
    void take(size_t i, Entries entries)
    {
        if (m_Counted[i] < m_Expected[i])
            m_Payload.count += m_Expected[i] - m_Counted[i];
        m_Hierarchy.inputFiles.push_back(m_Files[i]->path);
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
                m_Hierarchy.add_aov_layer(layer, entry.aovKey);
                m_FileOf[layer.get()] = i;
            }
        }
    }

    // Two files that make layers of one name for one AOV (another render of the shot kept in a
    // subfolder, say) are said once; the layer of the file nearer the stack's folder goes above,
    // so that an old copy never decides the picture, and among files equally near the one whose
    // path sorts first (the order they are listed in). The line says which of the two decided.
    // Only such layers change places: the template orders the others by name.
    void putNearerFilesAbove()
    {
        const auto depth = [&](size_t file) { return pathDepth(m_Files[file]->path); };
        // Said in a fixed order, whatever the order of the AOVs in the map.
        std::vector<std::string> lines;
        for (auto& [key, bucket] : m_Hierarchy.aovLayers)
        {
            std::map<std::string, std::vector<size_t>> byName;
            for (size_t at = 0; at < bucket.size(); ++at)
                byName[bucket[at]->m_LayerName].push_back(at);
            for (const auto& [name, places] : byName)
            {
                std::vector<std::shared_ptr<Tavlix::Layer<T>>> layers;
                std::vector<std::string> paths;
                for (const size_t at : places)
                {
                    layers.push_back(bucket[at]);
                    const std::string path = m_Files[m_FileOf.at(bucket[at].get())]->path.string();
                    if (std::find(paths.begin(), paths.end(), path) == paths.end())
                        paths.push_back(path);
                }
                if (paths.size() < 2)
                    continue;
                std::stable_sort(layers.begin(), layers.end(), [&](const auto& a, const auto& b) {
                    return depth(m_FileOf.at(a.get())) < depth(m_FileOf.at(b.get()));
                });
                for (size_t k = 0; k < places.size(); ++k)
                    bucket[places[k]] = layers[k];
                const size_t top = m_FileOf.at(layers.front().get());
                std::set<size_t> files, nearest;
                for (const auto& layer : layers)
                {
                    const size_t file = m_FileOf.at(layer.get());
                    files.insert(file);
                    if (depth(file) == depth(top))
                        nearest.insert(file);
                }
                const char* reason = nearestFileReason(nearest.size(), files.size());
                lines.push_back(fmt::format("Files {} make layers of the same name '{}' for AOV '{}', '{}' goes above "
                                            "{}",
                                            quotedList(paths), name, key.AOVName, m_Files[top]->path.string(), reason));
            }
        }
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines)
            Logger::getInstance().log(LogLevel::Warning, "Load", "{}", line);
    }

    std::vector<std::shared_ptr<ImageFile<T>>>& m_Files;
    LayerHierarchy<T>& m_Hierarchy;
    CallbackPayload& m_Payload;
    std::vector<uint64_t> m_Expected;
    std::vector<std::atomic<uint64_t>> m_Counted;
    uint64_t m_Available = 0;
    std::vector<bool> m_HeldBack;
    // Per file, its layers once read, until they are taken (empty: not read yet or ran short).
    std::vector<std::optional<Entries>> m_Entries;
    // Per file, whether it could not be opened among the others for want of a descriptor.
    std::vector<uint8_t> m_DescriptorsShort; // bytes: set from the reading threads
    // Files whose layers are held, taken or waiting for their turn.
    size_t m_Holding = 0;
    // The first file that ran short among the others: from it on, layers wait.
    size_t m_FirstWaiting = 0;
    // The file each registered layer came from.
    std::unordered_map<const Tavlix::Layer<T>*, size_t> m_FileOf;
};
} // namespace

template <typename T>
void loadLayerStack(std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy,
                    CallbackPayload& payload)
{
    StackLoad<T>(files, hierarchy, payload).run();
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
    maskBeautyGroup(files, result);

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
                      bool banners, const std::vector<std::filesystem::path>& inputs, Tavlix::ProgressCallback* progress)
{
    checkWriteTarget(document, output, inputs);
    document.m_ICCProfile = requireICCProfile<T>();
    if (banners)
        Logger::getInstance().logBanner("Writing File");
    try
    {
        Tavlix::ProgressCallback callback;
        document.write(output, progress ? *progress : callback, true);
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
                                      const std::vector<std::filesystem::path>&, Tavlix::ProgressCallback*);

PELLORA_INSTANTIATE_PIPELINE(uint8_t)
PELLORA_INSTANTIATE_PIPELINE(uint16_t)
PELLORA_INSTANTIATE_PIPELINE(float)
#undef PELLORA_INSTANTIATE_PIPELINE
