#pragma once

#include "core/preferences/Preferences.h"

#include <gtest/gtest.h>

// Every test starts from the factory preferences and leaves them that way.
class FactoryPreferences : public ::testing::Test
{
protected:
    void SetUp() override { restore(); }
    void TearDown() override { restore(); }

    static void restore()
    {
        Preferences& preferences = Preferences::getInstance();
        preferences.reset();
        preferences.loadDefaults();
    }

    static Preferences& prefs() { return Preferences::getInstance(); }
};
