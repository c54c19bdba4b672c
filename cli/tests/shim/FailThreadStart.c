/* Loaded into the console program by its tests (LD_PRELOAD): once main() has begun, thread
 * starts fail with EAGAIN, as under a container's pids limit, a per-user process limit or when
 * no memory is left for a stack. PELLORA_THREAD_STARTS=k lets the first k starts after that
 * succeed (none when unset); PELLORA_THREAD_REFUSALS=n refuses only the n starts after them (a
 * shared limit that other processes free again), every later one when unset. Threads that
 * libraries start while they load still start. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

typedef int (*MainFunction)(int, char**, char**);
typedef int (*StartMain)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

static MainFunction g_Main;
static volatile int g_MainStarted;
static long g_StartsLeft;
static int g_RefusalsCapped;
static long g_RefusalsLeft;

static int startedMain(int argc, char** argv, char** environment)
{
    const char* starts = getenv("PELLORA_THREAD_STARTS");
    g_StartsLeft = starts ? strtol(starts, NULL, 10) : 0;
    const char* refusals = getenv("PELLORA_THREAD_REFUSALS");
    g_RefusalsCapped = refusals != NULL;
    g_RefusalsLeft = refusals ? strtol(refusals, NULL, 10) : 0;
    g_MainStarted = 1;
    return g_Main(argc, argv, environment);
}

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd)
{
    g_Main = main;
    const StartMain next = (StartMain)dlsym(RTLD_NEXT, "__libc_start_main");
    return next(startedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    if (g_MainStarted && __atomic_sub_fetch(&g_StartsLeft, 1, __ATOMIC_SEQ_CST) < 0 &&
        (!g_RefusalsCapped || __atomic_sub_fetch(&g_RefusalsLeft, 1, __ATOMIC_SEQ_CST) >= 0))
        return EAGAIN;
    typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    const Create next = (Create)dlsym(RTLD_NEXT, "pthread_create");
    return next(thread, attributes, start, argument);
}
