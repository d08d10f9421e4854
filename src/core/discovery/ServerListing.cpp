#include "discovery/ServerListing.h"

#include "system/Platform.h"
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

// True when the listing's last word is a quoted one without its closing quote: the words of
// the delimited-text rule, whose delimiter (carriage return) is a blank to it anyway.
bool leavesQuoteOpen(TextView listing) {
    std::size_t p = 0;
    while (p < listing.size()) {
        if (isBlankOrControl(listing[p])) {
            ++p;
        } else if (listing[p] == u'"') {
            for (++p;; ++p) {
                if (p >= listing.size()) {
                    return true;
                }
                if (listing[p] == u'"') {
                    if (p + 1 < listing.size() && listing[p + 1] == u'"') {
                        ++p;
                        continue;
                    }
                    ++p;
                    break;
                }
            }
        } else {
            while (p < listing.size() && !isBlankOrControl(listing[p])) {
                ++p;
            }
        }
    }
    return false;
}

} // namespace

Text listingCommand() {
    // The tool's own spelling where names ignore case; elsewhere its file's name.
    return kCommandNamesIgnoreCase ? u"SQLCMD -Lc" : u"sqlcmd -Lc";
}

TextList serverEntriesFromListing(TextView listing) {
    TextList words;
    words.setDelimitedText(listing, u'\r');
    TextList entries;
    for (const Text& word : words) {
        Text entry = trim(word);
        if (!entry.empty() && !contains(entry, u"Servers") && isShowableName(entry)) {
            entries.add(std::move(entry));
        }
    }
    return entries;
}

Text searchOutputText(TextView listing, const TextList& browsed) {
    TextList words;
    words.setDelimitedText(listing, u'\r');
    SameTextSet seen(words.begin(), words.end());
    Text out(listing);
    bool quoteOpen = leavesQuoteOpen(listing);
    for (const Text& entry : browsed) {
        if (entry.empty() || !seen.insert(entry).second) {
            continue;
        }
        if (quoteOpen) {
            out += u'"'; // closes the listing's last word, which keeps what it held
            quoteOpen = false;
        }
        if (!out.empty() && out.back() != u'\n' && out.back() != u'\r') {
            out += u"\r\n";
        }
        out += quotedForSplit(entry) + u"\r\n";
    }
    return out;
}

} // namespace dbw::discovery
