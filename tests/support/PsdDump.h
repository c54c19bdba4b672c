#pragma once

// Reads a written PSD/PSB back through psd-tools, an outside reader, so that
// tests judge our files by somebody else's parser.
//
//   PelloraTest::TempDir dir;                        // tests/support/TestSupport.h
//   auto dump = PelloraTest::dumpPsd(dir.path() / "doc.psd");
//   dump.header()["version"];                        // 1 PSD, 2 PSB
//   dump.records()[0]["name"];                       // layer records, bottom-most first
//   dump.tree()[0]["children"];                      // group tree, bottom-most first
//   dump.pixels<uint16_t>(0, -1);                    // record 0, transparency channel
//   dump.icc();                                      // embedded ICC bytes
//
// The fields of dump.json are listed at the top of tests/support/psd_dump.py.
// psd-tools decodes ZIP with prediction in pure Python (16- and 32-bit above
// all): keep documents small when pixels are dumped, or pass withPixels = false
// to read the structure only.
// dumpPsd throws std::runtime_error (with psd-tools' message) when the file
// cannot be read.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace PelloraTest
{

struct PsdDump
{
    nlohmann::json json;
    std::filesystem::path folder; // where the .npy files are

    const nlohmann::json& header() const { return json.at("header"); }
    const nlohmann::json& records() const { return json.at("records"); }
    const nlohmann::json& tree() const { return json.at("tree"); }

    // Samples of channel `channelId` of record `recordIndex`, row by row; T must match the depth.
    template <typename T>
    std::vector<T> pixels(size_t recordIndex, int channelId) const;

    // The embedded ICC profile, empty when there is none.
    std::vector<uint8_t> icc() const;
};

// Runs tests/support/psd_dump.py with PELLORA_PYTHON on `file`; the output goes
// to `outFolder`, by default a folder "<file name>.dump" beside the file.
PsdDump dumpPsd(const std::filesystem::path& file, bool withPixels = true,
                std::filesystem::path outFolder = {});

// Compares two documents as psd-tools reads them (tests/support/psd_compare.py): tree,
// layer pixels, masks expanded over the canvas with their default colour and, unless
// withComposite is false, the composite. Returns the differences, empty when they read
// the same; throws when psd-tools cannot read either file.
std::string compareDocuments(const std::filesystem::path& a, const std::filesystem::path& b, bool withComposite = true);

// The lines of a compareDocuments result cut to "<layer path>: <field>", e.g.
// "Render/Diffuse: blend_mode"; a line that names no layer ("composite colour differs") stays whole.
std::vector<std::string> differingFields(const std::string& differences);

// Copies a document to `copy` with the blend key of the divider block ("lsct") of every group
// named in `groups` that reads `oldKey` set to `newKey` (four characters each, so nothing else
// moves), and returns how many blocks changed. The copy is the same document written the other way.
size_t copyWithGroupBlendKeys(const std::filesystem::path& file, const std::filesystem::path& copy,
                              const std::string& oldKey, const std::string& newKey,
                              const std::set<std::string>& groups);

// A composite as psd-tools makes it: red, green, blue (unpremultiplied, 0 where clear) and
// alpha of each pixel, in 0..1, row by row.
struct PsdComposite
{
    size_t width = 0;
    size_t height = 0;
    std::vector<float> rgba;

    float at(size_t x, size_t y, size_t channel) const { return rgba[(y * width + x) * 4 + channel]; }
};

// Composites of a document (tests/support/psd_composite.py), one per list of `shown` layer
// names: only the layers named show, every group taking part; an empty list shows the
// document as it shows itself; a list whose first name is "!" shows the document as it shows
// itself but for the layers and groups named after it. The document is read once.
std::vector<PsdComposite> compositesOf(const std::filesystem::path& file,
                                       const std::vector<std::vector<std::string>>& shown);

// Runs a program (no shell) with stdout and stderr sent to the given files; returns its exit status.
int runProgram(const std::vector<std::string>& args, const std::filesystem::path& outFile,
               const std::filesystem::path& errFile);

// Reads a 2-D .npy array written by numpy (uint8, uint16 or float32).
template <typename T>
std::vector<T> readNpy(const std::filesystem::path& file, size_t* width = nullptr, size_t* height = nullptr);

} // namespace PelloraTest
