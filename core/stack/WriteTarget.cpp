#include "core/stack/WriteTarget.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/stack/LoadPipeline.h"
#include "tavlix/file/DocumentFile.h"

namespace
{
namespace fs = std::filesystem;

fs::path normalised(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// Same file: by identity when both exist (links, other spellings), else by normalised path.
bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
    {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    return normalised(a) == normalised(b);
}
} // namespace

void checkWriteTarget(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs)
{
    for (const Tavlix::RemovedTemporary& removed : Tavlix::checkDocumentTarget(output))
        Logger::getInstance().log(LogLevel::Info, "Write",
                                  "Removed '{}', the temporary file of a write by process {}, which no longer runs",
                                  removed.path.string(), removed.pid);
    ensureOutputIsNotAnInput(output, inputs);
}

template <typename T>
void checkWriteTarget(const Tavlix::LayeredFile<T>& document, const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& inputs)
{
    checkWriteTarget(output, inputs);
    Tavlix::checkDocumentFits(document, output);
}

void ensureOutputIsNotAnInput(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs)
{
    for (const auto& input : inputs)
        if (sameFile(output, input))
            Logger::getInstance().log(LogLevel::Error, "Write",
                                      "Refusing to write '{}' as it would replace the input file '{}'",
                                      output.string(), input.string());
}

template <typename T>
std::optional<std::vector<uint8_t>> readICCProfile(std::string& reason)
{
    std::string bytes;
    if (const auto failure = Platform::readRegularFile(iccProfilePath<T>(), bytes))
    {
        reason = *failure;
        return std::nullopt;
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

template <typename T>
std::vector<uint8_t> requireICCProfile()
{
    std::string reason;
    auto profile = readICCProfile<T>(reason);
    if (!profile)
        Logger::getInstance().log(LogLevel::Error, "ICC", "Unable to read the ICC profile '{}' that {}-bit documents embed: {}",
                                  iccProfilePath<T>().string(), sizeof(T) * 8, reason);
    return profile ? std::move(*profile) : std::vector<uint8_t>{};
}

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
