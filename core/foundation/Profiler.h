#pragma once

#include "shared/Profiler.h"

// The core times its scopes on a profiler of its own, apart from the document library's.
struct CoreProfilerTag;
using Profiler = BasicProfiler<CoreProfilerTag>;
using ProfileScope = BasicProfileScope<CoreProfilerTag>;

#define PELLORA_PROFILE_CONCAT2(a, b) a##b
#define PELLORA_PROFILE_CONCAT(a, b) PELLORA_PROFILE_CONCAT2(a, b)
// Times the rest of the enclosing scope under `name`.
#define PROFILE_SCOPE(name) ProfileScope PELLORA_PROFILE_CONCAT(profileScope_, __LINE__)(name)
