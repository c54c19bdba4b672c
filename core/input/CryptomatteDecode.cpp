#include "core/input/Cryptomatte.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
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
constexpr const char* kModule = "Cryptomatte";

// Logs an Error and raises it. The logger throws only at or above its threshold;
// the decoders must never go on after one of their checks failed.
template <typename... Args>
[[noreturn]] void raiseError(fmt::format_string<Args...> format, Args&&... args)
{
    const std::string message = fmt::format(format, std::forward<Args>(args)...);
    Logger::getInstance().log(LogLevel::Error, kModule, std::string_view(message));
    throw std::runtime_error(message);
}

bool clearEmptyCryptos()
{
    return Preferences::getInstance().settings.ClearEmptyCryptos;
}

bool safeCryptoDecoding()
{
    return Preferences::getInstance().settings.SafeCryptoDecoding;
}

std::string unnamedMatte(uint32_t id)
{
    return fmt::format("Cryptomatte_{}", id);
}

// The checks made before pair k (planes 2k and 2k + 1) is decoded.
void checkPair(const std::vector<std::vector<float>>& planes, size_t k, uint64_t width, uint64_t height,
               bool chunkedMessage)
{
    const auto& ids = planes[2 * k];
    const auto& coverage = planes[2 * k + 1];
    if (ids.size() != width * height)
        raiseError(
            "Mismatch in provided width and height and cryptomatte data encountered. Expected {} but instead got {}",
            width * height, ids.size());
    if (coverage.size() != ids.size())
    {
        if (chunkedMessage)
            raiseError("Mismatch in rank and coverage channel size detected (channels {} and {}), aborting parsing",
                       2 * k, 2 * k + 1);
        raiseError("Mismatch in rank and coverage channels detected (channels {} and {}), aborting parsing", 2 * k,
                   2 * k + 1);
    }
}

// The procedure shared by both manifest decoders: one zeroed mask per manifest id,
// then every pair's rows in parallel through the row kernel. Ids outside the
// manifest are skipped by the kernel, so the map never changes while rows run.
Cryptomatte::MatteMap decodeManifestPlanes(const std::vector<std::vector<float>>& planes,
                                           const Cryptomatte::Manifest& manifest, uint64_t width, uint64_t height,
                                           bool chunkedMessage)
{
    Cryptomatte::MatteMap masks;
    CoverageTotals totals;
    {
        PROFILE_SCOPE("Cryptomatte malloc");
        const size_t samples = planes.empty() ? 0 : planes.front().size();
        std::vector<uint32_t> ids;
        ids.reserve(manifest.size());
        for (const auto& entry : manifest)
            ids.push_back(entry.first);
        masks.reserve(ids.size());
        totals.reserve(ids.size());

        std::mutex mutex;
        parallelForEach(ids.size(), [&](size_t i) {
            std::vector<float> mask(samples, 0.0f);
            std::lock_guard lock(mutex);
            masks.emplace(ids[i], std::move(mask));
            totals.emplace(ids[i], 0.0);
        });
    }

    const std::vector<uint64_t> rows = makeIndexRange(height);
    for (size_t k = 0; 2 * k + 1 < planes.size(); ++k)
    {
        checkPair(planes, k, width, height, chunkedMessage);
        const auto& rank = planes[2 * k];
        const auto& coverage = planes[2 * k + 1];
        parallelForEachItem(rows, [&](uint64_t y) { decodeChunkedRow(y, width, rank, masks, coverage, totals); });
    }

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

// How a decode with a manifest is split into runs that fit in memory.
struct MemoryPlan
{
    uint64_t mattesPerChunk = 1;
    uint64_t chunkCount = 1;
};

MemoryPlan planMemory(const std::string& name, uint64_t entries, uint64_t width, uint64_t height)
{
    uint64_t available = Platform::availablePhysicalMemory();
    if (available == 0)
    {
        // A failed query would otherwise decode one matte per run, rereading every plane each time.
        available = Platform::totalPhysicalMemory();
        Logger::getInstance().log(LogLevel::Debug, kModule,
                                  "Unable to query the available physical memory, planning with the total physical "
                                  "memory of {:.2f} MB instead",
                                  static_cast<float>(available) / 1024.0f / 1024.0f);
    }
    const uint64_t budget = static_cast<uint64_t>(0.9 * static_cast<double>(available));
    const uint64_t bytesPerMatte = width * height * 4;

    if (static_cast<float>(budget) / static_cast<float>(bytesPerMatte) < 1.0f)
        Logger::getInstance().log(LogLevel::Warning, kModule,
                                  "Size of a single cryptomatte would overflow the available RAM. Available: {:.2f} "
                                  "MB; Size per Cryptomatte: {:.2f} MB. Will proceed to load but this may cause "
                                  "allocation errors.",
                                  static_cast<float>(budget) / 1024.0f / 1024.0f,
                                  static_cast<float>(bytesPerMatte) / 1024.0f / 1024.0f);

    MemoryPlan plan;
    // Never divide by an empty image (the plane check has already called it Empty).
    const uint64_t fitting = bytesPerMatte == 0 ? entries : budget / bytesPerMatte;
    plan.mattesPerChunk = std::min(std::max<uint64_t>(fitting, 1), entries);
    plan.chunkCount = (entries + plan.mattesPerChunk - 1) / plan.mattesPerChunk;

    if (plan.mattesPerChunk < entries)
        Logger::getInstance().log(LogLevel::Info, kModule,
                                  "Unable to process cryptomatte '{}' in one run as it would overflow the RAM "
                                  "(estimated decoding size {:.2f}GB). Splitting into {} chunks",
                                  name, static_cast<float>(entries * bytesPerMatte) / 1024.0f / 1024.0f / 1024.0f,
                                  plan.chunkCount);
    return plan;
}

// One group per matte, its coverage as the mask. Each float mask is released as
// soon as it is converted, so only one converted mask exists beside the run's masks.
template <typename T>
void appendGroups(std::vector<LayerEntry<T>>& out, Cryptomatte::MatteMap& masks, const Cryptomatte::Manifest* names,
                  const AOVKey& key, uint64_t width, uint64_t height)
{
    for (auto& [id, mask] : masks)
    {
        Tavlix::LayerParams<T> params;
        params.mask = convertDepth<T, float>(mask, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        std::vector<float>().swap(mask);
        const auto name = names ? names->find(id) : Cryptomatte::Manifest::const_iterator{};
        params.name = (names && name != names->end()) ? name->second : unnamedMatte(id);
        params.width = static_cast<uint32_t>(width);
        params.height = static_cast<uint32_t>(height);

        PROFILE_SCOPE("Create GrpLayer");
        auto group = std::make_shared<Tavlix::GroupLayer<T>>(params, false);
        out.emplace_back(key, std::move(group));
    }
}
} // namespace

template <typename S>
CryptomatteState Cryptomatte::checkState(const std::vector<std::vector<S>>& planes, uint64_t width,
                                         uint64_t height) const
{
    PROFILE_SCOPE("Cryptomatte::checkState");
    if (planes.size() % 2 != 0)
    {
        Logger::getInstance().log(LogLevel::Warning, kModule,
                                  "Uneven channel number encountered, cryptomattes must be stored in alternativ "
                                  "rank/coverage channels");
        return CryptomatteState::Invalid;
    }
    if (planes.size() != rank_coverage_channels.size())
    {
        Logger::getInstance().log(LogLevel::Warning, kModule,
                                  "Channel number does not match expected channel count. Expected {} cryptomatte "
                                  "channels but got {}",
                                  rank_coverage_channels.size(), planes.size());
        return CryptomatteState::Invalid;
    }
    if (planes.empty() || planes.front().empty())
        return CryptomatteState::Empty;
    if constexpr (!std::is_same_v<S, float>)
    {
        Logger::getInstance().log(LogLevel::Warning, kModule,
                                  "Unable to decode non 32-bit floating point Cryptomattes as that is not part of "
                                  "the specification");
        return CryptomatteState::Invalid;
    }
    else
    {
        if (!manifest)
            return CryptomatteState::Valid;
        const auto& ids = planes.front();
        const uint64_t scanned = std::min<uint64_t>(ids.size(), width * height);
        for (uint64_t i = 0; i < scanned; ++i)
        {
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
    MatteMap masks;
    CoverageTotals totals;
    for (size_t k = 0; 2 * k + 1 < planes.size(); ++k)
    {
        checkPair(planes, k, width, height, false);
        const auto& ids = planes[2 * k];
        const auto& coverage = planes[2 * k + 1];
        uint32_t currentId = 0;
        float* currentMask = nullptr;
        double* currentTotal = nullptr;
        for (size_t i = 0; i < ids.size(); ++i)
        {
            if (ids[i] == 0.0f)
                continue;
            const uint32_t id = matteIdOf(ids[i]);
            if (!currentMask || id != currentId)
            {
                auto mask = masks.find(id);
                if (mask == masks.end())
                    mask = masks.emplace(id, std::vector<float>(coverage.size(), 0.0f)).first;
                currentId = id;
                currentMask = mask->second.data();
                currentTotal = &totals[id];
            }
            currentMask[i] += coverage[i];
            *currentTotal += coverage[i];
        }
    }

    if (clearEmptyCryptos())
    {
        for (const auto& [id, total] : totals)
        {
            if (total != 0.0)
                continue;
            masks.erase(id);
            Logger::getInstance().log(LogLevel::Info, kModule, "Removed Cryptomatte with hash {} as it was empty", id);
        }
    }
    return masks;
}

Cryptomatte::MatteMap Cryptomatte::decodeWithManifest(const std::vector<std::vector<float>>& planes,
                                                      Manifest manifest, uint64_t width, uint64_t height) const
{
    PROFILE_SCOPE("Cryptomatte::decodeWithManifest");
    return decodeManifestPlanes(planes, manifest, width, height, false);
}

Cryptomatte::MatteMap Cryptomatte::decodeWithManifestChunked(const std::vector<std::vector<float>>& planes,
                                                             Manifest manifest, uint64_t width, uint64_t height) const
{
    PROFILE_SCOPE("Cryptomatte::decodeWithManifestChunked");
    return decodeManifestPlanes(planes, manifest, width, height, true);
}

template <typename T, typename S>
std::vector<LayerEntry<T>> Cryptomatte::decode_into_layers(const std::vector<std::vector<S>>& planes, AOVKey key,
                                                           uint64_t width, uint64_t height) const
{
    PROFILE_SCOPE("Cryptomatte::decode_into_layers");
    const CryptomatteState state = checkState(planes, width, height);
    if (state == CryptomatteState::Empty)
        return {};
    if (state == CryptomatteState::Invalid)
        raiseError("Error while parsing cryptomatte '{}' data, skipping it", name);

    std::vector<LayerEntry<T>> layers;
    if constexpr (std::is_same_v<S, float>)
    {
        if (!manifest || manifest->empty())
        {
            MatteMap masks = decodeNoManifest(planes, width, height);
            appendGroups<T>(layers, masks, nullptr, key, width, height);
            return layers;
        }

        const uint64_t entries = manifest->size();
        const MemoryPlan plan = planMemory(name, entries, width, height);
        for (uint64_t run = 1, offset = 0; offset < entries; ++run, offset += plan.mattesPerChunk)
        {
            const uint64_t end = std::min(offset + plan.mattesPerChunk, entries);
            MatteMap masks;
            Manifest chunk;
            const Manifest* names = &*manifest;
            if (plan.mattesPerChunk == entries)
            {
                if (safeCryptoDecoding())
                    masks = decodeWithManifestChunked(planes, *manifest, width, height);
                else if (state == CryptomatteState::ManifestMismatch)
                {
                    Logger::getInstance().log(LogLevel::Warning, kModule,
                                              "Invalid cryptomatte manifest data encountered, this is likely due to "
                                              "the hashes being incorrect.Falling back to potentially slower 'safe' "
                                              "cryptomatte loading algorithm");
                    masks = decodeWithManifestChunked(planes, *manifest, width, height);
                }
                else
                    masks = decodeWithManifest(planes, *manifest, width, height);
            }
            else
            {
                Logger::getInstance().log(LogLevel::Info, kModule, "Started processing chunk {}/{}", run,
                                          plan.chunkCount);
                chunk = manifest_chunk(*manifest, offset, end);
                names = &chunk;
                masks = decodeWithManifestChunked(planes, chunk, width, height);
            }
            appendGroups<T>(layers, masks, names, key, width, height);
        }
    }
    return layers;
}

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
