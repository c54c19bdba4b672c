#pragma once

#include "tavlix/model/LayeredFile.h"

#include <filesystem>
#include <vector>

// The check of a document's target, one for the console run, the batch and the GUI: the same
// steps in the same order with the same messages, each an Error that raises.
//   1. the extension names a format (".psd" or ".psb");
//   2. the path and its names fit the file system, the folder takes a new file and lets it be
//      renamed (not append-only), and a file already there can be replaced (not immutable);
//   3. the target is none of `inputs`, the files the stack was read from;
//   4. the document fits the format's limits.
// Nothing is left at the target or beside it, and no folder is made. The temporary files
// that writers which no longer run left beside the target are removed, each with an Info line.

// Steps 1 to 3: before a long load (no inputs known yet) and before a write.
void checkWriteTarget(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs = {});

// Steps 1 to 4.
template <typename T>
void checkWriteTarget(const Tavlix::LayeredFile<T>& document, const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& inputs);

// Step 3 alone: raises an Error (module "Write") when `output` names the same file as one of `inputs`.
void ensureOutputIsNotAnInput(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);
