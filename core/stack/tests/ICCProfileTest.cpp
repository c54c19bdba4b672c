#include "core/foundation/Utility.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/WriteTarget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void setBigEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
} // namespace

// The profiles the build lays beside the programs are taken; bytes that are no profile, or no
// longer a whole one, are named for what is wrong with them.
TEST(ICCProfile, DamagedBytesAreNamedAndTheInstalledProfilesTaken)
{
    for (const auto& path : {iccProfilePath<uint8_t>(), iccProfilePath<float>()})
    {
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_GT(bytes.size(), 128u);
        EXPECT_EQ(iccProfileFault(bytes), std::nullopt);
        std::string reason;
        EXPECT_TRUE(path == iccProfilePath<float>() ? readICCProfile<float>(reason) : readICCProfile<uint8_t>(reason))
            << reason;
    }

    const std::vector<uint8_t> intact = readBytes(iccProfilePath<uint16_t>());
    const std::string size = std::to_string(intact.size());
    std::vector<uint8_t> random(intact.size());
    uint32_t state = 7;
    for (uint8_t& byte : random)
    {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    std::vector<uint8_t> longer = intact;
    setBigEndian32(longer, 0, static_cast<uint32_t>(intact.size() + 1));
    std::vector<uint8_t> shorter = intact;
    setBigEndian32(shorter, 0, static_cast<uint32_t>(intact.size() - 1));
    std::vector<uint8_t> unsigned_ = intact;
    unsigned_[36] = 'x';
    // Size and signature hold, the tag table does not: Little CMS refuses it.
    std::vector<uint8_t> tags = intact;
    setBigEndian32(tags, 128, 0xFFFFFFFFu);

    struct Case
    {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "the file is empty"},
        {"a header's worth short", std::vector<uint8_t>(intact.begin(), intact.begin() + 100),
         "the file holds 100 bytes, fewer than the 128 of an ICC profile's header"},
        {"random bytes", random, "the file has no 'acsp' signature, it is no ICC profile"},
        {"no signature", unsigned_, "the file has no 'acsp' signature, it is no ICC profile"},
        {"cut in half", std::vector<uint8_t>(intact.begin(), intact.begin() + intact.size() / 2),
         "the file holds " + std::to_string(intact.size() / 2) + " bytes where its header gives " + size +
             ", it is cut short or damaged"},
        {"size field too large", longer,
         "the file holds " + size + " bytes where its header gives " + std::to_string(intact.size() + 1) +
             ", it is cut short or damaged"},
        {"size field too small", shorter,
         "the file holds " + size + " bytes where its header gives " + std::to_string(intact.size() - 1) +
             ", it is cut short or damaged"},
        {"tag table", tags, "Little CMS cannot open it as an ICC profile"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::optional<std::string> fault = iccProfileFault(c.bytes);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->substr(0, c.fault.size()), c.fault);
    }
}
