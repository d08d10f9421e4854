// The search over an address range the operator named: every address asked at the same time
// within one deadline, the SQL Server Browser by unicast (CLNT_UCAST_EX to UDP 1434) and the
// TCP ports by the server probe (PRELOGIN, never a sign-in), which gives version and encryption.
#pragma once

#include "discovery/AddressRange.h"
#include "discovery/ServerEntries.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace dbw::discovery {

// How many TCP connection attempts run at once at most.
inline constexpr int kScanInFlight = 64;
// The shortest time one attempt is given, however many there are.
inline constexpr std::chrono::milliseconds kScanShortestAttempt{250};

struct ScanOptions {
    std::vector<std::uint16_t> ports{1433};          // asked on every address, in this order
    std::chrono::milliseconds connectTimeout{15000}; // T
    int inFlight = kScanInFlight;
    // The browse targets setting: an address it lists with a port is asked at that port.
    std::optional<Text> browseTargets;
    // Addresses never sent to (this machine's broadcast addresses).
    std::vector<std::uint32_t> neverAsked;
};

// The time each TCP attempt gets: the attempts run in rounds of options.inFlight, all of them
// together within 1.9 T (the rest of 2 T for starting and ending them), so one gets T, or
// 1.9 T divided by the rounds when that is less (never under kScanShortestAttempt).
std::chrono::milliseconds scanAttemptTime(std::uint64_t attempts, const ScanOptions& options);

// The servers of the range: what answered PRELOGIN in clear on a TCP port ("address" for 1433, else
// "address:port", with version and encryption), and each instance a Browser answered with
// ("address\INSTANCE" with its port, or the default instance as browserEntry names it), merged,
// in address order, every entry of source scan. Memory is that of what answered and of the
// workers, whatever the range's size. What was left out is told in notes, one line each.
std::vector<ServerEntry> scanAddressRange(const AddressRange& range, const ScanOptions& options,
                                          TextList* notes = nullptr);

} // namespace dbw::discovery
