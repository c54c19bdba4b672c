#pragma once

#include "core/foundation/CallbackPayload.h"
#include "core/input/ImageFile.h"
#include "core/stack/LayerHierarchy.h"
#include "core/stack/WriteTarget.h"
#include "tavlix/model/ProgressCallback.h"

#include <filesystem>
#include <memory>
#include <vector>

// The road of one stack: lists the image files of `input` (with its subfolders when
// `recursive`), reads them into layers, builds the template's tree, optimises the
// difference when the settings ask for it, fits the canvas and removes empty groups.
template <typename T>
LayerHierarchy<T> generateLayerHierarchy(std::filesystem::path input, CallbackPayload& payload, bool recursive,
                                         bool banners);

// Raises an Error (module "FileIO") when the hierarchy holds no layer with pixels, only
// groups of the template: nothing could be read from `input`.
template <typename T>
void ensureSomeLayerRead(const LayerHierarchy<T>& hierarchy, const std::filesystem::path& input);

// Reads every file's passes into layers, styles them from the layer template and
// registers them in the hierarchy in the files' order; records the files as the hierarchy's
// inputs. Layers of one name and AOV from two files (another render of the shot in a subfolder)
// get one Warning naming the files, and the file nearer the stack's folder goes above. When no
// beauty was read and a file that is or may be the beauty could not be opened or read
// (endIfBeautyUnread), or a file read on its own cannot be opened for want of a descriptor, it
// raises StackLoadEnded; a file that ran short of descriptors among others is read again on its
// own once they are closed. Adds twice the samples of every pass to the payload's numElements and counts
// them as they are read and turned into layers.
//
// Memory rules, in the order the load applies them:
// 1. A pass whose reading may need more than the machine's memory (the physical memory free, a
//    cgroup limit) is left out with a Warning before anything is read.
// 2. A file with a pass that may need more than the room an address-space limit leaves is held
//    back and read first, on its own, largest first (the need is an upper bound).
// 3. The other files are read concurrently while their readings fit in a quarter of the memory
//    at hand, at most 1 GiB.
// 4. A file that runs short of memory while others are read with it is read again on its own
//    once they are done.
// 5. A file read on its own that still runs short: its pass is skipped with a Warning when no
//    other layers are held (it cannot fit at all); when layers are held, the run ends with an
//    Error naming the file and the limit (the stack cannot fit).
template <typename T>
void loadLayerStack(std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy,
                    CallbackPayload& payload);

// Embeds the ICC profile found beside the executable and writes the document as PSD or
// PSB by the extension of `output`. Raises, before anything is written, what checkWriteTarget
// refuses (`inputs`: the files this run read). Consumes the document's pixel data. The
// writer counts its steps in `progress` when one is given (a front end shows it), else in a
// counter of its own.
template <typename T>
void writeLayeredFile(Tavlix::LayeredFile<T> document, std::filesystem::path output, CallbackPayload& payload,
                      bool banners, const std::vector<std::filesystem::path>& inputs = {},
                      Tavlix::ProgressCallback* progress = nullptr);

// The ICC profile a document of sample type T embeds.
template <typename T>
std::filesystem::path iccProfilePath();

