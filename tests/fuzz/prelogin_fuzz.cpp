// The PRELOGIN codec on arbitrary payloads, as a server writes them: parsePrelogin never reads
// past its input, and what it accepts is what the bytes say. The client's own message reads
// back as built, with the encryption and thread id taken from the input.
//
// Input: the payload of a PRELOGIN answer.
#include "FuzzSupport.h"
#include "wire/Prelogin.h"

#include <string>

using namespace dbw::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A copy of exactly the input's size: AddressSanitizer sees any read past its end.
    const PreloginParse parse = parsePrelogin(bytes);
    FUZZ_CHECK(parse.answer.has_value() == parse.error.empty());
    if (parse.answer) {
        // Accepted: an option list with its terminator and a VERSION of 6 bytes at least
        // (which may be the list's own bytes).
        FUZZ_CHECK(bytes.find('\xFF') != std::string::npos);
        FUZZ_CHECK(bytes.size() >= 6);
        FUZZ_CHECK(parse.answer->instance.find('\0') == std::string::npos);
        FUZZ_CHECK(parse.answer->instance.size() <= bytes.size());
    }

    const auto encryption = static_cast<Encryption>(size > 0 ? data[0] % 4 : 0);
    std::uint32_t threadId = 0;
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        threadId = threadId << 8 | data[i];
    }
    const PreloginParse own = parsePrelogin(buildPrelogin(encryption, threadId));
    FUZZ_CHECK(own.answer);
    FUZZ_CHECK(own.answer->encryption == static_cast<std::uint8_t>(encryption));
    FUZZ_CHECK(own.answer->threadId == threadId);
    FUZZ_CHECK(own.answer->instance.empty());
    return 0;
}
