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

} // namespace dbw
