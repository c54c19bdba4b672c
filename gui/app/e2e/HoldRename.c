/* Loaded into the GUI program by the end-to-end run (LD_PRELOAD). When PELLORA_HOLD_RENAME_MARK
 * names a file, renaming a document's temporary file (".tavlix-...") creates that file and then
 * holds the rename, so that the run can act while a write is certainly under way: until the file
 * PELLORA_HOLD_RENAME_RELEASE names exists, when that is set, else until a signal ends the
 * program. Every other rename goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int rename(const char* from, const char* to)
{
    const char* mark = getenv("PELLORA_HOLD_RENAME_MARK");
    const char* release = getenv("PELLORA_HOLD_RENAME_RELEASE");
    const char* slash = strrchr(from, '/');
    const char* name = slash ? slash + 1 : from;
    if (mark && strncmp(name, ".tavlix-", 8) == 0)
    {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            close(fd);
        if (!release)
            for (;;)
                pause();
        const struct timespec tick = {0, 10 * 1000 * 1000};
        while (access(release, F_OK) != 0)
            nanosleep(&tick, NULL);
    }
    int (*next)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return next(from, to);
}
