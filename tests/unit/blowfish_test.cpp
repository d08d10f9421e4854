// Blowfish against the published vectors and against OpenSSL as an independent oracle.
#include "cipher/Blowfish.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

#ifdef DBWIZARD_OPENSSL_ORACLE
// clang-format off
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
// clang-format on
#endif
#include <vector>

using namespace dbw;

namespace {

std::vector<std::uint8_t> hex(std::string_view h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(h.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::vector<std::uint8_t> cipher(std::vector<std::uint8_t> block,
                                 const std::vector<std::uint8_t>& key, CipherDirection d) {
    pCipherBuffer(block.data(), block.size(), d, key);
    return block;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's test vectors as published with the Blowfish description
// (Bruce Schneier, "vectors.txt"): the 34 ECB vectors, then the variable-key-length
// ("set_key") set with keys of 1 to 24 bytes taken from
// F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677.
constexpr Vector kEcb[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

constexpr const char* kSetKeyCipher[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
    "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
    "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
    "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
    "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

} // namespace

TEST(Blowfish, ReproducesThePublishedEcbVectors) {
    static_assert(std::size(kEcb) == 34);
    for (const auto& v : kEcb) {
        EXPECT_EQ(cipher(hex(v.plain), hex(v.key), CipherDirection::Encrypt), hex(v.cipher))
            << v.key;
        EXPECT_EQ(cipher(hex(v.cipher), hex(v.key), CipherDirection::Decrypt), hex(v.plain))
            << v.key;
    }
}

TEST(Blowfish, ReproducesThePublishedVariableKeyLengthVectors) {
    const auto fullKey = hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const auto plain = hex("FEDCBA9876543210");
    for (std::size_t len = 1; len <= fullKey.size(); ++len) {
        const std::vector<std::uint8_t> key(fullKey.begin(),
                                            fullKey.begin() + static_cast<long>(len));
        EXPECT_EQ(cipher(plain, key, CipherDirection::Encrypt), hex(kSetKeyCipher[len - 1])) << len;
    }
}

#ifdef DBWIZARD_OPENSSL_ORACLE
TEST(Blowfish, AgreesWithOpenSslOnRandomKeysAndBlocks) {
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t keyLen = 1; keyLen <= 72; ++keyLen) {
        std::vector<std::uint8_t> key(keyLen);
        for (auto& b : key) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        std::vector<std::uint8_t> data(8 * 4);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(byte(rng));
        }
        BF_KEY reference;
        BF_set_key(&reference, static_cast<int>(keyLen), key.data());
        std::vector<std::uint8_t> expected(data.size());
        for (std::size_t off = 0; off < data.size(); off += 8) {
            BF_ecb_encrypt(data.data() + off, expected.data() + off, &reference, BF_ENCRYPT);
        }
        const auto encrypted = cipher(data, key, CipherDirection::Encrypt);
        ASSERT_EQ(encrypted, expected) << "key length " << keyLen;
        EXPECT_EQ(cipher(encrypted, key, CipherDirection::Decrypt), data);
    }
}

#endif

TEST(Blowfish, KeyBytesAreTakenCyclicallyUpTo72) {
    const auto block = hex("0123456789ABCDEF");
    const std::vector<std::uint8_t> one{0x5A};
    const std::vector<std::uint8_t> repeated(72, 0x5A);
    EXPECT_EQ(cipher(block, one, CipherDirection::Encrypt),
              cipher(block, repeated, CipherDirection::Encrypt));

    std::vector<std::uint8_t> long1(80, 7), long2(80, 7);
    long2[75] = 99; // past the 72nd byte: no effect
    EXPECT_EQ(cipher(block, long1, CipherDirection::Encrypt),
              cipher(block, long2, CipherDirection::Encrypt));
}

TEST(Blowfish, BufferLeavesTheTailAfterTheLastWholeBlock) {
    const std::vector<std::uint8_t> key{1, 2, 3};
    auto data = hex("00112233445566778899AABB");
    const auto out = cipher(data, key, CipherDirection::Encrypt);
    EXPECT_NE(std::vector(out.begin(), out.begin() + 8),
              std::vector(data.begin(), data.begin() + 8));
    EXPECT_EQ(std::vector(out.begin() + 8, out.end()), std::vector(data.begin() + 8, data.end()));
    const auto shortBuffer = hex("0011223344");
    EXPECT_EQ(cipher(shortBuffer, key, CipherDirection::Encrypt), shortBuffer);
}

TEST(Blowfish, RefusesAnEmptyKey) {
    auto data = hex("0011223344556677");
    EXPECT_THROW(pCipherBuffer(data.data(), data.size(), CipherDirection::Encrypt, {}),
                 std::invalid_argument);
}
