#pragma once

#include <exception>
#include <functional>
#include <utility>

// Ends a task that was asked to stop (by its front end, or because an earlier item of
// the same run failed). It is no failure: callers tell it apart and log no error for it.
class TaskCancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "The task was cancelled"; }
};

// A condition under which the work of this thread stops at its next unit. Scopes nest:
// work stops when its own condition or that of any enclosing scope holds. The parallel
// helpers carry the scope of their caller into every task they run for it.
class StopScope
{
public:
    explicit StopScope(std::function<bool()> condition, const StopScope* parent = current())
        : m_Condition(std::move(condition)), m_Parent(parent), m_Previous(current())
    {
        slot() = this;
    }
    ~StopScope() { slot() = m_Previous; }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    bool stopRequested() const
    {
        for (const StopScope* scope = this; scope; scope = scope->m_Parent)
            if (scope->m_Condition && scope->m_Condition())
                return true;
        return false;
    }

    // This scope is `outer` or lies within it.
    bool within(const StopScope* outer) const
    {
        for (const StopScope* scope = this; scope; scope = scope->m_Parent)
            if (scope == outer)
                return true;
        return false;
    }

    // The scope this thread works under, or null.
    static const StopScope* current() { return slot(); }

private:
    friend class StopScopeCarrier;
    static const StopScope*& slot()
    {
        thread_local const StopScope* scope = nullptr;
        return scope;
    }

    std::function<bool()> m_Condition;
    const StopScope* m_Parent;
    const StopScope* m_Previous;
};

// Makes `scope` (one made on another thread that outlives this object) this thread's
// stop scope for the lifetime of the object.
class StopScopeCarrier
{
public:
    explicit StopScopeCarrier(const StopScope* scope) : m_Previous(StopScope::slot()) { StopScope::slot() = scope; }
    ~StopScopeCarrier() { StopScope::slot() = m_Previous; }
    StopScopeCarrier(const StopScopeCarrier&) = delete;
    StopScopeCarrier& operator=(const StopScopeCarrier&) = delete;

private:
    const StopScope* m_Previous;
};

// Whether the work of this thread is asked to stop.
inline bool stopRequested()
{
    const StopScope* scope = StopScope::current();
    return scope && scope->stopRequested();
}

// Called between units of work (a file, a pass, a strip, an object, a batch item).
inline void throwIfStopped()
{
    if (stopRequested())
        throw TaskCancelled();
}
