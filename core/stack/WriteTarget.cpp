/*
 * Checks where a document may be written and whether the ICC profile it embeds can be used.
 * checkWriteTarget runs the document module's target check, logs each stale temporary it removed,
 * then compares the output with every input; the templated overload adds the size check after
 * these. iccProfileFault tests a byte buffer from cheapest to costliest, and only bytes that pass
 * the header tests reach Little CMS. readICCProfile reads the file named by iccProfilePath and
 * gives its bytes or a reason; requireICCProfile turns a missing reason into an Error line.
 */
#include "core/stack/WriteTarget.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/stack/LoadPipeline.h"
#include "tavlix/file/DocumentFile.h"

#include <lcms2.h>

#include <algorithm>
#include <array>

namespace
{
namespace fs = std::filesystem;

constexpr size_t kICCHeaderBytes = 128;
// The 'acsp' signature sits at bytes 36 to 39, inside the 128-byte header, so the header length
// check keeps this read in bounds.
constexpr size_t kICCSignatureOffset = 36;

uint32_t bigEndian32(std::span<const uint8_t> bytes, size_t offset)
{
    // The four bytes from `offset` as one big-endian number: 00 00 02 0C gives 524.
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           uint32_t{bytes[offset + 3]};
}

// What Little CMS said last while opening one profile, kept in its own context.
void keepLittleCMSMessage(cmsContext context, cmsUInt32Number, const char* text)
{
    // The context's user data is the string iccProfileFault passed in, so each call collects only
    // its own message; a later message replaces an earlier one.
    if (auto* message = static_cast<std::string*>(cmsGetContextUserData(context)); message && text)
        *message = text;
}

// A signature as its four characters, blanks at the end dropped ("GRAY", "CMYK", "Lab").
std::string signatureText(cmsUInt32Number signature)
{
    std::string text;
    // Takes the bytes high to low and turns any unprintable one into '?'. For 'Lab ' this gives
    // "Lab " and then "Lab"; four blanks give an empty string, because npos + 1 wraps to 0.
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char c = static_cast<char>((signature >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string colourSpaceName(cmsColorSpaceSignature space)
{
    switch (space)
    {
    case cmsSigGrayData:
        return "grey";
    case cmsSigCmykData:
        return "CMYK";
    case cmsSigLabData:
        return "Lab";
    default:
        return fmt::format("'{}'", signatureText(space));
    }
}

// Documents are RGB: their profile must say how RGB values look. Readers drop a profile of
// another colour space, or of a class that describes no image (a link between two spaces, an
// abstract edit, a table of named colours), or refuse the document.
std::optional<std::string> rgbProfileFault(cmsHPROFILE profile)
{
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    if (space != cmsSigRgbData)
        return fmt::format("it is a {} profile, but documents are RGB and need an RGB display profile",
                           colourSpaceName(space));
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    // Input, display, output and colour-space classes pass; only these three classes are refused.
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass)
        return fmt::format("it is a profile of class '{}', which describes no image's colours; documents need an RGB "
                           "display profile",
                           signatureText(kind));
    return std::nullopt;
}

fs::path normalised(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // When the absolute path cannot be formed, the path is used as given.
    if (ec)
        absolute = path;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    // weakly_canonical resolves links in the part that exists; if it fails, the absolute path is
    // only normalised lexically.
    return ec ? absolute.lexically_normal() : canonical;
}

// Same file: by identity when both exist (links, other spellings), else by normalised path.
bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
    {
        // fs::equivalent is asked only when both paths exist. If it reports an error, the
        // comparison falls back to normalised paths, which covers an output that is not written
        // yet.
        const bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    return normalised(a) == normalised(b);
}
} // namespace

void checkWriteTarget(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs)
{
    // Each temporary file the document check removed is reported at Info level, with the process
    // that left it.
    for (const Tavlix::RemovedTemporary& removed : Tavlix::checkDocumentTarget(output))
        Logger::getInstance().log(LogLevel::Info, "Write",
                                  "Removed '{}', the temporary file of a write by process {}, which no longer runs",
                                  removed.path.string(), removed.pid);
    // The output is compared with the inputs only after the target checks have passed.
    ensureOutputIsNotAnInput(output, inputs);
}

template <typename T>
void checkWriteTarget(const Tavlix::LayeredFile<T>& document, const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& inputs)
{
    checkWriteTarget(output, inputs);
    // The size limits are checked last, once the path itself has been accepted.
    Tavlix::checkDocumentFits(document, output);
}

void ensureOutputIsNotAnInput(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs)
{
    // Every input is compared, and a match logs an Error naming both files.
    for (const auto& input : inputs)
        if (sameFile(output, input))
            Logger::getInstance().log(LogLevel::Error, "Write",
                                      "Refusing to write '{}' as it would replace the input file '{}'",
                                      output.string(), input.string());
}

std::optional<std::string> iccProfileFault(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return "the file is empty";
    if (bytes.size() < kICCHeaderBytes)
        return fmt::format("the file holds {} bytes, fewer than the {} of an ICC profile's header", bytes.size(),
                           kICCHeaderBytes);
    constexpr std::array<uint8_t, 4> signature = {'a', 'c', 's', 'p'};
    // Safe to read here because the buffer has at least 128 bytes.
    if (!std::equal(signature.begin(), signature.end(), bytes.begin() + kICCSignatureOffset))
        return "the file has no 'acsp' signature, it is no ICC profile";
    // The size field is the header's first four bytes; a copy that was cut short declares more
    // bytes than it holds.
    if (const uint32_t declared = bigEndian32(bytes, 0); declared != bytes.size())
        return fmt::format("the file holds {} bytes where its header gives {}, it is cut short or damaged",
                           bytes.size(), declared);
    // Its own context: the message stays with this call, whatever other threads open.
    std::string message;
    // The context gets the address of `message` as its user data, where keepLittleCMSMessage
    // writes.
    const cmsContext context = cmsCreateContext(nullptr, &message);
    if (!context)
        return "no context of Little CMS could be made to open it";
    cmsSetLogErrorHandlerTHR(context, keepLittleCMSMessage);
    const cmsHPROFILE profile =
        cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    std::optional<std::string> fault;
    if (!profile)
        fault = message.empty() ? std::string("Little CMS cannot open it as an ICC profile")
                                : fmt::format("Little CMS cannot open it as an ICC profile: {}", message);
    else
    {
        fault = rgbProfileFault(profile);
        // The profile is closed before its context is deleted, since it was opened in that
        // context.
        cmsCloseProfile(profile);
    }
    cmsDeleteContext(context);
    return fault;
}

template <typename T>
std::optional<std::vector<uint8_t>> readICCProfile(std::string& reason)
{
    std::string bytes;
    // readRegularFile gives a reason only when it fails, and that reason is passed on unchanged.
    if (const auto failure = Platform::readRegularFile(iccProfilePath<T>(), bytes))
    {
        reason = *failure;
        return std::nullopt;
    }
    // The file's characters are copied byte for byte into the buffer that gets checked and
    // embedded.
    std::vector<uint8_t> profile(bytes.begin(), bytes.end());
    if (auto fault = iccProfileFault(profile))
    {
        reason = std::move(*fault);
        return std::nullopt;
    }
    return profile;
}

template <typename T>
std::vector<uint8_t> requireICCProfile()
{
    std::string reason;
    auto profile = readICCProfile<T>(reason);
    // The message names the profile and its bit depth: a 16-bit document gives 16.
    if (!profile)
        Logger::getInstance().log(LogLevel::Error, "ICC", "Unable to read the ICC profile '{}' that {}-bit documents embed: {}",
                                  iccProfilePath<T>().string(), sizeof(T) * 8, reason);
    return profile ? std::move(*profile) : std::vector<uint8_t>{};
}

// Instantiates both profile readers for the three sample types that documents use.
#define PELLORA_INSTANTIATE_ICC(T)                                                                          \
    template std::optional<std::vector<uint8_t>> readICCProfile<T>(std::string&);                            \
    template std::vector<uint8_t> requireICCProfile<T>();
PELLORA_INSTANTIATE_ICC(uint8_t)
PELLORA_INSTANTIATE_ICC(uint16_t)
PELLORA_INSTANTIATE_ICC(float)
#undef PELLORA_INSTANTIATE_ICC

template void checkWriteTarget<uint8_t>(const Tavlix::LayeredFile<uint8_t>&, const std::filesystem::path&,
                                        const std::vector<std::filesystem::path>&);
template void checkWriteTarget<uint16_t>(const Tavlix::LayeredFile<uint16_t>&, const std::filesystem::path&,
                                         const std::vector<std::filesystem::path>&);
template void checkWriteTarget<float>(const Tavlix::LayeredFile<float>&, const std::filesystem::path&,
                                      const std::vector<std::filesystem::path>&);
