// The value cipher: Base64 both ways, the stored form's lengths, the fill rules, round trips.
#include "cipher/Base64.h"
#include "cipher/ValueCipher.h"
#include "settings/IniKey.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace dbw;

namespace {

const Text kKey = c_ini_key(); // the settings file's key

std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// The stored form of a text encrypted as it stands, with no fill appended: lets a test decide
// exactly which code units the decryptor finds.
Text storedWithoutFill(const Text& raw, TextView key) {
    auto bytes = utf16leFromText(raw);
    const std::string k = utf8FromText(key);
    pCipherBuffer(bytes.data(), bytes.size(), CipherDirection::Encrypt,
                  {reinterpret_cast<const std::uint8_t*>(k.data()), k.size()});
    return fBase64FromBytes(bytes);
}

} // namespace

TEST(Base64, EncodesAsRfc4648) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"", u""},
        {"f", u"Zg=="},
        {"fo", u"Zm8="},
        {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="},
        {"fooba", u"Zm9vYmE="},
        {"foobar", u"Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(fBase64FromBytes(bytesOf(plain)), encoded);
        EXPECT_EQ(fBytesFromBase64(encoded), bytesOf(plain));
    }
    EXPECT_EQ(fBase64FromText(u"abc"), u"YQBiAGMA");
    EXPECT_EQ(fTextFromBase64(u"YQBiAGMA"), u"abc");
}

TEST(Base64, DecodesLeniently) {
    const std::pair<const char16_t*, std::vector<std::uint8_t>> cases[] = {
        {u"QQ==", {0x41}},
        {u"QUI=", {0x41, 0x42}},
        {u"Q===", {0x01}},
        {u"====", {0x00}},
        {u"QUJD====", {0x41, 0x42, 0x43, 0x00}},
        {u"QQ==QUJD", {0x41}},
        {u"QUJ", {}},   // not a multiple of 4
        {u"QUJDR", {}}, // idem
        {u"", {}},
        {u"QU\u00e9D", {0x41}}, // a character outside the alphabet, third of its group
    };
    for (const auto& [input, bytes] : cases) {
        EXPECT_EQ(fBytesFromBase64(input), bytes) << utf8FromText(input);
    }
    EXPECT_EQ(fTextFromBase64(u"YQBiAGM="), u"ab"); // an odd last byte is dropped
}

TEST(ValueCipher, StoredFormLengths) {
    EXPECT_EQ(fEncryptValue(u"", kKey), u"");
    EXPECT_EQ(fDecryptValue(u"", kKey), u"");
    struct Case {
        std::size_t units;
        std::size_t chars;
        std::size_t fill;
    };
    for (const auto& c : {Case{1, 12, 1}, Case{3, 12, 1}, Case{4, 24, 2}, Case{7, 24, 2},
                          Case{8, 32, 0}, Case{11, 32, 0}, Case{12, 44, 1}}) {
        const Text stored = fEncryptValue(Text(c.units, u'x'), kKey);
        EXPECT_EQ(stored.size(), c.chars) << c.units;
        EXPECT_EQ(stored.size() - stored.find_last_not_of(u'=') - 1, c.fill) << c.units;
    }
}

TEST(ValueCipher, FillIsCodeUnitsOfValueCTimes0101) {
    // "abc" gets one U+0101: decrypting the raw cipher text shows it.
    const Text stored = fEncryptValue(u"abc", kKey);
    EXPECT_EQ(stored, storedWithoutFill(Text(u"abc") + u'\u0101', kKey));
    EXPECT_EQ(fEncryptValue(u"abcd", kKey),
              storedWithoutFill(Text(u"abcd") + Text(4, u'\u0404'), kKey));
}

TEST(ValueCipher, EveryCodeUnitPatternSurvivesARoundTrip) {
    std::vector<Text> values = {
        u"sa",
        u"Geslo123!",
        u"čšžČŠŽ €",
        u"\U0001F600 emoji",
        Text(u"a\0b", 3),
        Text(1, u'\0'),
        Text(1, char16_t(0xD800)),
        Text(u"x") + char16_t(0xDFFF),
        Text(u"ab") + u'\u0101',
        Text(4, u'\u0404'),
        Text(3, u'\u0303'),
        Text(2, u'\u0202'),
        Text(u"p=w;d}\"'"),
        Text(200, u'\uFFFF'),
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> unit(0, 0xFFFF);
    for (int n = 1; n <= 40; ++n) {
        Text random;
        for (int i = 0; i < n; ++i) {
            random.push_back(static_cast<char16_t>(unit(rng)));
        }
        values.push_back(random);
    }
    for (const auto& v : values) {
        const Text stored = fEncryptValue(v, kKey);
        EXPECT_EQ(stored.find_first_not_of(
                      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  Text::npos);
        EXPECT_EQ(fDecryptValue(stored, kKey), v) << utf8FromText(v);
    }
}

TEST(ValueCipher, FillRecognition) {
    struct Case {
        Text decrypted;
        Text expected;
    };
    const Case cases[] = {
        {Text(u"abc") + Text(5, u'\u0505'), u"abc"}, // up to 8 fill units are accepted
        {Text(8, u'\u0808'), u""},
        {Text(u"abcdefg") + u'\u0909', Text(u"abcdefg") + u'\u0909'}, // 9 is no fill
        {Text(u"abcdefg") + u'\u0102', Text(u"abcdefg") + u'\u0102'}, // bytes differ
        {Text(u"abcdef") + u'x' + u'\u0202', Text(u"abcdef") + u'x' + u'\u0202'},
        {Text(u"ab") + Text(2, u'\u0303'),
         Text(u"ab") + Text(2, u'\u0303')}, // 3 > units that match
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fDecryptValue(storedWithoutFill(c.decrypted, kKey), kKey), c.expected);
    }
    // Two code units, both U+0303: the fill length exceeds the text. The buffer (4 bytes) is
    // shorter than a block, so it is not decrypted either.
    EXPECT_EQ(fDecryptValue(fBase64FromText(Text(2, u'\u0303')), kKey), Text(2, u'\u0303'));
}

TEST(ValueCipher, DamagedOrForeignFormsNeverFail) {
    const Text stored = fEncryptValue(u"Password1", kKey);
    EXPECT_EQ(fDecryptValue(stored.substr(0, 13), kKey), u""); // 13 characters
    const Text other = fDecryptValue(stored, u"another key");
    EXPECT_LE(other.size(), 12u);
    EXPECT_NE(other, u"Password1");
    // An odd byte count loses its last byte; the units after the last whole block stay as
    // decoded and the fill test looks at them.
    auto bytes = fBytesFromBase64(storedWithoutFill(u"abcd", kKey));
    bytes.insert(bytes.end(), {0x01, 0x01, 0x07});                    // 11 bytes: 0x07 is dropped
    EXPECT_EQ(fDecryptValue(fBase64FromBytes(bytes), kKey), u"abcd"); // U+0101 tail taken as fill
    bytes.back() = 0x02;
    bytes.push_back(0x02);
    EXPECT_EQ(fDecryptValue(fBase64FromBytes(bytes), kKey), Text(u"abcd") + u'\u0101' + u'\u0202');
    // A plain value typed into the file by hand.
    EXPECT_EQ(fDecryptValue(u"secret", kKey), u"");
}

TEST(ValueCipher, RefusesAnEmptyKey) {
    EXPECT_THROW(fEncryptValue(u"x", u""), std::invalid_argument);
    EXPECT_THROW(fDecryptValue(u"YQBiAGMA", u""), std::invalid_argument);
}
