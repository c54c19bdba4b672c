#include "core/input/StripBands.h"

#include "fixtures/FixtureWriter.h"
#include "shared/Parallel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Fixtures::Layout;
using Fixtures::Sample;

// A compressed TIFF of many strips is read in bands by several readers: the samples are those
// one reader reads, over whole and partial ranges of strips; a file cut short fails in whichever
// band meets the cut, never as rows left black. An EXR is read by its own reader alone.
TEST(StripBands, BandsReadWhatOneReaderReadsAndFailOnACutFile)
{
    if (parallelThreads() < 2)
        GTEST_SKIP() << "a run on one thread reads with one reader";
    PelloraTest::TempDir dir;
    const auto tif = dir / "shot.Diffuse.tif";
    Fixtures::Image image(96, 300);
    image.pattern = Fixtures::Pattern::Render;
    image.addPass("", Layout::RGB, Sample::Float, 5);
    Fixtures::writeImage(tif, image);
    Fixtures::writeImage(dir / "shot.Diffuse.exr", image);

    auto input = OIIO::ImageInput::open(tif.string());
    ASSERT_TRUE(input);
    StripBands bands(*input, tif);
    ASSERT_GT(bands.rowsPerStrip(), 0);
    ASSERT_LT(bands.rowsPerStrip() * 3, 300) << "the fixture's TIFF has too few strips to band";
    const size_t row = 96 * 3;
    struct Range
    {
        int begin;
        int end;
    };
    const int strip = static_cast<int>(bands.rowsPerStrip());
    for (const Range r : {Range{0, 300}, Range{strip, 300}, Range{0, strip * 2 + 5}, Range{strip * 2, strip * 3}})
    {
        SCOPED_TRACE(std::to_string(r.begin) + " to " + std::to_string(r.end));
        std::vector<float> banded(row * static_cast<size_t>(r.end - r.begin), -1.0f);
        std::vector<float> single(banded.size(), -2.0f);
        std::string error;
        ASSERT_TRUE(bands.read(r.begin, r.end, 0, 0, 2, OIIO::TypeDesc::FLOAT, banded.data(), error)) << error;
        ASSERT_TRUE(input->read_scanlines(0, 0, r.begin, r.end, 0, 0, 3, OIIO::TypeDesc::FLOAT, single.data()));
        EXPECT_EQ(std::memcmp(banded.data(), single.data(), banded.size() * sizeof(float)), 0);
    }

    auto exr = OIIO::ImageInput::open((dir / "shot.Diffuse.exr").string());
    ASSERT_TRUE(exr);
    EXPECT_EQ(StripBands(*exr, dir / "shot.Diffuse.exr").rowsPerStrip(), 0);
    // Without the file's path there is nothing to open a second reader on.
    EXPECT_EQ(StripBands(*input, {}).rowsPerStrip(), 0);

    input.reset();
    Fixtures::truncateFile(tif, std::filesystem::file_size(tif) * 3 / 4);
    auto cut = OIIO::ImageInput::open(tif.string());
    ASSERT_TRUE(cut);
    StripBands cutBands(*cut, tif);
    std::vector<float> samples(row * 300);
    std::string error;
    EXPECT_FALSE(cutBands.read(0, 300, 0, 0, 2, OIIO::TypeDesc::FLOAT, samples.data(), error));
    EXPECT_FALSE(error.empty());
}
