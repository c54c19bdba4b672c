// Passes whose data window is not their frame: cropped, shifted or reaching beyond the frame.
// Judged on the written document as psd-tools reads it.

#include "core/input/ImageFile.h"
#include "core/stack/DifferenceKernels.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

using namespace StackTest;

namespace
{
// Checks that passes whose data windows differ from the frame come out as layers placed at those
// windows in a document exactly the frame's size. Each case writes one render stack with chosen
// windows into its own folder under the fixture's temporary directory. It then loads that stack
// and writes a document at 8, 16 and 32 bits, and reads back the dump. The dump's layer rectangles
// and matte masks are compared with the windows. At the integer depths, the beauty must also be
// rebuilt from the screened lights plus the add layer minus the subtract layer.
constexpr int kFrameWidth = 12;
constexpr int kFrameHeight = 8;

// Edges with left and top inclusive and right and bottom exclusive, as the DataWindow conversion
// below shows.
struct Bounds
{
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    bool operator==(const Bounds&) const = default;
};

// Lets gtest print both sides of a failed Bounds comparison.
std::ostream& operator<<(std::ostream& out, const Bounds& b)
{
    return out << "(" << b.left << ", " << b.top << ") - (" << b.right << ", " << b.bottom << ")";
}

// Reads the edges of a record or mask rectangle from the dump's JSON; at() throws if a key is
// absent.
Bounds boundsOf(const nlohmann::json& rectangle)
{
    return {rectangle.at("left").get<int64_t>(), rectangle.at("top").get<int64_t>(),
            rectangle.at("right").get<int64_t>(), rectangle.at("bottom").get<int64_t>()};
}

// Turns origin and size into edges, e.g. {5, 2, 6, 3} becomes (5, 2) - (11, 5).
Bounds boundsOf(const Fixtures::DataWindow& w)
{
    return {w.x, w.y, w.x + w.width, w.y + w.height};
}

// One render in files of their own: the beauty, three lights, a cryptomatte of two objects in
// vertical halves of the frame.
Fixtures::RenderStack shot(std::map<std::string, Fixtures::DataWindow> windows)
{
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Specular", "Reflect"});
    stack.width = kFrameWidth;
    stack.height = kFrameHeight;
    stack.beautyLayout = Fixtures::Layout::RGB;
    stack.beautySeed = 3;
    stack.lightSeed = 20;
    stack.lightSeedStep = 9;
    stack.cryptomatte.emplace();
    stack.cryptomatte->objects = {"left", "right"};
    // Files absent from this map are expected to span the whole frame, as windowOf in the test
    // assumes.
    stack.dataWindows = std::move(windows);
    return stack;
}

// Every case folder and written document lives under dir, which the fixture owns for the test's
// duration.
class DataWindowTest : public StackFixture
{
protected:
    template <typename T>
    PelloraTest::PsdDump loadAndWrite(const fs::path& folder, const std::string& outName)
    {
        // Writes the document into dir under outName and returns the dump read back from it.
        return PelloraTest::dumpPsd(loadAndWriteStack<T>(folder, dir / outName));
    }

    PelloraTest::TempDir dir;
};

// Layer names of the passes by file name.
template <typename T>
std::map<std::string, std::string> layerNames(const fs::path& folder)
{
    std::map<std::string, std::string> names;
    for (const auto& file : collect_image_files<T>(folder, true))
        for (const auto& aov : file->children)
            names[file->path.filename().string()] = aov.layer_name;
    return names;
}

// The samples of a layer's channel over the frame, 0 where the layer has none.
template <typename T>
std::vector<T> overFrame(const PelloraTest::PsdDump& dump, std::size_t record, int channel)
{
    // Samples are row-major over the record's own rectangle, so a row is right - left wide. The
    // loops visit only the part of that rectangle inside the frame, so overscan samples are
    // dropped. For the overscan window (-2, -1) - (14, 9), frame pixel (0, 0) reads sample (0 + 1)
    // * 16 + (0 + 2) = 18.
    const Bounds b = boundsOf(dump.records()[record]);
    const std::vector<T> samples = dump.pixels<T>(record, channel);
    std::vector<T> frame(static_cast<std::size_t>(kFrameWidth * kFrameHeight), T{0});
    for (int64_t y = std::max<int64_t>(b.top, 0); y < std::min<int64_t>(b.bottom, kFrameHeight); ++y)
        for (int64_t x = std::max<int64_t>(b.left, 0); x < std::min<int64_t>(b.right, kFrameWidth); ++x)
            frame[static_cast<std::size_t>(y * kFrameWidth + x)] =
                samples[static_cast<std::size_t>((y - b.top) * (b.right - b.left) + (x - b.left))];
    return frame;
}

// Over the whole frame, the Screen fold of the lights (each 0 outside its window) plus the add
// layer minus the subtract layer gives the beauty (0 outside its window).
template <typename T>
void expectPairRebuildsTheBeauty(const PelloraTest::PsdDump& dump, const std::map<std::string, std::string>& names)
{
    // The three colour channels; no alpha is checked here.
    for (int c = 0; c < 3; ++c)
    {
        const auto beauty = overFrame<T>(dump, recordIndex(dump, names.at("shot.exr")), c);
        const auto add = overFrame<T>(dump, recordIndex(dump, "shot_add_layer"), c);
        const auto sub = overFrame<T>(dump, recordIndex(dump, "shot_subtract_layer"), c);
        std::vector<std::vector<T>> lights;
        // In the order the files are listed, as the pair is made.
        for (const char* file : {"shot.Diffuse.exr", "shot.Reflect.exr", "shot.Specular.exr"})
            lights.push_back(overFrame<T>(dump, recordIndex(dump, names.at(file)), c));
        // The fold starts from the first light and screens each later light onto the running
        // result. That makes the listed order part of the expected values.
        for (std::size_t i = 0; i < beauty.size(); ++i)
        {
            T composite = lights[0][i];
            for (std::size_t l = 1; l < lights.size(); ++l)
                composite = Impl::screen<T>(lights[l][i], composite);
            // Widened to int64_t so that add minus subtract cannot wrap in the unsigned sample
            // type.
            ASSERT_EQ(static_cast<int64_t>(composite) + add[i] - sub[i], static_cast<int64_t>(beauty[i]))
                << "channel " << c << " pixel " << i;
        }
    }
}
} // namespace

TEST_F(DataWindowTest, PassesLandWhereTheirDataWindowsPutThemInADocumentOfTheFrame)
{
    // Origin (-2, -1) and size 16 x 10 give (-2, -1) - (14, 9), two pixels beyond each side and
    // one beyond the top and bottom.
    const Fixtures::DataWindow overscan{-2, -1, kFrameWidth + 4, kFrameHeight + 2};
    struct Case
    {
        const char* label;
        std::map<std::string, Fixtures::DataWindow> windows;
    };
    // The second case, {4, 2, 12, 8}, gives (4, 2) - (16, 10): frame-sized, but reaching past the
    // right and bottom edges.
    const std::vector<Case> cases = {
        {"a cropped light", {{"shot.Specular.exr", {5, 2, 6, 3}}}},
        {"a frame-sized light starting inside the frame", {{"shot.Diffuse.exr", {4, 2, kFrameWidth, kFrameHeight}}}},
        {"a cropped beauty and cryptomatte", {{"shot.exr", {1, 1, 9, 6}}, {"shot.Cryptomatte.exr", {3, 2, 6, 4}}}},
        {"every file cropped alike",
         {{"shot.exr", {2, 1, 7, 5}},
          {"shot.Diffuse.exr", {2, 1, 7, 5}},
          {"shot.Specular.exr", {2, 1, 7, 5}},
          {"shot.Reflect.exr", {2, 1, 7, 5}},
          {"shot.Cryptomatte.exr", {2, 1, 7, 5}}}},
        {"overscan in the beauty and one light", {{"shot.exr", overscan}, {"shot.Reflect.exr", overscan}}},
        {"overscan everywhere",
         {{"shot.exr", overscan},
          {"shot.Diffuse.exr", overscan},
          {"shot.Specular.exr", overscan},
          {"shot.Reflect.exr", overscan},
          {"shot.Cryptomatte.exr", overscan}}},
    };
    // Folder index; it is incremented when the folder is named, so the document names use the next
    // value.
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path folder = dir / ("render" + std::to_string(n++));
        Fixtures::writeStack(folder, shot(c.windows));
        const auto names = layerNames<uint8_t>(folder);
        // Where each file's layer and each matte's mask are expected in the frame.
        auto windowOf = [&](const std::string& file) {
            const auto it = c.windows.find(file);
            return it == c.windows.end() ? Bounds{0, 0, kFrameWidth, kFrameHeight} : boundsOf(it->second);
        };
        const Bounds matteWindow = windowOf("shot.Cryptomatte.exr");
        // Intersection of two rectangles; the cases here always overlap, so it is never empty.
        const auto clip = [](Bounds b, Bounds by) {
            return Bounds{std::max(b.left, by.left), std::max(b.top, by.top), std::min(b.right, by.right),
                          std::min(b.bottom, by.bottom)};
        };
        // The two objects fill the halves on either side of column 6. With the matte cropped to
        // (3, 2) - (9, 6), the left box is (3, 2) - (6, 6) and the right box is (6, 2) - (9, 6).
        const std::map<std::string, Bounds> matteBoxes = {
            {"left", clip(matteWindow, {0, 0, kFrameWidth / 2, kFrameHeight})},
            {"right", clip(matteWindow, {kFrameWidth / 2, 0, kFrameWidth, kFrameHeight})}};

        for (const int depth : {8, 16, 32})
        {
            SCOPED_TRACE(depth);
            // A fresh log for each depth, so the error and warning counts cover only this load.
            log.emplace();
            const std::string out = "doc" + std::to_string(n) + "_" + std::to_string(depth) + ".psd";
            // The depth picks the sample type, with 32 bits read as float.
            const PelloraTest::PsdDump dump = depth == 8    ? loadAndWrite<uint8_t>(folder, out)
                                              : depth == 16 ? loadAndWrite<uint16_t>(folder, out)
                                                            : loadAndWrite<float>(folder, out);
            EXPECT_EQ(log->count(LogLevel::Error), 0);
            // Only the beauty's name, which shows no pass, is warned about.
            EXPECT_EQ(log->count(LogLevel::Warning), log->count(LogLevel::Warning, "'shot.exr'"))
                << fmt::format("{}", fmt::join(log->lines(LogLevel::Warning), "\n"));
            EXPECT_EQ(dump.header().at("width"), kFrameWidth);
            EXPECT_EQ(dump.header().at("height"), kFrameHeight);
            for (const auto& [file, name] : names)
            {
                // The cryptomatte file's layers are checked through their masks below rather than
                // through their rectangles.
                if (file != "shot.Cryptomatte.exr")
                {
                    EXPECT_EQ(boundsOf(dump.records()[recordIndex(dump, name)]), windowOf(file)) << file;
                }
            }
            for (const auto& record : dump.records())
            {
                const std::string name = record.at("name").get<std::string>();
                // Only the object mattes, named after the cryptomatte objects, carry a mask to
                // check.
                if (matteBoxes.contains(name))
                {
                    EXPECT_EQ(boundsOf(record.at("mask")), matteBoxes.at(name)) << name;
                }
            }
            // The rebuild is checked only for integer samples.
            if (depth == 8)
                expectPairRebuildsTheBeauty<uint8_t>(dump, names);
            else if (depth == 16)
                expectPairRebuildsTheBeauty<uint16_t>(dump, names);
            // The pair covers the frame.
            if (depth != 32)
            {
                // The add layer spans the frame even when the beauty or lights are cropped or
                // overscanned.
                EXPECT_EQ(boundsOf(dump.records()[recordIndex(dump, "shot_add_layer")]),
                          (Bounds{0, 0, kFrameWidth, kFrameHeight}));
            }
        }
    }
}
