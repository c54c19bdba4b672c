#pragma once

#include "tavlix/model/Logger.h"
#include "tavlix/model/tests/TestAccess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace TavlixTest
{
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

// Text of the std::runtime_error that fn throws ("" when it throws nothing), with what
// the library logger prints on the way kept off the test output.
template <typename Fn>
std::string quietErrorOf(Fn&& fn)
{
    std::string message;
    capturedOutput([&] { message = PelloraTest::errorOf<std::runtime_error>(fn); });
    return message;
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
