// The process's dumpable state (Linux) and the environment on POSIX systems.
#include "system/Secrets.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace dbw {

namespace {

std::mutex holdsMutex;
int holds = 0;
bool dumpableBefore = true;

} // namespace

NoCoreDump::NoCoreDump() {
    const std::lock_guard lock(holdsMutex);
    if (holds++ == 0) {
        dumpableBefore = processDumpable();
#ifdef __linux__
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    }
}

NoCoreDump::~NoCoreDump() {
    const std::lock_guard lock(holdsMutex);
    if (--holds == 0 && dumpableBefore) {
#ifdef __linux__
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
#endif
    }
}

bool processDumpable() {
#ifdef __linux__
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
#else
    return true;
#endif
}

std::optional<Text> takeEnvironmentVariable(const char* name) {
    char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string bytes(value);
    // The block the process started with stays readable in /proc/PID/environ: clear it there.
    volatile char* p = value;
    for (std::size_t i = 0, n = std::strlen(value); i < n; ++i) {
        p[i] = '\0';
    }
    ::unsetenv(name);
    Text text = textFromUtf8(bytes);
    wipe(bytes);
    return text;
}

} // namespace dbw
