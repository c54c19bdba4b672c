/*
 * Checks the low-level writing pieces byte for byte: Pascal, Unicode and signature strings,
 * big-endian numbers, fixed-point floats, endian swapping, UTF-8 repair and UTF-16 conversion, and
 * the File object itself. Most cases go through written(), which writes into a fresh File in a
 * temporary folder, commits it and reads the bytes back, so each expectation is the exact file
 * content. The File tests cover seeking back to patch, read mode, and replacing the target only on
 * commit. They also cover checkWritable, which must reject a target the writer could not finish
 * without leaving any entry behind.
 */
#include "tavlix/file/BinaryIO.h"
#include "tavlix/file/File.h"
#include "tavlix/file/StringTypes.h"
#include "tavlix/file/Utf8.h"
#include "tavlix/file/tests/TestHelpers.h"

#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

using namespace Tavlix;
using Bytes = std::vector<uint8_t>;

namespace
{
// The commit is what puts the bytes at path, and the inner block closes the file before it is read
// back.
Bytes written(const std::function<void(File&)>& fn)
{
    PelloraTest::TempDir dir;
    const auto path = dir.path() / "out.bin";
    {
        File file(path, File::FileParams{});
        fn(file);
        file.commit();
    }
    return WriterTest::readBytes(path);
}

namespace fs = std::filesystem;

// A folder below `root` whose path is `length` bytes long or one more, every name in it short.
fs::path folderOfLength(const fs::path& root, size_t length)
{
    fs::path folder = root;
    // Each step adds one name that fills the remaining length less one byte for the separator,
    // clamped to 1..200 so no name nears 255 bytes. For a 20-byte root and length 300, 279 is
    // clamped to 200, giving 221 bytes; then 300 - 221 - 1 = 78 brings it to exactly 300. When
    // only one byte remains, the clamp still adds a 1-byte name plus its separator, which is how
    // the result can be one byte longer.
    while (folder.native().size() < length)
        folder /= std::string(std::clamp<size_t>(length - folder.native().size() - 1, 1, 200), 'd');
    fs::create_directories(folder);
    return folder;
}

// Joins byte vectors so expected outputs can be spelled as prefix, body and padding.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST(BinaryPrimitives, StringsAndNumbersWriteTheirExactBytes)
{
    WriterTest::QuietLogger quiet;
    struct Case
    {
        const char* label;
        std::function<void(File&)> write;
        Bytes expected;
    };
    const std::string s252(252, 'x');
    const std::string s253(253, 'x');
    // Pascal strings are a length byte and then the text, zero-padded to a multiple of the
    // padding: "abcd" at 4 is 1 + 4 = 5 bytes, padded to 8, and 252 bytes of text give 253, padded
    // to 256. Unicode strings are a 4-byte big-endian count of UTF-16 units, then the units
    // big-endian, padded the same way, so "A" takes 6 bytes plus 2. Signatures keep exactly four
    // characters, and the variadic length takes 4 bytes for Psd and 8 for Psb.
    const Case cases[] = {
        {"empty pascal, padding 2", [](File& f) { PascalString("", 2).write(f); }, {0, 0}},
        {"empty pascal, padding 4", [](File& f) { PascalString("", 4).write(f); }, {0, 0, 0, 0}},
        {"abc, padding 4", [](File& f) { PascalString("abc", 4).write(f); }, {3, 'a', 'b', 'c'}},
        {"abcd, padding 4", [](File& f) { PascalString("abcd", 4).write(f); }, {4, 'a', 'b', 'c', 'd', 0, 0, 0}},
        {"252 bytes, padding 4", [&](File& f) { PascalString(s252, 4).write(f); }, Bytes{0xFC} + Bytes(252, 'x') + Bytes(3, 0)},
        {"253 bytes cut to 252", [&](File& f) { PascalString(s253, 4).write(f); }, Bytes{0xFC} + Bytes(252, 'x') + Bytes(3, 0)},
        {"empty unicode", [](File& f) { UnicodeString("", 4).write(f); }, {0, 0, 0, 0}},
        {"unicode A", [](File& f) { UnicodeString("A", 4).write(f); }, {0, 0, 0, 1, 0, 0x41, 0, 0}},
        {"unicode Ab", [](File& f) { UnicodeString("Ab", 4).write(f); }, {0, 0, 0, 2, 0, 0x41, 0, 0x62}},
        {"unicode non-BMP is a surrogate pair",
         [](File& f) { UnicodeString("\xF0\x9F\x98\x80", 4).write(f); }, // U+1F600
         {0, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00}},
        {"signature 8BIM", [](File& f) { Signature("8BIM").write(f); }, {0x38, 0x42, 0x49, 0x4D}},
        {"signature from 5 bytes", [](File& f) { Signature("8BIMx").write(f); }, {0x38, 0x42, 0x49, 0x4D}},
        {"PSD length 0xFFFFFFFF",
         [](File& f) { WriteBinaryDataVariadic<uint32_t, uint64_t>(f, 0xFFFFFFFFull, Version::Psd); },
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"PSB length 2^32",
         [](File& f) { WriteBinaryDataVariadic<uint32_t, uint64_t>(f, 0x100000000ull, Version::Psb); },
         {0, 0, 0, 1, 0, 0, 0, 0}},
        {"double", [](File& f) { WriteBinaryData<double>(f, 1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"signed 16", [](File& f) { WriteBinaryData<int16_t>(f, -2); }, {0xFF, 0xFE}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.write), c.expected) << c.label;

    // The padded total is what is measured: 255 bytes of text at padding 1 come to 255 bytes in
    // all, so the text is cut, while 254 at padding 2 is 1 + 254 = 255, padded up to 256.
    EXPECT_EQ(PascalString(std::string(255, 'y'), 1).calculateSize(), 255u);
    EXPECT_EQ(PascalString(std::string(254, 'y'), 2).calculateSize(), 256u);
}

TEST(BinaryPrimitives, RefusedValuesRaiseTheirErrors)
{
    WriterTest::QuietLogger quiet;
    // Each refusal throws std::runtime_error with a message naming the value: a signature under
    // four characters, a length above 0xFFFFFFFF in the 4-byte Psd field, a fixed-point input of
    // 65535.5, and UTF-8 that does not validate. 65535.0 is still accepted.
    EXPECT_THAT([] { Signature("8BI"); }, testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr(
                                              "Signature cannot get initialized with less than 4 characters, got 8BI")));
    EXPECT_THAT([] { written([](File& f) { WriteBinaryDataVariadic<uint32_t, uint64_t>(f, 0x100000000ull, Version::Psd); }); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::HasSubstr("Value of data exceeds the numeric limits of the max value for type TPsd")));
    EXPECT_THAT([] { FixedFloat4(65535.5f); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("Input number cannot exceed 65536, got 65535.5")));
    EXPECT_NO_THROW(FixedFloat4(65535.0f));
    EXPECT_THAT([] { UnicodeString("bad \xC3\x28 text", 4); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr(
                    "Invalid UTF8 source string 'bad \xC3\x28 text' provided, unable to initialize UnicodeString")));
}

TEST(BinaryPrimitives, FixedPointKeepsTheFractionScaledBy65535)
{
    // m_Fraction holds the fractional part times 65535: 0.5 × 65535 = 32767.5 is stored as 0x7FFF
    // = 32767, so the half is dropped, not rounded up.
    EXPECT_EQ(FixedFloat4(72.0f).m_Integer, 72);
    EXPECT_EQ(FixedFloat4(72.0f).m_Fraction, 0);
    EXPECT_EQ(FixedFloat4(72.5f).m_Fraction, 0x7FFF);
    EXPECT_EQ(FixedFloat4(300.5f).m_Integer, 300);
}

TEST(BinaryPrimitives, EndianSwapConvertsEveryElement)
{
    // The counts cover empty, a short run, exactly 32768 elements and 32768 * 2 + 5 = 65541, so
    // both a whole multiple of 32768 and one with 5 left over are checked.
    for (const size_t count : {size_t{0}, size_t{3}, size_t{32768}, size_t{32768 * 2 + 5}})
    {
        std::vector<uint16_t> halves(count);
        std::vector<uint32_t> words(count);
        for (size_t i = 0; i < count; ++i)
        {
            halves[i] = static_cast<uint16_t>(i * 7 + 1);
            words[i] = static_cast<uint32_t>(i * 2654435761u);
        }
        // The swap works in place, so copies are swapped and the originals are kept to compute the
        // expected values with __builtin_bswap16 and __builtin_bswap32.
        auto h = halves;
        auto w = words;
        EndianSwap(std::span<uint16_t>(h));
        EndianSwap(std::span<uint32_t>(w));
        for (size_t i = 0; i < count; ++i)
        {
            // ASSERT stops at the first mismatch, so a broken swap reports one element instead of
            // up to 65541 failures.
            ASSERT_EQ(h[i], __builtin_bswap16(halves[i]));
            ASSERT_EQ(w[i], __builtin_bswap32(words[i]));
        }
    }
}

TEST(Utf8Converter, InvalidBytesBecomeReplacementCharacters)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // Valid input passes through unchanged. Each invalid byte becomes one U+FFFD, except that a
    // byte following a lead byte that is not a continuation is kept as itself.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"sh\xE9t.exr", "sh" + fffd + "t.exr"},       // Latin-1 byte
        {"a\xC3", "a" + fffd},                        // truncated at the end
        {"\xC3\x28", fffd + "("},                    // bad continuation: the next byte stays
        {"\xC0\xAF", fffd + fffd},                   // overlong, one per byte
        {"\xED\xA0\x80", fffd + fffd + fffd},       // surrogate
        {"\xFF\xFE", fffd + fffd},
    };
    // Besides matching the expected text, each result must itself be valid UTF-8, which
    // utf16LengthFromUtf8 confirms by returning a length rather than nullopt.
    for (const auto& [text, expected] : cases)
    {
        const std::string valid = replaceInvalidUtf8(text);
        EXPECT_EQ(valid, expected) << text;
        EXPECT_TRUE(Internal::utf16LengthFromUtf8(valid).has_value()) << text;
    }
}

TEST(Utf8Converter, ValidatesAndConvertsToUtf16)
{
    struct Case
    {
        std::string text;
        std::optional<std::u16string> expected;
    };
    // Each valid case must convert, and its length must equal its UTF-16 unit count, so U+1F600
    // and U+10FFFF count 2 each. Each invalid case must make both functions return nullopt. The
    // embedded null shows that conversion and length run over the whole std::string size, not up
    // to a terminator.
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xC3", std::nullopt},              // truncated
        {"\xC3\x28", std::nullopt},          // bad continuation
        {"\x80", std::nullopt},              // stray continuation
        {"\xC0\xAF", std::nullopt},          // overlong "/"
        {"\xE0\x80\xAF", std::nullopt},      // overlong
        {"\xED\xA0\x80", std::nullopt},      // surrogate D800
        {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
        {"\xFF", std::nullopt},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases)
    {
        const auto result = Internal::convertUtf8ToUtf16(c.text);
        const auto length = Internal::utf16LengthFromUtf8(c.text);
        if (!c.expected)
        {
            EXPECT_FALSE(result.has_value()) << c.text;
            EXPECT_FALSE(length.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.text;
        EXPECT_EQ(std::u16string(result->begin(), result->end()), *c.expected) << c.text;
        EXPECT_EQ(length, c.expected->size()) << c.text;
    }
}

TEST(FileObject, SeeksBackToPatchAndChecksItsBounds)
{
    WriterTest::QuietLogger quiet;
    // Writes 4 placeholder bytes and then 0xABCD, seeks back to patch the placeholder with 6, and
    // returns to the end at offset 6 before appending.
    const Bytes bytes = written([](File& f) {
        WriteBinaryData<uint32_t>(f, 0u);
        WriteBinaryData<uint16_t>(f, 0xABCDu);
        const uint64_t end = f.getOffset();
        f.setOffset(0);
        WriteBinaryData<uint32_t>(f, 6u);
        EXPECT_EQ(f.getSize(), 10u); // size counts every byte written, patches included
        f.setOffset(end);
        WriteBinaryData<uint8_t>(f, 0x11u);
        EXPECT_THAT([&] { f.setOffset(f.getSize() + 1); },
                    testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("Cannot set offset to")));
    });
    // The patch replaced the placeholder in place: the file holds 7 bytes, not the 10 that
    // getSize() reported after the patch.
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 6, 0xAB, 0xCD, 0x11}));
}

TEST(FileObject, ReadModeReadsWholeFilesAndRefusesMissingOnes)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    WriterTest::writeBytes(dir.path() / "a.bin", {1, 2, 3});
    // With these params the File reads an existing file: the three bytes come back, and a fourth
    // read past the end throws with its size and offset.
    File file(dir.path() / "a.bin", File::FileParams{true, false});
    Bytes buffer(3);
    file.read(buffer);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3}));
    Bytes more(1);
    EXPECT_THAT([&] { file.read(more); }, testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr(
                                             "Size 1 cannot be read from offset 3 as it would exceed the file size of 3")));
    // Refusals happen at construction, so a missing path and a folder both throw before any read.
    EXPECT_THAT([&] { File missing(dir.path() / "missing.bin", File::FileParams{true, false}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("does not exist, aborting parsing")));
    std::filesystem::create_directory(dir.path() / "folder.icc");
    EXPECT_THAT([&] { File folder(dir.path() / "folder.icc", File::FileParams{true, false}); },
                testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("Failed to open file: ")));
}

TEST(FileObject, WritesBesideTheTargetAndReplacesItOnlyOnCommit)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    const auto target = dir.path() / "nested" / "deeper" / "doc.psd";
    {
        File file(target, File::FileParams{false, true});
        WriteBinaryData<uint32_t>(file, 1u);
        // Missing folders are created; the target does not exist before the commit.
        EXPECT_TRUE(std::filesystem::is_directory(target.parent_path()));
        EXPECT_FALSE(std::filesystem::exists(target));
        file.commit();
    }
    EXPECT_EQ(WriterTest::readBytes(target), (Bytes{0, 0, 0, 1}));
    {
        File file(target, File::FileParams{false, true});
        WriteBinaryData<uint32_t>(file, 2u);
        // Destroyed without commit: the old document stays as it was.
    }
    EXPECT_EQ(WriterTest::readBytes(target), (Bytes{0, 0, 0, 1}));
    // Only doc.psd is left in the folder, so the uncommitted write left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);

    // The temporary name does not grow with the target's: a 254-byte file name still works.
    const auto longName = dir.path() / (std::string(250, 'n') + ".psd");
    {
        File file(longName, File::FileParams{false, true});
        WriteBinaryData<uint8_t>(file, 5u);
        file.commit();
    }
    EXPECT_EQ(WriterTest::readBytes(longName), Bytes{5});

    // Nor does its whole path: near the path limit the temporary file's path is longer than the
    // system takes where the target's is not.
    const auto nearLimit = folderOfLength(dir.path(), PATH_MAX - 10) / "d.psd";
    // folderOfLength gives PATH_MAX - 10 or - 9 bytes and "/d.psd" adds 6, so the target is
    // PATH_MAX - 4 or - 3 bytes, under the limit.
    ASSERT_LT(nearLimit.native().size(), static_cast<size_t>(PATH_MAX));
    {
        File file(nearLimit, File::FileParams{false, true});
        WriteBinaryData<uint8_t>(file, 6u);
        file.commit();
    }
    EXPECT_EQ(WriterTest::readBytes(nearLimit), Bytes{6});
}

// A target the write could not finish is found by asking, before anything is written, and
// nothing is left: no probe, no temporary file, no folder. The writer refuses the same before
// it writes.
TEST(FileObject, TargetsThatCannotBeWrittenAreFoundWithoutLeavingAnything)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    WriterTest::writeBytes(dir / "plain", {1});
    WriterTest::writeBytes(dir / "kept.psd", {1});
    fs::create_directories(dir / "append" / "inside");
    fs::create_directories(dir / "frozen");
    // 252 bytes plus ".psd" make 256, one past the 255-byte name limit named in the errors below.
    const std::string longName = std::string(252, 'n') + ".psd";
    // The file name fills the rest of the path. For a folder of PATH_MAX - 100 bytes the name is
    // 95 'p's plus ".psd", 99 bytes, and with the separator the path is exactly PATH_MAX, one more
    // than the error says the system takes.
    const fs::path longPath = folderOfLength(dir.path(), PATH_MAX - 100);
    const fs::path atPathLimit =
        longPath / (std::string(PATH_MAX - longPath.native().size() - 1 - 4, 'p') + ".psd");
    ASSERT_EQ(atPathLimit.native().size(), static_cast<size_t>(PATH_MAX));

    struct Case
    {
        std::string name;
        fs::path target;
        std::string error; // empty: the target can be written
        bool writer = true; // the writer's own open refuses it the same way
    };
    // Each case compares the tree below dir before and after, so a probe file, a temporary file or
    // a made folder fails the case even when the error text is right. When writer is set and an
    // error is expected, opening the File for writing must fail with the same text and also leave
    // nothing.
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        const auto before = PelloraTest::entriesBelow(dir.path());
        const std::string error = PelloraTest::errorOf([&] { checkWritable(c.target); });
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_THAT(error, testing::HasSubstr(c.error));
        EXPECT_EQ(PelloraTest::changesBelow(dir.path(), before), std::vector<fs::path>{});
        if (c.writer && !c.error.empty())
        {
            EXPECT_THAT(PelloraTest::errorOf([&] { File file(c.target, File::FileParams{false, true}); }),
                        testing::HasSubstr(c.error));
            EXPECT_EQ(PelloraTest::changesBelow(dir.path(), before), std::vector<fs::path>{});
        }
    };

    // Cases with writer false are only asked of checkWritable; no File open is compared for them.
    const std::vector<Case> cases = {
        {"a new document", dir / "new.psd", ""},
        {"folders the write would make", dir / "a" / "b" / "doc.psd", "", false},
        {"a name too long", dir / longName,
         "Cannot write a name of 256 bytes where the file system takes at most 255: '" + (dir / longName).string() +
             "'"},
        {"a folder name too long", dir / "a" / longName / "doc.psd",
         "Cannot make a folder name of 256 bytes where the file system takes at most 255: '" + longName + "'", false},
        {"a path too long", atPathLimit,
         "Cannot write a path of " + std::to_string(PATH_MAX) + " bytes where the system takes at most " +
             std::to_string(PATH_MAX - 1)},
        {"a file on the way", dir / "plain" / "a" / "doc.psd", "Not a directory", false},
        {"a folder at the target", dir / "append", "Is a directory"},
    };
    for (const Case& c : cases)
        check(c);

    // The attribute cases run after the plain ones, so the plain cases are still checked where the
    // marks cannot be set and the test skips.
    const PelloraTest::FileMark append(dir / "append", PelloraTest::FileMark::Kind::AppendOnly);
    const PelloraTest::FileMark frozen(dir / "frozen", PelloraTest::FileMark::Kind::Immutable);
    const PelloraTest::FileMark kept(dir / "kept.psd", PelloraTest::FileMark::Kind::Immutable);
    WriterTest::writeBytes(dir / "log.psd", {1});
    const PelloraTest::FileMark log(dir / "log.psd", PelloraTest::FileMark::Kind::AppendOnly);
    if (!append.active() || !frozen.active() || !kept.active() || !log.active())
        GTEST_SKIP() << "no immutable or append-only files here (needs root and a file system with the attributes)";
    // An append-only or immutable folder rejects a document put directly in it. An immutable
    // folder also rejects a new folder made inside it, while a folder below an append-only one, or
    // newly made in it, is accepted. A marked document cannot be replaced.
    const std::vector<Case> marked = {
        {"an append-only folder", dir / "append" / "doc.psd",
         "the folder '" + (dir / "append").string() + "' is append-only"},
        // The document goes to a folder the write makes there, which can be renamed into.
        {"a new folder in an append-only one", dir / "append" / "new" / "doc.psd", "", false},
        {"below an append-only folder", dir / "append" / "inside" / "doc.psd", ""},
        {"an immutable folder", dir / "frozen" / "doc.psd",
         "the folder '" + (dir / "frozen").string() + "' is immutable"},
        {"a new folder in an immutable one", dir / "frozen" / "new" / "doc.psd",
         "the folder '" + (dir / "frozen").string() + "' is immutable", false},
        {"an immutable document", dir / "kept.psd",
         "Cannot replace '" + (dir / "kept.psd").string() + "': the file is immutable"},
        {"an append-only document", dir / "log.psd",
         "Cannot replace '" + (dir / "log.psd").string() + "': the file is append-only"},
    };
    for (const Case& c : marked)
        check(c);
}
