#include "system/UdpSocket.h"

#include <algorithm>
#include <string>

namespace dbw {

std::optional<std::uint32_t> parseIpv4(TextView text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t p = 0;
    while (parts < 4) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        while (p < text.size() && text[p] >= u'0' && text[p] <= u'9' && digits < 3) {
            part = part * 10 + static_cast<std::uint32_t>(text[p] - u'0');
            ++p;
            ++digits;
        }
        if (digits == 0 || part > 255) {
            return std::nullopt;
        }
        address = (address << 8) | part;
        ++parts;
        if (parts < 4) {
            if (p >= text.size() || text[p] != u'.') {
                return std::nullopt;
            }
            ++p;
        }
    }
    if (p != text.size()) {
        return std::nullopt;
    }
    return address;
}

Text ipv4Text(std::uint32_t address) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        s += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            s += '.';
        }
    }
    return textFromUtf8(s);
}

std::optional<UdpSocket::Datagram> UdpSocket::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        switch (waitReadable(std::max(left, std::chrono::microseconds::zero()))) {
        case Wait::Readable:
            break;
        case Wait::Interrupted:
            continue;
        case Wait::TimedOut:
        case Wait::Failed:
            return std::nullopt;
        }
        Datagram datagram;
        datagram.bytes.assign(kMaxDatagram, '\0');
        switch (receiveOne(datagram.bytes, datagram.from)) {
        case Received::Datagram:
            return datagram;
        case Received::Ignored:
            continue;
        case Received::Failed:
            return std::nullopt;
        }
    }
}

} // namespace dbw
