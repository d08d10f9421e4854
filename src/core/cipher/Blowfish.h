// Blowfish as published: 64-bit blocks, 16 rounds, the standard key schedule. The key
// schedule is redone for every buffer operation; no keyed state outlives a call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dbw {

enum class CipherDirection { Encrypt, Decrypt };

struct BlowfishState {
    std::array<std::uint32_t, 18> P;
    std::array<std::array<std::uint32_t, 256>, 4> S;
};

using KeyBytes = std::span<const std::uint8_t>;

// Keys a fresh copy of the initial tables. Every key byte takes part (bytes from the 73rd
// on have no effect). Throws std::invalid_argument for an empty key.
void pExpandKey(KeyBytes key, BlowfishState& state);

// One block, L and R as big-endian words of the block's bytes 0-3 and 4-7.
void pCipherBlock(std::uint32_t& L, std::uint32_t& R, const BlowfishState& state,
                  CipherDirection direction);

// The whole 8-byte blocks of the buffer, in place, each on its own (ECB). Bytes after the
// last whole block stay as they are.
void pCipherBuffer(std::uint8_t* buffer, std::size_t byteCount, CipherDirection direction,
                   KeyBytes key);

} // namespace dbw
