// The value cipher and Base64 on arbitrary input: decoding any stored form (Base64 or not,
// under any key) never fails, encoded bytes decode to themselves, and every value survives
// encryption and decryption under the same key.
//
// Input: the key as a length-prefixed piece, then the rest, read both as a stored form and
// as a value (UTF-16LE code units) and as raw bytes.
#include "FuzzSupport.h"
#include "cipher/Base64.h"
#include "cipher/ValueCipher.h"

#include <vector>

using namespace dbw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const Text key = fuzz::codeUnits(fuzz::takePiece(input));
    const Text text = fuzz::codeUnits(input);
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());

    // Lenient decoding: never more bytes than the groups hold; nothing for a length that is
    // not a multiple of 4.
    const auto decoded = fBytesFromBase64(text);
    FUZZ_CHECK(decoded.size() <= text.size() / 4 * 3);
    FUZZ_CHECK(text.size() % 4 == 0 || decoded.empty());
    FUZZ_CHECK(fBytesFromBase64(fBase64FromBytes(bytes)) == bytes);
    FUZZ_CHECK(fTextFromBase64(fBase64FromText(text)) == text);

    if (key.empty()) {
        return 0; // the cipher needs a key byte; the settings file never passes an empty key
    }
    const Text value = fDecryptValue(text, key); // any stored form, damaged or not
    FUZZ_CHECK(value.size() <= decoded.size() / 2);
    const Text stored = fEncryptValue(text, key);
    FUZZ_CHECK(stored.size() % 4 == 0);
    FUZZ_CHECK(fDecryptValue(stored, key) == text);
    return 0;
}
