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
    {
        dbw::test::ScopedEnvironment targets(kBrowseTargetsVariable, browser.target());
        EXPECT_EQ(machine->browseSqlServers(), (TextList{u"localhost", u"localhost\\INST"}));
    }
    {
        dbw::test::ScopedEnvironment targets(kBrowseTargetsVariable, "none");
        EXPECT_TRUE(machine->browseSqlServers().empty());
    }
    EXPECT_EQ(browser.requests(), 2);
}
