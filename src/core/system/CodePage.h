// The system's 8-bit ("ANSI") code page: the active code page on Windows, UTF-8 elsewhere.
#pragma once

#include "text/Text.h"

#include <string>

namespace dbw {

// Text to bytes of the 8-bit code page. A character it cannot represent becomes the code
// page's default character ("?"), never a look-alike ("C" for "Č"), so the loss shows in a
// round trip (charactersTheCodePageCannotHold). Where the code page is UTF-8, the kept bytes
// of textFromAnsi are written back as they were.
std::string ansiFromText(TextView text);

// Bytes of the 8-bit code page to text. Where the code page is UTF-8, well-formed UTF-8 is
// decoded as such and every other byte is kept (textFromUtf8KeepingBytes), so
// ansiFromText(textFromAnsi(bytes)) gives the same bytes back.
Text textFromAnsi(std::string_view bytes);

// True when the 8-bit code page is UTF-8 (then files in it carry the UTF-8 mark).
bool ansiCodePageIsUtf8();

// The number of the 8-bit code page (1250, 1252, ...; 65001 for UTF-8).
unsigned ansiCodePageNumber();

// The characters of the text (a surrogate pair as one) that do not come back from a round trip
// through the 8-bit code page, each once, in the order they first come; empty when every one
// does.
Text charactersTheCodePageCannotHold(TextView text);

} // namespace dbw
