#include "discovery/RangeScan.h"

#include "discovery/SqlBrowser.h"
#include "system/UdpSocket.h"
#include "text/HostPort.h"
#include "text/TextRules.h"
#include "wire/ServerProbe.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace dbw::discovery {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Text number(std::uint64_t n) {
    return textFromUtf8(std::to_string(n));
}

// What answered at one address, kept in address order.
struct Found {
    std::uint32_t address = 0;
    std::uint16_t port = 0; // TCP port; 0 for a Browser's instance
    int order = 0;          // the port's place in the options, or the reply's instance's
    ServerEntry entry;
    bool operator<(const Found& o) const {
        return std::tie(address, port, order) < std::tie(o.address, o.port, o.order);
    }
};

Text encryptionOf(const wire::ServerProbeResult& r) {
    if (r.strict) {
        return u"strict (TDS 8.0)";
    }
    if (r.prelogin && r.prelogin->encryption) {
        return textFromUtf8(wire::encryptionName(*r.prelogin->encryption));
    }
    return {};
}

// The Browser of every address of the range, asked from one socket: CLNT_UCAST_EX to each,
// twice, the answers taken until 1 s after the last send or answer, at most until `end`.
void askBrowsers(const AddressRange& range, const ScanOptions& options,
                 const std::vector<BrowseRequest>& listed, Clock::time_point end,
                 std::vector<Found>& found, TextList* notes) {
    const auto socket = UdpSocket::open();
    if (!socket || !socket->bind({0, 0})) {
        if (notes != nullptr) {
            notes->add(u"The address range's SQL Server Browsers were not asked: this machine "
                       u"gave no UDP socket.");
        }
        return;
    }
    const auto endpointOf = [&](std::uint32_t address) {
        Ipv4Endpoint to{address, kBrowserPort};
        for (const BrowseRequest& r : listed) {
            if (r.to.address == address) {
                to.port = r.to.port;
            }
        }
        return to;
    };
    const auto asked = [&](std::uint32_t address) {
        return std::find(options.neverAsked.begin(), options.neverAsked.end(), address) ==
               options.neverAsked.end();
    };
    const char request = static_cast<char>(kClntUcastEx);
    const auto sendAll = [&] {
        for (std::uint64_t i = 0; i < range.count(); ++i) {
            const std::uint32_t address = range.at(i);
            if (asked(address)) {
                socket->sendTo(endpointOf(address), std::string_view(&request, 1));
            }
        }
    };
    const milliseconds quiet{1000};
    sendAll();
    const auto resendAt = Clock::now() + milliseconds(250);
    bool resent = false;
    auto last = Clock::now();
    std::size_t taken = 0;
    std::map<std::pair<std::uint32_t, Text>, bool> seen;
    for (;;) {
        const auto now = Clock::now();
        if (!resent && now >= resendAt) {
            sendAll();
            resent = true;
            last = Clock::now();
        }
        const auto stop = std::min(end, last + quiet);
        if (now >= stop) {
            return;
        }
        const auto wake = resent ? stop : std::min(stop, resendAt);
        const auto datagram =
            socket->receive(std::chrono::duration_cast<milliseconds>(wake - now) + milliseconds(1));
        if (!datagram) {
            continue;
        }
        // Only a machine of the range names its own instances.
        if (!range.contains(datagram->from.address) || !asked(datagram->from.address)) {
            continue;
        }
        taken += datagram->bytes.size();
        if (taken > BrowseTiming{}.replyBytes) {
            if (notes != nullptr) {
                notes->add(u"The address range's SQL Server Browsers answered more than 1 MiB; "
                           u"later answers were dropped.");
            }
            return;
        }
        const auto instances = parseBrowserReply(datagram->bytes);
        if (!instances.empty()) {
            last = Clock::now();
        }
        int order = 0;
        for (BrowserInstance instance : instances) {
            // The address asked, not the name the Browser gives itself, which may not resolve.
            instance.serverName = ipv4Text(datagram->from.address);
            ServerEntry entry{
                browserEntry(instance), static_cast<unsigned>(Source::Scan), std::nullopt, {}, {}};
            if (!instance.tcpPort.empty() && portTextProblem(instance.tcpPort).empty()) {
                entry.instancePort =
                    static_cast<std::uint16_t>(std::stoi(utf8FromText(instance.tcpPort)));
            }
            if (seen.emplace(std::pair(datagram->from.address, entry.name), true).second) {
                found.push_back({datagram->from.address, 0, ++order, std::move(entry)});
            }
        }
    }
}

} // namespace

milliseconds scanAttemptTime(std::uint64_t attempts, const ScanOptions& options) {
    const auto inFlight = static_cast<std::uint64_t>(std::max(1, options.inFlight));
    const std::uint64_t rounds = std::max<std::uint64_t>(1, (attempts + inFlight - 1) / inFlight);
    // 1.9 T shared by the rounds: what starting and ending the attempts costs fits the rest.
    const milliseconds share{static_cast<milliseconds::rep>(
        19 * options.connectTimeout.count() / 10 / static_cast<milliseconds::rep>(rounds))};
    return std::max(kScanShortestAttempt, std::min(options.connectTimeout, share));
}

std::vector<ServerEntry> scanAddressRange(const AddressRange& range, const ScanOptions& options,
                                          TextList* notes) {
    const std::uint64_t attempts = range.count() * options.ports.size();
    const milliseconds each = scanAttemptTime(attempts, options);
    const auto start = Clock::now();
    // The rounds the attempts take, each attempt its share.
    const auto inFlight = static_cast<std::uint64_t>(std::max(1, options.inFlight));
    const auto rounds = std::max<std::uint64_t>(1, (attempts + inFlight - 1) / inFlight);
    const auto deadline = start + each * static_cast<milliseconds::rep>(rounds);

    std::vector<Found> found;
    std::mutex foundLock;
    std::vector<Found> browsed;
    std::vector<BrowseRequest> listed;
    if (options.browseTargets && !sameText(trim(*options.browseTargets), u"none")) {
        listed = browsePlan(options.browseTargets, [] { return std::vector<std::uint32_t>{}; });
    }
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> late{0};
    {
        std::vector<std::jthread> workers;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(inFlight, attempts));
        workers.reserve(count + 1);
        workers.emplace_back([&] {
            askBrowsers(range, options, listed, std::max(deadline, start + milliseconds(2000)),
                        browsed, notes);
        });
        for (std::size_t w = 0; w < count; ++w) {
            workers.emplace_back([&] {
                for (;;) {
                    const std::uint64_t i = next++;
                    if (i >= attempts) {
                        return;
                    }
                    const std::uint32_t address = range.at(i / options.ports.size());
                    const std::size_t portIndex = i % options.ports.size();
                    const std::uint16_t port = options.ports[portIndex];
                    if (std::find(options.neverAsked.begin(), options.neverAsked.end(), address) !=
                        options.neverAsked.end()) {
                        continue;
                    }
                    const auto left = std::chrono::duration_cast<milliseconds>(deadline + each / 2 -
                                                                               Clock::now());
                    if (left <= milliseconds(0)) {
                        ++late;
                        continue;
                    }
                    // PRELOGIN in clear only: the TDS 8.0 attempt's TLS set-up on every silent
                    // port would not keep to the share (a strict-only server is found by its
                    // Browser).
                    wire::ServerProbeOptions probe;
                    probe.tryStrict = false;
                    const wire::ServerProbeResult r = wire::probeSqlServer(
                        utf8FromText(ipv4Text(address)), port, probe, std::min(each, left));
                    if (r.answer != wire::ServerProbeResult::Answer::SqlServer || !r.prelogin) {
                        continue;
                    }
                    Text name = ipv4Text(address);
                    if (port != kSqlServerPort) {
                        name += u":" + number(port);
                    }
                    ServerEntry entry{std::move(name), static_cast<unsigned>(Source::Scan),
                                      std::nullopt, textFromUtf8(r.prelogin->version()),
                                      encryptionOf(r)};
                    const std::lock_guard<std::mutex> lock(foundLock);
                    found.push_back({address, port, static_cast<int>(portIndex), std::move(entry)});
                }
            });
        }
    } // every worker has ended here
    if (late > 0 && notes != nullptr) {
        notes->add(u"The address range's scan passed its time: " + number(late) + u" of " +
                   number(attempts) + u" connection attempts were not made.");
    }
    found.insert(found.end(), std::make_move_iterator(browsed.begin()),
                 std::make_move_iterator(browsed.end()));
    std::sort(found.begin(), found.end());
    ServerMerge merge([](TextView) { return std::vector<std::uint32_t>{}; });
    for (Found& f : found) {
        merge.add(std::move(f.entry));
    }
    return merge.entries();
}

} // namespace dbw::discovery
