#pragma once

#include "tavlix/model/LayeredFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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

// Why `bytes` are no ICC profile a document can embed: empty, shorter than the header, a size
// field other than their length (a file cut short), no 'acsp' signature, a profile Little CMS
// cannot open, or one that is not an RGB profile an image can carry (grey, CMYK or Lab; a
// device link, an abstract or a named-colour profile). Nothing when they are one.
std::optional<std::string> iccProfileFault(std::span<const uint8_t> bytes);

// What a write needs beside its target, one check for both front ends: the bytes of the ICC
// profile a document of sample type T embeds (iccProfilePath, core/stack/LoadPipeline.h).
// Logs nothing; nullopt with `reason` set when the profile cannot be read or is no profile
// (iccProfileFault).
template <typename T>
std::optional<std::vector<uint8_t>> readICCProfile(std::string& reason);

// The same for a write that cannot go on without it: an Error (module "ICC") naming the
// profile and why it cannot be read, raised. The console run and a batch call it before their load.
template <typename T>
std::vector<uint8_t> requireICCProfile();
