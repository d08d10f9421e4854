// The addresses an operator asks the server search to scan: IPv4 networks ("10.1.2.0/24"),
// spans ("10.1.2.10-10.1.2.60") and single addresses, separated by commas. Only addresses that
// a datagram or a connection reaches one machine at: never a network's broadcast address.
#pragma once

#include "text/Text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbw::discovery {

// How many addresses a scan asks unless the operator allows more: a /22.
inline constexpr std::uint64_t kScanAddressLimit = 1024;

struct AddressSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0; // included
    bool operator==(const AddressSpan&) const = default;
};

// The addresses of a range, each once, in ascending order. Its size is that of the text it
// was read from, not of the addresses it holds.
class AddressRange {
public:
    AddressRange() = default;
    explicit AddressRange(std::vector<AddressSpan> spans); // sorted, joined where they meet
    std::uint64_t count() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The index-th address (0 <= index < count()).
    std::uint32_t at(std::uint64_t index) const;
    bool contains(std::uint32_t address) const;
    const std::vector<AddressSpan>& spans() const { return m_spans; }

private:
    std::vector<AddressSpan> m_spans;
    std::uint64_t m_count = 0;
};

struct AddressRangeParse {
    std::optional<AddressRange> range;
    std::string error; // why the text is no range, naming the item that is not
};

// Reads the operator's text. A network /0 to /30 leaves out its own address and its broadcast
// address; a /31 and a /32 are taken whole. A span's first address may not be above its last.
// Refused: an empty text or item, anything but dotted quads, a prefix over 32, multicast and
// reserved addresses (224.0.0.0 and above), 0.0.0.0/8, and a range of more than `limit`
// addresses (the error gives the count).
AddressRangeParse parseAddressRange(TextView text, std::uint64_t limit = kScanAddressLimit);

} // namespace dbw::discovery
