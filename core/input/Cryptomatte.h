#pragma once

#include <Imath/half.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Named only by the decoding methods below.
struct AOVKey;
template <typename T>
struct LayerEntry;

// Result of the check of a cryptomatte's planes (Cryptomatte::checkState).
enum class CryptomatteState : int
{
    Empty = 0,
    Invalid = 1,
    ManifestMismatch = 2,
    Valid = 3,
};

// One cryptomatte of a render file, read from its header attributes
// "cryptomatte/<key>/<attribute>" and its channel names.
struct Cryptomatte
{
    // Matte id (the 32 bits of the float id sample) to object name.
    using Manifest = std::unordered_map<uint32_t, std::string>;
    // Pixels [left, right) x [top, bottom) of the image; empty when right <= left.
    struct MatteBox
    {
        uint32_t left = 0;
        uint32_t top = 0;
        uint32_t right = 0;
        uint32_t bottom = 0;

        uint32_t width() const { return right > left ? right - left : 0; }
        uint32_t height() const { return bottom > top ? bottom - top : 0; }
        uint64_t area() const { return static_cast<uint64_t>(width()) * height(); }
        bool operator==(const MatteBox&) const = default;
    };
    // Matte id to the box around every pixel that names it.
    using MatteBoxes = std::unordered_map<uint32_t, MatteBox>;
    // The coverage of one matte, held only inside its box (box.area() floats, row-major).
    struct Matte
    {
        MatteBox box;
        std::vector<float> mask;
    };
    // Matte id to coverage.
    using MatteMap = std::unordered_map<uint32_t, Matte>;

    std::string name;
    std::string hash;
    std::string conversion;
    // Absent without a manifest attribute or when the manifest failed to parse.
    std::optional<Manifest> manifest;
    // Sidecar manifest file name; stored, never opened.
    std::optional<std::string> manif_file;
    // "<name>.r", "<name>.G", "<name>.alpha", ...: the preview image, never decoded.
    std::vector<std::string> preview_channels;
    // Every other channel containing `name`: alternating rank and coverage.
    std::vector<std::string> rank_coverage_channels;
    std::string header_key;
    // The file the record was read from, for messages.
    std::filesystem::path file;

    // Decoding (CryptomatteDecode.cpp)
    // S is the file sample type of the planes (half or float); T the document sample type.
    // Planes that cannot be decoded (an odd or wrong count, half floats) are Invalid, said in one
    // Warning naming the cryptomatte and its file; decode_into_layers then gives no layers.
    template <typename S>
    CryptomatteState checkState(const std::vector<std::vector<S>>& planes, uint64_t width, uint64_t height) const;

    template <typename T, typename S>
    std::vector<LayerEntry<T>> decode_into_layers(const std::vector<std::vector<S>>& planes, AOVKey key,
                                                  uint64_t width, uint64_t height) const;

    // The manifest decoders take the boxes when the caller has found them already
    // (findMatteBoxes); without them they find the boxes themselves.
    MatteMap decodeNoManifest(const std::vector<std::vector<float>>& planes, uint64_t width, uint64_t height) const;
    MatteMap decodeWithManifest(const std::vector<std::vector<float>>& planes, Manifest manifest, uint64_t width,
                                uint64_t height, const MatteBoxes* boxes = nullptr) const;
    MatteMap decodeWithManifestChunked(const std::vector<std::vector<float>>& planes, Manifest manifest,
                                       uint64_t width, uint64_t height, const MatteBoxes* boxes = nullptr) const;
    // End of decoding
};

// Whether any extra attribute name of `spec` contains "cryptomatte".
bool has_cryptomatte_attributes(const OIIO::ImageSpec& spec);

// Whether a cryptomatte key of the header lacks its name or holds it empty: its channels cannot
// be told, and parse_cryptomattes has said that it is left out.
bool has_unnamed_cryptomatte(const OIIO::ImageSpec& spec);

// The cryptomatte records of a header, with manifests and channel lists. What is wrong in a
// header costs only itself, with one Warning naming the file: an attribute not in three parts is
// ignored; a key that lacks its name, hash or conversion, or holds one empty, loses its record,
// and so does one whose rank or coverage channel lacks its partner (r with g, b with a); the
// channels of a lost record (known by its name) are added to `leftOutChannels` when given.
// `file` names the file in the messages.
std::vector<Cryptomatte> parse_cryptomattes(const OIIO::ImageSpec& spec, const std::filesystem::path& file = {},
                                            std::vector<std::string>* leftOutChannels = nullptr);

// An 8-character hexadecimal id as written in manifests.
uint32_t hex_to_uint32(const std::string& text);

// The entries at positions [begin, end) of the manifest's iteration order.
Cryptomatte::Manifest manifest_chunk(const Cryptomatte::Manifest& manifest, uint64_t begin, uint64_t end);
