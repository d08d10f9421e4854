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

} // namespace dbw
