#pragma once

#include "core/input/Cryptomatte.h"
#include "core/input/ImageAOV.h"
#include "core/input/LayerEntry.h"
#include "core/preferences/MatchFunction.h"
#include "core/preferences/Matching.h"

#include "shared/LoggedError.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Told how much work is done, as it is done: the samples of a pass read (one per channel and
// pixel) or turned into layers. Called from the thread doing the work.
using ReadProgress = std::function<void(uint64_t samples)>;

// What reading a file does with a pass that runs out of memory: skip it with a warning when
// nothing else is held (it cannot be held even on its own; once the file's earlier passes are
// held, as End), raise the std::bad_alloc so that the caller can read the file again when more
// memory is free, or end the run with an Error naming the pass, the limit and what else is held
// (it cannot be held beside that).
enum class MemoryShortage
{
    Skip,
    Raise,
    End,
};

// What the lines of a read say of its circumstances.
struct ReadNotes
{
    // With MemoryShortage::End, the layers held besides the file ("the layers of 3 other files").
    std::string held;
    // Why the file is read a second time, said in the line of each pass; empty the first time.
    std::string again;
};

// One render file of a stack with its passes.
template <typename T>
struct ImageFile
{
    ImageFile(std::filesystem::path filePath, std::vector<ImageAOV<T>> aovs)
        : path(std::move(filePath)), children(std::move(aovs))
    {
    }

    std::filesystem::path path;
    std::vector<ImageAOV<T>> children;
    // The file name's frame number, when the match function has a frame item and the name fills it.
    std::optional<std::string> frame;

    // Opens the file once and reads every pass into layers; a pass that fails is skipped with
    // a warning giving the reason, except the beauty: then StackLoadEnded is raised. Samples that are not finite are made
    // finite, with one warning for the file. `progress` hears of each strip of samples read and
    // of each pass turned into layers: twice the pass's samples in all (see passSamples).
    std::vector<LayerEntry<T>> load_children(const ReadProgress& progress = {},
                                             MemoryShortage shortage = MemoryShortage::Skip,
                                             const ReadNotes& notes = {});
};

// Samples of a pass: one per listed channel and pixel.
template <typename T>
uint64_t passSamples(const ImageAOV<T>& aov);

// Bytes that reading the pass into layers at the document's depth holds at least: one
// strip of the file, the pass's planes and their converted copies (for a cryptomatte, one
// matte as large as the image). Saturates instead of wrapping around.
template <typename T>
uint64_t passReadingBytes(const ImageAOV<T>& aov);

// Bytes that decoding a cryptomatte pass is expected to add on top: per object of its manifest
// (at least per rank a pixel holds), a mask as large as the image, its converted copy and the
// layer's compressed copy of that. 0 for other passes.
template <typename T>
uint64_t passDecodingBytes(const ImageAOV<T>& aov);

// The render files of a folder (recursively or not) or a single file, each split into passes.
// A file whose name does not fit the match function, or that cannot be opened or read, is left
// out with a Warning naming it and the reason.
template <typename T>
std::vector<std::shared_ptr<ImageFile<T>>> collect_image_files(std::filesystem::path path, bool recursive);

// The frame of the listed files (collect_image_files leaves out files of another), or none.
template <typename T>
std::optional<PixelWindow> stackFrame(const std::vector<std::shared_ptr<ImageFile<T>>>& files);

template <typename T>
ImageFile<T> initialize_image_layer(std::filesystem::path path, MatchFunctions matchFunctions);

// Ends the load of a stack, its Error logged: a beauty that cannot be read, no file descriptor
// left. Whoever skips a file that cannot be read lets it through.
class StackLoadEnded : public LoggedError
{
public:
    using LoggedError::LoggedError;
};

// True when the preferences make the file of this name the beauty: all that a file that cannot
// be opened shows.
bool namedAsBeauty(const std::filesystem::path& path, const MatchFunctions& matchFunctions);

// Raises StackLoadEnded for a beauty that cannot be read (`why`: which and why).
[[noreturn]] void raiseBeautyUnreadable(const std::filesystem::path& path, const std::string& why);

// A file that cannot be opened, with the system's reason when it refuses the file ("Permission
// denied"), else the image library's. Running out of file descriptors ends the run, as a memory
// shortage does; a file that holds the beauty ends the stack; any other is skipped with a Warning.
void reportUnopenable(const std::filesystem::path& path, bool beauty);

template <typename T>
ImageFile<T> initialize_multi_aov_file(std::filesystem::path path, MatchFunctions matchFunctions,
                                       const OIIO::ImageSpec& spec, const AOVGroups& groups,
                                       const std::vector<Cryptomatte>& cryptomattes);

template <typename T>
ImageFile<T> initialize_single_aov_file(std::filesystem::path path, MatchFunctions matchFunctions,
                                        const OIIO::ImageSpec& spec, const AOVGroups& groups,
                                        const std::vector<Cryptomatte>& cryptomattes);

// The sample format shared by the listed channels; raises PassUnreadable when they differ.
OIIO::TypeDesc aov_channel_format(const OIIO::ImageSpec& spec, std::vector<uint64_t> indices);

// Reads one pass (S = half or float) from an opened file and appends its layers to `out`.
// Samples that are not finite become finite (replaceNonFinite; a cryptomatte keeps its ids)
// and are added to `nonFinite` when given. `progress` hears of each strip read and of the pass
// turned into layers. Raises PassUnreadable when the channels cannot be read.
template <typename T, typename S>
void read_aov(OIIO::ImageInput& input, OIIO::TypeDesc format, ImageAOV<T>& aov, std::vector<LayerEntry<T>>& out,
              uint64_t* nonFinite = nullptr, const ReadProgress& progress = {});
