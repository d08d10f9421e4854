// The network listing of SQL Server instances without a network: the listing tool run on a
// scripted machine, its text split into server entries, and the Browser's entries after it.
#include "FakeMachine.h"
#include "discovery/ServerListing.h"
#include "discovery/ServerSearch.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::discovery;
using dbw::test::FakeMachine;

TEST(ServerListing, WordsOfTheListingWithoutHeaders) {
    struct Case {
        const char* name;
        const char16_t* listing;
        TextList entries;
    };
    const Case cases[] = {
        {"header and indented names",
         u"\r\nServers:\r\n    HOST1\r\n    HOST2\\SQLEXPRESS\r\n",
         {u"HOST1", u"HOST2\\SQLEXPRESS"}},
        {"several names on a line", u"Servers:\r\n  A  B\tC\r\n", {u"A", u"B", u"C"}},
        {"quoted name keeps its blanks",
         u"\"MY HOST\\SQL 1\" next\r\n",
         {u"MY HOST\\SQL 1", u"next"}},
        {"a name holding Servers is dropped, servers in lower case stays",
         u"OldServers\r\nmyservers\r\n",
         {u"myservers"}},
        {"an empty or blank quoted word is no entry", u"\"\" \" \" A\r\n", {u"A"}},
        {"empty listing", u"", {}},
        {"blank lines only", u"\r\n  \r\n\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serverEntriesFromListing(c.listing), c.entries);
    }
#ifdef _WIN32
    EXPECT_EQ(listingCommand(), u"SQLCMD -Lc");
#else
    EXPECT_EQ(listingCommand(), u"sqlcmd -Lc");
#endif
}

TEST(ServerListing, BrowserEntriesFollowTheListingOnceEach) {
    const Text out = searchOutputText(u"Servers:\r\n  HOST1\r\n  host2\\A",
                                      {u"HOST2\\a", u"db 7\\X", u"DB3", u"db3", u"\"q\""});
    EXPECT_EQ(serverEntriesFromListing(out),
              (TextList{u"HOST1", u"host2\\A", u"db 7\\X", u"DB3", u"\"q\""}));
    // Browser entries alone make a non-empty output (the finish step runs).
    EXPECT_EQ(serverEntriesFromListing(searchOutputText(u"", {u"H\\I"})), TextList{u"H\\I"});
    EXPECT_EQ(searchOutputText(u"", {}), u"");
    // A listing that leaves a quote open does not swallow the Browser entries.
    EXPECT_EQ(serverEntriesFromListing(searchOutputText(u"HOST1 \"MY HOST", {u"H\\I"})),
              (TextList{u"HOST1", u"MY HOST", u"H\\I"}));
}

TEST(ServerListing, RunsTheToolOnlyWhenItCanGiveAListing) {
    struct Case {
        const char* name;
        bool onPath;
        CommandResult result;
        const char16_t* listing;
    };
    const Case cases[] = {
        {"listing", true, {u"Servers:\r\n  H1\r\n", true, 0}, u"Servers:\r\n  H1\r\n"},
        // The interpreter's complaint is no listing: not one server per word of it.
        {"tool not found",
         true,
         {u"'SQLCMD' is not recognized as an internal or external command", true, 9009},
         u""},
        {"tool fails", true, {u"Sqlcmd: Error: something", true, 1}, u""},
        {"interpreter cannot start", true, {u"", false, -1}, u""},
#ifndef _WIN32
        {"no sqlcmd on the PATH", false, {u"H1", true, 0}, u""},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        machine.sqlcmdOnPath = c.onPath;
        machine.listing = c.result;
        EXPECT_EQ(runListing(machine), c.listing);
        EXPECT_EQ(machine.commands().size(), c.onPath ? 1u : 0u);
    }
}

TEST(ServerListing, TheToolRunsWithinItsLimitsAndWhatItLeftOutIsTold) {
    struct Case {
        const char* name;
        CommandResult result;
        const char16_t* listing;
        TextList notes;
    };
    const Case cases[] = {
        {"stopped at the time limit: what it printed so far",
         {u"Servers:\r\n  H1\r\n", true, -1, true, false},
         u"Servers:\r\n  H1\r\n",
         {u"The listing tool (" + listingCommand() +
          u") did not end within 30 s; it was stopped and what it printed is used."}},
        {"output beyond the limit dropped",
         {u"Servers:\r\n  H1\r\n", true, 0, false, true},
         u"Servers:\r\n  H1\r\n",
         {u"The listing tool printed more than 1 MiB; the rest was dropped."}},
        {"a line the output limit cut is dropped",
         {u"Servers:\r\n  H1\r\n  PROD", true, 0, false, true},
         u"Servers:\r\n  H1\r\n",
         {u"The listing tool printed more than 1 MiB; the rest was dropped."}},
        {"a line the stop cut is dropped",
         {u"Servers:\r\n  H1\r\n  PROD", true, -1, true, false},
         u"Servers:\r\n  H1\r\n",
         {u"The listing tool (" + listingCommand() +
          u") did not end within 30 s; it was stopped and what it printed is used."}},
        {"a tool that ended keeps its last line, whole or not",
         {u"Servers:\r\n  H1", true, 0, false, false},
         u"Servers:\r\n  H1",
         {}},
        {"a failure is no listing, even when cut short",
         {u"Sqlcmd: Error", true, 1, false, true},
         u"",
         {u"The listing tool printed more than 1 MiB; the rest was dropped."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        machine.listing = c.result;
        TextList notes;
        EXPECT_EQ(runListing(machine, &notes), c.listing);
        EXPECT_EQ(notes, c.notes);
        ASSERT_EQ(machine.limits().size(), 1u);
        EXPECT_EQ(machine.limits()[0].timeLimit, std::chrono::seconds(30));
        EXPECT_EQ(machine.limits()[0].outputLimit, 1024u * 1024u);
    }
}

TEST(ServerListing, NamesThatCannotBeShownAreDropped) {
    // As a hostile listing tool prints them: quoted, so that blanks and controls stay inside.
    const Text listing = u"Servers:\r\n"
                         u"  \"X\x1b[2J\"\r\n"
                         u"  \"X\x1b]0;TITLE\x07Y\"\r\n"
                         u"  \"ONE\r\nTWO\"\r\n"
                         u"  SQL1\\ERP\r\n"
                         u"  A\x9b"
                         u"2J\r\n"
                         u"  HOST\u202E1LQS\r\n"
                         u"  Računi\r\n";
    const TextList browsed = {u"B\u2066X", u"B\u2028X", u"localhost\\INST"};
    EXPECT_EQ(serverEntriesFromListing(searchOutputText(listing, browsed)),
              (TextList{u"SQL1\\ERP", u"Računi", u"localhost\\INST"}));
}
