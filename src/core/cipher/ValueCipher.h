// The cipher of the settings file's secret values: a fill of 1 to 4 code units, Blowfish
// ECB over the UTF-16LE bytes, then Base64. Pure functions of their arguments.
#pragma once

#include "cipher/Blowfish.h"
#include "text/Text.h"

namespace dbw {

// Stored form of a value (empty for an empty value). Throws std::invalid_argument for an
// empty key.
Text fEncryptValue(TextView value, TextView key);
// Value of a stored form. Never fails on bad input: a damaged form or another key gives
// arbitrary text. Throws std::invalid_argument for an empty key.
Text fDecryptValue(TextView stored, TextView key);

// The text with its fill appended, encrypted in place (an empty text stays empty).
void pEncryptText(Text& text, KeyBytes key);
// The text decrypted in place and a recognised fill (1 to 8 units) removed.
void pDecryptText(Text& text, KeyBytes key);

} // namespace dbw
