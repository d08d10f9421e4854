#include "discovery/ServerListing.h"

#include "text/TextRules.h"

namespace dbw::discovery {

namespace {

// The entry as one item of the delimited-text rule.
Text quotedForSplit(const Text& entry) {
    bool quote = entry.empty() || entry.front() == u'"';
    for (const char16_t c : entry) {
        quote = quote || c <= 32;
    }
    if (!quote) {
        return entry;
    }
    Text out = u"\"";
    for (const char16_t c : entry) {
        out += c;
        if (c == u'"') {
            out += u'"';
        }
    }
    return out + u"\"";
}

} // namespace

Text listingCommand() {
#ifdef _WIN32
    return u"SQLCMD -Lc";
#else
    return u"sqlcmd -Lc";
#endif
}

TextList serverEntriesFromListing(TextView listing) {
    TextList words;
    words.setDelimitedText(listing, u'\r');
    TextList entries;
    for (const Text& word : words) {
        Text entry = trim(word);
        if (!entry.empty() && !contains(entry, u"Servers")) {
            entries.add(std::move(entry));
        }
    }
    return entries;
}

Text searchOutputText(TextView listing, const TextList& browsed) {
    TextList seen;
    seen.setDelimitedText(listing, u'\r');
    Text out(listing);
    for (const Text& entry : browsed) {
        if (entry.empty() || seen.indexOf(entry) >= 0) {
            continue;
        }
        seen.add(entry);
        if (!out.empty() && out.back() != u'\n' && out.back() != u'\r') {
            out += u"\r\n";
        }
        out += quotedForSplit(entry) + u"\r\n";
    }
    return out;
}

} // namespace dbw::discovery
