#include "discovery/SqlBrowser.h"

#include "system/CodePage.h"
#include "text/TextRules.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace dbw::discovery {

namespace {

std::optional<std::uint16_t> portFrom(TextView text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<unsigned>(c - u'0');
    }
    if (port == 0 || port > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

bool acceptableName(const Text& name) {
    return name.size() <= 255 && isShowableName(name);
}

std::optional<BrowserInstance> instanceFromFields(const std::vector<Text>& fields) {
    if (fields.empty() || fields.size() % 2 != 0) {
        return std::nullopt;
    }
    BrowserInstance instance;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        const Text& key = fields[i];
        const Text& value = fields[i + 1];
        if (sameText(key, u"ServerName")) {
            instance.serverName = value;
        } else if (sameText(key, u"InstanceName")) {
            instance.instanceName = value;
        } else if (sameText(key, u"tcp")) {
            instance.tcpPort = value;
        }
    }
    if (!acceptableName(instance.serverName) || !acceptableName(instance.instanceName)) {
        return std::nullopt;
    }
    return instance;
}

} // namespace

std::optional<Text> browseTargetsSetting() {
    const char* value = std::getenv(kBrowseTargetsVariable);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return textFromUtf8(value);
}

std::vector<BrowseRequest>
browsePlan(const std::optional<Text>& setting,
           const std::function<std::vector<std::uint32_t>()>& broadcastAddresses) {
    std::vector<BrowseRequest> plan;
    if (!setting) {
        for (const std::uint32_t address : broadcastAddresses()) {
            plan.push_back({{address, kBrowserPort}, kClntBcastEx});
        }
        plan.push_back({{kIpv4Loopback, kBrowserPort}, kClntUcastEx});
        return plan;
    }
    if (sameText(trim(*setting), u"none")) {
        return plan;
    }
    std::size_t start = 0;
    const Text& text = *setting;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(u',', start), text.size());
        const Text item = trim(TextView(text).substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        const std::size_t colon = item.find(u':');
        const Text host = trim(TextView(item).substr(0, colon));
        std::uint16_t port = kBrowserPort;
        if (colon != Text::npos) {
            const auto p = portFrom(trim(TextView(item).substr(colon + 1)));
            if (!p) {
                continue;
            }
            port = *p;
        }
        const auto address =
            sameText(host, u"localhost") ? std::optional(kIpv4Loopback) : parseIpv4(host);
        if (!address) {
            continue;
        }
        const BrowseRequest request{{*address, port}, kClntUcastEx};
        if (std::find(plan.begin(), plan.end(), request) == plan.end()) {
            plan.push_back(request);
        }
    }
    return plan;
}

std::vector<BrowserInstance> parseBrowserReply(std::string_view reply) {
    std::vector<BrowserInstance> instances;
    if (reply.size() < 3 || static_cast<unsigned char>(reply[0]) != kSvrResp) {
        return instances;
    }
    const std::size_t size = static_cast<unsigned char>(reply[1]) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(reply[2])) << 8);
    if (size > reply.size() - 3) {
        return instances;
    }
    const Text data = textFromAnsi(reply.substr(3, size));
    std::vector<Text> fields;
    std::size_t p = 0;
    for (;;) {
        const std::size_t semicolon = data.find(u';', p);
        if (semicolon == Text::npos) {
            break; // what is left has no terminator
        }
        Text field = data.substr(p, semicolon - p);
        p = semicolon + 1;
        if (!field.empty()) {
            fields.push_back(std::move(field));
            continue;
        }
        // An empty field ends the record.
        if (auto instance = instanceFromFields(fields)) {
            instances.push_back(std::move(*instance));
        }
        fields.clear();
    }
    return instances;
}

Text browserEntry(const BrowserInstance& instance) {
    if (sameText(instance.instanceName, u"MSSQLSERVER")) {
        // A default instance on another port than SQL Server's own is reached only there: no
        // driver asks the Browser for a default instance.
        const auto port = portFrom(instance.tcpPort);
        if (port && *port != kSqlServerPort) {
            return instance.serverName + u":" + textFromUtf8(std::to_string(*port));
        }
        return instance.serverName;
    }
    return instance.serverName + u"\\" + instance.instanceName;
}

TextList browseSqlServers(const std::vector<BrowseRequest>& plan, const BrowseTiming& timing,
                          TextList* notes) {
    TextList entries;
    if (plan.empty()) {
        return entries;
    }
    const auto socket = UdpSocket::open();
    if (!socket || !socket->bind({0, 0})) {
        return entries;
    }
    using Clock = std::chrono::steady_clock;
    const auto sendAll = [&] {
        for (const auto& r : plan) {
            socket->sendTo(r.to, std::string_view(reinterpret_cast<const char*>(&r.request), 1));
        }
    };
    const auto start = Clock::now();
    const auto end = start + timing.total;
    sendAll();
    bool resent = false;
    auto lastActivity = Clock::now();
    SameTextSet seen;
    std::size_t taken = 0;
    for (;;) {
        auto now = Clock::now();
        if (!resent && now >= start + timing.resendAfter) {
            sendAll();
            resent = true;
            lastActivity = now;
        }
        const auto deadline = std::min(end, lastActivity + timing.quiet);
        if (now >= deadline) {
            break;
        }
        auto wake = deadline;
        if (!resent) {
            wake = std::min(wake, start + timing.resendAfter);
        }
        const auto datagram =
            socket->receive(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) +
                            std::chrono::milliseconds(1));
        if (!datagram) {
            continue;
        }
        if (datagram->bytes.size() > timing.replyBytes - taken) {
            if (notes != nullptr) {
                notes->add(u"The SQL Server Browser answers passed " +
                           textFromUtf8(std::to_string(timing.replyBytes)) +
                           u" bytes; later answers were dropped.");
            }
            break;
        }
        taken += datagram->bytes.size();
        const auto instances = parseBrowserReply(datagram->bytes);
        if (!instances.empty()) {
            lastActivity = Clock::now();
        }
        for (const auto& instance : instances) {
            Text entry = browserEntry(instance);
            if (seen.insert(entry).second) {
                entries.add(std::move(entry));
            }
        }
    }
    return entries;
}

std::vector<Ipv4Endpoint> instanceBrowsers(TextView host, const std::optional<Text>& setting) {
    std::vector<std::uint32_t> addresses;
    if (sameText(host, u"localhost")) {
        addresses.push_back(kIpv4Loopback);
    } else if (const auto literal = parseIpv4(host)) {
        addresses.push_back(*literal);
    } else {
        addresses = ipv4AddressesOf(host);
    }
    std::vector<BrowseRequest> listed;
    if (setting && !sameText(trim(*setting), u"none")) {
        listed = browsePlan(setting, [] { return std::vector<std::uint32_t>{}; });
    }
    std::vector<Ipv4Endpoint> browsers;
    for (const std::uint32_t address : addresses) {
        Ipv4Endpoint to{address, kBrowserPort};
        for (const auto& r : listed) {
            if (r.to.address == address) {
                to.port = r.to.port;
                break;
            }
        }
        if (std::find(browsers.begin(), browsers.end(), to) == browsers.end()) {
            browsers.push_back(to);
        }
    }
    return browsers;
}

std::optional<std::uint16_t> lookUpInstancePort(const std::vector<Ipv4Endpoint>& browsers,
                                                TextView instance, std::chrono::milliseconds time) {
    const auto socket = UdpSocket::open();
    if (browsers.empty() || !socket || !socket->bind({0, 0})) {
        return std::nullopt;
    }
    std::string request(1, static_cast<char>(kClntUcastInst));
    request += ansiFromText(instance);
    request += '\0';
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + time;
    const auto resendEvery = std::chrono::milliseconds(500);
    auto nextSend = Clock::now();
    for (;;) {
        auto now = Clock::now();
        if (now >= end) {
            return std::nullopt;
        }
        if (now >= nextSend) {
            for (const auto& to : browsers) {
                socket->sendTo(to, request);
            }
            nextSend = now + resendEvery;
        }
        const auto wake = std::min(end, nextSend);
        const auto datagram =
            socket->receive(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) +
                            std::chrono::milliseconds(1));
        if (!datagram) {
            continue;
        }
        for (const auto& found : parseBrowserReply(datagram->bytes)) {
            if (sameText(found.instanceName, instance)) {
                if (const auto port = portFrom(found.tcpPort)) {
                    return port;
                }
            }
        }
    }
}

std::optional<NamedInstanceLookUp> lookUpNamedInstance(TextView server, std::int32_t port,
                                                       std::chrono::milliseconds time) {
    const std::size_t slash = server.find(u'\\');
    if (port != 0 || slash == TextView::npos) {
        return std::nullopt;
    }
    const TextView host = server.substr(0, slash);
    if (host == u"." || sameText(host, u"(local)") ||
        sameText(host.substr(0, std::min<std::size_t>(host.size(), 9)), u"(localdb)")) {
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    NamedInstanceLookUp found;
    found.host = Text(host);
    found.instance = Text(server.substr(slash + 1));
    const auto browsers = instanceBrowsers(found.host, browseTargetsSetting());
    if (!browsers.empty()) {
        found.browserPort = browsers.front().port;
    }
    found.port = lookUpInstancePort(browsers, found.instance, time);
    found.spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return found;
}

Text namedInstanceNotFoundText(const NamedInstanceLookUp& lookUp, std::chrono::milliseconds time) {
    const auto number = [](auto n) { return textFromUtf8(std::to_string(n)); };
    return u"The SQL Server Browser of \"" + lookUp.host + u"\" (UDP port " +
           number(lookUp.browserPort) + u") did not give the port of the instance \"" +
           lookUp.instance + u"\" within the connect time-out of " +
           number((time.count() + 999) / 1000) +
           u" s: the instance does not exist, the Browser does not run, or a firewall drops "
           u"its answer. Give the instance's port instead.";
}

} // namespace dbw::discovery
