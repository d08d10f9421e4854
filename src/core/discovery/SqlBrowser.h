// The SQL Server Browser service (UDP 1434): which addresses to ask (the browse targets
// setting), the reply parser, and the client that asks and gathers the answers.
#pragma once

#include "system/UdpSocket.h"
#include "text/TextList.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace dbw::discovery {

inline constexpr std::uint16_t kBrowserPort = 1434;
inline constexpr unsigned char kClntBcastEx = 0x02;   // every instance, asked by broadcast
inline constexpr unsigned char kClntUcastEx = 0x03;   // every instance, asked of one machine
inline constexpr unsigned char kClntUcastInst = 0x04; // one instance, asked of one machine
inline constexpr unsigned char kSvrResp = 0x05;

// The environment variable naming where the search asks: "none", or comma-separated IPv4
// addresses (or "localhost") with an optional ":port". Unset or empty: broadcast on every
// interface plus this machine.
inline constexpr const char* kBrowseTargetsVariable = "DBWIZARD_BROWSE_TARGETS";

// The variable's value, or nothing when it is unset or empty.
std::optional<Text> browseTargetsSetting();

struct BrowseRequest {
    Ipv4Endpoint to;
    unsigned char request = kClntUcastEx;
    bool operator==(const BrowseRequest&) const = default;
};

// Where to ask. No setting: CLNT_BCAST_EX to each broadcast address (asked for only then) and
// CLNT_UCAST_EX to 127.0.0.1; "none" (case ignored): nowhere; otherwise CLNT_UCAST_EX to each
// listed address (a name other than "localhost" is skipped, so nothing is looked up; a bad
// port skips the item; the default port is 1434).
std::vector<BrowseRequest>
browsePlan(const std::optional<Text>& setting,
           const std::function<std::vector<std::uint32_t>()>& broadcastAddresses);

// One instance as a reply describes it.
struct BrowserInstance {
    Text serverName;
    Text instanceName;
    Text tcpPort; // empty when the instance does not offer TCP
};

// The instances of one SVR_RESP datagram: 0x05, a 16-bit little-endian length, then that many
// bytes of records "ServerName;H;InstanceName;I;...;;". A reply that is too short, of another
// kind or shorter than its length gives nothing (bytes after the length are ignored); a record
// with an odd number of fields, without its ";;" terminator, without a server or instance
// name, with one longer than 255 or one that may not be shown (isShowableName: control
// characters, bidirectional controls, ...) is skipped.
std::vector<BrowserInstance> parseBrowserReply(std::string_view reply);

inline constexpr std::uint16_t kSqlServerPort = 1433; // a default instance's own TCP port

// The server entry of an instance: "H" for the default instance MSSQLSERVER ("H:P" when the
// Browser gives it a TCP port P other than 1433), else "H\I" (its port is asked when it is
// reached).
Text browserEntry(const BrowserInstance& instance);

struct BrowseTiming {
    std::chrono::milliseconds quiet{1000};      // after the last reply (or the last send)
    std::chrono::milliseconds total{2000};      // from the first send to the return
    std::chrono::milliseconds resendAfter{250}; // every request is sent twice
    std::size_t replyBytes = 1024 * 1024;       // of replies taken in all
};

// Sends the plan's requests from one unconnected socket, twice, and gathers the entries of
// every reply from any sender, in arrival order, without duplicates (case ignored). Replies
// are taken until the total time has passed, the quiet time has passed without a reply, or
// the replies taken reach replyBytes (then the rest is dropped, and notes, when given, say
// so). The work per reply is linear in its size, so the call returns within the total time
// plus the handling of one reply.
TextList browseSqlServers(const std::vector<BrowseRequest>& plan, const BrowseTiming& timing = {},
                          TextList* notes = nullptr);

// Where the Browser of a machine is asked for one of its instances: each IPv4 address of the
// host ("localhost": 127.0.0.1; a name is resolved), at port 1434, or at the port that the
// browse targets setting gives for that address.
std::vector<Ipv4Endpoint> instanceBrowsers(TextView host, const std::optional<Text>& setting);

// The TCP port of the named instance: CLNT_UCAST_INST to every browser, sent again every
// 500 ms, until a reply names the instance (case ignored) with a TCP port or the time has
// passed. Nothing when no reply did in time.
std::optional<std::uint16_t> lookUpInstancePort(const std::vector<Ipv4Endpoint>& browsers,
                                                TextView instance, std::chrono::milliseconds time);

// A named instance ("host\instance" given no port) as its SQL Server Browser placed it.
struct NamedInstanceLookUp {
    Text host;
    Text instance;
    std::uint16_t browserPort = kBrowserPort; // where the Browser was asked first
    std::optional<std::uint16_t> port;        // the instance's TCP port; nothing when no answer
    std::chrono::milliseconds spent{0};       // of the time given
};

// The look-up every connection to a named instance makes before its driver is called, on
// every system: the drivers' own keeps no time-out of ours (FreeTDS asks for 16 s) and does
// not read the browse targets setting. The Browsers are those of instanceBrowsers with the
// setting, asked by lookUpInstancePort within `time`. Nothing when there is nothing to look
// up: a port is given, the server text names no instance, or it names one by Windows' names
// for this machine (".", "(local)", "(localdb)..."), which only the driver reaches.
std::optional<NamedInstanceLookUp> lookUpNamedInstance(TextView server, std::int32_t port,
                                                       std::chrono::milliseconds time);

// Why a look-up found no port, and what to do, for the connection's error.
Text namedInstanceNotFoundText(const NamedInstanceLookUp& lookUp, std::chrono::milliseconds time);

} // namespace dbw::discovery
