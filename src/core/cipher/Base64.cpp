#include "cipher/Base64.h"

namespace dbw {

namespace {

constexpr char16_t kAlphabet[] =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char16_t c) {
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 26;
    }
    if (c >= u'0' && c <= u'9') {
        return c - u'0' + 52;
    }
    if (c == u'+') {
        return 62;
    }
    if (c == u'/') {
        return 63;
    }
    return -1;
}

} // namespace

Text fBase64FromBytes(std::span<const std::uint8_t> bytes) {
    Text out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : u'=');
        out.push_back(u'=');
    }
    return out;
}

Text fBase64FromText(TextView text) {
    return fBase64FromBytes(utf16leFromText(text));
}

std::vector<std::uint8_t> fBytesFromBase64(TextView base64) {
    std::vector<std::uint8_t> out;
    if (base64.empty() || base64.size() % 4 != 0) {
        return out;
    }
    out.reserve(base64.size() / 4 * 3);
    for (std::size_t g = 0; g < base64.size(); g += 4) {
        int c[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = sextet(base64[g + k]);
            if (c[k] < 0) {
                // The first character outside the alphabet ends decoding; what its group
                // held before it still counts.
                switch (k) {
                case 3:
                    out.push_back(static_cast<std::uint8_t>(c[0] << 2 | c[1] >> 4));
                    out.push_back(static_cast<std::uint8_t>((c[1] & 0x0F) << 4 | c[2] >> 2));
                    break;
                case 2:
                    out.push_back(static_cast<std::uint8_t>(c[0] << 2 | c[1] >> 4));
                    break;
                case 1:
                    out.push_back(static_cast<std::uint8_t>(c[0] >> 4));
                    break;
                default:
                    out.push_back(0);
                }
                return out;
            }
        }
        const std::uint32_t v = c[0] << 18 | c[1] << 12 | c[2] << 6 | c[3];
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

Text fTextFromBase64(TextView base64) {
    return textFromUtf16le(fBytesFromBase64(base64));
}

std::vector<std::uint8_t> utf16leFromText(TextView text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t u : text) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

Text textFromUtf16le(std::span<const std::uint8_t> bytes) {
    Text text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return text;
}

} // namespace dbw
