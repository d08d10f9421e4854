// The SQL Server Browser: its reply parsed, where the browse asks, and the client on real
// sockets against fake Browsers on loopback (here, and under Wine for the Windows side). No
// request leaves the machine.
#include "FakeSqlBrowser.h"
#include "ScopedEnvironment.h"
#include "discovery/Machine.h"
#include "discovery/SqlBrowser.h"
#include "system/CodePage.h"
#include "system/UdpSocket.h"
#include "text/Text.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace dbw;
using namespace dbw::discovery;
using dbw::test::FakeSqlBrowser;

namespace {

// Builds a reply as the parser expects it: the byte 0x05, a 16-bit length with the low byte first,
// then the data. 300 bytes of data give the length bytes 0x2C 0x01. A declaredSize of 0 or more is
// written in place of the true size, so a case can make the header disagree with the data; the
// default -1 keeps them equal.
std::string svrResp(const std::string& data, int declaredSize = -1) {
    const auto size = static_cast<unsigned>(declaredSize < 0 ? data.size() : declaredSize);
    std::string out = "\x05";
    out += static_cast<char>(size & 0xFF);
    out += static_cast<char>((size >> 8) & 0xFF);
    return out + data;
}

// Each record is a run of key;value pairs closed by ";;". The second record carries a pipe name
// after its port, so the port has to be found by its key and not by being the last field.
const std::string kTwoInstances =
    "ServerName;DB1;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;1433;;"
    "ServerName;DB1;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0.2000.5;tcp;50123;np;"
    "\\\\DB1\\pipe\\MSSQL$SQLEXPRESS\\sql\\query;;";

// A socket whose waits and reads follow a script (then: time-outs), for the receive loop
// that both systems share.
class ScriptedSocket : public UdpSocket {
public:
    // The two scripts advance separately: a wait takes the next Wait, a read the next Received. A
    // wait that leads to no read therefore leaves the read script where it was.
    ScriptedSocket(std::vector<Wait> waits, std::vector<Received> reads)
        : m_waits(std::move(waits)), m_reads(std::move(reads)) {}
    bool bind(Ipv4Endpoint) override { return true; }
    std::optional<Ipv4Endpoint> localEndpoint() const override { return std::nullopt; }
    bool sendTo(Ipv4Endpoint, std::string_view) override { return true; }
    std::size_t offered = 0; // the buffer's size at the last read

protected:
    // Once the script is used up each further wait is a time-out, so a receive loop that waits
    // again still comes to an end.
    Wait waitReadable(std::chrono::microseconds) override {
        return m_wait < m_waits.size() ? m_waits[m_wait++] : Wait::TimedOut;
    }
    // The offered size is noted before the buffer is overwritten, as the assignment of "reply"
    // shrinks it to 5 bytes. Only a Datagram fills the buffer and the sender; a read beyond the
    // script counts as Failed.
    Received receiveOne(std::string& buffer, Ipv4Endpoint& from) override {
        offered = buffer.size();
        const Received r = m_read < m_reads.size() ? m_reads[m_read++] : Received::Failed;
        if (r == Received::Datagram) {
            buffer = "reply";
            from = {kIpv4Loopback, 1434};
        }
        return r;
    }

private:
    std::vector<Wait> m_waits;
    std::vector<Received> m_reads;
    std::size_t m_wait = 0;
    std::size_t m_read = 0;
};

} // namespace

TEST(SqlBrowser, ReplyParser) {
    const auto two = parseBrowserReply(svrResp(kTwoInstances));
    ASSERT_EQ(two.size(), 2u);
    // MSSQLSERVER is the default instance, so its entry is the host alone, while a named instance
    // is appended after a backslash.
    EXPECT_EQ(browserEntry(two[0]), u"DB1");
    EXPECT_EQ(two[0].tcpPort, u"1433");
    EXPECT_EQ(browserEntry(two[1]), u"DB1\\SQLEXPRESS");
    EXPECT_EQ(two[1].tcpPort, u"50123");

    struct Case {
        const char* name;
        std::string reply;
        std::vector<Text> entries;
    };
    const std::string one = "ServerName;H;InstanceName;I;IsClustered;No;Version;1;tcp;1;;";
    // Most damaged records stand beside the good record, which must still come out: a bad record
    // is dropped alone. A header that claims more data than arrived voids the whole reply, and one
    // that claims a byte less cuts the final ";" and leaves the record open. For a default
    // instance the port joins the entry only when it is a number other than 1433: 39233 gives
    // "H:39233", while 01433 and x give the bare host.
    const Case cases[] = {
        {"empty", "", {}},
        {"short", "\x05\x01", {}},
        {"another kind", "\x04" + svrResp(one).substr(1), {}},
        {"longer length than data", svrResp(one, static_cast<int>(one.size()) + 1), {}},
        {"bytes after the length are ignored", svrResp(one) + "junk;;", {u"H\\I"}},
        {"shorter length cuts the last record's terminator",
         svrResp(one, static_cast<int>(one.size()) - 1),
         {}},
        {"odd field count", svrResp("ServerName;H;InstanceName;;" + one), {u"H\\I"}},
        {"no terminator", svrResp(one + "ServerName;H2;InstanceName;J"), {u"H\\I"}},
        {"no instance name", svrResp("ServerName;H;tcp;1;;" + one), {u"H\\I"}},
        {"control characters", svrResp("ServerName;H\nX;InstanceName;I;;" + one), {u"H\\I"}},
        {"default instance, any case", svrResp("ServerName;H;InstanceName;mssqlserver;;"), {u"H"}},
        {"default instance on another port",
         svrResp("ServerName;H;InstanceName;MSSQLSERVER;tcp;39233;;ServerName;G;InstanceName;"
                 "MSSQLSERVER;tcp;01433;;ServerName;F;InstanceName;MSSQLSERVER;tcp;x;;"),
         {u"H:39233", u"G", u"F"}},
        {"keys in any case", svrResp("servername;H;instancename;J;;"), {u"H\\J"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Text> entries;
        // Entries are compared as a list, so the order of the records in the reply counts too.
        for (const auto& instance : parseBrowserReply(c.reply)) {
            entries.push_back(browserEntry(instance));
        }
        EXPECT_EQ(entries, c.entries);
    }
    // The bytes below stand for these characters only where the ANSI code page is UTF-8, hence the
    // condition. The literals are broken after an escape because a hex escape takes in each hex
    // digit that follows: "\x9B" and "2J" written as one would be read as \x9B2.
    if (ansiCodePageIsUtf8()) {
        // C1 controls and bidirectional overrides, as UTF-8 in the reply.
        for (const std::string name : {"H\xC2\x9B"
                                       "2J",
                                       "H\xC2\x85",
                                       "H\xE2\x80\xAE"
                                       "1",
                                       "H\xE2\x81\xA6"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(
                parseBrowserReply(svrResp("ServerName;" + name + ";InstanceName;I;;")).empty());
        }
    }
}

TEST(SqlBrowser, WhereTheBrowseAsks) {
    int broadcastLookups = 0;
    const auto broadcasts = [&] {
        ++broadcastLookups;
        return std::vector<std::uint32_t>{0xC0A801FF, 0x0A0000FF};
    };
    // Without a setting, each broadcast address gets the broadcast request and this machine the
    // unicast one, last, all on port 1434.
    const auto plan = browsePlan(std::nullopt, broadcasts);
    EXPECT_EQ(plan, (std::vector<BrowseRequest>{{{0xC0A801FF, 1434}, kClntBcastEx},
                                                {{0x0A0000FF, 1434}, kClntBcastEx},
                                                {{kIpv4Loopback, 1434}, kClntUcastEx}}));
    EXPECT_EQ(broadcastLookups, 1);

    struct Case {
        const char16_t* setting;
        std::vector<BrowseRequest> plan;
    };
    const Case cases[] = {
        {u"none", {}},
        {u" NONE ", {}},
        {u"127.0.0.1:5000", {{{kIpv4Loopback, 5000}, kClntUcastEx}}},
        {u"localhost, 127.0.0.2:1",
         {{{kIpv4Loopback, 1434}, kClntUcastEx}, {{0x7F000002, 1}, kClntUcastEx}}},
        // Names are never looked up; bad ports and addresses are skipped, duplicates too.
        {u"db.example.com,127.0.0.1:0,127.0.0.1:70000,127.0.0.1:x,1.2.3,256.0.0.1,,"
         u"127.0.0.1:9,127.0.0.1:9",
         {{{kIpv4Loopback, 9}, kClntUcastEx}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8FromText(c.setting));
        EXPECT_EQ(browsePlan(Text(c.setting), broadcasts), c.plan);
    }
    EXPECT_EQ(broadcastLookups, 1); // a setting never asks for the interfaces
}

TEST(UdpSocket, ReceiveListensOnThroughRefusedSendsAndInterruptions) {
    using Wait = UdpSocket::Wait;
    using Received = UdpSocket::Received;
    struct Case {
        const char* name;
        std::vector<Wait> waits;
        std::vector<Received> reads;
        bool datagram;
    };
    // An Interrupted wait and an Ignored read both send the loop back to waiting. In the second
    // case the first wait reads nothing, the second takes the Ignored read and the third the
    // datagram. The failure cases keep a datagram in the script after the failure, so a loop that
    // went on would return it and fail the test.
    const Case cases[] = {
        {"a datagram", {Wait::Readable}, {Received::Datagram}, true},
        {"after an interrupted wait and a refused earlier send",
         {Wait::Interrupted, Wait::Readable, Wait::Readable},
         {Received::Ignored, Received::Datagram},
         true},
        {"the time-out", {Wait::TimedOut}, {}, false},
        {"a refused send, then the time-out", {Wait::Readable}, {Received::Ignored}, false},
        {"a failed wait", {Wait::Failed, Wait::Readable}, {Received::Datagram}, false},
        {"a failed read",
         {Wait::Readable, Wait::Readable},
         {Received::Failed, Received::Datagram},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocket socket(c.waits, c.reads);
        const auto got = socket.receive(std::chrono::seconds(1));
        ASSERT_EQ(got.has_value(), c.datagram);
        if (got) {
            EXPECT_EQ(got->bytes, "reply");
            EXPECT_EQ(got->from, (Ipv4Endpoint{kIpv4Loopback, 1434}));
            // The size is that of the last read, so in the case with an Ignored read it also shows
            // that the later read is offered the full buffer.
            EXPECT_EQ(socket.offered, UdpSocket::kMaxDatagram);
        }
    }
}

TEST(SqlBrowser, Ipv4Texts) {
    EXPECT_EQ(parseIpv4(u"127.0.0.1"), kIpv4Loopback);
    EXPECT_EQ(parseIpv4(u"192.168.1.255"), 0xC0A801FFu);
    for (const char16_t* bad : {u"", u"1.2.3", u"1.2.3.4.5", u"1.2.3.256", u"1..2.3", u" 1.2.3.4",
                                u"1.2.3.4 ", u"0001.2.3.4", u"a.b.c.d"}) {
        EXPECT_FALSE(parseIpv4(bad).has_value()) << utf8FromText(bad);
    }
    EXPECT_EQ(ipv4Text(0xC0A80105), u"192.168.1.5");
}

TEST(SqlBrowserClient, GathersTheInstancesOfEveryAnswer) {
    FakeSqlBrowser browser;
    // A clustered instance answers from its node's address, not the one asked.
    FakeSqlBrowser node("ServerName;localhost;InstanceName;NODE;tcp;1;;"
                        "ServerName;localhost;InstanceName;inst;tcp;2;;",
                        0, true);
    const TextList entries =
        browseSqlServers({{browser.endpoint(), kClntUcastEx}, {node.endpoint(), kClntBcastEx}});
    // Each request went twice; the answers' instances once each, letter case ignored.
    EXPECT_EQ(browser.requests(), 2);
    EXPECT_EQ(node.requests(), 2);
    // Two instances from each answer make three entries, since the node's "inst" equals the other
    // answer's "INST". The look-ups ask only for presence, because the answers may arrive in
    // either order.
    ASSERT_EQ(entries.count(), 3);
    EXPECT_GE(entries.indexOf(u"localhost"), 0);
    EXPECT_GE(entries.indexOf(u"localhost\\INST"), 0);
    EXPECT_GE(entries.indexOf(u"localhost\\NODE"), 0);
}

TEST(SqlBrowserClient, SilenceAndGarbageGiveNothing) {
    // A socket that reads requests and never answers; and one that answers garbage.
    auto silent = UdpSocket::open();
    // Port 0 lets the system pick a free port, which localEndpoint then tells. The socket stays
    // open through the browse, so the requests reach a bound port that simply stays silent.
    ASSERT_TRUE(silent && silent->bind({kIpv4Loopback, 0}));
    FakeSqlBrowser garbage("ServerName;x;InstanceName");
    EXPECT_TRUE(browseSqlServers(
                    {{*silent->localEndpoint(), kClntUcastEx}, {garbage.endpoint(), kClntUcastEx}})
                    .empty());
    // Shows that the second target was really asked, so the empty result comes from its unusable
    // reply.
    EXPECT_EQ(garbage.requests(), 2);
    EXPECT_TRUE(browseSqlServers({}).empty());
}

TEST(SqlBrowserClient, TheMachineAsksWhereTheSettingSays) {
    FakeSqlBrowser browser;
    // Created before the variable is set and used under both values, so the setting has to be read
    // at each browse and not kept from construction.
    const auto machine = systemMachine();
    TextList notes;
    {
        dbw::test::ScopedEnvironment targets(kBrowseTargetsVariable, browser.target());
        EXPECT_EQ(machine->browseSqlServers(notes), (TextList{u"localhost", u"localhost\\INST"}));
    }
    {
        dbw::test::ScopedEnvironment targets(kBrowseTargetsVariable, "none");
        EXPECT_TRUE(machine->browseSqlServers(notes).empty());
    }
    // Both requests belong to the first browse; "none" sent nothing.
    EXPECT_EQ(browser.requests(), 2);
}

TEST(SqlBrowserClient, AFloodOfAnswersIsTakenOnlyUpToItsLimit) {
    dbw::test::FloodingSqlBrowser flood;
    TextList notes;
    const TextList entries = browseSqlServers({{flood.endpoint(), kClntUcastEx}}, {}, &notes);
    EXPECT_EQ(notes, TextList{u"The SQL Server Browser answers passed 1048576 bytes; later "
                              u"answers were dropped."});
    // Whole answers, in arrival order: the names count up; 1 MiB holds 16 full answers.
    long long names = 0;
    long long last = -1;
    for (const Text& entry : entries) {
        ASSERT_EQ(entry.substr(0, 5), u"FLOOD");
        // Takes the number between "FLOOD" and the backslash, so "FLOOD12\X" would give 12. The
        // numbers must rise but may leave gaps, as UDP can lose datagrams.
        const long long n = std::stoll(utf8FromText(entry.substr(5, entry.find(u'\\') - 5)));
        EXPECT_GT(n, last);
        last = n;
        ++names;
    }
    // Shorter names let more records fit into one answer, so the first answer's count, which
    // fullReply leaves in this variable, bounds every later one.
    long long mostPerAnswer = 0; // the first answer's names are the shortest
    dbw::test::FloodingSqlBrowser::fullReply(mostPerAnswer);
    // Only the upper bound is exact; how many answers get through before the limit depends on the
    // system, so at least one name is all that is asked below it.
    EXPECT_GT(names, 0);
    EXPECT_LE(names, 16 * mostPerAnswer);
}
