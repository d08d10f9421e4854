// What the fuzz targets share: a check that stops the run with its condition, and texts made
// of arbitrary code units.
#pragma once

#include "text/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace dbw::fuzz {

// The bytes read as UTF-16LE code units: any code unit, lone surrogates included. An odd last
// byte is dropped.
inline Text codeUnits(std::string_view bytes) {
    Text text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
}

// Takes the next length-prefixed piece (one length byte) off the front of the data.
inline std::string_view takePiece(std::string_view& data) {
    if (data.empty()) {
        return {};
    }
    const std::size_t n =
        std::min<std::size_t>(static_cast<unsigned char>(data[0]), data.size() - 1);
    const std::string_view piece = data.substr(1, n);
    data.remove_prefix(1 + n);
    return piece;
}

} // namespace dbw::fuzz
