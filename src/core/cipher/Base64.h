// Standard Base64 (RFC 4648 alphabet, "=" fill) with the lenient decoding the stored form
// relies on: the first character outside the alphabet ends decoding.
#pragma once

#include "text/Text.h"

#include <cstdint>
#include <span>
#include <vector>

namespace dbw {

Text fBase64FromBytes(std::span<const std::uint8_t> bytes);
// Base64 of the text's UTF-16LE bytes.
Text fBase64FromText(TextView text);
// An empty input, or one whose length is not a multiple of 4, gives no bytes.
std::vector<std::uint8_t> fBytesFromBase64(TextView base64);
// The decoded bytes read as UTF-16LE code units; an odd last byte is dropped.
Text fTextFromBase64(TextView base64);

// The UTF-16LE bytes of a text, and the text of such bytes.
std::vector<std::uint8_t> utf16leFromText(TextView text);
Text textFromUtf16le(std::span<const std::uint8_t> bytes);

} // namespace dbw
