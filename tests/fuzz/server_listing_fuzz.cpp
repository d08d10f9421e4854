// The split of the server listing on arbitrary text: its entries are trimmed, not empty, never
// contain "Servers" and may be shown (isShowableName); the search's output text (the listing, then
// the Browser's entries) splits into the listing's entries followed by the Browser entries it
// added.
//
// Input: the listing as UTF-8, then optionally a 0xFF byte and the Browser's entries, one a
// line (entries with control characters, which the Browser never gives, are left out).
#include "FuzzSupport.h"
#include "discovery/ServerListing.h"
#include "text/TextRules.h"

#include <algorithm>

using namespace dbw;
using namespace dbw::discovery;

namespace {

bool browserLike(const Text& entry) {
    return std::none_of(entry.begin(), entry.end(), [](char16_t c) { return c < 32 || c == 127; });
}

void checkEntries(const TextList& entries) {
    for (const Text& entry : entries) {
        FUZZ_CHECK(!entry.empty());
        FUZZ_CHECK(entry == trim(entry));
        FUZZ_CHECK(!contains(entry, u"Servers"));
        FUZZ_CHECK(isShowableName(entry));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = input.find('\xFF');
    const Text listing = textFromUtf8(input.substr(0, mark));
    const TextList entries = serverEntriesFromListing(listing);
    checkEntries(entries);
    if (mark == std::string_view::npos) {
        return 0;
    }

    TextList lines;
    lines.setText(textFromUtf8(input.substr(mark + 1)));
    TextList browsed;
    for (const Text& line : lines) {
        if (browserLike(line)) {
            browsed.add(line);
        }
    }
    // The listing's words, then each new Browser entry (case ignored) as the split gives it.
    TextList expected = entries;
    TextList seen;
    seen.setDelimitedText(listing, u'\r');
    for (const Text& entry : browsed) {
        if (entry.empty() || seen.indexOf(entry) >= 0) {
            continue;
        }
        seen.add(entry);
        const Text word = trim(entry);
        if (!word.empty() && !contains(word, u"Servers") && isShowableName(word)) {
            expected.add(word);
        }
    }
    const TextList all = serverEntriesFromListing(searchOutputText(listing, browsed));
    checkEntries(all);
    FUZZ_CHECK(all == expected);
    return 0;
}
