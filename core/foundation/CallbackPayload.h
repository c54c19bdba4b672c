#pragma once

#include "shared/Cancellation.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Progress shared between a running task and its front end. Every field can be
// written by the task while another thread reads it. The front end may also ask the
// task to stop: the task then ends at its next unit of work with TaskCancelled.
struct CallbackPayload
{
    CallbackPayload() = default;
    CallbackPayload(const CallbackPayload&) = delete;
    CallbackPayload& operator=(const CallbackPayload&) = delete;

    std::string task() const;
    void setTask(std::string text);

    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> numElements{1};
    std::atomic<bool> busy{false};

    // Starts a step: sets the task text, count 0, numElements 1.
    void beginStep(std::string text);

    // count / numElements, at most 1; logs a Debug line when count exceeds numElements.
    float progress() const;

    // The same fraction without any logging (for the logger's own formatter).
    float progressSilent() const;

    // Asks the task to stop; any thread may call it at any time.
    void requestCancel() { m_CancelRequested = true; }
    bool cancelRequested() const { return m_CancelRequested.load(); }
    // Asks a batch to stop once the item under way is done; any thread may call it at any time.
    void requestStopAfterItem() { m_StopAfterItem = true; }
    bool stopAfterItemRequested() const { return m_StopAfterItem.load(); }
    // Withdraws both requests, before the payload serves the next task.
    void clearCancelRequest()
    {
        m_CancelRequested = false;
        m_StopAfterItem = false;
    }

    // What the part under way of the task (a batch's item) is doing: the text and fraction a
    // front end shows in place of the task's own.
    struct Step
    {
        std::string task;
        float fraction = 0.0f;
    };
    // Set by the task while a part runs, an empty function once it ended. The reader runs
    // under the payload's lock on the front end's thread: what it reads must outlive its
    // setting, and it must not log.
    void setPart(std::function<Step()> reader);
    // The part's step; none while no part is set.
    std::optional<Step> part() const;

    // A stop scope that holds while a cancellation is requested (see shared/Cancellation.h);
    // the task makes one around its work.
    StopScope stopScope() const
    {
        return StopScope([this] { return cancelRequested(); });
    }

private:
    mutable std::mutex m_TaskMutex;
    std::string m_Task;
    mutable std::mutex m_PartMutex;
    std::function<Step()> m_Part;
    std::atomic<bool> m_CancelRequested{false};
    std::atomic<bool> m_StopAfterItem{false};
};
