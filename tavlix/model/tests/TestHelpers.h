#pragma once

#include "tavlix/model/Logger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace TavlixTest
{
// Text of the std::runtime_error that fn throws, or "" when it throws nothing.
template <typename Fn>
std::string thrownMessage(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "";
}

// Runs fn with standard output captured and returns what was printed.
template <typename Fn>
std::string capturedOutput(Fn&& fn)
{
    testing::internal::CaptureStdout();
    try
    {
        fn();
    }
    catch (...)
    {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// Restores the library logger's threshold after a test that changes it.
class ThresholdGuard
{
public:
    explicit ThresholdGuard(int threshold) : m_Saved(Tavlix::Logger::getInstance().threshold)
    {
        Tavlix::Logger::getInstance().threshold = threshold;
    }
    ~ThresholdGuard() { Tavlix::Logger::getInstance().threshold = m_Saved; }

private:
    int m_Saved;
};
} // namespace TavlixTest
