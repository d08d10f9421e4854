// The system's text type (UTF-16 code units) and its conversions to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace dbw {

using Text = std::u16string;
using TextView = std::u16string_view;

// UTF-8 to text. Invalid sequences become U+FFFD; encoded surrogates (as written by
// utf8FromText for lone surrogates) come back as the code units they stand for.
Text textFromUtf8(std::string_view utf8);

// Text to UTF-8. A lone surrogate is written as its three-byte form, so nothing is lost.
std::string utf8FromText(TextView text);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// Latin-1: each byte becomes the code unit of the same value.
Text textFromLatin1(std::string_view bytes);

// UTF-8 that keeps every byte of its input. Well-formed UTF-8 is decoded as usual; each byte
// of a malformed sequence (encoded surrogates included) becomes the lone surrogate
// U+DC00 + byte (U+DC80 to U+DCFF), which utf8KeepingBytesFromText writes back as that byte.
// So utf8KeepingBytesFromText(textFromUtf8KeepingBytes(b)) == b for any bytes b.
Text textFromUtf8KeepingBytes(std::string_view bytes);

// Text to UTF-8, with each lone U+DC80 to U+DCFF written as the byte it stands for. Other lone
// surrogates are written in their three-byte form (which reads back as three kept bytes).
std::string utf8KeepingBytesFromText(TextView text);

} // namespace dbw
