// The fixed text rules every part of the wizard relies on: containment, equality, trimming,
// upper-casing and the case-ignoring comparison used by list and settings look-ups.
#pragma once

#include "text/Text.h"

namespace dbw {

// True when s occurs in t as a contiguous run of code units, case counting. An empty s is
// contained in nothing.
bool contains(TextView t, TextView s);

// True when both texts have the same code units.
bool equals(TextView a, TextView b);

// The text without leading and trailing code units 0 to 32.
Text trim(TextView t);

// "a" to "z" replaced by their capitals; every other code unit unchanged.
Text upperCase(TextView t);

// Equality with letter case ignored: an ordinal comparison that folds the ASCII letters.
bool sameText(TextView a, TextView b);

// True for the blank and control code units 1 to 32.
constexpr bool isBlankOrControl(char16_t c) {
    return c >= 1 && c <= 32;
}

} // namespace dbw
