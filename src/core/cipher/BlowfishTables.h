// Blowfish's initial P-array and S-boxes (read-only, shared by every key schedule).
#pragma once

#include <array>
#include <cstdint>

namespace dbw::blowfish {

extern const std::array<std::uint32_t, 18> kInitialP;
extern const std::array<std::array<std::uint32_t, 256>, 4> kInitialS;

} // namespace dbw::blowfish
