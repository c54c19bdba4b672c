#pragma once

#include "core/renderpass/CryptomatteRecord.h"

#include <Imath/half.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Whether any extra attribute name of `spec` contains "cryptomatte".
bool has_cryptomatte_attributes(const OIIO::ImageSpec& spec);

// Empty, Invalid or Valid; logs an Error (and throws) on an attribute that is not in three parts.
CryptomatteState check_cryptomatte_header(const OIIO::ImageSpec& spec);

// The cryptomatte records of a header, with manifests and channel lists. `file` only
// names the file in the manifest warnings.
std::vector<Cryptomatte> parse_cryptomattes(const OIIO::ImageSpec& spec, const std::filesystem::path& file = {});

// An 8-character hexadecimal id as written in manifests.
uint32_t hex_to_uint32(const std::string& text);

// The entries at positions [begin, end) of the manifest's iteration order.
Cryptomatte::Manifest manifest_chunk(const Cryptomatte::Manifest& manifest, uint64_t begin, uint64_t end);
