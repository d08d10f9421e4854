// The text rules on arbitrary text: the delimited-text rule, the lines of a text and the
// name=value entries of a list.
//
// Input: one byte choosing the delimiter, then UTF-16LE code units.
#include "FuzzSupport.h"
#include "text/TextList.h"
#include "text/TextRules.h"

using namespace dbw;

namespace {

constexpr char16_t kDelimiters[] = {u':', u',', u'\r', u' ', u'"', u'=', u'\0', u'\\'};

bool blankOrControl(char16_t c) {
    return c >= 1 && c <= 32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    const char16_t delimiter = kDelimiters[static_cast<unsigned char>(input[0]) % 8];
    const Text text = fuzz::codeUnits(input.substr(1));

    // Delimited text. Without quotes, the items are the text's runs of characters that are
    // neither blank nor the delimiter: what remains when those are dropped, in order.
    TextList items;
    items.setDelimitedText(text, delimiter);
    FUZZ_CHECK(items.count() <= static_cast<int>(text.size()) + 1);
    if (text.find(u'"') == Text::npos) {
        Text joined, kept;
        for (const auto& item : items) {
            for (const char16_t c : item) {
                FUZZ_CHECK(!blankOrControl(c) && c != delimiter);
            }
            joined += item;
        }
        for (const char16_t c : text) {
            if (!blankOrControl(c) && c != delimiter) {
                kept.push_back(c);
            }
        }
        FUZZ_CHECK(joined == kept);
    }
    // Items without blanks, quotes or the delimiter, joined by it, split back into themselves.
    if (delimiter != u'"' && !blankOrControl(delimiter) && delimiter != u'\0') {
        Text rejoined;
        TextList plain;
        for (const auto& item : items) {
            Text clean;
            for (const char16_t c : item) {
                if (!blankOrControl(c) && c != delimiter && c != u'"') {
                    clean.push_back(c);
                }
            }
            if (!clean.empty()) {
                rejoined += (plain.empty() ? u"" : Text(1, delimiter)) + clean;
                plain.add(clean);
            }
        }
        TextList again;
        again.setDelimitedText(rejoined, delimiter);
        FUZZ_CHECK(again == plain);
    }

    // Lines: no break inside a line; joined with LF they give the text up to its first
    // U+0000, every break made LF and one break at the end dropped.
    TextList lines;
    lines.setText(text);
    Text normal;
    const TextView upToNul = TextView(text).substr(0, text.find(u'\0'));
    for (std::size_t i = 0; i < upToNul.size(); ++i) {
        if (upToNul[i] == u'\r' && i + 1 < upToNul.size() && upToNul[i + 1] == u'\n') {
            continue;
        }
        normal.push_back(upToNul[i] == u'\r' ? u'\n' : upToNul[i]);
    }
    if (!normal.empty() && normal.back() == u'\n') {
        normal.pop_back();
    }
    Text joinedLines;
    for (int i = 0; i < lines.count(); ++i) {
        FUZZ_CHECK(lines[i].find_first_of(TextView(u"\r\n\0", 3)) == Text::npos);
        joinedLines += (i > 0 ? u"\n" : u"") + lines[i];
    }
    FUZZ_CHECK(joinedLines == normal);

    // Name=value entries: with the lines as entries, setting a value for the first line's
    // name (or a name without "=") makes it the value of that name; an empty one removes the
    // first entry of that name.
    if (!lines.empty()) {
        const Text name = lines.name(0).empty() ? Text(u"n") : lines.name(0);
        const Text value = lines.count() > 1 ? lines[1] : Text(u"v");
        const int before = lines.count();
        const int at = lines.indexOfName(name);
        lines.setValue(name, value);
        if (value.empty()) {
            FUZZ_CHECK(lines.count() == before - (at >= 0 ? 1 : 0));
        } else {
            FUZZ_CHECK(lines.value(name) == value);
            FUZZ_CHECK(lines.indexOfName(name) == (at >= 0 ? at : before));
        }
    }
    return 0;
}
