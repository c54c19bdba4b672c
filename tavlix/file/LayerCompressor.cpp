/*
 * Runs the compress callback for every layer index in parallel on a background thread. Each
 * finished index is marked in m_Done under m_Mutex, and m_Changed wakes waitFor, so the writer can
 * take layers in order. An exception ends the run and is stored for waitFor to rethrow. The
 * destructor's cancel flag makes layers not yet started return at once.
 */
#include "tavlix/file/LayerCompressor.h"

#include "tavlix/model/Logger.h"

#include "shared/Parallel.h"
#include "shared/ThreadStart.h"

namespace Tavlix::Internal
{
// m_Done is sized from m_Names after the move, which works because m_Names is declared before
// m_Done.
LayerCompressor::LayerCompressor(std::vector<std::string> names, ProgressCallback& progress,
                                 std::function<void(std::size_t)> compress)
    : m_Names(std::move(names)), m_Progress(progress), m_Compress(std::move(compress)), m_Done(m_Names.size(), 0)
{
    // Started in the body, so the thread only sees fully initialised members.
    m_Thread = startingThreads([this] { return std::thread([this] { run(); }); });
}

LayerCompressor::~LayerCompressor()
{
    m_Cancel.store(true);
    if (m_Thread.joinable())
        m_Thread.join();
}

void LayerCompressor::run()
{
    std::exception_ptr error;
    try
    {
        // The only concurrent step: an error in any layer leaves the loop as that error.
        parallelForEach(m_Names.size(), [&](std::size_t i) {
            if (m_Cancel.load())
                return;
            m_Progress.setTask("Compressing Layer: " + m_Names[i]);
            m_Compress(i);
            m_Progress.setTask("Compressed Layer: " + m_Names[i]);
            m_Progress.increment();
            {
                std::lock_guard lock(m_Mutex);
                m_Done[i] = 1;
            }
            m_Changed.notify_all();
        });
    }
    catch (...)
    {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(m_Mutex);
        m_Finished = true;
        m_Error = error;
    }
    m_Changed.notify_all();
}

void LayerCompressor::waitFor(std::size_t i)
{
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [&] { return m_Done[i] || m_Finished; });
    // A stored error is rethrown even when layer i itself finished.
    if (m_Error)
        std::rethrow_exception(m_Error);
    // Reached only when the run ended without error but skipped layer i, as after cancellation.
    if (!m_Done[i])
        Logger::getInstance().error("LayerInfo", "Layer %zu was not compressed", i);
}
} // namespace Tavlix::Internal
