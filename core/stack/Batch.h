#pragma once

#include "core/foundation/CallbackPayload.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Runs one stack per subfolder (`folders`) or per listed file of `root`, each written at its
// default output path, or, with "CombineBatchFiles", all gathered into one document at the
// root's default output path. `format` is "psd", "psb" or empty.
//
// Returns true when every item was processed and written. Any failure of an item ends the
// batch and is raised to the caller (the remaining items are not processed); a bit depth the
// batch cannot run returns false.
bool processBatch(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                  bool banners);

template <typename T>
void processBatchSeparate(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners);

template <typename T>
void processBatchCombined(CallbackPayload& payload, std::filesystem::path root, std::string format, bool folders,
                          bool banners);

// The documents a batch of `root` would write with the preferences in force, each once, in
// listing order: an item's default output path for every file, or folder holding a render file,
// or with "CombineBatchFiles" the root's. No render file is read; a folder that cannot be
// searched counts as writing. Raises what listing `root` raises (a separate batch).
std::vector<std::filesystem::path> batchOutputPaths(const std::filesystem::path& root, bool folders,
                                                    const std::string& format);

// Entries of `root` (one level) that are batch items.
uint64_t countBatchItems(std::filesystem::path root, bool folders, std::vector<std::string> extensions);

// True when `entry` is no batch item: a folder in a files batch, a file in a folders batch, a
// symbolic link to a folder (its documents would be written outside the batch folder or into a
// folder the batch reaches already), or a file whose extension is not listed (exact, case-sensitive).
bool skipBatchEntry(std::filesystem::path entry, bool folders, const std::vector<std::string>& extensions);
