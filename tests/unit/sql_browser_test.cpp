// The SQL Server Browser client on real sockets, against fake Browsers on loopback (here, and
// under Wine for the Windows side). No request leaves the machine.
#include "FakeSqlBrowser.h"
#include "ScopedEnvironment.h"
#include "discovery/Machine.h"
#include "discovery/SqlBrowser.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::discovery;
using dbw::test::FakeSqlBrowser;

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
    ASSERT_EQ(entries.count(), 3);
    EXPECT_GE(entries.indexOf(u"localhost"), 0);
    EXPECT_GE(entries.indexOf(u"localhost\\INST"), 0);
    EXPECT_GE(entries.indexOf(u"localhost\\NODE"), 0);
}

TEST(SqlBrowserClient, SilenceAndGarbageGiveNothing) {
    // A socket that reads requests and never answers; and one that answers garbage.
    auto silent = UdpSocket::open();
    ASSERT_TRUE(silent && silent->bind({kIpv4Loopback, 0}));
    FakeSqlBrowser garbage("ServerName;x;InstanceName");
    EXPECT_TRUE(browseSqlServers(
                    {{*silent->localEndpoint(), kClntUcastEx}, {garbage.endpoint(), kClntUcastEx}})
                    .empty());
    EXPECT_EQ(garbage.requests(), 2);
    EXPECT_TRUE(browseSqlServers({}).empty());
}

TEST(SqlBrowserClient, TheMachineAsksWhereTheSettingSays) {
    FakeSqlBrowser browser;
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
        const long long n = std::stoll(utf8FromText(entry.substr(5, entry.find(u'\\') - 5)));
        EXPECT_GT(n, last);
        last = n;
        ++names;
    }
    long long mostPerAnswer = 0; // the first answer's names are the shortest
    dbw::test::FloodingSqlBrowser::fullReply(mostPerAnswer);
    EXPECT_GT(names, 0);
    EXPECT_LE(names, 16 * mostPerAnswer);
}
