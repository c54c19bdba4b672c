/*
 * Compresses a byte buffer with a greedy LZ search. Hash chains over 4-byte prefixes find the
 * longest earlier match within kMaxDistance, and Writer turns each run of literals and each
 * back-reference into the smallest token whose ranges fit. compress writes a 16-byte header, then
 * literals and matches in input order as the scan advances, and ends with a fixed two-byte marker
 * and the Adler-32 of the input. The insert lambda and the search share head and previous. Each
 * position is inserted only after the search at it, so a chain lists only earlier positions,
 * newest first.
 */
#include "gui/settings/tools/FontCompression.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace GUI::FontCompression
{
    namespace
    {
        constexpr std::size_t kMinMatch = 4;
        // Farthest back a match may reach. It is also written into the header.
        constexpr std::size_t kMaxDistance = 1u << 24;
        // Longest literal run or match one token can carry; longer ones are split.
        constexpr std::size_t kMaxLength = 65536;
        // Caps how many chain entries each position examines, trading ratio for speed.
        constexpr int kChainDepth = 96;
        constexpr int kHashBits = 16;

        struct Writer
        {
            std::vector<unsigned char> out;
            // Keeps only the low 8 bits of v; be2, be3 and be4 build big-endian fields from it,
            // high byte first.
            void byte(uint32_t v) { out.push_back(static_cast<unsigned char>(v)); }
            void be2(uint32_t v) { byte(v >> 8), byte(v); }
            void be3(uint32_t v) { byte(v >> 16), be2(v); }
            void be4(uint32_t v) { byte(v >> 24), be3(v); }

            void literals(const unsigned char* p, std::size_t n)
            {
                while (n > 0)
                {
                    const std::size_t k = std::min<std::size_t>(n, kMaxLength);
                    // Runs of up to 32 bytes take a one-byte header, up to 2048 a two-byte one,
                    // and longer runs a three-byte one. Example: 3000 literals give one three-byte
                    // header followed by the 3000 bytes.
                    if (k <= 32)
                        byte(0x20 + (k - 1));
                    else if (k <= 2048)
                        be2(0x0800 + (k - 1));
                    else
                        byte(0x07), be2(k - 1);
                    out.insert(out.end(), p, p + k);
                    p += k;
                    n -= k;
                }
            }

            // One back-reference of `length` bytes from `distance` back; the shortest token that fits.
            void match(std::size_t distance, std::size_t length)
            {
                while (length > 0)
                {
                    std::size_t k;
                    const uint32_t d = static_cast<uint32_t>(distance - 1);
                    // Branches go from cheapest to dearest: 2, 3, 4, 5 and 6 bytes. The first
                    // three fit lengths up to 256 and finish in one pass. Example: distance 300
                    // and length 40 fail the first test, because the distance exceeds 256, and
                    // take the 3-byte form.
                    if (distance <= 256 && length <= 128)
                        k = length, byte(0x80 + (k - 1)), byte(d);
                    else if (distance <= 16384 && length <= 256)
                        k = length, be2(0x4000 + d), byte(k - 1);
                    else if (distance <= 524288 && length <= 256)
                        k = length, be3(0x180000 + d), byte(k - 1);
                    else if (distance <= 524288)
                        k = std::min(length, kMaxLength), be3(0x100000 + d), be2(k - 1);
                    else
                        k = std::min(length, kMaxLength), byte(0x04), be3(d), be2(k - 1);
                    // Only the last two forms cap k at kMaxLength; a longer match repeats with the
                    // same distance.
                    length -= k;
                }
            }
        };

        uint32_t adler32(const unsigned char* data, std::size_t size)
        {
            uint32_t a = 1, b = 0;
            for (std::size_t i = 0; i < size; ++i)
            {
                a = (a + data[i]) % 65521;
                b = (b + a) % 65521;
            }
            return (b << 16) | a;
        }

        uint32_t hash4(const unsigned char* p)
        {
            const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            // Multiplies the little-endian 4-byte value and keeps the top kHashBits bits, an index
            // below 65536.
            return (v * 2654435761u) >> (32 - kHashBits);
        }
    }

    std::vector<unsigned char> compress(const unsigned char* data, std::size_t size)
    {
        // The original size must fit the 4-byte header field.
        if (size > 0xFFFFFFFFu)
            throw std::length_error("font data above 4 GiB");
        Writer w;
        w.be4(0x57BC0000);
        w.be4(0);
        w.be4(static_cast<uint32_t>(size));
        w.be4(static_cast<uint32_t>(kMaxDistance));

        // Hash chains over 4-byte prefixes; greedy longest match.
        std::vector<int64_t> head(std::size_t(1) << kHashBits, -1);
        // Eight bytes per input byte; -1 ends a chain.
        std::vector<int64_t> previous(size, -1);
        auto insert = [&](std::size_t pos) {
            // The last three positions are never hashed, since they cannot start a 4-byte match.
            if (pos + kMinMatch > size)
                return;
            const uint32_t h = hash4(data + pos);
            previous[pos] = head[h];
            head[h] = static_cast<int64_t>(pos);
        };

        std::size_t literalStart = 0;
        std::size_t pos = 0;
        while (pos < size)
        {
            std::size_t bestLength = 0, bestDistance = 0;
            if (pos + kMinMatch <= size)
            {
                int64_t candidate = head[hash4(data + pos)];
                for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth, candidate = previous[candidate])
                {
                    const std::size_t distance = pos - static_cast<std::size_t>(candidate);
                    // Chains run newest to oldest, so once one candidate is too far back, all
                    // later ones are farther.
                    if (distance > kMaxDistance)
                        break;
                    const std::size_t limit = size - pos;
                    std::size_t length = 0;
                    // The compare may run past pos into bytes the match itself covers, so a
                    // distance of 1 can encode a long run of one repeated byte.
                    while (length < limit && data[candidate + length] == data[pos + length])
                        ++length;
                    if (length > bestLength)
                        bestLength = length, bestDistance = distance;
                }
            }
            // Far references cost more bytes: demand a longer match for them.
            const std::size_t needed = bestDistance <= 256 ? kMinMatch : bestDistance <= 16384 ? 5 : 7;
            // Example: a 6-byte match found 20000 bytes back falls short of the 7 needed, so the
            // byte at pos is left as a literal.
            if (bestLength >= needed)
            {
                w.literals(data + literalStart, pos - literalStart);
                w.match(bestDistance, bestLength);
                // Every covered position is still hashed, so later matches can start inside this
                // one.
                for (std::size_t end = pos + bestLength; pos < end; ++pos)
                    insert(pos);
                literalStart = pos;
            }
            else
            {
                insert(pos);
                ++pos;
            }
        }
        // Flushes the literals left after the last match; this emits nothing when the input ends
        // on a match.
        w.literals(data + literalStart, size - literalStart);

        // Fixed end marker, followed by the checksum of the uncompressed data.
        w.byte(0x05);
        w.byte(0xFA);
        w.be4(adler32(data, size));
        return w.out;
    }
}
