#pragma once

#include "tavlix/model/ProgressCallback.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavlix::Internal
{
// Compresses the layers of a document on a thread of its own, all layers in parallel,
// while the writer takes them in order as each one becomes ready. Around its work a
// layer sets the task "Compressing Layer: <name>", then "Compressed Layer: <name>",
// and advances the progress by one.
class LayerCompressor
{
public:
    LayerCompressor(std::vector<std::string> names, ProgressCallback& progress, std::function<void(std::size_t)> compress);
    // Layers not yet started are skipped; the thread is joined.
    ~LayerCompressor();

    LayerCompressor(const LayerCompressor&) = delete;
    LayerCompressor& operator=(const LayerCompressor&) = delete;

    // Blocks until layer i is compressed; rethrows the error that ended the compression.
    void waitFor(std::size_t i);

private:
    void run();

    std::vector<std::string> m_Names;
    ProgressCallback& m_Progress;
    std::function<void(std::size_t)> m_Compress;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<char> m_Done;
    bool m_Finished = false;
    std::exception_ptr m_Error;
    std::atomic<bool> m_Cancel{false};
    std::thread m_Thread;
};
} // namespace Tavlix::Internal
