// The fixed text rules every part of the wizard relies on: containment, equality, trimming,
// upper-casing and the case-ignoring comparison used by list and settings look-ups.
#pragma once

#include "text/Text.h"

#include <cstddef>
#include <unordered_set>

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

// Hash and equality of sameText, for hashed sets of texts that ignore letter case as the list
// look-ups do (only "a" to "z" fold).
struct SameTextHash {
    std::size_t operator()(TextView t) const;
};
struct SameTextEqual {
    bool operator()(TextView a, TextView b) const { return sameText(a, b); }
};
using SameTextSet = std::unordered_set<Text, SameTextHash, SameTextEqual>;

// True when a name found on the machine or the network (a server entry) may be shown: in a
// box, a table, a log or a terminal it reads as what it is. Refused: the empty text, C0
// controls (U+0000 to U+001F), DEL and C1 controls (U+007F to U+009F; a terminal takes
// U+009B as a control sequence), the line and paragraph separators U+2028 and U+2029, the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, which
// reorder what follows), the invisible U+200B to U+200D, U+2060 to U+2064 and U+FEFF (which make
// two names look alike), and lone surrogates (bytes that were not text).
bool isShowableName(TextView name);
// Whether one character is among those isShowableName refuses (lone surrogates aside).
bool isControlOrHidden(char32_t c);

// True for the blank and control code units 1 to 32.
constexpr bool isBlankOrControl(char16_t c) {
    return c >= 1 && c <= 32;
}

} // namespace dbw
