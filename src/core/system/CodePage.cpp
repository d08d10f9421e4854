// The round-trip rule of the 8-bit code page, the same on every system: a character is held
// when the bytes written for it read back as it.
#include "system/CodePage.h"

namespace dbw {

Text charactersTheCodePageCannotHold(TextView text) {
    Text lost;
    for (std::size_t i = 0; i < text.size();) {
        const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        const TextView character = text.substr(i, pair ? 2 : 1);
        i += character.size();
        if (textFromAnsi(ansiFromText(character)) != character &&
            lost.find(character) == Text::npos) {
            lost += character;
        }
    }
    return lost;
}

} // namespace dbw
