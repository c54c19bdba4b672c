#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Tavlix
{
// The document writer's progress counter. The writer advances it from several
// threads while the GUI polls it; every field is read and written under the mutex.
class ProgressCallback
{
public:
    ProgressCallback() = default;
    ~ProgressCallback();

    ProgressCallback(const ProgressCallback&) = delete;
    ProgressCallback& operator=(const ProgressCallback&) = delete;

    // Adds one step; past the maximum the step is refused with a warning.
    void increment();
    void setTask(std::string text);

    // Sets the maximum and raises the in-progress flag together (start of the layer section).
    void setMax(uint64_t maximum);
    // Back to 0 at the start of a document.
    void resetCount();

    uint64_t getCount() const;
    uint64_t getMax() const;
    bool isInProgress() const;
    std::string getTask() const;

private:
    uint64_t m_Count = 0;
    uint64_t m_Max = 1;
    bool m_InProgress = false;
    std::string m_Task;
    mutable std::mutex m_Mutex;
};
} // namespace Tavlix
