// Placeholder until the cryptomatte decoders land: every entry point reports that
// decoding is not available.
#include "core/input/Cryptomatte.h"

#include "core/foundation/Logger.h"

#include <stdexcept>

namespace
{
[[noreturn]] void notBuilt(const char* what)
{
    Logger::getInstance().log(LogLevel::Error, "Cryptomatte", "{} is not built yet", what);
    throw std::logic_error("cryptomatte decoding is not built yet");
}
} // namespace

template <typename S>
CryptomatteState Cryptomatte::checkState(const std::vector<std::vector<S>>&, uint64_t, uint64_t) const
{
    notBuilt("Cryptomatte::checkState");
}

Cryptomatte::MatteMap Cryptomatte::decodeNoManifest(const std::vector<std::vector<float>>&, uint64_t, uint64_t) const
{
    notBuilt("Cryptomatte::decodeNoManifest");
}

Cryptomatte::MatteMap Cryptomatte::decodeWithManifest(const std::vector<std::vector<float>>&, Manifest, uint64_t,
                                                      uint64_t) const
{
    notBuilt("Cryptomatte::decodeWithManifest");
}

Cryptomatte::MatteMap Cryptomatte::decodeWithManifestChunked(const std::vector<std::vector<float>>&, Manifest,
                                                             uint64_t, uint64_t) const
{
    notBuilt("Cryptomatte::decodeWithManifestChunked");
}

template CryptomatteState Cryptomatte::checkState<half>(const std::vector<std::vector<half>>&, uint64_t,
                                                        uint64_t) const;
template CryptomatteState Cryptomatte::checkState<float>(const std::vector<std::vector<float>>&, uint64_t,
                                                         uint64_t) const;

