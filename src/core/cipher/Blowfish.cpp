#include "cipher/Blowfish.h"

#include "cipher/BlowfishTables.h"

#include <memory>
#include <stdexcept>

namespace dbw {

namespace {

inline std::uint32_t F(const BlowfishState& s, std::uint32_t x) {
    return ((s.S[0][x >> 24] + s.S[1][(x >> 16) & 0xFF]) ^ s.S[2][(x >> 8) & 0xFF]) +
           s.S[3][x & 0xFF];
}

inline void encryptBlock(std::uint32_t& L, std::uint32_t& R, const BlowfishState& s) {
    std::uint32_t l = L;
    std::uint32_t r = R;
    for (int i = 0; i < 16; i += 2) {
        l ^= s.P[i];
        r ^= F(s, l);
        r ^= s.P[i + 1];
        l ^= F(s, r);
    }
    L = r ^ s.P[17];
    R = l ^ s.P[16];
}

inline void decryptBlock(std::uint32_t& L, std::uint32_t& R, const BlowfishState& s) {
    std::uint32_t l = L;
    std::uint32_t r = R;
    for (int i = 17; i > 1; i -= 2) {
        l ^= s.P[i];
        r ^= F(s, l);
        r ^= s.P[i - 1];
        l ^= F(s, r);
    }
    L = r ^ s.P[0];
    R = l ^ s.P[1];
}

inline std::uint32_t loadBigEndian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

inline void storeBigEndian(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

} // namespace

void pExpandKey(KeyBytes key, BlowfishState& state) {
    if (key.empty()) {
        throw std::invalid_argument("The encryption key is empty.");
    }
    state.P = blowfish::kInitialP;
    state.S = blowfish::kInitialS;
    const std::size_t n = key.size();
    std::size_t k = 0;
    for (auto& p : state.P) {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            word = (word << 8) | key[k];
            k = (k + 1) % n;
        }
        p ^= word;
    }
    std::uint32_t L = 0;
    std::uint32_t R = 0;
    for (std::size_t j = 0; j < state.P.size(); j += 2) {
        encryptBlock(L, R, state);
        state.P[j] = L;
        state.P[j + 1] = R;
    }
    for (auto& box : state.S) {
        for (std::size_t m = 0; m < box.size(); m += 2) {
            encryptBlock(L, R, state);
            box[m] = L;
            box[m + 1] = R;
        }
    }
}

void pCipherBlock(std::uint32_t& L, std::uint32_t& R, const BlowfishState& state,
                  CipherDirection direction) {
    if (direction == CipherDirection::Encrypt) {
        encryptBlock(L, R, state);
    } else {
        decryptBlock(L, R, state);
    }
}

void pCipherBuffer(std::uint8_t* buffer, std::size_t byteCount, CipherDirection direction,
                   KeyBytes key) {
    auto state = std::make_unique<BlowfishState>();
    pExpandKey(key, *state);
    for (std::size_t off = 0; off + 8 <= byteCount; off += 8) {
        std::uint32_t L = loadBigEndian(buffer + off);
        std::uint32_t R = loadBigEndian(buffer + off + 4);
        pCipherBlock(L, R, *state, direction);
        storeBigEndian(buffer + off, L);
        storeBigEndian(buffer + off + 4, R);
    }
}

} // namespace dbw
