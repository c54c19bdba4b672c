/* Loaded into the GUI program by the end-to-end run (LD_PRELOAD). When PELLORA_HOLD_RENAME_MARK
 * names a file, renaming a document's temporary file (".tavlix-...") creates that file and then
 * waits for a signal instead, so that the run can signal the program while a write is certainly
 * under way. Every other rename goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int rename(const char* from, const char* to)
{
    const char* mark = getenv("PELLORA_HOLD_RENAME_MARK");
    const char* slash = strrchr(from, '/');
    const char* name = slash ? slash + 1 : from;
    if (mark && strncmp(name, ".tavlix-", 8) == 0)
    {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            close(fd);
        for (;;)
            pause();
    }
    int (*next)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return next(from, to);
}
