#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Progress shared between a running task and its front end. Every field can be
// written by the task while another thread reads it.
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

private:
    mutable std::mutex m_TaskMutex;
    std::string m_Task;
};
