// Loaded into the self-update test's program (LD_PRELOAD) to make an update's unpack last
// seconds instead of milliseconds, so that the test's stop signal lands while it runs: every
// write into a file below an update's hidden staging folder is held back 2 ms first. Nothing else
// is touched, and the preload is dropped from the environment at once, so neither the browser
// nor the program restarted into a new version carries it.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

using WriteFunction = ssize_t (*)(int, void const*, size_t);

__attribute__((constructor)) void drop_preload() { unsetenv("LD_PRELOAD"); }

bool below_staging(int fd)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    ssize_t const length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return strstr(path, "/.quillmont-update-") != nullptr;
}

}  // namespace

extern "C" ssize_t write(int fd, void const* data, size_t size)
{
    static auto const real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    if (below_staging(fd)) {
        timespec const pause { 0, 2'000'000 };
        nanosleep(&pause, nullptr);
    }
    return real(fd, data, size);
}
