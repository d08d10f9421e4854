// The SQL Server instances listening on this machine, on a scripted machine: every listening
// port of every process by that name, from one reading of the connection table.
#include "FakeMachine.h"
#include "discovery/ServerSearch.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::discovery;
using dbw::test::FakeMachine;

TEST(LocalInstances, OneTableReadForEveryProcessInProcessOrder) {
    FakeMachine machine;
    machine.processes = {u"40=sqlservr", u"7=bash", u"12=sqlservr.exe", u"13=SQLSERVR.EXE"};
    machine.listeningPorts = {{u"40", {u"1433", u"1434"}},
                              {u"12", {u"1434", u"50000"}},
                              {u"13", {u"60000"}},
                              {u"7", {u"22"}}};
    EXPECT_EQ(localInstances(machine, u"sqlser"),
              (TextList{u"127.0.0.1:1433", u"127.0.0.1:1434", u"127.0.0.1:50000"}));
    EXPECT_EQ(machine.tableReads(), 1);

    FakeMachine none;
    EXPECT_TRUE(localInstances(none, u"sqlser").empty());
}
