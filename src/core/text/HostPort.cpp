#include "text/HostPort.h"

#include "text/TextList.h"
#include "text/TextRules.h"

#include <algorithm>
#include <string>

namespace dbw {

namespace {

// An IPv6 address as written: eight groups of up to four hexadecimal digits, or fewer around
// one "::", the last two groups possibly an IPv4 address; an optional %zone.
bool isIPv6Address(TextView text) {
    const TextView address = text.substr(0, text.find(u'%'));
    const std::size_t gap = address.find(u"::");
    if (gap != TextView::npos && address.find(u"::", gap + 1) != TextView::npos) {
        return false;
    }
    int groups = 0;
    bool ipv4 = false;
    std::size_t start = 0;
    while (start <= address.size()) {
        const std::size_t colon = std::min(address.find(u':', start), address.size());
        const TextView group = address.substr(start, colon - start);
        if (ipv4) {
            return false; // an IPv4 address ends the text
        }
        if (group.find(u'.') != TextView::npos) {
            ipv4 = true;
            for (const char16_t c : group) {
                if (!((c >= u'0' && c <= u'9') || c == u'.')) {
                    return false;
                }
            }
            groups += 2;
        } else if (!group.empty()) {
            if (group.size() > 4) {
                return false;
            }
            for (const char16_t c : group) {
                if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                      (c >= u'A' && c <= u'F'))) {
                    return false;
                }
            }
            ++groups;
        }
        start = colon + 1;
    }
    return gap != TextView::npos ? groups <= 7 : groups == 8;
}

} // namespace

HostPort splitHostPort(TextView text, IPv6Literals ipv6) {
    HostPort parts;
    if (const std::size_t comma = text.rfind(u','); comma != TextView::npos) {
        parts.split = true;
        parts.host = trim(text.substr(0, comma));
        parts.port = trim(text.substr(comma + 1));
        const TextView host = parts.host;
        if (ipv6 == IPv6Literals::Recognised && host.size() > 2 && host.front() == u'[' &&
            host.back() == u']' && isIPv6Address(host.substr(1, host.size() - 2))) {
            parts.host = Text(host.substr(1, host.size() - 2));
        }
        return parts;
    }
    if (text.find(u':') == TextView::npos) {
        parts.host = Text(text);
        return parts;
    }
    parts.split = true;
    if (ipv6 == IPv6Literals::Recognised) {
        const Text trimmed = trim(text);
        if (trimmed.size() > 2 && trimmed.front() == u'[') {
            const std::size_t close = trimmed.find(u']');
            const TextView inside =
                TextView(trimmed).substr(1, close == Text::npos ? 0 : close - 1);
            const TextView rest =
                close == Text::npos ? TextView() : TextView(trimmed).substr(close + 1);
            if (close != Text::npos && isIPv6Address(inside) && (rest.empty() || rest[0] == u':')) {
                parts.host = Text(inside);
                parts.port = rest.empty() ? Text() : Text(rest.substr(1));
                return parts;
            }
        }
        if (isIPv6Address(trimmed)) {
            parts.host = trimmed;
            return parts;
        }
    }
    TextList items;
    items.setDelimitedText(text, u':');
    parts.host = items.count() > 0 ? items[0] : Text();
    parts.port = items.count() > 1 ? items[1] : Text();
    return parts;
}

std::string portTextProblem(TextView portText) {
    if (portText.empty()) {
        return "is empty: give a port number (1 to 65535), or none for the provider's default";
    }
    bool digitsAlone = true;
    for (const char16_t c : portText) {
        if (c >= u'0' && c <= u'9') {
            continue;
        }
        if (c != u'+' && c != u'-' && c > u' ') {
            return "is not a whole number";
        }
        digitsAlone = false;
    }
    if (!digitsAlone) {
        return "is not a port number (1 to 65535 in decimal digits alone, without a sign or "
               "blanks)";
    }
    if (portText.size() > 1 && portText[0] == u'0') {
        return "is not a port number (1 to 65535, without leading zeros)";
    }
    if (portText == u"0" || portText.size() > 5 || std::stoi(utf8FromText(portText)) > 65535) {
        return "is not a port number (1 to 65535)";
    }
    return {};
}

} // namespace dbw
