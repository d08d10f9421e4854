// The server search and the database probe without a network: the listing split, the parsers
// of the connection table and of the SQL Server Browser's replies, where the browse asks, the
// local-instance scan, the form's search (start, tick, dispatch, busy state) and the walk.
#include "FakeDataAccess.h"
#include "FakeMachine.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "discovery/DatabaseProbe.h"
#include "discovery/ServerListing.h"
#include "discovery/ServerSearch.h"
#include "discovery/SqlBrowser.h"
#include "system/CodePage.h"
#include "system/Command.h"
#include "system/ListeningPorts.h"
#include "text/TextRules.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <gtest/gtest.h>
#include <set>

using namespace dbw;
using namespace dbw::discovery;
using dbw::test::FakeMachine;

namespace {

// Builds a Browser reply as the parser expects it: byte 0x05, the data length in two bytes with
// the low one first, then the data. For 300 bytes (0x012C) the length bytes are 0x2C, 0x01. A
// negative declaredSize means the true length; another value makes the header disagree with the
// data. Lengths above 65535 would lose their high bits here.
std::string svrResp(const std::string& data, int declaredSize = -1) {
    const auto size = static_cast<unsigned>(declaredSize < 0 ? data.size() : declaredSize);
    std::string out = "\x05";
    out += static_cast<char>(size & 0xFF);
    out += static_cast<char>((size >> 8) & 0xFF);
    return out + data;
}

// Each record is a run of name;value pairs closed by ";;". The first is the default instance; the
// second is a named one whose list goes on after the tcp pair, so a parser has to find the port by
// its key and not by its place at the end.
const std::string kTwoInstances =
    "ServerName;DB1;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;1433;;"
    "ServerName;DB1;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0.2000.5;tcp;50123;np;"
    "\\\\DB1\\pipe\\MSSQL$SQLEXPRESS\\sql\\query;;";

} // namespace

// --- The listing ------------------------------------------------------------------------------

TEST(ServerListing, WordsOfTheListingWithoutHeaders) {
    struct Case {
        const char* name;
        const char16_t* listing;
        TextList entries;
    };
    // Blanks, tabs and line ends part the names, while quotes hold one together: "MY HOST\SQL 1"
    // next gives two entries, not four. The header word is dropped by its content, not by its
    // place, which is why OldServers goes as well.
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
    // The clean listing asked for with -Lc has no header, but the parser above still copes with
    // one. The spelling follows the platform because file names are case-sensitive on most systems
    // other than Windows.
    EXPECT_EQ(listingCommand(), u"SQLCMD -Lc");
#else
    EXPECT_EQ(listingCommand(), u"sqlcmd -Lc");
#endif
}

TEST(ServerListing, BrowserEntriesFollowTheListingOnceEach) {
    // Duplicates are found without regard to case and the first spelling stays: HOST2\a adds
    // nothing after host2\A, nor db3 after DB3. The name with a blank and the name with quotes
    // must survive being written into the text and split out of it again.
    const Text out = searchOutputText(u"Servers:\r\n  HOST1\r\n  host2\\A",
                                      {u"HOST2\\a", u"db 7\\X", u"DB3", u"db3", u"\"q\""});
    EXPECT_EQ(serverEntriesFromListing(out),
              (TextList{u"HOST1", u"host2\\A", u"db 7\\X", u"DB3", u"\"q\""}));
    // Browser entries alone make a non-empty output (the finish step runs).
    EXPECT_EQ(serverEntriesFromListing(searchOutputText(u"", {u"H\\I"})), TextList{u"H\\I"});
    // The output has to be truly empty when neither source found anything, since the form tells
    // "nothing found" from "blank listing" by that and skips its finish step.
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
    // The result reads: output, whether the interpreter started, exit code. A listing counts when
    // the start succeeded and the code is 0; with 9009 or 1 the printed text is an error message,
    // and splitting it would give a false server for each word.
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
        // Off Windows the tool is looked for on the PATH first. Without it no command is run at
        // all, so the H1 that the fake would have printed must not appear.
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
    // The last two flags say that the time limit stopped the tool and that output was cut. A
    // stopped tool also has a code other than 0 (-1), but there the text is kept; with code 1 it
    // is discarded. The notes do not depend on that: the third case has no listing and still
    // reports the cut.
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
        // The fake records the limits handed over with each command. They are checked as exact
        // values because the notes above quote them in words, so a changed limit needs a changed
        // text.
        ASSERT_EQ(machine.limits().size(), 1u);
        EXPECT_EQ(machine.limits()[0].timeLimit, std::chrono::seconds(30));
        EXPECT_EQ(machine.limits()[0].outputLimit, 1024u * 1024u);
    }
}

// Entries end up in a combo box and a log, where escape sequences could act on a terminal and
// direction marks could show a name other than the real one. A bad name is dropped whole, not
// cleaned: "ONE, line end, TWO" gives neither ONE nor TWO. Letters outside ASCII are fine, as
// Računi shows.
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
    // The same rule holds for names that come from the Browser: a direction isolate and a line
    // separator each cost the entry, while the plain one after them stays.
    const TextList browsed = {u"B\u2066X", u"B\u2028X", u"localhost\\INST"};
    EXPECT_EQ(serverEntriesFromListing(searchOutputText(listing, browsed)),
              (TextList{u"SQL1\\ERP", u"Računi", u"localhost\\INST"}));
}

// --- Console command working folder ----------------------------------------------------------

TEST(Command, WorkingFolderRules) {
    // The folder is the command's text up to its last separator, and a bare program name falls
    // back to the root. In D:x.exe the colon is the last separator, so the result is the drive
    // alone, without a backslash.
    EXPECT_EQ(windowsCommandWorkingFolder(u"netstat -ano"), u"c:\\");
    EXPECT_EQ(windowsCommandWorkingFolder(u"C:\\tools\\x.exe -a"), u"C:\\tools\\");
    EXPECT_EQ(windowsCommandWorkingFolder(u"D:x.exe"), u"D:");
    EXPECT_EQ(posixCommandWorkingFolder(u"sqlcmd -Lc"), u"/");
    EXPECT_EQ(posixCommandWorkingFolder(u"/opt/tools/x -a"), u"/opt/tools/");
}

// --- Listening ports ----------------------------------------------------------------------------

TEST(ListeningPorts, NetstatLinesOfTheProcess) {
    // The captured netstat output is shared by the cases below; only the process id and the
    // starting list change.
    const Text output = textFromUtf8(dbw::test::fixture("discovery/netstat_ano.txt"));
    struct Case {
        const char* name;
        const char16_t* pid;
        TextList before;
        TextList after;
    };
    const Case cases[] = {
        // 0.0.0.0 and 127.0.0.1 on 1433 give it once; a network address counts too; the IPv6,
        // UDP and established lines do not.
        {"listening IPv4 lines", u"4321", {}, {u"1433", u"1434", u"1435"}},
        // The id is the last column, compared whole: 12 is not in 127.0.0.1.
        {"id column, not a substring", u"12", {}, {u"5000"}},
        {"ports already listed stay and count", u"4321", {u"1434"}, {u"1434", u"1433", u"1435"}},
        {"empty id", u"", {}, {}},
        {"unknown id", u"99", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextList ports = c.before;
        // Found ports are appended to the caller's list, never put in place of it, so one list can
        // be filled for several processes. Starting from 1434, process 4321 adds 1433 and 1435 and
        // skips the one already there.
        listeningPortsFromNetstat(output, c.pid, ports);
        EXPECT_EQ(ports, c.after);
    }
    // One reading answers for every process, with the same ports.
    const auto table = listeningTableFromNetstat(output);
    // The parsed table follows the same append-without-duplicates rule. Asking for 4321 a second
    // time leaves the list as it was, and 5000 from process 12 stays last.
    TextList both;
    table->portsOf(u"4321", both);
    table->portsOf(u"12", both);
    table->portsOf(u"4321", both);
    EXPECT_EQ(both, (TextList{u"1433", u"1434", u"1435", u"5000"}));

    // Two sample lines, and lines without a port to take: none, or one that is no port number
    // (a leading zero is read as the number).
    TextList ports;
    listeningPortsFromNetstat(u"TCP 0.0.0.0:1433 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP [::]:1433 [::]:0 LISTENING 4321\r\n"
                              u"LISTENING 0.0.0.0 TCP\r\n"
                              u"TCP 0.0.0.0 x LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:ms-sql 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:0 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:65536 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:-1 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:01434 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:\"1433\" 0.0.0.0:0 LISTENING 4321\r\n",
                              u"4321", ports);
    // 1433 comes from the first line and 1434 from the text 01434. The values 0, 65536 and -1 lie
    // outside 1 to 65535 and are skipped without ending the read, or 1434, which stands after
    // them, would be lost.
    EXPECT_EQ(ports, (TextList{u"1433", u"1434"}));
}

TEST(ListeningPorts, KernelSocketTable) {
    // On Linux the kernel's table names no process, just the inode of each socket. The listeners
    // are therefore read first and matched later with the inodes that a process holds open.
    const auto listeners =
        listenersFromProcNetTcp(dbw::test::fixture("discovery/proc_net_tcp.txt"));
    ASSERT_EQ(listeners.size(), 3u); // state 0A only; malformed and port-0 lines skipped
    EXPECT_EQ(listeners[0].port, 1433);
    EXPECT_EQ(listeners[0].inode, 41001u);
    EXPECT_EQ(listeners[1].port, 3306);
    EXPECT_EQ(listeners[2].port, 8080);

    // A process's open files appear as links, and a socket's link reads socket:[inode]. Zero means
    // "not a socket link", so a pipe with the same number, a missing bracket or a stray letter
    // must all give 0 and not a partly read number.
    EXPECT_EQ(socketInodeFromLink("socket:[41004]"), 41004u);
    for (const char* bad :
         {"pipe:[41004]", "socket:[]", "socket:[12x]", "socket:[1", "/dev/null"}) {
        EXPECT_EQ(socketInodeFromLink(bad), 0u) << bad;
    }

    TextList ports{u"8080"};
    // 1433 is added through inode 41001. Port 3306 is listening too but stays out, because none of
    // the inodes given belongs to it; an unknown inode such as 99 is simply ignored.
    listeningPortsFromInodes(listeners, {41004, 41001, 41003, 99}, ports);
    EXPECT_EQ(ports, (TextList{u"8080", u"1433"})); // table order, 8080 once
}

TEST(LocalInstances, OneTableReadForEveryProcessInProcessOrder) {
    FakeMachine machine;
    // Each text is "id=process name". The search text is compared with regard to case, so process
    // 13 does not match and its 60000 is missing below, while sqlservr and sqlservr.exe both
    // match.
    machine.processes = {u"40=sqlservr", u"7=bash", u"12=sqlservr.exe", u"13=SQLSERVR.EXE"};
    machine.listeningPorts = {{u"40", {u"1433", u"1434"}},
                              {u"12", {u"1434", u"50000"}},
                              {u"13", {u"60000"}},
                              {u"7", {u"22"}}};
    // Process 40 gives 1433 and 1434, then process 12 gives 1434 again and 50000. The shared port
    // is listed once, in the place where it was first found.
    EXPECT_EQ(localInstances(machine, u"sqlser"),
              (TextList{u"127.0.0.1:1433", u"127.0.0.1:1434", u"127.0.0.1:50000"}));
    // Reading the port table is the costly part, so two matching processes must still cause one
    // read.
    EXPECT_EQ(machine.tableReads(), 1);

    FakeMachine none;
    EXPECT_TRUE(localInstances(none, u"sqlser").empty());
}

// --- SQL Server Browser ------------------------------------------------------------------------

TEST(SqlBrowser, ReplyParser) {
    // MSSQLSERVER is the name of the default instance, which is reached by the server name alone;
    // hence DB1 for the first record and DB1\SQLEXPRESS for the second.
    const auto two = parseBrowserReply(svrResp(kTwoInstances));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(browserEntry(two[0]), u"DB1");
    EXPECT_EQ(two[0].tcpPort, u"1433");
    EXPECT_EQ(browserEntry(two[1]), u"DB1\\SQLEXPRESS");
    EXPECT_EQ(two[1].tcpPort, u"50123");

    struct Case {
        const char* name;
        std::string reply;
        std::vector<Text> entries;
    };
    // The smallest useful record, appended after many of the broken ones below to show that a bad
    // record costs itself and not those that follow.
    const std::string one = "ServerName;H;InstanceName;I;IsClustered;No;Version;1;tcp;1;;";
    // A wrong header rejects the whole reply: another first byte, fewer than three header bytes,
    // or a length beyond the data. A length one too short cuts the final semicolon, so the record
    // is no longer closed by ";;" and is ignored. Inside a valid reply, a record is skipped alone
    // when its fields do not pair up, as in ServerName;H;InstanceName with its three fields.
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
        {"keys in any case", svrResp("servername;H;instancename;J;;"), {u"H\\J"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Text> entries;
        for (const auto& instance : parseBrowserReply(c.reply)) {
            entries.push_back(browserEntry(instance));
        }
        EXPECT_EQ(entries, c.entries);
    }
    // The reply's bytes are read in the system's ANSI code page. Under another code page these
    // sequences would become ordinary characters and the names could be valid, so the check makes
    // sense just where that code page is UTF-8.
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
    // Counts how often the plan asks for the network interfaces, which should happen once without
    // a setting and not at all with one.
    int broadcastLookups = 0;
    const auto broadcasts = [&] {
        ++broadcastLookups;
        return std::vector<std::uint32_t>{0xC0A801FF, 0x0A0000FF};
    };
    // With no setting, each broadcast address gets the broadcast request and the loopback address,
    // asked last, gets the single-server request, all on port 1434. The local machine is listed
    // separately because the broadcasts alone are not relied on to reach it.
    const auto plan = browsePlan(std::nullopt, broadcasts);
    EXPECT_EQ(plan, (std::vector<BrowseRequest>{{{0xC0A801FF, 1434}, kClntBcastEx},
                                                {{0x0A0000FF, 1434}, kClntBcastEx},
                                                {{kIpv4Loopback, 1434}, kClntUcastEx}}));
    EXPECT_EQ(broadcastLookups, 1);

    struct Case {
        const char16_t* setting;
        std::vector<BrowseRequest> plan;
    };
    // A setting replaces the default targets entirely. Its parts are separated by commas, with
    // blanks around them ignored, and the port defaults to 1434: localhost gets 1434, while the
    // part ending in :1 gets port 1. In the last case one of nine parts is left after the
    // skipping.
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

TEST(SqlBrowser, Ipv4Texts) {
    // An address is one 32-bit number with its first part in the highest byte, so a leading 192
    // becomes 0xC0. The parser takes exactly four parts of 0 to 255 and forgives nothing: blanks
    // at either end, an empty part or a four-digit part such as 0001 all fail.
    EXPECT_EQ(parseIpv4(u"127.0.0.1"), kIpv4Loopback);
    EXPECT_EQ(parseIpv4(u"192.168.1.255"), 0xC0A801FFu);
    for (const char16_t* bad : {u"", u"1.2.3", u"1.2.3.4.5", u"1.2.3.256", u"1..2.3", u" 1.2.3.4",
                                u"1.2.3.4 ", u"0001.2.3.4", u"a.b.c.d"}) {
        EXPECT_FALSE(parseIpv4(bad).has_value()) << utf8FromText(bad);
    }
    EXPECT_EQ(ipv4Text(0xC0A80105), u"192.168.1.5");
}

// --- The database probe ------------------------------------------------------------------------

namespace {

using dbw::test::FakeConnection;

// Answers the Pantheon probe by field name for the databases that have the tables.
class ProbeQuery : public Query {
public:
    // Keeps a reference and reads the connection's database at the moment of Open, so one query
    // follows the walk from database to database. The connection has to outlive the query.
    explicit ProbeQuery(Connection& c) : m_connection(c) {}
    struct Answer {
        Text company;
        Text lastLogin;
        // False stands for a database that has the probe tables but no row in them, as opposed to
        // one missing from the map, where Open throws.
        bool hasRow = true;
    };
    std::map<Text, Answer> pantheon; // database -> answer
    std::vector<Text> ran;

    // Ignored on purpose: the query stays bound to the connection given at construction.
    void setConnection(Connection&) override {}
    // The text is recorded before anything can throw, so ran also holds the probes that failed. A
    // database without an answer, or any text other than the probe's, raises the error SQL Server
    // gives for a missing table. The active flag is set after that check, so a failed open does
    // not set it.
    void Open() override {
        ran.push_back(SQL());
        const auto it = pantheon.find(m_connection.properties.Database);
        if (SQL() != kPantheonProbeQuery || it == pantheon.end()) {
            throw DataAccessError("Invalid object name 'tPA_SysLog'.");
        }
        m_answer = it->second;
        m_active = true;
    }
    void Close() override { m_active = false; }
    bool Active() const override { return m_active; }
    void Execute() override { Open(); }
    Field field(int) const override { return {}; }
    // Without a row each name gives an empty field, which the walk must turn into empty text. With
    // a row, a name the probe does not select throws, so a misspelled field shows up as a failure
    // and not as a blank value.
    Field fieldByName(TextView name) const override {
        if (!m_answer.hasRow) {
            return {};
        }
        if (name == u"acRegUser") {
            return Field::text(m_answer.company);
        }
        if (name == u"adLastLogin") {
            return Field::text(m_answer.lastLogin);
        }
        throw DataAccessError("Field not found");
    }

private:
    Connection& m_connection;
    Answer m_answer;
    bool m_active = false;
};

// Records what the walk reports. The flag follows the log as the form's memo does: clearing hides
// it and a line shows it again. Clearing leaves the rows alone.
class Report : public ProbeReport {
public:
    std::vector<Text> log;
    // Starts as true so that a walk without entries can be seen to have hidden the log.
    bool logVisible = true;
    std::vector<DatabaseRow> rows;
    void clearLog() override {
        log.clear();
        logVisible = false;
    }
    void logLine(TextView line) override {
        logVisible = true;
        log.emplace_back(line);
    }
    void addRow(const DatabaseRow& row) override { rows.push_back(row); }
};

// Joins the fakes for one walk. Member order matters: the query and the TSQL object hold what is
// declared before them, so those must be built first and destroyed last.
struct Probe {
    dbw::test::FakeDataAccess library;
    FakeConnection connection;
    ProbeQuery query{connection};
    TSQL sql{library};
    Report report;
    // Servers that answer, with their databases; databases that fail to open.
    std::map<Text, TextList> servers;
    // Held by name alone, so a listed database fails on whichever server has it.
    std::set<Text> brokenDatabases;

    // The rule plays the server: it gets the requested properties and returns an error text, or an
    // empty one to accept the login. It captures this, so a Probe must not be copied or moved once
    // built.
    Probe() {
        connection.rule = [this](const ConnectionProperties& p) -> std::string {
            // Checked first, so a walk that signed in any other way would fail on each server and
            // leave this text in the log.
            if (p.Authentication != kAuthWindows) {
                return "expected Windows authentication";
            }
            // Servers are keyed as "server:port", and an entry without a port arrives as 0. That
            // is why the tests register HOST\INST:0 and why the error for dead ends in dead:0.
            const Text where = p.Server + u":" + textFromUtf8(std::to_string(p.Port));
            if (servers.count(where) == 0) {
                return "Named Pipes Provider: Could not open a connection to " +
                       utf8FromText(where);
            }
            // Reached just for a known server, so an unreachable server and a refused database
            // give different texts and the tests can tell which step failed.
            if (brokenDatabases.count(p.Database) != 0) {
                return "Cannot open database \"" + utf8FromText(p.Database) + "\"";
            }
            return "";
        };
    }
    void walk(const TextList& entries, TextView erp, TextView provider = u"SQL Server") {
        // The databases of whichever server the connection is on.
        const auto databases = [this] {
            const Text where = connection.properties.Server + u":" +
                               textFromUtf8(std::to_string(connection.properties.Port));
            // Looks up the server when the walk asks, not when the walk starts. Asking while the
            // connection points at an unknown server would throw std::out_of_range, which a walk
            // that lists databases after a successful login avoids.
            return servers.at(where);
        };
        ProbeContext context{sql, connection, query, databases, report};
        pAutoFindERPDatabases(context, entries, erp, provider);
    }
};

} // namespace

TEST(DatabaseProbe, SplitsEntries) {
    struct Case {
        const char16_t* entry;
        const char16_t* server;
        const char16_t* port;
    };
    // The loopback address turns into localhost when a port follows it and stays as written when
    // none does. A colon with nothing behind it gives an empty port, and quotes protect a colon
    // that belongs to the name.
    const Case cases[] = {
        {u"HOST\\SQLEXPRESS", u"HOST\\SQLEXPRESS", u""},
        {u"127.0.0.1:1433", u"localhost", u"1433"},
        {u"127.0.0.1", u"127.0.0.1", u""},
        {u"db:1500", u"db", u"1500"},
        {u"db:", u"db", u""},
        {u"\"a:b\"", u"a:b", u""},
    };
    for (const auto& c : cases) {
        const auto [server, port] = splitServerEntry(c.entry);
        EXPECT_EQ(server, c.server) << utf8FromText(c.entry);
        EXPECT_EQ(port, c.port) << utf8FromText(c.entry);
    }
}

TEST(DatabaseProbe, PantheonRowsAndLogLines) {
    Probe p;
    p.servers[u"localhost:1433"] = {u"master", u"PA_FIRMA", u"PA_EMPTY", u"PA_OLD"};
    p.servers[u"HOST\\INST:0"] = {u"PA_INST"};
    p.query.pantheon[u"PA_FIRMA"] = {u"Firma d.o.o.", u"1. 03. 2024"};
    // Tables present but no row: the database still counts as Pantheon and gets a row, with an
    // empty company and nothing behind "Last login = ".
    p.query.pantheon[u"PA_EMPTY"] = {{}, {}, false};
    p.query.pantheon[u"PA_INST"] = {Text(300, u'x'), u"2. 01. 2024"};
    p.brokenDatabases = {u"PA_OLD"};
    // The unreachable entry stands in the middle, so the row from HOST\INST proves that the walk
    // goes on after a failed server.
    p.walk({u"127.0.0.1:1433", u"dead", u"HOST\\INST"}, u"Pantheon");

    ASSERT_EQ(p.report.rows.size(), 3u); // master has no probe tables: no row, no line
    const auto& firma = p.report.rows[0];
    EXPECT_EQ(firma.company, u"Firma d.o.o.");
    EXPECT_EQ(firma.database, u"PA_FIRMA");
    EXPECT_EQ(firma.server, u"localhost");
    EXPECT_EQ(firma.port, u"1433");
    EXPECT_EQ(firma.info, u"Last login = 1. 03. 2024");
    EXPECT_EQ(p.report.rows[1].company, u"");
    EXPECT_EQ(p.report.rows[1].info, u"Last login = ");
    // An instance without a port does not inherit the previous entry's 1433.
    EXPECT_EQ(p.report.rows[2].server, u"HOST\\INST");
    EXPECT_EQ(p.report.rows[2].port, u"");
    EXPECT_EQ(p.report.rows[2].company, Text(300, u'x')); // the table cuts it (see the form test)

    // One line per failure, in walk order: the refused database while the first server is walked,
    // then the dead server. The server line keeps its colon even when the port is empty, hence
    // "dead: -".
    EXPECT_EQ(p.report.log,
              (std::vector<Text>{
                  u"Error connecting to database PA_OLD:Error connecting to database: Cannot "
                  u"open database \"PA_OLD\"",
                  u"Error connecting to server dead: - Error connecting to sql server: Named "
                  u"Pipes Provider: Could not open a connection to dead:0"}));
    EXPECT_TRUE(p.report.logVisible);
    for (const Text& sql : p.query.ran) {
        EXPECT_EQ(sql, kPantheonProbeQuery);
    }
}

TEST(DatabaseProbe, OtherSystemsEmptyListsAndOtherProviders) {
    Probe p;
    p.servers[u"localhost:1433"] = {u"master", u"erp"};
    // For a system without a probe each database listed becomes a row, master included, with
    // company and info left empty.
    p.walk({u"127.0.0.1:1433"}, u"SAOP");
    ASSERT_EQ(p.report.rows.size(), 2u);
    EXPECT_EQ(p.report.rows[0].database, u"master");
    EXPECT_EQ(p.report.rows[0].company, u"");
    EXPECT_EQ(p.report.rows[0].info, u"");
    EXPECT_TRUE(p.query.ran.empty()); // the probe is Pantheon's only
    EXPECT_TRUE(p.report.log.empty());

    Probe empty;
    // An old line shows that the log is cleared at the start of a walk, even when there is nothing
    // to walk.
    empty.report.log = {u"stale"};
    empty.walk({}, u"Pantheon");
    EXPECT_TRUE(empty.report.log.empty());
    EXPECT_FALSE(empty.report.logVisible);
    EXPECT_TRUE(empty.report.rows.empty());

    Probe firebird;
    // Neither server is registered, yet the log lacks the rule's "Could not open a connection"
    // text: the provider is turned down for Windows authentication before the rule is asked. Both
    // entries still get their own line.
    firebird.walk({u"H1", u"127.0.0.1:3050"}, u"Vasco", u"InterBase");
    EXPECT_EQ(firebird.report.log,
              (std::vector<Text>{u"Error connecting to server H1: - Windows authentication is "
                                 u"possible only with Microsoft SQL Server.",
                                 u"Error connecting to server localhost:3050 - Windows "
                                 u"authentication is possible only with Microsoft SQL Server."}));

    // A port that is not a number is that entry's failure, not the end of the walk.
    Probe odd;
    odd.servers[u"localhost:1433"] = {u"erp"};
    // The bad port comes first, so the single row from the second entry shows that the walk
    // continued. The entry's server and port appear in the line as they were written.
    odd.walk({u"h:x1", u"127.0.0.1:1433"}, u"SAOP");
    ASSERT_EQ(odd.report.log.size(), 1u);
    EXPECT_EQ(odd.report.log[0], u"Error connecting to server h:x1 - Port \"x1\" is not a whole "
                                 u"number.");
    EXPECT_EQ(odd.report.rows.size(), 1u);
}

// --- The form's search -------------------------------------------------------------------------

namespace {

using namespace dbw::wizard;

// Runs the real form on fake data access, machine and dialogs. The form is declared last and so
// destroyed first, while the fakes it refers to are still alive. A test scripts the machine before
// it starts a search, then lets finishSearch carry the search to its end.
class Search : public ::testing::Test {
protected:
    dbw::test::TempDir folder;
    dbw::test::FakeDataAccess library;
    dbw::test::ScriptedDialogs dialogs;
    // Shared with the form, so a test can change the script between searches and read the recorded
    // commands and counts afterwards.
    std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
    std::unique_ptr<DBConnectForm> form;

    // The cast holds because the form gets its connection from the fake library above.
    FakeConnection& connection() { return static_cast<FakeConnection&>(*form->UniConnection); }
    // The machine is put in place before FormCreate runs. The rule comes after it, since the
    // connection belongs to the form; by default each login fails, and a test that needs rows
    // replaces the rule.
    void create() {
        form = std::make_unique<DBConnectForm>(library, dialogs, folder.path().u16string());
        form->machine = machine;
        form->FormCreate({(folder / "dbwizard").u16string()});
        connection().rule = [](const ConnectionProperties& p) {
            return "Login failed on " + utf8FromText(p.Server);
        };
    }
    // Goes through run, as the tests' other user actions do, so that the press is handled the way
    // the form handles an event.
    void next() {
        form->run([&] { form->WizardControl.press(WizardButton::Next); });
    }
    // The automatic path to the database-list page for the named system.
    void toDatabaseList(TextView system) {
        // Two presses lead to the system list. Setting ItemIndex alone is not relied on to tell
        // the form, so the click handler is called by hand. The last press opens the database
        // list, which starts the search if the system's provider has one.
        create();
        next();
        next();
        form->ImageListBoxSystem.ItemIndex = form->ImageListBoxSystem.Items.indexOf(system);
        form->ImageListBoxSystemClick();
        next();
        // A fatal assertion in a helper ends the helper and not the test, so the caller's own
        // checks still run after a failure here.
        ASSERT_EQ(form->WizardControl.activePage().name, WCP4ERPListDB);
    }
    // Four buttons must share one state and the progress panel the opposite one. The comparison
    // chain fails the test if any of them differs, and the panel's state is the answer, so each
    // call checks the whole group.
    bool busy() const {
        const bool next = form->WizardControl.NextEnabled;
        const bool back = form->WizardControl.BackEnabled;
        const bool servers = form->ButtonSQLServerSearch.Enabled;
        const bool databases = form->ButtonSQLDBSearch.Enabled;
        const bool progress = form->PanelProgress.Visible;
        EXPECT_TRUE(next == back && back == servers && servers == databases &&
                    databases == !progress)
            << "the busy state is all or nothing";
        return progress;
    }
};

} // namespace

TEST_F(Search, AutomaticSearchForSqlServerProbesAtTheStartAndAtTheEnd) {
    // The machine is scripted first because reaching the page already starts the search.
    machine->listing = {u"Servers:\r\n  HOST1\r\n  localhost\r\n", true, 0};
    machine->browsed = {u"LOCALHOST", u"localhost\\INST"};
    machine->processes = {u"40=sqlservr"};
    machine->listeningPorts = {{u"40", {u"1433"}}};
    toDatabaseList(u"Other");

    EXPECT_TRUE(busy());
    EXPECT_FALSE(form->GridDB.Visible);
    EXPECT_TRUE(form->TimerLoadServer.Enabled());
    EXPECT_EQ(form->THREAD_SOURCE, u"AUTO");
    EXPECT_EQ(form->c_server_list_provider, u"Microsoft SQL Server");
    EXPECT_EQ(connection().connectCalls, 0); // the first probe walked the emptied list
    // A press during the search must change nothing, as the user could otherwise leave the page
    // before the results arrive.
    form->run([&] { form->WizardControl.press(WizardButton::Next); });
    EXPECT_EQ(form->WizardControl.activePage().name, WCP4ERPListDB); // Next is disabled

    dbw::test::finishSearch(*form);
    EXPECT_FALSE(busy());
    EXPECT_TRUE(form->GridDB.Visible);
    EXPECT_FALSE(form->TimerLoadServer.Enabled());
    EXPECT_EQ(form->THREAD_SOURCE, u"");
    // The order is the tool's listing, the Browser's answers, then the local instances. LOCALHOST
    // folds into localhost, but the local instance with its port is a different text and stays,
    // even though it may be the same server.
    EXPECT_EQ(form->ListServer,
              (TextList{u"HOST1", u"localhost", u"localhost\\INST", u"127.0.0.1:1433"}));
    EXPECT_EQ(form->ComboBoxServer.Items, form->ListServer);
    // Each of the four entries is tried once and refused, with no repeat after a failed login.
    EXPECT_EQ(connection().connectCalls, 4); // the second probe tried every entry
    EXPECT_TRUE(form->MemoLogDB.Visible);
    // The local instance's entry appears as localhost:1433, because the walk splits it with the
    // rule that renames the loopback address when a port follows.
    EXPECT_TRUE(contains(form->MemoLogDB.text,
                         u"Error connecting to server localhost:1433 - Error connecting to sql "
                         u"server: Login failed on localhost\r\n"));
    EXPECT_GE(dialogs.repaints, 5); // the tick's, then one per log line
    EXPECT_EQ(machine->commands(), std::vector<Text>{discovery::listingCommand()});
}

TEST_F(Search, PantheonRowsReachTheTableAndTheCredentialsPage) {
    machine->browsed = {u"db1\\A"};
    toDatabaseList(u"Pantheon");
    // Replaced after the search has started but before it is finished: the first probe had no
    // entries to walk, so the logins happen inside finishSearch and meet this rule.
    connection().rule = [](auto&) { return std::string(); };
    connection().databaseNames = {u"PA_ONE", u"PA_TWO"};
    const Text company(300, u'c');
    auto& query = static_cast<dbw::test::FakeQuery&>(*form->UniQueryTmp);
    // The same answer serves both databases, so the rows differ by database name alone.
    query.results[kPantheonProbeQuery] = {Field::text(company)};
    dbw::test::finishSearch(*form);

    ASSERT_EQ(form->VirtualTableDBList.recordCount(), 2);
    // Newest first; the last found is the current row, and Next copies it.
    EXPECT_EQ(form->VirtualTableDBList.value(0, u"c_database").AsString(), u"PA_TWO");
    // Record numbers start at 0 and new rows go in at the top, so the row found last is record 0.
    EXPECT_EQ(form->VirtualTableDBList.recNo(), 0);
    // The walk reports all 300 characters; the table column cuts them to 255.
    EXPECT_EQ(form->VirtualTableDBList.value(0, u"c_company").AsString(), Text(255, u'c'));
    EXPECT_EQ(form->VirtualTableDBList.value(0, u"c_server").AsString(), u"db1\\A");
    EXPECT_FALSE(form->MemoLogDB.Visible);
    // Moving to the older row proves that Next copies the current row and not simply the first
    // one. The entry had no port, so the port box ends up empty.
    form->VirtualTableDBList.setRecNo(1);
    next();
    EXPECT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    EXPECT_EQ(form->ComboBoxServer.text(), u"db1\\A");
    EXPECT_EQ(form->ComboBoxDB.text(), u"PA_ONE");
    EXPECT_EQ(form->EditPort.text(), u"");
}

TEST_F(Search, AutomaticSearchForAnotherProviderStartsNothing) {
    toDatabaseList(u"Vasco");
    // No task, timer or command may exist, and the page must be idle at once: with nothing
    // running, no later step would switch the buttons back on.
    EXPECT_EQ(form->TASK, nullptr);
    EXPECT_FALSE(form->TimerLoadServer.Enabled());
    EXPECT_FALSE(busy());
    EXPECT_TRUE(form->GridDB.Visible);
    EXPECT_EQ(form->VirtualTableDBList.recordCount(), 0);
    EXPECT_FALSE(form->MemoLogDB.Visible);
    EXPECT_TRUE(machine->commands().empty());
}

TEST_F(Search, EmptyOutputKeepsTheBoxBlankOnlyRefillsIt) {
    // An instance is there to be found from the start, which makes the zero table reads further
    // down meaningful.
    machine->processes = {u"40=sqlservr"};
    machine->listeningPorts = {{u"40", {u"1433"}}};
    create();
    // Index 1 is the manual path: two presses then lead straight to the credentials page, past the
    // system and database lists.
    form->RadioGroupAutoManual.setItemIndex(1);
    next();
    next();
    ASSERT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    form->ComboBoxServer.Items = {u"previous"};
    form->ImageComboBoxSql.ItemIndex =
        form->ImageComboBoxSql.Items.indexOf(u"Microsoft SQL Server");

    // Nothing found at all: the box keeps its items and no local instance is looked up.
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    EXPECT_EQ(form->THREAD_SOURCE, u"MANUAL");
    EXPECT_TRUE(busy());
    EXPECT_EQ(dialogs.focused, std::vector<Text>{u"ComboBoxServer"}); // right after the start
    dbw::test::finishSearch(*form);
    EXPECT_FALSE(busy());
    // Empty output skips the finish step, so the box keeps what the user had while the form's own
    // server list is empty.
    EXPECT_EQ(form->ComboBoxServer.Items, TextList{u"previous"});
    EXPECT_TRUE(form->ListServer.empty());
    EXPECT_EQ(machine->tableReads(), 0);
    EXPECT_EQ(dialogs.focused.size(), 2u); // and again at the end
    EXPECT_EQ(form->THREAD_SOURCE, u"");

    // A listing of blank lines: the local instance, selected and split into server and port.
    machine->listing = {u"\r\n   \r\n", true, 0};
    // Blank lines hold no names but are not an empty output, so this time the finish step runs,
    // looks up the local instances and refills the box.
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    dbw::test::finishSearch(*form);
    EXPECT_EQ(form->ListServer, TextList{u"127.0.0.1:1433"});
    EXPECT_EQ(form->ComboBoxServer.Items, TextList{u"127.0.0.1:1433"});
    // The box shows the address as found and the port moves to its own field. The renaming to
    // localhost that the database walk does is not applied here.
    EXPECT_EQ(form->ComboBoxServer.text(), u"127.0.0.1");
    EXPECT_EQ(form->EditPort.text(), u"1433");
    EXPECT_EQ(dialogs.focused.size(), 4u); // start and end of the second search
}

TEST_F(Search, SearchButtonNeedsAProvider) {
    create();
    // Nothing is selected yet, so the click ends in the message and starts no task.
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    EXPECT_EQ(dialogs.errors, std::vector<Text>{u"Select sql provider."});
    EXPECT_EQ(form->TASK, nullptr);

    // Another provider only empties the list, then focuses the box.
    form->ListServer = {u"x"};
    form->ImageComboBoxSql.ItemIndex = form->ImageComboBoxSql.Items.indexOf(u"MySQL");
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    // The old list is cleared because its names belong to the previous provider, and no task is
    // started to find new ones. The focus moves once here, not twice, as there is no search whose
    // end would move it again.
    EXPECT_TRUE(form->ListServer.empty());
    EXPECT_EQ(form->TASK, nullptr);
    EXPECT_EQ(dialogs.focused, std::vector<Text>{u"ComboBoxServer"});
}

TEST_F(Search, ClosingDuringASearchDropsIt) {
    machine->listing = {u"H1", true, 0};
    toDatabaseList(u"Other");
    ASSERT_TRUE(form->TimerLoadServer.Enabled());
    // Cancel arrives while the task is pending. The timer has to stop as well, or a later tick
    // would deliver results to a closed form.
    form->run([&] { form->WizardControl.press(WizardButton::Cancel); });
    EXPECT_TRUE(form->closed());
    EXPECT_FALSE(form->TimerLoadServer.Enabled());
    EXPECT_EQ(form->TASK, nullptr);
    form.reset(); // the task's thread, if still running, touches nothing of the form
}

TEST(DatabaseProbe, ARefusedDatabaseDoesNotHideTheOnesAfterIt) {
    // SQL Server refuses "model" to most logins, which ends the connection: the walk signs in
    // again and still finds the databases listed after it.
    Probe p;
    // The refused database stands between two good ones, so PA_B can be found only if the walk
    // recovers after the failure.
    p.servers[u"localhost:1433"] = {u"PA_A", u"model", u"PA_B"};
    p.query.pantheon[u"PA_A"] = {u"A d.o.o.", u"1. 03. 2024"};
    p.query.pantheon[u"PA_B"] = {u"B d.o.o.", u"2. 03. 2024"};
    p.brokenDatabases = {u"model"};
    p.walk({u"127.0.0.1:1433"}, u"Pantheon");
    ASSERT_EQ(p.report.rows.size(), 2u);
    EXPECT_EQ(p.report.rows[0].database, u"PA_A");
    EXPECT_EQ(p.report.rows[1].database, u"PA_B");
    EXPECT_EQ(p.report.rows[1].company, u"B d.o.o.");
    EXPECT_EQ(p.report.log, (std::vector<Text>{u"Error connecting to database model:Error "
                                               u"connecting to database: Cannot open database "
                                               u"\"model\""}));
}

TEST_F(Search, OnlyShowableNamesReachTheBoxAndWhatWasLeftOutReachesTheLog) {
    // The flags describe a tool stopped at the time limit, so its partial output is still used. Of
    // its three names the two quoted ones hold control characters, which leaves H1.
    machine->listing = {u"Servers:\r\n  \"X\x1b]0;TITLE\x07Y\"\r\n  H1\r\n  \"A\r\nB\"\r\n", true,
                        -1, true, false};
    machine->browsed = {u"X\u202E", u"H2\\I\x9b"};
    // Notes from the Browser side reach the log through the same path as those about the tool.
    machine->browserNotes = {
        u"The SQL Server Browser answers passed 1048576 bytes; later answers were dropped."};
    create();
    form->RadioGroupAutoManual.setItemIndex(1);
    next();
    next();
    ASSERT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    form->ImageComboBoxSql.ItemIndex =
        form->ImageComboBoxSql.Items.indexOf(u"Microsoft SQL Server");
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    dbw::test::finishSearch(*form);
    EXPECT_EQ(form->ComboBoxServer.Items, TextList{u"H1"});
    EXPECT_TRUE(form->MemoLogDB.Visible);
    // The tool's note comes first, then the Browser's, each closed by a line end. The whole text
    // is compared: although each login would fail under the default rule, no connection error
    // appears, so a manual search does not walk the databases. The dropped names leave no line
    // either.
    EXPECT_EQ(form->MemoLogDB.text,
              u"The listing tool (" + listingCommand() +
                  u") did not end within 30 s; it was stopped and what it printed is used.\r\n"
                  u"The SQL Server Browser answers passed 1048576 bytes; later answers were "
                  u"dropped.\r\n");
}
