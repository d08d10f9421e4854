// The operating system's cryptographically strong random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace dbw {

// The random source failed (it never does on a working system).
class RandomSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills the buffer with bytes from the system's strong random source (getrandom on Linux,
// BCryptGenRandom on Windows). Throws RandomSourceError when the source cannot deliver.
void fillRandomBytes(std::uint8_t* buffer, std::size_t size);

} // namespace dbw
