// Reading the passes of a render file into document layers.
#include "core/input/ImageFile.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "shared/Cancellation.h"
#include "shared/Parallel.h"
#include "shared/ThreadStart.h"
#include "core/foundation/Profiler.h"
#include "core/input/BitDepth.h"
#include "core/color/ColorManager.h"
#include "core/color/StraightColour.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/ImageChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <initializer_list>
#include <limits>
#include <span>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
template <typename T>
constexpr const char* kLoadChildrenScope = "ImageFile<float>::load_children";
template <>
constexpr const char* kLoadChildrenScope<uint8_t> = "ImageFile<unsigned char>::load_children";
template <>
constexpr const char* kLoadChildrenScope<uint16_t> = "ImageFile<unsigned short>::load_children";

bool isScalar(const OIIO::TypeDesc& format, OIIO::TypeDesc::BASETYPE base)
{
    return format.basetype == base && format.aggregate == OIIO::TypeDesc::SCALAR && !format.is_array();
}

// Bytes of one strip of rows read at a time: large enough that the reader decodes
// many chunks of the file at once, small beside the planes of a pass.
constexpr int64_t kStripBytes = int64_t{32} << 20;

// a * b * ..., the largest value instead of a wrapped one.
uint64_t saturatingProduct(std::initializer_list<uint64_t> factors)
{
    uint64_t product = 1;
    for (const uint64_t factor : factors)
        if (__builtin_mul_overflow(product, factor, &product))
            return std::numeric_limits<uint64_t>::max();
    return product;
}

uint64_t saturatingSum(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

[[noreturn]] void readFailed(const std::string& layerName, std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    throw PassUnreadable(fmt::format("Unable to read the channels of aov '{}': {}", layerName,
                                     message.empty() ? std::string("unknown error") : message));
}

// Reads the listed channels of a pass strip by strip, top to bottom, and hands each
// strip to `use` (first row, rows, the strip's samples pixel-interleaved in list
// order). Only one strip is held at a time. Tiled files are read in whole rows of
// tiles (scanline reads of tiled files are not supported).
template <typename S, typename Use>
void readStrips(OIIO::ImageInput& input, OIIO::TypeDesc format, const std::vector<uint64_t>& indices, int64_t width,
                int64_t height, const std::string& layerName, Use&& use)
{
    const auto [lowest, highest] = std::minmax_element(indices.begin(), indices.end());
    const int first = static_cast<int>(*lowest);
    const int last = static_cast<int>(*highest);
    const int64_t span = last - first + 1;
    const uint64_t channels = indices.size();
    const bool contiguous = static_cast<uint64_t>(span) == channels &&
                            std::adjacent_find(indices.begin(), indices.end(),
                                               [](uint64_t a, uint64_t b) { return b != a + 1; }) == indices.end();

    const OIIO::ImageSpec& spec = input.spec();
    const bool tiled = spec.tile_width > 0 && spec.tile_height > 0;
    const int64_t unit = tiled ? spec.tile_height : 16;
    const int64_t rowBytes = std::max<int64_t>(1, span * width * static_cast<int64_t>(sizeof(S)));
    const int64_t stripRows =
        std::min(std::max<int64_t>(1, (kStripBytes / rowBytes) / unit) * unit, std::max<int64_t>(height, 1));

    // Not zero-filled: every read writes the whole strip or fails the pass.
    std::unique_ptr<S[]> strip(new S[static_cast<size_t>(span * width * stripRows)]);
    std::unique_ptr<S[]> listed(contiguous ? nullptr : new S[channels * static_cast<size_t>(width * stripRows)]);
    for (int64_t row = 0; row < height; row += stripRows)
    {
        throwIfStopped();
        const int64_t rows = std::min(stripRows, height - row);
        const int ybegin = spec.y + static_cast<int>(row);
        const int yend = ybegin + static_cast<int>(rows);
        {
            PROFILE_SCOPE("OIIO Read Image data");
            const bool ok = tiled ? input.read_tiles(0, 0, spec.x, spec.x + static_cast<int>(width), ybegin, yend,
                                                     spec.z, spec.z + std::max(spec.depth, 1), first, last + 1, format,
                                                     strip.get())
                                  : input.read_scanlines(0, 0, ybegin, yend, spec.z, first, last + 1, format,
                                                         strip.get());
            // A reader may return success over rows it could not decode (a cut TIFF strip)
            // and only report the error: that pass is damaged, never read with black rows.
            if (!ok || input.has_error())
                readFailed(layerName, input.geterror());
        }
        S* samples = strip.get();
        if (!contiguous)
        {
            for (int64_t i = 0; i < rows * width; ++i)
            {
                S* out = listed.get() + static_cast<uint64_t>(i) * channels;
                const S* in = strip.get() + i * span;
                for (uint64_t c = 0; c < channels; ++c)
                    out[c] = in[indices[c] - first];
            }
            samples = listed.get();
        }
        use(static_cast<uint64_t>(row), static_cast<uint64_t>(rows),
            std::span<S>(samples, channels * static_cast<uint64_t>(rows * width)));
    }
}
std::string oneLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A pass as lines name it: a cryptomatte kept in the beauty's file shares the beauty's layer
// name, so its own name is added.
template <typename T>
std::string passName(const ImageAOV<T>& aov)
{
    if (aov.cryptomatte)
        return fmt::format("'{}' (cryptomatte '{}')", aov.layer_name, aov.cryptomatte->name);
    return fmt::format("'{}'", aov.layer_name);
}

} // namespace

AOVMatch fileNameKey(const MatchResult& fileMatch, const std::string& fileName, std::string* aovText, bool quiet)
{
    if (fileMatch.has(Enum::MatchSegment::AOV))
    {
        const std::string text = fileMatch.get(Enum::MatchSegment::AOV);
        if (aovText)
            *aovText = text;
        return matchAOVEntries(text);
    }
    AOVKey key;
    if (!quiet)
        key = matchAOVFromFilename(fileName, Enum::AOVType::LrBeauty);
    else if (const std::optional<AOVKey> found = findAOVInFilename(fileName))
        key = *found;
    else
        key = Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrBeauty);
    if (aovText)
        *aovText = kAOVTypeToName.at(key.type);
    return {key};
}

BeautyRole nameBeautyRole(const std::filesystem::path& path, const MatchFunctions& matchFunctions)
{
    const std::string fileName = path.filename().string();
    std::string text;
    const AOVMatch match = fileNameKey(StringSegmenter::segment(matchFunctions, fileName, true), fileName, &text, true);
    if (match.beautyByName)
        return BeautyRole::MayBe;
    if (match.untaken)
        unmatchedAOV(text);
    if (match.key.type == Enum::AOVType::LrBeauty)
        return BeautyRole::Is;
    return match.key.type == Enum::AOVType::LrNone ? BeautyRole::MayBe : BeautyRole::No;
}

namespace
{
[[noreturn]] void endStack(std::string_view module, const std::string& line)
{
    try
    {
        Logger::getInstance().log(LogLevel::Error, module, "{}", line);
    }
    catch (const LoggedError& e)
    {
        throw StackLoadEnded(e);
    }
    // With a threshold above Errors the logger does not raise.
    throw StackLoadEnded(line);
}

bool isShortage(int error)
{
    return error == EMFILE || error == ENFILE;
}

// The image library's message carries the system's text when its own open ran short.
bool tellsOfShortage(const std::string& message)
{
    return message.find(std::strerror(EMFILE)) != std::string::npos ||
           message.find(std::strerror(ENFILE)) != std::string::npos;
}

[[noreturn]] void endForShortage(const std::filesystem::path& path, int error, bool mayWait)
{
    if (mayWait)
        throw DescriptorsShort(fmt::format("'{}': {}", path.string(), std::strerror(error)));
    // Every file after it would fail the same way: the run ends instead of dropping them.
    struct rlimit limit{};
    const bool limited = error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    endStack("Load", fmt::format("Unable to open '{}': {}{}", path.string(), std::strerror(error),
                                 limited ? fmt::format(", at most {} files may be open at once (ulimit -n)",
                                                       limit.rlim_cur)
                                         : std::string(", the system's table of open files is full")));
}

// Opens with the image library, `proxy` its source when given. Through a proxy, a shortage of
// descriptors met on the way ends the run (or, with `mayWait`, raises DescriptorsShort).
std::unique_ptr<OIIO::ImageInput> libraryOpen(const std::filesystem::path& path, OIIO::Filesystem::IOProxy* proxy,
                                              std::string& message, bool mayWait)
{
    errno = 0;
    // The EXR reader starts its pool on the first open.
    auto input = startingThreads([&] { return OIIO::ImageInput::open(path.string(), nullptr, proxy); });
    const int error = errno;
    if (input)
        return input;
    message = oneLine(OIIO::geterror());
    // errno is the thread's own: EMFILE here was met by an open of this call. Without a proxy
    // the caller opens a descriptor of its own to tell.
    if (proxy && (isShortage(error) || tellsOfShortage(message)))
        endForShortage(path, isShortage(error) ? error : EMFILE, mayWait);
    return nullptr;
}
} // namespace

void OpenedImage::CloseFile::operator()(FILE* file) const
{
    std::fclose(file);
}

OpenedImage openImage(const std::filesystem::path& path, std::string& reason, bool mayWait)
{
    OpenedImage image;
    std::string message;
    image.input = libraryOpen(path, nullptr, message, mayWait);
    if (image.input)
        return image;
    // The library's message may say "not an OpenEXR file" where its open ran out of descriptors,
    // and another thread may free one at any time: the file is opened once more through a
    // descriptor of our own, whose open gives the system's reason for it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        const int error = errno;
        if (isShortage(error))
            endForShortage(path, error, mayWait);
        reason = std::strerror(error);
        std::error_code ec;
        if ((error == ENOENT || error == ELOOP) && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
            reason = fmt::format("it is a symbolic link to '{}', which leads to no file",
                                 std::filesystem::read_symlink(path, ec).string());
        return image;
    }
    image.file.reset(::fdopen(descriptor, "rb"));
    if (!image.file)
    {
        const int error = errno;
        ::close(descriptor);
        reason = std::strerror(error);
        return image;
    }
    image.proxy = std::make_unique<OIIO::Filesystem::IOFile>(image.file.get(), OIIO::Filesystem::IOProxy::Read);
    std::string again;
    image.input = libraryOpen(path, image.proxy.get(), again, mayWait);
    if (image.input)
        return image;
    reason = !again.empty() ? again : !message.empty() ? message : std::string("no reason given");
    image.proxy.reset();
    image.file.reset();
    return image;
}

std::string unopenableLine(const std::filesystem::path& path, const std::string& reason)
{
    return fmt::format("Skipping file '{}', it cannot be opened: {}", path.string(), reason);
}

template <typename T>
void ImageFile<T>::leaveOut(BeautyRole role, const std::string& reason, std::string module, std::string warning)
{
    if (role == BeautyRole::No)
    {
        Logger::getInstance().log(LogLevel::Warning, module, "{}", warning);
        return;
    }
    // The beauty's failure outranks one of a pass that only may be it.
    if (beautyFailure.empty() || (role == BeautyRole::Is && beautyFailureRole != BeautyRole::Is))
    {
        beautyFailure = reason;
        beautyFailureRole = role;
    }
    heldWarnings.emplace_back(std::move(module), std::move(warning));
}

namespace
{
template <typename T>
[[noreturn]] void endForBeauty(const ImageFile<T>& file)
{
    // Light passes alone would make a document that passes for the render: none is written.
    if (file.beautyFailureRole == BeautyRole::Is)
        endStack("FileIO", fmt::format("Unable to read the beauty of the stack from '{}' ({}), nothing is written for it",
                                       file.path.string(), file.beautyFailure));
    endStack("FileIO", fmt::format("Unable to read '{}', which may be the beauty of the stack ({}), and no beauty was "
                                   "read; nothing is written for it",
                                   file.path.string(), file.beautyFailure));
}
} // namespace

template <typename T>
void endIfBeautyFailed(const std::vector<std::shared_ptr<ImageFile<T>>>& files)
{
    for (const auto& file : files)
        if (file->beautyFailureRole == BeautyRole::Is)
            endForBeauty(*file);
}

template <typename T>
void endIfBeautyUnread(const std::vector<std::shared_ptr<ImageFile<T>>>& files)
{
    endIfBeautyFailed(files);
    if (std::none_of(files.begin(), files.end(), [](const auto& file) { return file->beautyRead; }))
        for (const auto& file : files)
            if (file->beautyFailureRole == BeautyRole::MayBe)
                endForBeauty(*file);
    for (const auto& file : files)
    {
        for (const auto& [module, line] : file->heldWarnings)
            Logger::getInstance().log(LogLevel::Warning, module, "{}", line);
        file->heldWarnings.clear();
    }
}

template <typename T>
uint64_t passReadingBytes(const ImageAOV<T>& aov)
{
    const uint64_t width = static_cast<uint64_t>(std::max<int64_t>(aov.data_window.width, 0));
    const uint64_t pixels = saturatingProduct({width, static_cast<uint64_t>(std::max<int64_t>(aov.data_window.height, 0))});
    const uint64_t channels = aov.channel_indices.size();
    if (channels == 0 || pixels == 0)
        return 0;
    const auto [lowest, highest] = std::minmax_element(aov.channel_indices.begin(), aov.channel_indices.end());
    const uint64_t span = *highest - *lowest + 1;
    // A strip holds about kStripBytes (whole rows of tiles may hold more); the image library
    // decodes it through a buffer as large, and the listed channels are picked out of a
    // wider span into one more.
    const uint64_t strip =
        std::min(saturatingProduct({span, pixels, aov.sample_bytes}), static_cast<uint64_t>(kStripBytes));
    uint64_t bytes = saturatingProduct({span == channels ? uint64_t{2} : uint64_t{3}, strip});
    // It reads scanlines through a buffer of its own besides: 64 MiB, rounded up to 64
    // rows, whatever the height.
    bytes = saturatingSum(bytes, saturatingSum(uint64_t{64} << 20, saturatingProduct({64, span, width, aov.sample_bytes})));
    bytes = saturatingSum(bytes, saturatingProduct({channels, pixels, aov.sample_bytes}));
    // The converted channels, and the layer's compressed copy of them (at most as large).
    const uint64_t converted = saturatingProduct({aov.cryptomatte ? 1 : std::max<uint64_t>(channels, 3), pixels, sizeof(T)});
    bytes = saturatingSum(bytes, saturatingSum(converted, converted));
    // A cryptomatte decodes at least one matte, which may be as large as the image.
    if (aov.cryptomatte)
        bytes = saturatingSum(bytes, saturatingProduct({pixels, sizeof(float)}));
    return bytes;
}

template <typename T>
uint64_t passDecodingBytes(const ImageAOV<T>& aov)
{
    if (!aov.cryptomatte)
        return 0;
    // A matte is held in its object's box, which may span the image however few pixels name
    // it: every object of the manifest counts as large as the image. Without one, at least
    // as many objects as a pixel has ranks.
    const uint64_t ranks = std::max<uint64_t>(aov.channel_indices.size() / 2, 1);
    const uint64_t objects = aov.cryptomatte->manifest ? aov.cryptomatte->manifest->size() : 0;
    return saturatingProduct({std::max(ranks, objects), static_cast<uint64_t>(std::max<int64_t>(aov.data_window.width, 0)),
                              static_cast<uint64_t>(std::max<int64_t>(aov.data_window.height, 0)),
                              sizeof(float) + 2 * sizeof(T)});
}

OIIO::TypeDesc aov_channel_format(const OIIO::ImageSpec& spec, std::vector<uint64_t> indices)
{
    if (spec.channelformats.empty())
        return spec.format;
    const OIIO::TypeDesc first = spec.channelformats.at(indices.at(0));
    for (const uint64_t index : indices)
        if (spec.channelformats.at(index) != first)
            throw PassUnreadable("Mismatch in bit-depth of sub-channels found, aborting parsing.");
    return first;
}

template <typename T>
uint64_t passSamples(const ImageAOV<T>& aov)
{
    return aov.channel_indices.size() * static_cast<uint64_t>(std::max<int64_t>(aov.data_window.width, 0)) *
           static_cast<uint64_t>(std::max<int64_t>(aov.data_window.height, 0));
}

template <typename T, typename S>
void read_aov(OIIO::ImageInput& input, OIIO::TypeDesc format, ImageAOV<T>& aov, std::vector<LayerEntry<T>>& out,
              uint64_t* nonFinite, const ReadProgress& progress)
{
    const uint64_t channels = aov.channel_indices.size();
    const uint64_t width = static_cast<uint64_t>(aov.data_window.width);
    const uint64_t height = static_cast<uint64_t>(aov.data_window.height);
    if (channels == 0)
        throw PassUnreadable(fmt::format("AOV '{}' lists no channels", aov.layer_name));

    // The planes are filled strip by strip: the pass is never held interleaved as a whole.
    std::vector<std::vector<S>> planes(channels);
    {
        PROFILE_SCOPE("Allocate Data");
        parallelForEach(channels, [&](size_t c) { planes[c].resize(width * height); });
    }

    bool colorManage = Preferences::getInstance().aovs.isColorManaged(aov.aov_key.type, aov.layer_name);
    // A luminance pass is managed as the grey it shows.
    const std::optional<std::size_t> grey = aov.channel_structure == ChannelStructure::Y
                                                ? luminanceChannel(aov.channel_names)
                                                : std::nullopt;
    // Data passes (depth, masks of one or two channels) are no colours: said once, never an error.
    if (colorManage && !grey && !ColorManager::converts_channels(channels))
    {
        colorManage = false;
        Logger::getInstance().log(LogLevel::Info, "OCIO", "AOV '{}' has {} channel{}, it is not colour-managed",
                                  aov.layer_name, channels, channels == 1 ? "" : "s");
    }
    // A layer holds straight colour beside its transparency or mask: the file's premultiplied
    // colour is divided by that alpha in the file's linear light, before any conversion.
    const std::optional<StraightColour> straight = aov.straight_colour();
    LostLight lost;
    readStrips<S>(input, format, aov.channel_indices, aov.data_window.width, aov.data_window.height, aov.layer_name,
                  [&](uint64_t row, uint64_t rows, std::span<S> strip) {
                      // The ids of a cryptomatte (its even channels) are bit patterns, not values.
                      const uint64_t first = aov.cryptomatte ? 1 : 0;
                      const uint64_t step = aov.cryptomatte ? 2 : 1;
                      const uint64_t replaced = replaceNonFinite(strip, channels, first, step);
                      if (straight)
                          lost.add(unpremultiply<S>(strip, channels, width, straight->alpha, straight->colour));
                      if (colorManage)
                      {
                          try
                          {
                              if (grey)
                                  ColorManager::get_instance().apply_grey_transform<T, S>(
                                      strip, channels, *grey, static_cast<int32_t>(width), static_cast<int32_t>(rows));
                              else
                                  ColorManager::get_instance().apply_color_transform<T, S>(
                                      strip, channels, static_cast<int32_t>(width), static_cast<int32_t>(rows));
                          }
                          catch (const std::runtime_error& e)
                          {
                              // A thread that cannot start is no fault of the transform: the run ends.
                              if (isThreadStartFailure(e))
                                  rethrowNamingThreadStart();
                              // Reported once; the rest of the pass loads unconverted, as the
                              // transform of a whole pass would have left it. OpenColorIO's own
                              // errors have no line yet: the Warning gives their reason.
                              colorManage = false;
                              const bool logged = dynamic_cast<const LoggedError*>(&e) != nullptr;
                              Logger::getInstance().log(LogLevel::Warning, "OCIO",
                                                        "Unable to apply color transform to render '{}'{}{}",
                                                        aov.layer_name, logged ? "" : ": ", logged ? "" : e.what());
                          }
                      }
                      // A transform may turn extreme values into infinities of its own; the file
                      // does not hold those.
                      if (colorManage)
                          replaceNonFinite(strip, channels, first, step);
                      if (nonFinite)
                          *nonFinite += replaced;
                      deinterleaveRows(strip.data(), channels, width, row, rows, planes);
                      if (progress)
                          progress(strip.size());
                  });

    const std::vector<LayerEntry<T>> entries = aov.template process_data<S>(planes);
    out.insert(out.end(), entries.begin(), entries.end());
    aov.lost_light = lost;
    if (progress)
        progress(passSamples(aov));
}

template <typename T>
std::vector<LayerEntry<T>> ImageFile<T>::load_children(const ReadProgress& progress, MemoryShortage shortage,
                                                       const ReadNotes& notes)
{
    PROFILE_SCOPE(kLoadChildrenScope<T>);
    Logger& logger = Logger::getInstance();
    const std::string fileName = path.string();
    // A file that could not be opened when it was listed has its Warning already.
    if (children.empty())
        return {};

    // A read again (memory ran short) counts afresh.
    beautyRead = false;
    std::string unopenable;
    OpenedImage input = openImage(path, unopenable, shortage == MemoryShortage::Raise);
    if (!input)
    {
        BeautyRole role = BeautyRole::No;
        for (const auto& child : children)
            role = std::max(role, child.beautyRole());
        leaveOut(role, "it cannot be opened: " + unopenable, "FileIO", unopenableLine(path, unopenable));
        return {};
    }
    // What the reader said while opening a file it opened is no fault of a read.
    input->geterror();

    // One line per pass left out, said once the read is over: a read that raises for a shortage
    // is made again, and says it then.
    struct LeftOut
    {
        BeautyRole role;
        std::string reason;
    };
    std::vector<std::pair<const ImageAOV<T>*, LeftOut>> leftOut;
    auto skip = [&](const ImageAOV<T>& child, std::string reason) {
        leftOut.push_back({&child, {child.beautyRole(), oneLine(std::move(reason))}});
    };

    std::vector<LayerEntry<T>> result;
    uint64_t nonFinite = 0;
    for (auto& child : children)
    {
        throwIfStopped();
        child.lost_light = {};
        if (child.left_out)
            continue;
        try
        {
            if (notes.again.empty())
                logger.log(LogLevel::Info, "FileIO", "Processing AOV {} in File '{}'", passName(child), fileName);
            else
                logger.log(LogLevel::Info, "FileIO", "Processing AOV {} in File '{}' again: {}", passName(child),
                           fileName, notes.again);
            // A document layer holds no more than this on a side: refused before anything is read.
            constexpr int64_t kLayerSide = Tavlix::kMaxChannelSize;
            if (child.data_window.width > kLayerSide || child.data_window.height > kLayerSide)
                throw PassUnreadable(fmt::format("it is {} x {} pixels, more than the {} pixels a side a document "
                                                 "layer can hold",
                                                 child.data_window.width, child.data_window.height, kLayerSide));
            const OIIO::TypeDesc format = aov_channel_format(input->spec(), child.channel_indices);
            if (isScalar(format, OIIO::TypeDesc::HALF))
                read_aov<T, half>(*input.input, format, child, result, &nonFinite, progress);
            else if (isScalar(format, OIIO::TypeDesc::FLOAT))
                read_aov<T, float>(*input.input, format, child, result, &nonFinite, progress);
            else
                throw PassUnreadable(fmt::format("Unsupported bit-depth encountered for aov '{}', we only support "
                                                 "float16 and float32 input files at the moment",
                                                 child.layer_name));
            if (child.beautyRole() == BeautyRole::Is)
                beautyRead = true;
        }
        catch (const TaskCancelled&)
        {
            throw;
        }
        catch (const PassUnreadable& e)
        {
            skip(child, e.what());
        }
        catch (const std::bad_alloc&)
        {
            if (shortage == MemoryShortage::Raise)
                throw;
            // "Beside" names only what is held: other files' layers, the file's passes read before it.
            std::string held = shortage == MemoryShortage::End
                                   ? (notes.held.empty() ? std::string("the layers read before it") : notes.held)
                                   : std::string();
            if (!result.empty())
                held += std::string(held.empty() ? "" : " and ") + "the passes of its file read before it";
            if (!held.empty())
                raiseOutOfMemory("Load", fmt::format("to read AOV {} in file '{}' beside {}", passName(child),
                                                     fileName, held));
            skip(child, "not enough memory, " + Platform::memoryLimitText());
        }
        catch (const StackLoadEnded&)
        {
            throw;
        }
        catch (const LoggedError& e)
        {
            // Its Error line was said; this one says what it cost.
            skip(child, std::string(e.message()));
        }
        catch (const std::exception& e)
        {
            // Without its threads nothing more can be read: never a pass left out for it.
            if (isThreadStartFailure(e))
                rethrowNamingThreadStart();
            skip(child, e.what());
        }
        catch (...)
        {
            skip(child, "an unknown reason");
        }
    }
    input->close();
    // When the stack may end for the file's beauty, the lines of its other passes wait with it.
    const bool beautyFailed = std::any_of(leftOut.begin(), leftOut.end(),
                                          [](const auto& entry) { return entry.second.role != BeautyRole::No; });
    for (const auto& [child, what] : leftOut)
    {
        std::string line = fmt::format("Unable to parse AOV '{}' in file '{}'. Skipping the loading of it: {}",
                                       child->layer_name, fileName, what.reason);
        if (what.role == BeautyRole::No && beautyFailed)
            heldWarnings.emplace_back("Core", std::move(line));
        else
            leaveOut(what.role, fmt::format("its pass '{}': {}", child->layer_name, what.reason), "Core",
                     std::move(line));
    }
    if (nonFinite > 0)
        logger.log(LogLevel::Warning, "FileIO",
                   "File '{}' holds {} samples that are not finite (NaN or infinite), replaced by finite values",
                   path.string(), nonFinite);
    // Said once the file is read: a read made again says it then.
    for (const ImageAOV<T>& child : children)
        if (child.beautyRole() == BeautyRole::Is && child.lost_light.pixels > 0)
            logger.log(LogLevel::Warning, "FileIO",
                       "The beauty '{}' of file '{}' has light where its alpha is 0 on {} pixel{} (largest value {:g} "
                       "in the file's linear light): a layer of straight colour cannot show light without coverage, "
                       "so the document leaves it out",
                       child.layer_name, fileName, child.lost_light.pixels, child.lost_light.pixels == 1 ? "" : "s",
                       child.lost_light.largest);
    return result;
}

template struct ImageFile<uint8_t>;
template struct ImageFile<uint16_t>;
template struct ImageFile<float>;
template void endIfBeautyUnread<uint8_t>(const std::vector<std::shared_ptr<ImageFile<uint8_t>>>&);
template void endIfBeautyUnread<uint16_t>(const std::vector<std::shared_ptr<ImageFile<uint16_t>>>&);
template void endIfBeautyUnread<float>(const std::vector<std::shared_ptr<ImageFile<float>>>&);
template void endIfBeautyFailed<uint8_t>(const std::vector<std::shared_ptr<ImageFile<uint8_t>>>&);
template void endIfBeautyFailed<uint16_t>(const std::vector<std::shared_ptr<ImageFile<uint16_t>>>&);
template void endIfBeautyFailed<float>(const std::vector<std::shared_ptr<ImageFile<float>>>&);
template uint64_t passSamples<uint8_t>(const ImageAOV<uint8_t>&);
template uint64_t passSamples<uint16_t>(const ImageAOV<uint16_t>&);
template uint64_t passSamples<float>(const ImageAOV<float>&);
template uint64_t passReadingBytes<uint8_t>(const ImageAOV<uint8_t>&);
template uint64_t passReadingBytes<uint16_t>(const ImageAOV<uint16_t>&);
template uint64_t passReadingBytes<float>(const ImageAOV<float>&);
template uint64_t passDecodingBytes<uint8_t>(const ImageAOV<uint8_t>&);
template uint64_t passDecodingBytes<uint16_t>(const ImageAOV<uint16_t>&);
template uint64_t passDecodingBytes<float>(const ImageAOV<float>&);

#define PELLORA_READ_INSTANCE(T, S)                                                                                   \
    template void read_aov<T, S>(OIIO::ImageInput&, OIIO::TypeDesc, ImageAOV<T>&, std::vector<LayerEntry<T>>&,        \
                                 uint64_t*, const ReadProgress&);
PELLORA_READ_INSTANCE(uint8_t, half)
PELLORA_READ_INSTANCE(uint8_t, float)
PELLORA_READ_INSTANCE(uint16_t, half)
PELLORA_READ_INSTANCE(uint16_t, float)
PELLORA_READ_INSTANCE(float, half)
PELLORA_READ_INSTANCE(float, float)
#undef PELLORA_READ_INSTANCE
