// The search's sources and its one list: the address range the operator names (its reading
// and its bounds), the merge of every source's entries into one entry per server, and a source
// that fails while the others answer. The scan itself over loopback is in
// cli_list_servers_test.
#include "FakeMachine.h"
#include "ScopedEnvironment.h"
#include "directory/Directory.h"
#include "discovery/AddressRange.h"
#include "discovery/RangeScan.h"
#include "discovery/ServerEntries.h"
#include "discovery/ServerListing.h"
#include "discovery/ServerSearch.h"
#include "discovery/SqlBrowser.h"
#include "system/UdpSocket.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::discovery;

namespace {

// Dereferences the parse result unchecked, so pass only texts that are valid IPv4 addresses; one
// that does not parse leaves no value to read.
std::uint32_t ip(const char16_t* text) {
    return *parseIpv4(text);
}

// A domain directory that answers every search as the test says; no realm and no DNS domain
// unless given, and no DNS record.
class ScriptedDirectory : public directory::DirectoryAccess {
public:
    // Set by the test before the search; every search returns it as it stands, whichever server
    // and time limit it is given.
    directory::SpnSearch answer;
    Text realm;
    directory::SpnSearch searchServicePrincipals(const directory::DirectoryServer&,
                                                 std::chrono::milliseconds) override {
        return answer;
    }
    // Fails both ways a caller could look for: the problem text is filled and the list is empty. A
    // test that needs DNS records has to override this.
    std::vector<directory::SrvRecord> lookUpSrv(TextView, std::string& problem) override {
        problem = "no such name";
        return {};
    }
    Text kerberosRealm() override { return realm; }
    // Empty, as the realm is by default. Together they make a machine that belongs to no domain,
    // which the test of a failing source needs to get its note on the directory.
    Text machineDomain() override { return {}; }
};

// Keeps the order of the entries, so a comparison with its result also checks which server comes
// first. Ports, versions and encryption are left out and need checks of their own.
std::vector<std::pair<Text, Sources>> namesAndSources(const std::vector<ServerEntry>& found) {
    std::vector<std::pair<Text, Sources>> got;
    got.reserve(found.size());
    for (const ServerEntry& e : found) {
        got.emplace_back(e.name, e.sources);
    }
    return got;
}

} // namespace

TEST(AddressRange, ReadsNetworksSpansAndAddresses) {
    const struct {
        const char16_t* text;
        std::uint64_t count;
        const char16_t* first;
        const char16_t* last;
    } cases[] = {
        {u"10.1.2.0/24", 254, u"10.1.2.1", u"10.1.2.254"}, // not the network's own or broadcast
        {u"10.1.2.77/24", 254, u"10.1.2.1", u"10.1.2.254"},
        {u"10.1.0.0/22", 1022, u"10.1.0.1", u"10.1.3.254"},
        {u"10.1.2.6/31", 2, u"10.1.2.6", u"10.1.2.7"},
        {u"10.1.2.7/32", 1, u"10.1.2.7", u"10.1.2.7"},
        {u"10.1.2.10-10.1.2.60", 51, u"10.1.2.10", u"10.1.2.60"},
        {u" 10.1.2.10 - 10.1.2.10 ", 1, u"10.1.2.10", u"10.1.2.10"},
        {u"10.1.2.9,10.1.2.5", 2, u"10.1.2.5", u"10.1.2.9"},
        // Overlapping items: each address once.
        {u"10.1.2.0/30,10.1.2.1-10.1.2.4, 10.1.2.2", 4, u"10.1.2.1", u"10.1.2.4"},
        {u"10.1.2.255-10.1.3.0", 2, u"10.1.2.255", u"10.1.3.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8FromText(c.text));
        const AddressRangeParse parse = parseAddressRange(c.text);
        // The lines below dereference the range, so a failed parse has to end the test here; the
        // rows after it are then not tried.
        ASSERT_TRUE(parse.range) << parse.error;
        EXPECT_EQ(parse.range->count(), c.count);
        EXPECT_EQ(parse.range->at(0), ip(c.first));
        EXPECT_EQ(parse.range->at(c.count - 1), ip(c.last));
    }
    // The index walks every span in order.
    const auto two = parseAddressRange(u"10.0.0.1-10.0.0.2,10.0.9.1");
    ASSERT_TRUE(two.range);
    // Indexes 0 and 1 use up the first span's two addresses, so index 2 must step over the gap to
    // the start of the second span.
    EXPECT_EQ(two.range->at(2), ip(u"10.0.9.1"));
    EXPECT_TRUE(two.range->contains(ip(u"10.0.0.2")));
    EXPECT_FALSE(two.range->contains(ip(u"10.0.0.3")));
}

TEST(AddressRange, RefusesWhatIsNoRangeAndWhatIsTooLarge) {
    const struct {
        const char16_t* text;
        std::uint64_t limit;
        // A fragment that may stand anywhere in the error, so the wording around it can change
        // without breaking the row.
        const char* said;
    } cases[] = {
        {u"", kScanAddressLimit, "The address range is empty"},
        {u"10.1.2.1,", kScanAddressLimit, "an empty item"},
        {u"db1.corp", kScanAddressLimit, "\"db1.corp\" is not an IPv4 address"},
        {u"10.1.2", kScanAddressLimit, "is not an IPv4 address"},
        {u"10.1.2.0/33", kScanAddressLimit, "a number from 0 to 32"},
        {u"10.1.2.0/", kScanAddressLimit, "a number from 0 to 32"},
        {u"10.1.2.9-10.1.2.1", kScanAddressLimit, "the first address is above the last"},
        {u"224.0.0.1", kScanAddressLimit, "multicast"},
        {u"255.255.255.255", kScanAddressLimit, "multicast or reserved"},
        {u"0.0.0.1", kScanAddressLimit, "0.0.0.0/8"},
        {u"10.0.0.0/21", kScanAddressLimit,
         "holds 2046 addresses, more than the 1024 a scan asks at most"},
        {u"10.0.0.1-10.0.4.1", kScanAddressLimit, "holds 1025 addresses"},
        {u"10.0.0.0/24", 100, "holds 254 addresses, more than the 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8FromText(c.text));
        const AddressRangeParse parse = parseAddressRange(c.text, c.limit);
        EXPECT_FALSE(parse.range);
        EXPECT_NE(parse.error.find(c.said), std::string::npos) << parse.error;
    }
    // The same syntax passes once the limit is raised: a /16 has 65536 addresses, or 65534 without
    // its ends, which fits a limit of 65536.
    EXPECT_TRUE(parseAddressRange(u"10.0.0.0/16", 65536).range) << "the operator allows more";
}

// A /24 of 254 addresses at one port: four rounds of 64, all within 1.9 T (2 T with what
// starting and ending them costs).
TEST(RangeScan, EveryAttemptShareFitsTwiceTheConnectTimeOut) {
    const struct {
        std::uint64_t attempts;
        std::chrono::milliseconds timeout;
        // The expected share is 1.9 times the time-out divided by the rounds of 64, rounded down
        // to a millisecond, and at most the time-out itself. For 129 attempts that is 28500 ms / 3
        // rounds = 9500 ms; for 64 it would be 28500 ms and is cut to 15 s. With 65536 attempts,
        // 1024 rounds would leave under 28 ms each, so the shortest attempt applies instead.
        std::chrono::milliseconds each;
    } cases[] = {
        {1, std::chrono::seconds(15), std::chrono::seconds(15)},
        {64, std::chrono::seconds(15), std::chrono::seconds(15)},
        {128, std::chrono::seconds(15), std::chrono::milliseconds(14250)},
        {129, std::chrono::seconds(15), std::chrono::milliseconds(9500)},
        {254, std::chrono::seconds(15), std::chrono::milliseconds(7125)},
        {1024, std::chrono::seconds(15), std::chrono::milliseconds(1781)},
        {65536, std::chrono::seconds(15), kScanShortestAttempt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempts);
        ScanOptions options;
        options.connectTimeout = c.timeout;
        EXPECT_EQ(scanAttemptTime(c.attempts, options), c.each);
        // Division rounded up: 128 attempts give 191 / 64 = 2 rounds, 129 give 192 / 64 = 3.
        const auto rounds = static_cast<long>((c.attempts + 63) / 64);
        // Where the shortest attempt applies, the share no longer shrinks as rounds are added, so
        // the bound of twice the time-out is not asked of those rows.
        if (c.each > kScanShortestAttempt) {
            EXPECT_LE(c.each * rounds, 2 * c.timeout);
        }
    }
}

// Duplicates as the sources give them: each row's entries are added in order, and the list
// that remains names its servers with their sources.
TEST(ServerMerge, OneEntryPerServer) {
    struct In {
        const char16_t* name;
        Source source;
        // The port a source reports for a named instance. Left out, the instance's port counts as
        // unknown, and the entry must not join one that is known by host and port alone.
        std::optional<std::uint16_t> instancePort = std::nullopt;
        const char16_t* version = u"";
    };
    // Rows list the servers in the order they were first added, under the name that came first:
    // "DB1" then "db1" stays "DB1".
    struct Out {
        const char16_t* name;
        Sources sources;
    };
    // Sources is a set of bits. The plain unsigned values let the rows join them with |, so L | B
    // means that both sources found the server.
    constexpr auto L = static_cast<unsigned>(Source::Listing);
    constexpr auto B = static_cast<unsigned>(Source::Browser);
    constexpr auto O = static_cast<unsigned>(Source::Local);
    constexpr auto D = static_cast<unsigned>(Source::Directory);
    constexpr auto S = static_cast<unsigned>(Source::Scan);
    const struct {
        const char* what;
        std::vector<In> in;
        std::vector<Out> out;
    } cases[] = {
        {"the same name, letter case ignored",
         {{u"DB1", Source::Listing}, {u"db1", Source::Browser}},
         {{u"DB1", L | B}}},
        {"a name and its address",
         {{u"db1", Source::Listing}, {u"10.0.0.5", Source::Scan}},
         {{u"db1", L | S}}},
        {"an address joins the first of two names that resolve to it",
         {{u"db1.corp.example", Source::Directory},
          {u"DB1", Source::Listing},
          {u"10.0.0.5", Source::Scan}},
         {{u"db1.corp.example", D | S}, {u"DB1", L}}},
        {"a host alone is its port 1433",
         {{u"db1", Source::Listing}, {u"db1:1433", Source::Directory}, {u"db1,1433", Source::Scan}},
         {{u"db1", L | D | S}}},
        {"another port is another server",
         {{u"db1", Source::Listing}, {u"db1:14330", Source::Scan}},
         {{u"db1", L}, {u"db1:14330", S}}},
        {"the same instance of one host",
         {{u"db1\\ERP", Source::Browser}, {u"10.0.0.5\\erp", Source::Scan}},
         {{u"db1\\ERP", B | S}}},
        {"two instances of one host",
         {{u"db1\\ERP", Source::Browser}, {u"db1\\WEB", Source::Browser}},
         {{u"db1\\ERP", B}, {u"db1\\WEB", B}}},
        {"an instance and its port, once the Browser gives it",
         {{u"db1:50123", Source::Directory}, {u"db1\\ERP", Source::Scan, 50123}},
         {{u"db1:50123", D | S}}},
        {"an instance whose port is not known is not a port",
         {{u"db1:50123", Source::Directory}, {u"db1\\ERP", Source::Listing}},
         {{u"db1:50123", D}, {u"db1\\ERP", L}}},
        {"the default instance by its name",
         {{u"db1\\MSSQLSERVER", Source::Directory}, {u"db1", Source::Browser}},
         {{u"db1\\MSSQLSERVER", D | B}}},
        {"localhost and the local instance",
         {{u"localhost", Source::Listing}, {u"127.0.0.1:1433", Source::Local}},
         {{u"localhost", L | O}}},
        {"another machine of the same name's first letters",
         {{u"db1", Source::Listing}, {u"db10", Source::Listing}, {u"10.0.0.6", Source::Scan}},
         {{u"db1", L}, {u"db10", L | S}}},
        {"names that do not resolve are compared as names",
         {{u"gone", Source::Listing},
          {u"GONE:1433", Source::Directory},
          {u"gone2", Source::Listing},
          {u"10.0.0.8", Source::Scan}},
         {{u"gone", L | D}, {u"gone2", L}, {u"10.0.0.8", S}}},
        {"the address of a named instance's known port",
         {{u"db1\\ERP", Source::Browser, 50123},
          {u"10.0.0.5:50123", Source::Scan, std::nullopt, u"16.0.1000"}},
         {{u"db1\\ERP", B | S}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row, together with the merge, so the look-ups counted are those of
        // one row.
        std::map<Text, int> asked;
        // Stands in for DNS and counts each look-up under the exact text asked for, so "db1" and
        // "DB1" are separate names here and both need an entry in the table.
        ServerMerge merge([&asked](TextView host) -> std::vector<std::uint32_t> {
            ++asked[Text(host)];
            const std::map<Text, std::vector<std::uint32_t>> hosts{
                {u"db1", {ip(u"10.0.0.5")}},
                {u"DB1", {ip(u"10.0.0.5")}},
                {u"db1.corp.example", {ip(u"10.0.0.9"), ip(u"10.0.0.5")}},
                {u"db10", {ip(u"10.0.0.6")}},
                {u"localhost", {kIpv4Loopback}}};
            const auto it = hosts.find(Text(host));
            // An unknown host gives an empty list, which is how a name that does not resolve
            // reaches the merge; "gone" and "gone2" rely on it.
            return it == hosts.end() ? std::vector<std::uint32_t>{} : it->second;
        });
        for (const In& in : c.in) {
            merge.add(ServerEntry{
                in.name, static_cast<unsigned>(in.source), in.instancePort, in.version, {}});
        }
        std::vector<std::pair<Text, Sources>> got;
        for (const ServerEntry& e : merge.entries()) {
            got.emplace_back(e.name, e.sources);
        }
        std::vector<std::pair<Text, Sources>> expected;
        for (const Out& o : c.out) {
            expected.emplace_back(o.name, o.sources);
        }
        EXPECT_EQ(got, expected);
        // Holds the merge to remembering its answers, failures included. Names it had no need to
        // resolve are not in the map and pass.
        for (const auto& [name, times] : asked) {
            EXPECT_EQ(times, 1) << utf8FromText(name) << " was resolved more than once";
        }
    }
}

// The probe's findings reach the entry that was kept, whichever source found it first.
TEST(ServerMerge, KeepsTheFirstNameAndFillsWhatItLacks) {
    ServerMerge merge([](TextView host) -> std::vector<std::uint32_t> {
        return host == u"db1" ? std::vector<std::uint32_t>{ip(u"10.0.0.5")}
                              : std::vector<std::uint32_t>{};
    });
    // Starts with neither port nor version, so whatever the entry shows of them at the end was
    // brought by the two scan entries that follow.
    merge.add(
        ServerEntry{u"db1\\ERP", static_cast<unsigned>(Source::Listing), std::nullopt, {}, {}});
    // Joins through the resolved address and the same instance name, and brings port 50123. It has
    // to come before the next entry, which names no instance and can be matched by that port
    // alone.
    merge.add(ServerEntry{u"10.0.0.5\\ERP", static_cast<unsigned>(Source::Scan), 50123, {}, {}});
    merge.add(ServerEntry{u"10.0.0.5:50123", static_cast<unsigned>(Source::Scan), std::nullopt,
                          u"16.0.1000", u"required"});
    // Stops the test before front() is called on what might be an empty list.
    ASSERT_EQ(merge.entries().size(), 1u);
    const ServerEntry& e = merge.entries().front();
    EXPECT_EQ(e.name, u"db1\\ERP");
    EXPECT_EQ(e.instancePort, 50123);
    // Two scan entries were merged, yet "scan" stands once, because the sources are a set. What
    // the probe found follows the semicolon.
    EXPECT_EQ(entryDescription(e), u"listing, scan; 16.0.1000, encryption required");
}

TEST(ServerSources, NamesAreReadAsTheOperatorWritesThem) {
    EXPECT_EQ(parseSources(u"listing, Browser,local,directory,SCAN").sources, kAllSources);
    EXPECT_EQ(parseSources(u"scan").sources, static_cast<unsigned>(Source::Scan));
    // One bad item refuses the whole text: "listing," yields no sources at all, not the one valid
    // name in it.
    for (const char16_t* bad : {u"", u"listing,", u"ldap", u"listing;browser"}) {
        SCOPED_TRACE(utf8FromText(bad));
        const SourcesParse p = parseSources(bad);
        EXPECT_EQ(p.sources, 0u);
        EXPECT_NE(p.error.find("the sources are listing, browser, local, directory and scan"),
                  std::string::npos);
    }
    // The directory and the scan are not in the default set, so a search asks them only when they
    // are added to the choice.
    EXPECT_EQ(sourceNames(kDefaultSources),
              (std::vector<std::string>{"listing", "browser", "local"}));
}

// A source that fails says so in one line with its cause; the others still answer, merged.
TEST(ServerSources, AFailingSourceSaysSoAndTheOthersAnswer) {
    const auto machine = std::make_shared<test::FakeMachine>();
    machine->listing = {u"Servers:\r\n  db1\r\n  localhost\r\n", true, 0};
    machine->browserFailure = "the socket was refused";
    machine->processes = {u"40=sqlservr"};
    // Keyed by the process id of the sqlservr line above; the shared "40" is what ties the two
    // ports to a SQL Server.
    machine->listeningPorts = {{u"40", {u"1433", u"14330"}}};
    machine->hosts = {{u"db1", {ip(u"10.0.0.5")}}};
    SearchChoice choice;
    // Added to the default sources, so the listing, the Browser and the local instances are asked
    // as well.
    choice.sources |= static_cast<unsigned>(Source::Directory);
    // Chosen without a server named: the machine's domain, which this one has not.
    choice.directory = directory::DirectorySource{{}, std::make_shared<ScriptedDirectory>()};
    TextList notes;
    const std::vector<ServerEntry> found = searchServers(machine, choice, &notes);
    EXPECT_EQ(notes, (TextList{u"The search of the SQL Server Browser failed: the socket was "
                               u"refused",
                               u"The domain's directory was not searched: this machine has no "
                               u"Kerberos realm and no DNS domain. Name the directory server "
                               u"(ldap://host[:port]) or the domain to search."}));
    const std::vector<std::pair<Text, Sources>> got = namesAndSources(found);
    const auto L = static_cast<unsigned>(Source::Listing);
    const auto O = static_cast<unsigned>(Source::Local);
    EXPECT_EQ(got, (std::vector<std::pair<Text, Sources>>{
                       {u"db1", L}, {u"localhost", L | O}, {u"127.0.0.1:14330", O}}));
    // Both names are looked up once, to meet the address on port 1433; the second local port
    // causes no further look-up.
    EXPECT_EQ(machine->resolved(), (std::vector<Text>{u"db1", u"localhost"}));

    // Only the sources chosen are asked.
    machine->browserFailure.clear();
    choice.sources = static_cast<unsigned>(Source::Local);
    // Emptied so that the check below speaks for the second search alone.
    notes.clear();
    EXPECT_EQ(searchServers(machine, choice, &notes).size(), 2u);
    EXPECT_TRUE(notes.empty());
    // The count still includes the first search's run of the tool, hence one and not zero.
    EXPECT_EQ(machine->commands().size(), 1u) << "the listing tool was not run again";
}

// Names are resolved only to meet an address of their port, and a bounded number of them: a
// listing of a thousand names costs no look-up until an address comes, then at most the bound.
TEST(ServerMerge, ResolvesOnlyWhatAnAddressNeedsAndBoundedly) {
    int asked = 0;
    ServerMerge merge([&asked](TextView) {
        ++asked;
        // No name ever resolves, so no match can end the search early and the merge has to go on
        // until its bound stops it.
        return std::vector<std::uint32_t>{};
    });
    for (int i = 0; i < 1000; ++i) {
        merge.add(ServerEntry{u"H" + textFromUtf8(std::to_string(i)),
                              static_cast<unsigned>(Source::Listing),
                              std::nullopt,
                              {},
                              {}});
    }
    merge.add(
        ServerEntry{u"H7\\ERP", static_cast<unsigned>(Source::Browser), std::nullopt, {}, {}});
    EXPECT_EQ(asked, 0);
    merge.add(ServerEntry{u"10.0.0.1", static_cast<unsigned>(Source::Scan), std::nullopt, {}, {}});
    // Exactly the bound: the thousand hosts all stand for port 1433, as the address does, so there
    // are more candidates than may be asked.
    EXPECT_EQ(asked, static_cast<int>(ServerMerge::kResolvedNames));
    // The 1000 hosts, the instance H7\ERP, which is not the same server as H7, and the address,
    // which met no name.
    EXPECT_EQ(merge.entries().size(), 1002u);
}

// The directory's servers join the one list tagged "directory": one that another source found
// too is that entry; the line of a search that found nothing says where the directory was asked.
TEST(ServerSources, TheDirectorysServersJoinTheMergeAndTheNothingFoundLine) {
    const auto machine = std::make_shared<test::FakeMachine>();
    machine->listing = {u"Servers:\r\n  db1.corp.example\r\n", true, 0};
    machine->browsed = {u"db2.corp.example\\SALES"};
    const auto access = std::make_shared<ScriptedDirectory>();
    // The part after the colon is either a port or an instance name. Port 1433 makes db1 the
    // server the listing gave without a port, SALES makes db2 the Browser's
    // db2.corp.example\SALES, and port 50100 leaves db3 as an entry of its own.
    access->answer = {directory::Outcome::Found,
                      {u"MSSQLSvc/db1.corp.example:1433", u"MSSQLSvc/db2.corp.example:SALES",
                       u"MSSQLSvc/db3.corp.example:50100"},
                      "",
                      false};
    SearchChoice choice;
    choice.sources = static_cast<unsigned>(Source::Listing) |
                     static_cast<unsigned>(Source::Browser) |
                     static_cast<unsigned>(Source::Directory);
    std::string problem;
    choice.directory = directory::DirectorySource{
        *directory::parseDirectoryRequest(u"ldap://dc1.corp.example", problem), access};
    TextList notes;
    Text handOver;
    const ServerMerge merge = searchNetwork(machine, choice, &notes, &handOver);
    EXPECT_TRUE(notes.empty()) << utf8FromText(notes.count() > 0 ? notes[0] : Text());
    const auto L = static_cast<unsigned>(Source::Listing);
    const auto B = static_cast<unsigned>(Source::Browser);
    const auto D = static_cast<unsigned>(Source::Directory);
    EXPECT_EQ(namesAndSources(merge.entries()),
              (std::vector<std::pair<Text, Sources>>{{u"db1.corp.example", L | D},
                                                     {u"db2.corp.example\\SALES", B | D},
                                                     {u"db3.corp.example:50100", D}}));
    EXPECT_EQ(entryDescription(merge.entries()[0]), u"listing, directory");

    // Added after the search just for the text below, which is built from the choice and the
    // machine, not from what was found.
    choice.sources |= static_cast<unsigned>(Source::Local);
    // Has to stay a named variable: the setting must still be in force when the text below is
    // built.
    const test::ScopedEnvironment targets{kBrowseTargetsVariable, "127.0.0.1:1434"};
    // Names the sources chosen and where they were asked, so the scan, which is not chosen, is
    // absent. The directory appears with port 389, the LDAP default, though the request named no
    // port.
    EXPECT_EQ(noServerFoundText(*machine, choice),
              u"No SQL Server was found. Asked: the listing tool (" + listingCommand() +
                  u"), the SQL Server Browser (at 127.0.0.1:1434), the domain's directory (at "
                  u"ldap://dc1.corp.example:389), and the instances running on this machine; "
                  u"none named a server.");
}
