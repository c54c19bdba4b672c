/*
 * Stores a channel's samples compressed and gives them back on demand. The constructor checks the
 * dimensions against the data, cuts the raw bytes into kChunkSize slices and appends each to a
 * SuperChunk; getData checks state and buffer size, then getBytes decompresses every chunk on a
 * thread pool straight into the caller's buffer; extractData reads once and then drops the
 * compressed store. If the constructor rejects its input, m_Data stays null and later reads log
 * and decompress nothing.
 */
#include "tavlix/model/ImageChannel.h"

#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"
#include "tavlix/model/ThreadPool.h"
#include "shared/Parallel.h"

#include <algorithm>
#include <exception>
#include <future>
#include <thread>

namespace Tavlix
{
namespace
{
constexpr std::size_t kChunkSize = Internal::SuperChunk::kChunkSize;
} // namespace

template <typename T>
ImageChannel::ImageChannel(Compression compression, const std::vector<T>& data, ChannelKey key, int32_t width,
                           int32_t height, float centerX, float centerY)
    : m_Compression(compression), m_ChannelKey(key), m_Width(width), m_Height(height), m_CenterX(centerX),
      m_CenterY(centerY)
{
    auto& logger = Logger::getInstance();
    // A negative size reads as a huge unsigned one and fails here too.
    if (static_cast<uint32_t>(width) > kMaxChannelSize)
    {
        logger.error("ImageChannel",
                   "Invalid width parsed to image channel. Photoshop channels can be 300,000 pixels wide, got %u instead",
                   static_cast<uint32_t>(width));
        return;
    }
    if (static_cast<uint32_t>(height) > kMaxChannelSize)
    {
        logger.error("ImageChannel",
                   "Invalid height parsed to image channel. Photoshop channels can be 300,000 pixels high, got %u instead",
                   static_cast<uint32_t>(height));
        return;
    }
    // Multiplied in 64 bits: at the 300000 x 300000 limit the count is 9e10, far beyond int32_t.
    const int64_t numElements = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    if (static_cast<int64_t>(data.size()) != numElements)
    {
        logger.error("ImageChannel", "provided imageData does not match the expected size of %llu but is instead %i",
                   static_cast<unsigned long long>(numElements), static_cast<int>(data.size()));
        return;
    }

    ProfileScope scope("__FUNCTION__");
    // For example, 1000 x 1000 uint16_t samples give 2,000,000 bytes.
    m_OrigByteSize = static_cast<uint64_t>(numElements) * sizeof(T);
    // Rounded up: kChunkSize + 1 bytes make two chunks, the second holding 1 byte; an empty
    // channel has no chunks but still gets a SuperChunk.
    m_NumChunks = static_cast<std::size_t>((m_OrigByteSize + kChunkSize - 1) / kChunkSize);
    m_Data = std::make_unique<Internal::SuperChunk>(sizeof(T));

    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (std::size_t i = 0; i < m_NumChunks; ++i)
    {
        const uint64_t offset = static_cast<uint64_t>(i) * kChunkSize;
        const std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(kChunkSize, m_OrigByteSize - offset));
        // appendBuffer is expected to return the chunk count after the append; on any other value
        // the store is dropped so reads see no data, while m_NumChunks and m_OrigByteSize keep
        // their values.
        if (m_Data->appendBuffer(bytes + offset, size) != static_cast<int64_t>(i + 1))
        {
            m_Data.reset();
            logger.error("ImageChannel", "Unexpected number of chunks");
            return;
        }
    }
}

ImageChannel::~ImageChannel() = default;

void ImageChannel::getBytes(std::span<uint8_t> buffer, uint64_t numThreads) const
{
    // Nothing to do for an empty channel, and no pool is started.
    if (m_NumChunks == 0)
        return;
    if (numThreads == 0)
        numThreads = parallelThreads();
    // More workers than chunks would only idle; the pool itself keeps at least one.
    Internal::ThreadPool pool(std::min<uint64_t>(numThreads, m_NumChunks));

    std::vector<std::future<void>> futures;
    futures.reserve(m_NumChunks);
    for (std::size_t i = 0; i < m_NumChunks; ++i)
    {
        const uint64_t offset = static_cast<uint64_t>(i) * kChunkSize;
        const std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(kChunkSize, m_OrigByteSize - offset));
        // Each task writes a disjoint slice at the same offset the constructor read from, so the
        // tasks need no locking.
        uint8_t* dest = buffer.data() + offset;
        // A raw pointer is captured; it stays valid because this method waits for every future
        // before returning.
        const Internal::SuperChunk* chunks = m_Data.get();
        futures.push_back(pool.enqueue([chunks, i, dest, size]() {
            const int64_t written = chunks->decompressChunk(i, dest, size);
            // Anything but the full slice means corrupt pixels: never hand them on.
            if (written != static_cast<int64_t>(size))
                Logger::getInstance().error("ImageChannel", "Failed to decompress chunk %zu of the channel: expected %zu bytes but got %lld",
                    i, size, static_cast<long long>(written));
        }));
    }

    // Wait for every chunk before leaving, even when one has failed, so no task
    // writes into the buffer after we return; then raise the first failure.
    std::exception_ptr firstError;
    for (std::future<void>& future : futures)
    {
        try
        {
            future.get();
        }
        catch (...)
        {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

template <typename T>
void ImageChannel::getData(std::span<T> buffer, uint64_t numThreads) const
{
    ProfileScope scope("__FUNCTION__");
    auto& logger = Logger::getInstance();
    // Checked before m_Data, which extractData also nulls, so a freed channel gets its own error
    // message.
    if (m_IsFreed)
    {
        logger.error("ImageChannel", "Data was already freed, cannot extract it anymore");
        return;
    }
    if (!m_Data)
    {
        logger.log(1, "ImageChannel", "Channel data does not exist yet, was it initialized?");
        return;
    }
    // The count comes from the byte size: a uint16_t channel of 1000 samples (2000 bytes) needs
    // 1000 elements read as uint16_t but 500 read as float.
    if (buffer.size() != m_OrigByteSize / sizeof(T))
    {
        logger.error("ImageChannel", "getData() buffer must be exactly the size of m_OrigByteSize / sizeof(T)");
        return;
    }
    getBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size_bytes()), numThreads);
}

template <typename T>
std::vector<T> ImageChannel::getData(uint64_t numThreads) const
{
    // Sized before any check, so a freed channel returns this vector of zeros after the error is
    // logged.
    std::vector<T> result(m_OrigByteSize / sizeof(T));
    getData(std::span<T>(result), numThreads);
    return result;
}

template <typename T>
std::vector<T> ImageChannel::extractData(uint64_t numThreads)
{
    ProfileScope scope("__FUNCTION__");
    std::vector<T> result = getData<T>(numThreads);
    // An empty channel stays readable.
    if (result.empty())
        return result;
    // Afterwards every getData call reports the channel as freed.
    m_Data.reset();
    m_IsFreed = true;
    return result;
}

// Instantiates the templated constructor and all three readers for one sample type; a new type
// needs a line below.
#define TAVLIX_INSTANTIATE_CHANNEL(T)                                                                                \
    template ImageChannel::ImageChannel(Compression, const std::vector<T>&, ChannelKey, int32_t, int32_t, float,    \
                                        float);                                                                      \
    template void ImageChannel::getData<T>(std::span<T>, uint64_t) const;                                            \
    template std::vector<T> ImageChannel::getData<T>(uint64_t) const;                                                \
    template std::vector<T> ImageChannel::extractData<T>(uint64_t);

TAVLIX_INSTANTIATE_CHANNEL(uint8_t)
TAVLIX_INSTANTIATE_CHANNEL(uint16_t)
TAVLIX_INSTANTIATE_CHANNEL(float)
} // namespace Tavlix
