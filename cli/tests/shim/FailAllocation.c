/* Loaded into the console program by its tests (LD_PRELOAD): allocations of one size fail, as
 * they do when memory runs short. PELLORA_FAIL_ALLOCATION="<bytes>:<times>" makes the first
 * <times> allocations of exactly <bytes> bytes fail (every one for 0). A size no other buffer
 * has (an image plane of odd width and height) picks one allocation out of the run. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);

static size_t g_Size;
static long g_Times;
static long g_Failed;

__attribute__((constructor)) static void readSetting(void)
{
    const char* setting = getenv("PELLORA_FAIL_ALLOCATION");
    if (!setting)
        return;
    char* end = NULL;
    const unsigned long long size = strtoull(setting, &end, 10);
    if (!end || *end != ':')
        return;
    g_Times = strtol(end + 1, NULL, 10);
    g_Size = (size_t)size;
}

void* malloc(size_t size)
{
    if (g_Size != 0 && size == g_Size)
    {
        const long failed = __atomic_fetch_add(&g_Failed, 1, __ATOMIC_RELAXED);
        if (g_Times == 0 || failed < g_Times)
        {
            errno = ENOMEM;
            return NULL;
        }
    }
    return __libc_malloc(size);
}
