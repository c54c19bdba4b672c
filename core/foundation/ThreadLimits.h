#pragma once

// Sizes the pools of the process (oneTBB's, the image library's and its EXR reader's, the heap's
// arenas and every thread's stack) to its address-space limit, so that under `ulimit -v` they
// start and leave room for the images. Nothing changes without such a limit. A program calls it
// first thing, before any pool has started. Raises an Error when the limit leaves too little
// room to start them at all.
void fitThreadsToMemoryLimits();
