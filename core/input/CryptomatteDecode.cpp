/*
 * Turns the rank and coverage planes of one cryptomatte into mask layers, one group per matte id.
 * decode_into_layers first classifies the planes with checkState. Without a manifest, every id
 * found in the pixels becomes a matte named by its hex id. With a manifest, ids found in the
 * pixels but missing from it are added under hex names. planMemory then splits the manifest into
 * runs that fit in memory, and each run is decoded through decodeManifestPlanes. Decoding finds
 * each matte's bounding box, allocates one zeroed mask per box, and runs every pair through the
 * row kernel. It can drop mattes with zero total coverage, and appendGroups then turns the masks
 * into group layers at the box size. Two preferences steer the work, and cancellation is checked
 * between pairs, runs and mattes.
 */
#include "core/input/Cryptomatte.h"

#include "core/color/StraightColour.h"
#include "core/foundation/Logger.h"
#include "shared/Cancellation.h"
#include "shared/Parallel.h"
#include "shared/PixelWindow.h"
#include "core/foundation/Platform.h"
#include "core/foundation/Profiler.h"
#include "core/foundation/Utility.h"
#include "core/input/BitDepth.h"
#include "core/input/CryptomatteKernels.h"
#include "core/input/LayerEntry.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/GroupLayer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace
{
// The module tag given to every log message of this file.
constexpr const char* kModule = "Cryptomatte";

// Logs an Error and raises it. The logger throws only at or above its threshold;
// the decoders must never go on after one of their checks failed.
template <typename... Args>
[[noreturn]] void raiseError(fmt::format_string<Args...> format, Args&&... args)
{
    const std::string message = fmt::format(format, std::forward<Args>(args)...);
    Logger::getInstance().log(LogLevel::Error, kModule, std::string_view(message));
    throw LoggedError(message);
}

// Read on each call. When set, a matte whose summed coverage is exactly 0 is erased after
// decoding.
bool clearEmptyCryptos()
{
    return Preferences::getInstance().settings.ClearEmptyCryptos;
}

// Read on each call. When set, a single-run decode uses the chunked manifest decoder even when the
// manifest matches the pixels.
bool safeCryptoDecoding()
{
    return Preferences::getInstance().settings.SafeCryptoDecoding;
}

// The name of an id no manifest names: the id as manifests write it, 8 lower-case hex digits.
std::string unnamedMatte(uint32_t id)
{
    // For example, id 0x1a gives "Cryptomatte_0000001a".
    return fmt::format("Cryptomatte_{:08x}", id);
}

// The checks made before pair k (planes 2k and 2k + 1) is decoded.
void checkPair(const std::vector<std::vector<float>>& planes, size_t k, uint64_t width, uint64_t height,
               bool chunkedMessage)
{
    // Plane 2k holds the ids (ranks) and plane 2k + 1 holds their coverage; pair 1 is planes 2 and
    // 3.
    const auto& ids = planes[2 * k];
    const auto& coverage = planes[2 * k + 1];
    if (ids.size() != width * height)
        raiseError(
            "Mismatch in provided width and height and cryptomatte data encountered. Expected {} but instead got {}",
            width * height, ids.size());
    if (coverage.size() != ids.size())
    {
        // Both branches raise the same error. Only the wording of the message depends on
        // chunkedMessage.
        if (chunkedMessage)
            raiseError("Mismatch in rank and coverage channel size detected (channels {} and {}), aborting parsing",
                       2 * k, 2 * k + 1);
        raiseError("Mismatch in rank and coverage channels detected (channels {} and {}), aborting parsing", 2 * k,
                   2 * k + 1);
    }
}

// One zeroed mask per id of `ids` that has a box (an id named by no pixel gets
// nothing but its total), allocated in parallel.
template <typename Ids>
void allocateMattes(const Ids& ids, const Cryptomatte::MatteBoxes& boxes, Cryptomatte::MatteMap& masks,
                    CoverageTotals& totals)
{
    PROFILE_SCOPE("Cryptomatte malloc");
    // The keys are copied into a vector so that parallel tasks can address them by index, which
    // the map's iteration does not allow.
    std::vector<uint32_t> order;
    order.reserve(ids.size());
    for (const auto& entry : ids)
        order.push_back(entry.first);
    masks.reserve(order.size());
    totals.reserve(order.size());

    std::mutex mutex;
    parallelForEach(order.size(), [&](size_t i) {
        const auto box = boxes.find(order[i]);
        Cryptomatte::Matte matte;
        // An id with no box keeps a default box of area 0 and an empty mask. Later its group gets
        // a single zero pixel, unless clearing empty mattes erases it first.
        if (box != boxes.end())
        {
            matte.box = box->second;
            matte.mask.assign(matte.box.area(), 0.0f);
        }
        // Only the map inserts are serialised. The zero-filled mask allocation, the costly part,
        // happens before the lock is taken.
        std::lock_guard lock(mutex);
        masks.emplace(order[i], std::move(matte));
        totals.emplace(order[i], 0.0);
    });
}

// Every pair's rows in parallel through the row kernel; ids without a mask are
// skipped by the kernel, so the map never changes while rows run.
void decodePairs(const std::vector<std::vector<float>>& planes, Cryptomatte::MatteMap& masks, CoverageTotals& totals,
                 uint64_t width, uint64_t height, bool chunkedMessage)
{
    // The row index list is built once and reused for every pair.
    const std::vector<uint64_t> rows = makeIndexRange(height);
    // Pairs are decoded one after another, and only the rows inside a pair run in parallel. An
    // unpaired last plane is never read; checkState refuses odd counts earlier.
    for (size_t k = 0; 2 * k + 1 < planes.size(); ++k)
    {
        throwIfStopped();
        checkPair(planes, k, width, height, chunkedMessage);
        const auto& rank = planes[2 * k];
        const auto& coverage = planes[2 * k + 1];
        parallelForEachItem(rows, [&](uint64_t y) { decodeChunkedRow(y, width, rank, masks, coverage, totals); });
    }
}

// The procedure shared by both manifest decoders.
Cryptomatte::MatteMap decodeManifestPlanes(const std::vector<std::vector<float>>& planes,
                                           const Cryptomatte::Manifest& manifest, uint64_t width, uint64_t height,
                                           const Cryptomatte::MatteBoxes* knownBoxes, bool chunkedMessage)
{
    Cryptomatte::MatteBoxes found;
    // Boxes are searched here only when the caller passed none. This search is restricted to the
    // manifest's ids.
    if (!knownBoxes)
        found = findMatteBoxes(planes, width, height, &manifest);
    Cryptomatte::MatteMap masks;
    CoverageTotals totals;
    // Masks are allocated only for the ids of this manifest, which may be one run's chunk. Pixels
    // of any other id find no mask and are skipped.
    allocateMattes(manifest, knownBoxes ? *knownBoxes : found, masks, totals);
    decodePairs(planes, masks, totals, width, height, chunkedMessage);

    if (clearEmptyCryptos())
    {
        for (const auto& [id, total] : totals)
        {
            if (total != 0.0)
                continue;
            masks.erase(id);
            const auto name = manifest.find(id);
            Logger::getInstance().log(LogLevel::Info, kModule, "Removed Cryptomatte '{}' as it was empty",
                                      name != manifest.end() ? name->second : unnamedMatte(id));
        }
    }
    return masks;
}

// How a decode with a manifest is split into runs that fit in memory: each run
// ends before the manifest position in `runEnds`. Only what a matte allocates
// counts: its box, nothing for a name that no pixel carries.
struct MemoryPlan
{
    // These are exclusive end positions in the manifest's iteration order. The last one is always
    // the manifest size, so the list is never empty.
    std::vector<uint64_t> runEnds;
};

MemoryPlan planMemory(const std::string& name, const Cryptomatte::Manifest& manifest,
                      const Cryptomatte::MatteBoxes& boxes)
{
    // A result of 0 only adds a debug message. The budget below comes from availableMemory either
    // way.
    if (Platform::availablePhysicalMemory() == 0)
    {
        // A failed query would otherwise decode one matte per run, rereading every plane each time.
        Logger::getInstance().log(LogLevel::Debug, kModule,
                                  "Unable to query the available physical memory, planning with the total physical "
                                  "memory of {:.2f} MB instead",
                                  static_cast<float>(Platform::totalPhysicalMemory()) / 1024.0f / 1024.0f);
    }
    // The limits of the process and its cgroup count too.
    const uint64_t available = Platform::availableMemory();
    // Only 90% of the available memory is planned for. 10 GB available gives a 9 GB budget.
    const uint64_t budget = static_cast<uint64_t>(0.9 * static_cast<double>(available));

    std::vector<uint64_t> bytes;
    bytes.reserve(manifest.size());
    uint64_t largest = 0, total = 0;
    for (const auto& entry : manifest)
    {
        const auto box = boxes.find(entry.first);
        // The cost of a matte is its box area in floats. A 100 x 50 box costs 5000 * 4 = 20000
        // bytes, and a name that no pixel carries costs 0.
        bytes.push_back(box == boxes.end() ? 0 : box->second.area() * sizeof(float));
        largest = std::max(largest, bytes.back());
        total += bytes.back();
    }

    // A matte larger than the whole budget only triggers a warning. It still gets a run of its own
    // below.
    if (largest > 0 && static_cast<float>(budget) / static_cast<float>(largest) < 1.0f)
        Logger::getInstance().log(LogLevel::Warning, kModule,
                                  "Size of a single cryptomatte would overflow the available RAM. Available: {:.2f} "
                                  "MB; Size per Cryptomatte: {:.2f} MB. Will proceed to load but this may cause "
                                  "allocation errors.",
                                  static_cast<float>(budget) / 1024.0f / 1024.0f,
                                  static_cast<float>(largest) / 1024.0f / 1024.0f);

    MemoryPlan plan;
    uint64_t runBytes = 0, runStart = 0;
    for (uint64_t i = 0; i < bytes.size(); ++i)
    {
        // Runs are filled greedily, and each run takes at least one entry, since i > runStart.
        // With a budget of 100 and costs [60, 50, 30], the run closes before entry 1 (60 + 50 >
        // 100), then 50 + 30 fit, giving runEnds [1, 3].
        if (i > runStart && runBytes + bytes[i] > budget)
        {
            plan.runEnds.push_back(i);
            runStart = i;
            runBytes = 0;
        }
        runBytes += bytes[i];
    }
    plan.runEnds.push_back(bytes.size());

    if (plan.runEnds.size() > 1)
        Logger::getInstance().log(LogLevel::Info, kModule,
                                  "Unable to process cryptomatte '{}' in one run as it would overflow the RAM "
                                  "(estimated decoding size {:.2f}GB). Splitting into {} chunks",
                                  name, static_cast<float>(total) / 1024.0f / 1024.0f / 1024.0f,
                                  plan.runEnds.size());
    return plan;
}

// A matte's group spans the image like the cryptomatte pass, while its mask holds
// only the matte's box; the rest of the image takes the mask's default colour 0.
// A matte without a box (kept empty) gets one zero pixel.
template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> makeMatteGroup(std::string name, Cryptomatte::Matte& matte, uint64_t width,
                                                        uint64_t height)
{
    // An empty box is stored as a 1 x 1 mask of 0, not a zero-sized layer.
    const bool empty = matte.box.area() == 0;
    const uint32_t boxWidth = empty ? 1 : matte.box.width();
    const uint32_t boxHeight = empty ? 1 : matte.box.height();

    // Coverage summed over ranks may pass 1 by rounding, or 0 by a filter's ringing: a mask holds
    // 0 to 1, as 8 and 16 bits hold it by their conversion.
    if constexpr (std::is_same_v<T, float>)
        for (float& coverage : matte.mask)
            coverage = unitAlpha(coverage);
    Tavlix::LayerParams<T> params;
    // The float mask holds exactly box.area() samples, so the size check in convertDepth passes.
    params.mask = empty ? std::vector<T>(1, T{0}) : convertDepth<T, float>(matte.mask, boxWidth, boxHeight);
    // Swapping with an empty vector releases the capacity, which clear() would keep. Each float
    // mask is freed as soon as its converted copy exists.
    std::vector<float>().swap(matte.mask);
    params.name = std::move(name);
    params.width = boxWidth;
    params.height = boxHeight;

    PROFILE_SCOPE("Create GrpLayer");
    // The group is built at the box size, then given the full image size. The mask stays the size
    // of the box.
    auto group = std::make_shared<Tavlix::GroupLayer<T>>(params, false);
    group->m_Width = static_cast<uint32_t>(width);
    group->m_Height = static_cast<uint32_t>(height);
    Tavlix::LayerMaskChannel& mask = *group->m_LayerMask;
    mask.defaultColor = 0;
    // The box rectangle is placed within the full image rectangle, and the resulting centre
    // positions the mask channel.
    const LayerCentre centre = layerCentre({matte.box.left, matte.box.top, boxWidth, boxHeight},
                                           {0, 0, static_cast<int64_t>(width), static_cast<int64_t>(height)});
    mask.channel->m_CenterX = centre.x;
    mask.channel->m_CenterY = centre.y;
    return group;
}

// One group per matte, made in parallel, appended in the map's iteration order.
// Each float mask is released as soon as it is converted.
template <typename T>
void appendGroups(std::vector<LayerEntry<T>>& out, Cryptomatte::MatteMap& masks, const Cryptomatte::Manifest* names,
                  const AOVKey& key, uint64_t width, uint64_t height)
{
    // Pointers to the map's elements stay valid because the map is not changed while the groups
    // are built.
    std::vector<std::pair<uint32_t, Cryptomatte::Matte*>> order;
    order.reserve(masks.size());
    for (auto& [id, matte] : masks)
        order.emplace_back(id, &matte);
    // Each task fills its own slot, so the output keeps the map's iteration order however the
    // tasks finish.
    std::vector<std::shared_ptr<Tavlix::GroupLayer<T>>> groups(order.size());
    parallelForEach(order.size(), [&](size_t i) {
        throwIfStopped();
        const uint32_t id = order[i].first;
        // Without names the iterator stays default-constructed. The name check tests `names`
        // first, so that iterator is never compared.
        const auto name = names ? names->find(id) : Cryptomatte::Manifest::const_iterator{};
        groups[i] = makeMatteGroup<T>((names && name != names->end()) ? name->second : unnamedMatte(id),
                                      *order[i].second, width, height);
    });
    for (auto& group : groups)
        out.emplace_back(key, std::move(group));
}
} // namespace

template <typename S>
CryptomatteState Cryptomatte::checkState(const std::vector<std::vector<S>>& planes, uint64_t width,
                                         uint64_t height) const
{
    PROFILE_SCOPE("Cryptomatte::checkState");
    // Said once, naming the cryptomatte and its file; the cryptomatte is left out, its file is read.
    const auto refuse = [&](std::string_view reason) {
        Logger::getInstance().log(LogLevel::Warning, kModule, "Cryptomatte '{}' of file '{}' is left out: {}", name,
                                  file.string(), reason);
        return CryptomatteState::Invalid;
    };
    // The checks run in this order: odd count, count against the parsed channel list, emptiness,
    // sample type, then the manifest.
    if (planes.size() % 2 != 0)
        return refuse(fmt::format("it has {} rank and coverage channels, an odd number; they come in pairs",
                                  planes.size()));
    if (planes.size() != rank_coverage_channels.size())
        return refuse(fmt::format("{} of its {} rank and coverage channels were read", planes.size(),
                                  rank_coverage_channels.size()));
    // This test comes before the type test, so an empty half cryptomatte counts as Empty rather
    // than Invalid.
    if (planes.empty() || planes.front().empty())
        return CryptomatteState::Empty;
    if constexpr (!std::is_same_v<S, float>)
    {
        return refuse("it is stored as 16-bit half floats, only 32-bit float cryptomattes can be decoded");
    }
    else
    {
        // Without a manifest the planes count as Valid without being scanned.
        if (!manifest)
            return CryptomatteState::Valid;
        const auto& ids = planes.front();
        // The scan is bounded by both the plane size and width * height.
        const uint64_t scanned = std::min<uint64_t>(ids.size(), width * height);
        for (uint64_t i = 0; i < scanned; ++i)
        {
            // An id of 0 is background and is skipped. The first non-zero id alone decides between
            // Valid and ManifestMismatch, and all-zero ids give Empty.
            if (ids[i] == 0.0f)
                continue;
            return manifest->contains(matteIdOf(ids[i])) ? CryptomatteState::Valid
                                                         : CryptomatteState::ManifestMismatch;
        }
        return CryptomatteState::Empty;
    }
}

Cryptomatte::MatteMap Cryptomatte::decodeNoManifest(const std::vector<std::vector<float>>& planes, uint64_t width,
                                                    uint64_t height) const
{
    PROFILE_SCOPE("Cryptomatte::decodeNoManifest");
    const MatteBoxes boxes = findMatteBoxes(planes, width, height, nullptr);
    MatteMap masks;
    CoverageTotals totals;
    // The boxes serve both as the list of ids and as their boxes, so each id seen in the pixels
    // gets a mask.
    allocateMattes(boxes, boxes, masks, totals);
    decodePairs(planes, masks, totals, width, height, false);

    if (clearEmptyCryptos())
    {
        for (const auto& [id, total] : totals)
        {
            if (total != 0.0)
                continue;
            masks.erase(id);
            Logger::getInstance().log(LogLevel::Info, kModule, "Removed Cryptomatte '{}' as it was empty",
                                      unnamedMatte(id));
        }
    }
    return masks;
}

Cryptomatte::MatteMap Cryptomatte::decodeWithManifest(const std::vector<std::vector<float>>& planes,
                                                      Manifest manifest, uint64_t width, uint64_t height,
                                                      const MatteBoxes* boxes) const
{
    PROFILE_SCOPE("Cryptomatte::decodeWithManifest");
    // The two manifest decoders differ only in the wording of the size-mismatch error that
    // checkPair raises.
    return decodeManifestPlanes(planes, manifest, width, height, boxes, false);
}

Cryptomatte::MatteMap Cryptomatte::decodeWithManifestChunked(const std::vector<std::vector<float>>& planes,
                                                             Manifest manifest, uint64_t width, uint64_t height,
                                                             const MatteBoxes* boxes) const
{
    PROFILE_SCOPE("Cryptomatte::decodeWithManifestChunked");
    return decodeManifestPlanes(planes, manifest, width, height, boxes, true);
}

template <typename T, typename S>
std::vector<LayerEntry<T>> Cryptomatte::decode_into_layers(const std::vector<std::vector<S>>& planes, AOVKey key,
                                                           uint64_t width, uint64_t height) const
{
    PROFILE_SCOPE("Cryptomatte::decode_into_layers");
    const CryptomatteState state = checkState(planes, width, height);
    if (state == CryptomatteState::Empty)
        return {};
    // Refused data was said by checkState: the cryptomatte is left out, not its file.
    if (state == CryptomatteState::Invalid)
        return {};

    std::vector<LayerEntry<T>> layers;
    // For half planes, checkState returns only Empty or Invalid, so a half cryptomatte always
    // returns above. This branch also keeps the float-only decoders from being instantiated for
    // half.
    if constexpr (std::is_same_v<S, float>)
    {
        // An empty manifest is treated the same as a missing one.
        if (!manifest || manifest->empty())
        {
            MatteMap masks = decodeNoManifest(planes, width, height);
            appendGroups<T>(layers, masks, nullptr, key, width, height);
            return layers;
        }

        // Ids the manifest does not name are kept as objects of their own, named by their hex id.
        const MatteBoxes boxes = findMatteBoxes(planes, width, height, nullptr);
        Manifest named = *manifest;
        std::vector<uint32_t> unnamed;
        for (const auto& entry : boxes)
            if (!named.contains(entry.first))
                unnamed.push_back(entry.first);
        if (!unnamed.empty())
        {
            // Sorting lets the warning name the smallest unnamed id. Insertion order does not
            // define the map's iteration order.
            std::sort(unnamed.begin(), unnamed.end());
            for (const uint32_t id : unnamed)
                named.emplace(id, unnamedMatte(id));
            Logger::getInstance().log(LogLevel::Warning, kModule,
                                      "Cryptomatte '{}' of file '{}' has pixels of {} ids its manifest does not name, "
                                      "kept as objects of their own ('{}', ...)",
                                      name, file.string(), unnamed.size(), unnamedMatte(unnamed.front()));
        }
        const MemoryPlan plan = planMemory(name, named, boxes);
        const uint64_t chunkCount = plan.runEnds.size();
        uint64_t offset = 0;
        // Runs are counted from 1 for the progress message.
        for (uint64_t run = 1; run <= chunkCount; ++run)
        {
            throwIfStopped();
            const uint64_t end = plan.runEnds[run - 1];
            MatteMap masks;
            Manifest chunk;
            const Manifest* names = &named;
            // A single run decodes the whole extended manifest. The chunked decoder is used when
            // safe decoding is set or the manifest mismatched; otherwise the plain decoder is
            // used.
            if (chunkCount == 1)
            {
                if (safeCryptoDecoding())
                    masks = decodeWithManifestChunked(planes, named, width, height, &boxes);
                else if (state == CryptomatteState::ManifestMismatch)
                {
                    Logger::getInstance().log(LogLevel::Warning, kModule,
                                              "Invalid cryptomatte manifest data encountered, this is likely due to "
                                              "the hashes being incorrect.Falling back to potentially slower 'safe' "
                                              "cryptomatte loading algorithm");
                    masks = decodeWithManifestChunked(planes, named, width, height, &boxes);
                }
                else
                    masks = decodeWithManifest(planes, named, width, height, &boxes);
            }
            else
            {
                Logger::getInstance().log(LogLevel::Info, kModule, "Started processing chunk {}/{}", run, chunkCount);
                // Each run covers positions [offset, end) of the extended manifest and names its
                // groups from that chunk. Each run rereads every plane but allocates only its own
                // masks, which are dropped when the iteration ends.
                chunk = manifest_chunk(named, offset, end);
                names = &chunk;
                masks = decodeWithManifestChunked(planes, chunk, width, height, &boxes);
            }
            appendGroups<T>(layers, masks, names, key, width, height);
            offset = end;
        }
    }
    return layers;
}

// Each template method has explicit instantiations here: two for checkState and six type pairs for
// decode_into_layers.
template CryptomatteState Cryptomatte::checkState<half>(const std::vector<std::vector<half>>&, uint64_t,
                                                        uint64_t) const;
template CryptomatteState Cryptomatte::checkState<float>(const std::vector<std::vector<float>>&, uint64_t,
                                                         uint64_t) const;

#define PELLORA_DECODE_INTO_LAYERS(T, S)                                                                             \
    template std::vector<LayerEntry<T>> Cryptomatte::decode_into_layers<T, S>(const std::vector<std::vector<S>>&,   \
                                                                              AOVKey, uint64_t, uint64_t) const;
PELLORA_DECODE_INTO_LAYERS(uint8_t, half)
PELLORA_DECODE_INTO_LAYERS(uint8_t, float)
PELLORA_DECODE_INTO_LAYERS(uint16_t, half)
PELLORA_DECODE_INTO_LAYERS(uint16_t, float)
PELLORA_DECODE_INTO_LAYERS(float, half)
PELLORA_DECODE_INTO_LAYERS(float, float)
#undef PELLORA_DECODE_INTO_LAYERS
