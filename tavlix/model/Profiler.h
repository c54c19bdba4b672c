#pragma once

#include "shared/Profiler.h"

namespace Tavlix
{
// The library times its scopes on a profiler of its own, apart from the core's.
struct TavlixProfilerTag;
using Profiler = ::BasicProfiler<TavlixProfilerTag>;
using ProfileScope = ::BasicProfileScope<TavlixProfilerTag>;
} // namespace Tavlix
