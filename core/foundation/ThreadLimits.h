#pragma once

// Sizes the pools of the process (oneTBB's, the image library's and its EXR reader's, the heap's
// arenas and every thread's stack) to its address-space limit, so that under `ulimit -v` they
// start and leave room for the images. Nothing changes without such a limit. A program calls it
// first thing, before any pool has started. Raises an Error when the limit leaves too little
// room to start them at all.
void fitThreadsToMemoryLimits();

// Starts the threads of the image library and every worker of the parallel loops' pool once,
// in the calling thread, right after fitThreadsToMemoryLimits(): a thread the system refuses
// then raises ThreadStartFailed here, where the program can still end in order. Afterwards
// neither starts a thread of its own. A thread start refused later inside a library's thread, where nothing can catch it,
// ends the process with status 1 and an Error that says so (any write's temporary file
// removed) instead of aborting it.
void startLibraryThreads();
