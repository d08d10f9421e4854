#include "text/TextRules.h"

#include <algorithm>

namespace dbw {

namespace {
constexpr char16_t foldAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
}
} // namespace

bool contains(TextView t, TextView s) {
    return !s.empty() && t.find(s) != TextView::npos;
}

bool equals(TextView a, TextView b) {
    return a == b;
}

Text trim(TextView t) {
    std::size_t first = 0;
    std::size_t last = t.size();
    while (first < last && t[first] <= 32) {
        ++first;
    }
    while (last > first && t[last - 1] <= 32) {
        --last;
    }
    return Text(t.substr(first, last - first));
}

Text upperCase(TextView t) {
    Text out(t);
    std::transform(out.begin(), out.end(), out.begin(), foldAscii);
    return out;
}

bool sameText(TextView a, TextView b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

std::size_t SameTextHash::operator()(TextView t) const {
    // FNV-1a over the folded code units.
    std::size_t h = static_cast<std::size_t>(1469598103934665603ULL);
    for (const char16_t c : t) {
        h = (h ^ foldAscii(c)) * static_cast<std::size_t>(1099511628211ULL);
    }
    return h;
}

bool isControlOrHidden(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069 && c != 0x2065) ||
           c == 0xFEFF;
}

bool isShowableName(TextView name) {
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) {
                return false; // a high surrogate without its low one
            }
            ++i; // a pair: a character beyond U+FFFF, none of them refused
            continue;
        }
        if ((c >= 0xDC00 && c <= 0xDFFF) || isControlOrHidden(c)) {
            return false;
        }
    }
    return true;
}

} // namespace dbw
