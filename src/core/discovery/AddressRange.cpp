#include "discovery/AddressRange.h"

#include "system/UdpSocket.h"
#include "text/TextList.h"
#include "text/TextRules.h"

#include <algorithm>

namespace dbw::discovery {

AddressRange::AddressRange(std::vector<AddressSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const AddressSpan& a, const AddressSpan& b) { return a.first < b.first; });
    for (const AddressSpan& s : spans) {
        if (!m_spans.empty() && static_cast<std::uint64_t>(s.first) <=
                                    static_cast<std::uint64_t>(m_spans.back().last) + 1) {
            m_spans.back().last = std::max(m_spans.back().last, s.last);
        } else {
            m_spans.push_back(s);
        }
    }
    for (const AddressSpan& s : m_spans) {
        m_count += static_cast<std::uint64_t>(s.last) - s.first + 1;
    }
}

std::uint32_t AddressRange::at(std::uint64_t index) const {
    for (const AddressSpan& s : m_spans) {
        const std::uint64_t size = static_cast<std::uint64_t>(s.last) - s.first + 1;
        if (index < size) {
            return static_cast<std::uint32_t>(s.first + index);
        }
        index -= size;
    }
    return 0;
}

bool AddressRange::contains(std::uint32_t address) const {
    return std::any_of(m_spans.begin(), m_spans.end(), [address](const AddressSpan& s) {
        return address >= s.first && address <= s.last;
    });
}

namespace {

constexpr std::uint32_t kFirstMulticast = 0xE0000000; // 224.0.0.0

// A prefix length of one or two decimal digits.
std::optional<int> prefixLength(TextView text) {
    if (text.empty() || text.size() > 2) {
        return std::nullopt;
    }
    int n = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        n = n * 10 + (c - u'0');
    }
    return n <= 32 ? std::optional<int>(n) : std::nullopt;
}

bool unicast(std::uint32_t address) {
    return address >= 0x01000000 && address < kFirstMulticast;
}

// One item as a span, or why not.
std::optional<AddressSpan> readItem(TextView item, std::string& why) {
    const std::string shown = "\"" + utf8FromText(item) + "\"";
    const auto address = [&](TextView t) {
        const auto a = parseIpv4(trim(t));
        if (!a) {
            why = shown + " is not an IPv4 address, a network (10.1.2.0/24) or a span "
                          "(10.1.2.10-10.1.2.60)";
        }
        return a;
    };
    AddressSpan span;
    if (const auto slash = item.find(u'/'); slash != TextView::npos) {
        const auto base = address(item.substr(0, slash));
        const auto bits = prefixLength(trim(item.substr(slash + 1)));
        if (!base) {
            return std::nullopt;
        }
        if (!bits) {
            why = shown + ": the prefix after \"/\" is a number from 0 to 32";
            return std::nullopt;
        }
        const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
        span.first = *base & mask;
        span.last = span.first | ~mask;
        if (*bits <= 30) { // the network's own address and its broadcast address
            ++span.first;
            --span.last;
        }
    } else if (const auto dash = item.find(u'-'); dash != TextView::npos) {
        const auto first = address(item.substr(0, dash));
        if (!first) {
            return std::nullopt;
        }
        const auto last = address(item.substr(dash + 1));
        if (!last) {
            return std::nullopt;
        }
        if (*first > *last) {
            why = shown + ": the first address is above the last";
            return std::nullopt;
        }
        span = {*first, *last};
    } else {
        const auto single = address(item);
        if (!single) {
            return std::nullopt;
        }
        span = {*single, *single};
    }
    if (!unicast(span.first) || !unicast(span.last)) {
        why = shown + " holds addresses no single machine has (0.0.0.0/8, multicast or "
                      "reserved: 224.0.0.0 and above)";
        return std::nullopt;
    }
    return span;
}

} // namespace

AddressRangeParse parseAddressRange(TextView text, std::uint64_t limit) {
    AddressRangeParse result;
    std::vector<AddressSpan> spans;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(u',', from);
        const TextView item =
            text.substr(from, comma == TextView::npos ? TextView::npos : comma - from);
        const Text trimmed = trim(item);
        if (trimmed.empty()) {
            result.error = trim(text).empty()
                               ? std::string("The address range is empty")
                               : std::string("The address range has an empty item (two commas, "
                                             "or one at an end)");
            return result;
        }
        const auto span = readItem(trimmed, result.error);
        if (!span) {
            return result;
        }
        spans.push_back(*span);
        if (comma == TextView::npos) {
            break;
        }
        from = comma + 1;
    }
    AddressRange range(std::move(spans));
    if (range.count() > limit) {
        result.error = "The address range holds " + std::to_string(range.count()) +
                       " addresses, more than the " + std::to_string(limit) +
                       " a scan asks at most";
        return result;
    }
    result.range = std::move(range);
    return result;
}

} // namespace dbw::discovery
