#pragma once

#include "core/input/Cryptomatte.h"
#include "core/input/ImageAOV.h"
#include "core/input/LayerEntry.h"
#include "core/preferences/MatchFunction.h"
#include "core/preferences/Matching.h"

#include "shared/LoggedError.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <cstdio>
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
// (it cannot be held beside that). With Raise, a file that cannot be opened for want of a file
// descriptor raises DescriptorsShort as well, to be read again once the other files are closed.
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
    // Why the file, or its pass that is or may be the beauty (BeautyRole), could not be opened or
    // read (the first such failure; empty while none), and what that file or pass was to the
    // beauty. endIfBeautyUnread decides what it costs.
    std::string beautyFailure;
    BeautyRole beautyFailureRole = BeautyRole::No;
    // Whether a pass keyed as the beauty was read into layers.
    bool beautyRead = false;
    // Could not be opened or read when its stack was found, and its name lets it be the beauty of a
    // stack without one: no file's bare colour is taken for the beauty beside it.
    bool unreadMayBeBeauty = false;
    // The name of its colour that may be the beauty of a stack that has none, where nothing was
    // taken for it: the stack's "no beauty" Warning names the file and this name.
    std::optional<std::string> mayBeBeauty;
    // The Warnings of what failed as above, held until endIfBeautyUnread: when the stack ends for
    // it, its Error is the one line said; else they are logged then. Module and line.
    std::vector<std::pair<std::string, std::string>> heldWarnings;

    // Leaves out the file or a pass of it, `role` being what it was to the beauty: a Warning at
    // once for what is no beauty, else the failure kept and its Warning held.
    void leaveOut(BeautyRole role, const std::string& reason, std::string module, std::string warning);

    // Opens the file once and reads every pass into layers; a pass that fails is skipped with one
    // warning giving the reason (leaveOut). The warnings are logged once the read is over: a read
    // that raises (MemoryShortage::Raise, DescriptorsShort) says nothing of the passes it failed,
    // its read again does. Samples that are not finite are made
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
// A file whose name does not fit the match function, that cannot be opened or read, or that holds
// deep data, is left out with a Warning naming it and the reason.
template <typename T>
std::vector<std::shared_ptr<ImageFile<T>>> collect_image_files(std::filesystem::path path, bool recursive);

// The display window of the listed files (collect_image_files leaves out files of another), or none.
template <typename T>
std::optional<PixelWindow> stackDisplayWindow(const std::vector<std::shared_ptr<ImageFile<T>>>& files);

template <typename T>
ImageFile<T> initialize_image_layer(std::filesystem::path path, MatchFunctions matchFunctions);

// Ends the load of a stack, its Error logged: a beauty that cannot be read, no file descriptor
// left. Whoever skips a file that cannot be read lets it through.
class StackLoadEnded : public LoggedError
{
public:
    using LoggedError::LoggedError;
    // The Error as its logger raised it, line and message.
    explicit StackLoadEnded(const LoggedError& error) : LoggedError(error) {}
};

// A file that could not be opened for want of a descriptor while other files were open: not
// logged, its reader reads it again on its own.
class DescriptorsShort : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The AOV a file's name gives the pass of a file of one pass, or a file's bare colour channels:
// what its pass piece matches (matchAOVEntries: a pass piece no entry takes is left unsaid), or,
// without one, what its whole name holds of a Match list, else the beauty. `aovText` (when given)
// receives the text it was matched from. `quiet`: without a line for a name without a pass piece
// (a multi-layer file's beauty needs no Warning).
AOVMatch fileNameKey(const MatchResult& fileMatch, const std::string& fileName, std::string* aovText = nullptr,
                     bool quiet = false);

// What a file known by its name alone is to the beauty, judged as a file of one pass keyed by
// its name (fileNameKey): the beauty, or may be it when its pass piece matches no definition
// (or is the beauty by its name alone, which it is only where the stack has no other).
BeautyRole nameBeautyRole(const std::filesystem::path& path, const MatchFunctions& matchFunctions);

// Ends the stack, with one Error naming the file and the reason, when a file or pass that is the
// beauty could not be opened or read, whatever else was read; or when none was read and one that
// may be it could not (the Error says it may be the beauty). Light passes alone would pass for
// the render. Otherwise the held Warnings of the files are logged.
template <typename T>
void endIfBeautyUnread(const std::vector<std::shared_ptr<ImageFile<T>>>& files);

// The same before anything is read: ends the stack for a file or pass that is the beauty and could
// not be opened (or is left out before reading); holds the rest.
template <typename T>
void endIfBeautyFailed(const std::vector<std::shared_ptr<ImageFile<T>>>& files);

// An image file opened for reading. When the image library fails to open a file, it is opened
// again through a descriptor held here: the library then needs none of its own, so a failure
// tells of the file, never of a descriptor shortage; and a file that opens then is read through it.
struct OpenedImage
{
    struct CloseFile
    {
        void operator()(FILE* file) const;
    };
    // Destroyed input first, then the proxy, then the file.
    std::unique_ptr<FILE, CloseFile> file;
    std::unique_ptr<OIIO::Filesystem::IOProxy> proxy;
    std::unique_ptr<OIIO::ImageInput> input;

    explicit operator bool() const { return input != nullptr; }
    OIIO::ImageInput* operator->() const { return input.get(); }
};

// Opens `path`; when it cannot be opened, returns no input and sets `reason`: the system's when
// it refuses the file ("Permission denied"), else the image library's. Running out of file
// descriptors ends the run (StackLoadEnded with an Error), as a memory shortage does, or with
// `mayWait` raises DescriptorsShort: it is told from the failing opens themselves.
OpenedImage openImage(const std::filesystem::path& path, std::string& reason, bool mayWait = false);

// The Warning of a file left out as it cannot be opened.
std::string unopenableLine(const std::filesystem::path& path, const std::string& reason);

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
