// The SQL Server Browser reply parser on arbitrary datagrams. The instances of an accepted reply
// have names taken from its data, give the server entry "H" or "H\I", and, written back as an
// SVR_RESP reply of their own, parse into themselves.
//
// Input: the datagram.
#include "FuzzSupport.h"
#include "discovery/SqlBrowser.h"
#include "system/CodePage.h"
#include "text/TextRules.h"

#include <string>
#include <vector>

using namespace dbw;
using namespace dbw::discovery;

namespace {

// At most 255 code units, none of them a control character (C0, DEL, C1) or a
// bidirectional control.
bool acceptableName(const Text& name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (const char16_t c : name) {
        if (c < 32 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069)) {
            return false;
        }
    }
    return isShowableName(name);
}

// The instances as the records of one SVR_RESP reply.
std::string svrResp(const std::vector<BrowserInstance>& instances) {
    std::string records;
    for (const auto& instance : instances) {
        records += "ServerName;" + ansiFromText(instance.serverName) + ";InstanceName;" +
                   ansiFromText(instance.instanceName) + ";IsClustered;No;Version;16.0.1000.6;";
        if (!instance.tcpPort.empty()) {
            records += "tcp;" + ansiFromText(instance.tcpPort) + ";";
        }
        records += ";";
    }
    std::string reply(1, static_cast<char>(kSvrResp));
    reply += static_cast<char>(records.size() & 0xFF);
    reply += static_cast<char>((records.size() >> 8) & 0xFF);
    return reply + records;
}

bool sameInstances(const std::vector<BrowserInstance>& a, const std::vector<BrowserInstance>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].serverName != b[i].serverName || a[i].instanceName != b[i].instanceName ||
            a[i].tcpPort != b[i].tcpPort) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const auto instances = parseBrowserReply(reply);
    if (instances.empty()) {
        return 0;
    }
    // Accepted: an SVR_RESP reply whose data are all there.
    FUZZ_CHECK(reply.size() >= 3 && static_cast<unsigned char>(reply[0]) == kSvrResp);
    const std::size_t declared =
        static_cast<unsigned char>(reply[1]) | static_cast<unsigned char>(reply[2]) << 8;
    FUZZ_CHECK(declared <= reply.size() - 3);
    const std::string_view records = reply.substr(3, declared);

    for (const auto& instance : instances) {
        FUZZ_CHECK(acceptableName(instance.serverName) && acceptableName(instance.instanceName));
        // The names come from the reply's data, as fields of their own.
        FUZZ_CHECK(records.find(";" + ansiFromText(instance.serverName) + ";") !=
                   std::string_view::npos);
        FUZZ_CHECK(records.find(";" + ansiFromText(instance.instanceName) + ";") !=
                   std::string_view::npos);
        // "H" (or "H:P" on another port than 1433) for the default instance, "H\I" for a
        // named one.
        const Text entry = browserEntry(instance);
        if (sameText(instance.instanceName, u"MSSQLSERVER")) {
            FUZZ_CHECK(entry == instance.serverName ||
                       (entry.starts_with(instance.serverName + u":") &&
                        entry != instance.serverName + u":1433"));
        } else {
            FUZZ_CHECK(entry == instance.serverName + u"\\" + instance.instanceName);
        }
    }

    // Round trip: the instances written as a reply of their own parse into themselves.
    const std::string again = svrResp(instances);
    if (again.size() - 3 <= 0xFFFF) {
        FUZZ_CHECK(sameInstances(parseBrowserReply(again), instances));
    }
    return 0;
}
