#pragma once

#include "core/foundation/CallbackPayload.h"

#include <filesystem>
#include <string>
#include <vector>

// Runs one stack per subfolder (`folders`) or per render file of `root` (listRenderFiles and
// listBatchItems of core/input/RenderFiles.h), in the order of their names, each written at its
// default output path, or, with "CombineBatchFiles", all gathered into one document at the
// root's default output path. `format` is "psd", "psb" or empty.
//
// An item that fails has its Error logged and the batch goes on with the next; a folder that
// cannot be read is such an item, a folder without a render file is passed over with a Warning. A batch with nothing
// to do says so and writes nothing. Returns true when no item failed; otherwise the last line,
// an Error, names the items that failed, and it returns false (so does a bit depth the batch
// cannot run). A stop (TaskCancelled), a root that cannot be listed, an ICC profile that cannot be
// read (before the first item) and a combined document that cannot be written end the batch and
// are raised to the caller. The payload's stop after the item under way lets an item being
// written finish and leaves one still being read undone, with no file of it.
bool processBatch(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                  bool banners);

template <typename T>
bool processBatchSeparate(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners);

template <typename T>
bool processBatchCombined(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners);

// The documents a batch of `root` would write with the settings as they are now, in the order it
// writes them: one per item that holds a render file, or, with "CombineBatchFiles", the root's
// one; none when the batch has nothing to do. Logs nothing, so that a caller can ask before the
// batch runs which documents it would replace.
std::vector<std::filesystem::path> batchDocuments(const std::filesystem::path& root, bool folders,
                                                  const std::string& format);
