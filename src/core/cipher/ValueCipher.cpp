#include "cipher/ValueCipher.h"

#include "cipher/Base64.h"
#include "system/CodePage.h"

#include <stdexcept>
#include <string>

namespace dbw {

namespace {

// The key text in the 8-bit code page, one byte per character for ASCII keys.
std::string keyBytesOf(TextView key) {
    std::string bytes = ansiFromText(key);
    if (bytes.empty()) {
        throw std::invalid_argument("The encryption key is empty.");
    }
    return bytes;
}

KeyBytes asKey(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

void cipherText(Text& text, CipherDirection direction, KeyBytes key) {
    auto bytes = utf16leFromText(text);
    pCipherBuffer(bytes.data(), bytes.size(), direction, key);
    text = textFromUtf16le(bytes);
}

} // namespace

void pEncryptText(Text& text, KeyBytes key) {
    if (text.empty()) {
        return;
    }
    const auto c = static_cast<char16_t>(4 - text.size() % 4);
    text.append(c, static_cast<char16_t>(c * 0x0101));
    cipherText(text, CipherDirection::Encrypt, key);
}

void pDecryptText(Text& text, KeyBytes key) {
    if (text.empty()) {
        return;
    }
    cipherText(text, CipherDirection::Decrypt, key);
    const char16_t v = text.back();
    const std::size_t c = v & 0xFF;
    if (c < 1 || c > 8 || v != c * 0x0101 || c > text.size()) {
        return;
    }
    for (std::size_t k = text.size() - c; k < text.size(); ++k) {
        if (text[k] != v) {
            return;
        }
    }
    text.resize(text.size() - c);
}

Text fEncryptValue(TextView value, TextView key) {
    const std::string keyBytes = keyBytesOf(key);
    Text copy(value);
    pEncryptText(copy, asKey(keyBytes));
    return fBase64FromText(copy);
}

Text fDecryptValue(TextView stored, TextView key) {
    const std::string keyBytes = keyBytesOf(key);
    Text text = fTextFromBase64(stored);
    pDecryptText(text, asKey(keyBytes));
    return text;
}

} // namespace dbw
