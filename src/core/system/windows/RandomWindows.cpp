// The strong random source on Windows: BCryptGenRandom with the system's preferred generator.
#include "system/Random.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

// clang-format off
#include <windows.h>
#include <bcrypt.h> // after windows.h, whose types it uses
// clang-format on

namespace dbw {

void fillRandomBytes(std::uint8_t* buffer, std::size_t size) {
    while (size > 0) {
        const ULONG chunk =
            static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status =
            BCryptGenRandom(nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            throw RandomSourceError(std::string("The system's random source failed: status ") +
                                    code);
        }
        buffer += chunk;
        size -= chunk;
    }
}

} // namespace dbw
