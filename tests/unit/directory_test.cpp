// The directory source's rules: which service principal names become which server entries,
// what a --directory text asks for, the order of a domain's SRV records, and the search over a
// scripted machine (the DNS path, a server that does not answer, failures in one line).
#include "directory/Directory.h"

#include <gtest/gtest.h>
#include <map>

using namespace dbw;
using namespace dbw::directory;

namespace {

// Expectations compare UTF-8 strings, so a mismatch prints as readable text rather than as UTF-16
// code units.
std::string u8(TextView t) {
    return utf8FromText(t);
}

// The service class is compared whole and without regard to case, so mssqlsvc passes and MSSQLSvcX
// does not, while the host keeps its spelling (SQL04). What follows the colon picks the form:
// digits are a port from 1 to 65535 and stay behind the colon, other text is an instance name and
// goes behind a backslash. 01433 gives no entry at all, neither as port 1433 nor as an instance of
// that name. Spaces, control characters, direction overrides, a further slash and a backslash also
// give none.
TEST(ServicePrincipalNames, EachShapeBecomesItsServerEntry) {
    const struct {
        const char16_t* spn;
        const char16_t* entry; // nullptr: no entry
    } cases[] = {
        {u"MSSQLSvc/sql01.corp.example:1433", u"sql01.corp.example:1433"},
        {u"MSSQLSvc/sql02.corp.example:SALES", u"sql02.corp.example\\SALES"},
        {u"MSSQLSvc/sql01.corp.example", u"sql01.corp.example"},
        {u"mssqlsvc/sql03.corp.example:49721", u"sql03.corp.example:49721"},
        {u"MSSQLSvc/SQL04:1433", u"SQL04:1433"},
        {u"MSSQLSvc/sql05.corp.example:SQL_2019$A", u"sql05.corp.example\\SQL_2019$A"},
        {u"HOST/sql01.corp.example", nullptr},
        {u"HTTP/web01.corp.example", nullptr},
        {u"MSSQLSvcX/web01.corp.example:1433", nullptr},
        {u"MSSQLSvc", nullptr},
        {u"MSSQLSvc/", nullptr},
        {u"MSSQLSvc/:1433", nullptr},
        {u"MSSQLSvc/sql01.corp.example:", nullptr},
        {u"MSSQLSvc/sql01.corp.example:0", nullptr},
        {u"MSSQLSvc/sql01.corp.example:65536", nullptr},
        {u"MSSQLSvc/sql01.corp.example:01433", nullptr},
        {u"MSSQLSvc/sql01.corp.example:1433/extra", nullptr},
        {u"MSSQLSvc/sql 01.corp.example:1433", nullptr},
        {u"MSSQLSvc/sql01\x1b[2J:1433", nullptr},
        {u"MSSQLSvc/sql01.corp.example:SAL\u202eES", nullptr},
        {u"MSSQLSvc/sql01.corp.example:A\\B", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<Text> entry = serverEntryFromSpn(c.spn);
        if (c.entry == nullptr) {
            // The streamed message is evaluated only when the expectation fails, and value_or
            // keeps it valid for either state of the optional.
            EXPECT_FALSE(entry) << u8(c.spn) << " gave " << u8(entry.value_or(u""));
        } else {
            // A missing entry becomes "(none)", which equals no expected entry, so the case fails
            // with a message instead of reading an empty optional.
            EXPECT_EQ(u8(entry.value_or(u"(none)")), u8(c.entry)) << u8(c.spn);
        }
    }
}

// An entry with a port or an instance makes the bare host name redundant: sql01 is listed as
// sql01.corp.example:1433 only, while sql02, which has nothing else, keeps its bare name. SQL01
// with the same port is a duplicate, because hosts compare without case and the first spelling
// stays. A port and an instance of one host are two entries, as sql03 shows. The result follows
// the order of the input.
TEST(ServicePrincipalNames, AHostsEntriesComeOnceAndItsBareNameOnlyAlone) {
    const TextList spns = {
        u"MSSQLSvc/sql01.corp.example:1433", u"MSSQLSvc/sql01.corp.example",
        u"HOST/sql01.corp.example",          u"MSSQLSvc/SQL01.corp.example:1433",
        u"MSSQLSvc/sql02.corp.example",      u"MSSQLSvc/sql03.corp.example:SALES",
        u"MSSQLSvc/sql03.corp.example:49721"};
    const TextList entries = serverEntriesFromSpns(spns);
    EXPECT_EQ(entries.items(),
              (std::vector<Text>{u"sql01.corp.example:1433", u"sql02.corp.example",
                                 u"sql03.corp.example\\SALES", u"sql03.corp.example:49721"}));
}

TEST(DirectoryRequest, ATextNamesAServerADomainOrTheMachinesDomain) {
    const struct {
        const char16_t* text;
        const char* host; // nullptr: no server named
        // Compared only when a host is expected; the 0 in the other rows is never read.
        int port;
        const char* domain;
        const char* problem; // the start of the problem; nullptr: accepted
    } cases[] = {
        {u"ldap://dc01.corp.example", "dc01.corp.example", 389, "", nullptr},
        {u"  LDAP://dc01.corp.example:3268/ ", "dc01.corp.example", 3268, "", nullptr},
        {u"ldap://localhost:24372", "localhost", 24372, "", nullptr},
        {u"auto", nullptr, 0, "", nullptr},
        {u"Corp.Example", nullptr, 0, "corp.example", nullptr},
        {u"", nullptr, 0, "", "is empty"},
        {u"ldaps://dc01.corp.example", nullptr, 0, "", "is an ldaps address"},
        {u"http://dc01.corp.example", nullptr, 0, "", "is not an ldap:// address"},
        {u"ldap://10.1.2.3", nullptr, 0, "", "names an address"},
        {u"ldap://[::1]:389", nullptr, 0, "", "names an address"},
        {u"ldap://dc01.corp.example:0", nullptr, 0, "", "has a port that"},
        {u"ldap://dc01.corp.example:ldap", nullptr, 0, "", "has a port that"},
        {u"ldap://dc01.corp.example/dc=corp,dc=example", nullptr, 0, "", "names a path"},
        {u"ldap://", nullptr, 0, "", "does not name a host"},
        {u"corp example", nullptr, 0, "", "is not a domain name"},
        {u"10.1.2.3", nullptr, 0, "", "is not a domain name"},
    };
    for (const auto& c : cases) {
        std::string problem;
        const std::optional<DirectoryRequest> request = parseDirectoryRequest(c.text, problem);
        if (c.problem != nullptr) {
            EXPECT_FALSE(request) << u8(c.text);
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // test, and the rest of the sentence may change without breaking the table.
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << u8(c.text) << ": " << problem;
            continue;
        }
        // ASSERT leaves the test here, since the lines below dereference the optional.
        ASSERT_TRUE(request) << u8(c.text) << ": " << problem;
        EXPECT_EQ(u8(request->domain), c.domain) << u8(c.text);
        if (c.host == nullptr) {
            EXPECT_FALSE(request->server) << u8(c.text);
        } else {
            ASSERT_TRUE(request->server) << u8(c.text);
            EXPECT_EQ(u8(request->server->host), c.host);
            EXPECT_EQ(request->server->port, c.port);
        }
    }
}

// A lower priority number goes first, and within one priority the higher weight. Priority 0
// therefore gives dc1 (50) and dc2 (10); DC1 (5) repeats the first one in other letters and is
// dropped. Port 0 and the lone dot, which in an SRV record means that the service is not offered,
// give no server. dc1 on 3268 differs by its port and stays, and dc3 loses the closing dot of its
// name.
TEST(DirectoryServers, SrvRecordsGoByPriorityThenWeightEachOnce) {
    const std::vector<DirectoryServer> servers = serversFromSrv({
        {10, 100, 389, u"dc3.corp.example."},
        {0, 10, 389, u"dc2.corp.example"},
        {0, 50, 389, u"dc1.corp.example"},
        {0, 5, 389, u"DC1.corp.example"},
        {0, 0, 0, u"noport.corp.example"},
        {0, 0, 389, u"."},
        {5, 0, 3268, u"dc1.corp.example"},
    });
    std::vector<std::string> urls;
    urls.reserve(servers.size());
    for (const DirectoryServer& s : servers) {
        urls.push_back(u8(s.url()));
    }
    EXPECT_EQ(urls, (std::vector<std::string>{
                        "ldap://dc1.corp.example:389", "ldap://dc2.corp.example:389",
                        "ldap://dc1.corp.example:3268", "ldap://dc3.corp.example:389"}));
}

// A machine whose DNS, realm and directory servers the test writes.
class ScriptedAccess : public DirectoryAccess {
public:
    // Keyed by the full question, such as _ldap._tcp.corp.example; a name not here is a failed
    // look-up.
    std::map<std::string, std::vector<SrvRecord>> srv;
    std::map<std::string, SpnSearch> servers; // by URL; a server not here does not answer
    // Left empty, the realm or the domain below counts as one that the machine does not have.
    Text realm;
    Text domain;
    std::vector<std::string> asked;        // URLs, in order
    std::vector<std::string> srvQuestions; // names

    SpnSearch searchServicePrincipals(const DirectoryServer& server,
                                      std::chrono::milliseconds) override {
        // Recorded before the answer is looked up, so a server that does not answer still appears
        // in the list, and the tests can see the order in which servers were tried.
        asked.push_back(u8(server.url()));
        const auto it = servers.find(asked.back());
        if (it == servers.end()) {
            // The members are the outcome, the principal names, the cause as the library words it,
            // and whether the answer was cut.
            return {Outcome::Unreachable, {}, "Can't contact LDAP server", false};
        }
        return it->second;
    }
    std::vector<SrvRecord> lookUpSrv(TextView name, std::string& problem) override {
        srvQuestions.push_back(u8(name));
        const auto it = srv.find(srvQuestions.back());
        if (it == srv.end()) {
            // The search quotes this text in its note, in parentheses behind the question's name.
            problem = "no such name";
            return {};
        }
        return it->second;
    }
    Text kerberosRealm() override { return realm; }
    Text machineDomain() override { return domain; }
};

constexpr std::chrono::milliseconds kTimeout{2000};

// Three names but two entries: the bare sql01 is dropped because the same host also comes with
// port 1433. This is why the tests that use this answer expect a count of 2.
const SpnSearch kFound{Outcome::Found,
                       {u"MSSQLSvc/sql01.corp.example:1433", u"MSSQLSvc/sql01.corp.example",
                        u"MSSQLSvc/sql02.corp.example:SALES"},
                       "",
                       false};

// Each round sets only one of the two sources, so the second proves that the machine's domain is
// used when there is no realm. Both must lead to the same question, the same servers and the same
// entries.
TEST(DirectorySearch, TheDomainComesFromTheRealmThenTheMachineAndItsServersFromDns) {
    for (const bool fromRealm : {true, false}) {
        // A new machine for each round, or the recorded questions of the first would be counted in
        // the second.
        ScriptedAccess access;
        (fromRealm ? access.realm : access.domain) = u"CORP.EXAMPLE";
        // The first server of the domain is down: the next one is asked.
        access.srv["_ldap._tcp.corp.example"] = {{0, 100, 389, u"dc1.corp.example"},
                                                 {1, 100, 389, u"dc2.corp.example"}};
        access.servers["ldap://dc2.corp.example:389"] = kFound;
        // The empty request is what the text auto stands for: no server and no domain.
        const DirectoryAnswer answer = searchDirectory({}, access, kTimeout);
        // The upper-case realm is asked for in lower case, and only once.
        EXPECT_EQ(access.srvQuestions, std::vector<std::string>{"_ldap._tcp.corp.example"});
        EXPECT_EQ(access.asked, (std::vector<std::string>{"ldap://dc1.corp.example:389",
                                                          "ldap://dc2.corp.example:389"}));
        EXPECT_EQ(answer.entries.items(),
                  (std::vector<Text>{u"sql01.corp.example:1433", u"sql02.corp.example\\SALES"}));
        // A server that was down leaves no note once a later one has answered. The note is read
        // only if the expectation fails, so the empty list is never indexed.
        EXPECT_TRUE(answer.notes.empty()) << u8(answer.notes[0]);
    }
}

TEST(DirectorySearch, ANamedDomainOrServerIsAskedAsNamed) {
    ScriptedAccess access;
    // A realm that must not matter: if it were preferred to the request, the DNS question would
    // name other.example.
    access.realm = u"OTHER.EXAMPLE";
    access.srv["_ldap._tcp.corp.example"] = {{0, 0, 389, u"dc1.corp.example"}};
    access.servers["ldap://dc1.corp.example:389"] = kFound;
    access.servers["ldap://dc9.corp.example:3268"] = kFound;
    // A named domain still goes through DNS to find its servers.
    EXPECT_EQ(searchDirectory({std::nullopt, u"corp.example"}, access, kTimeout).entries.count(),
              2);
    // A named server is asked directly; dc9 is in no SRV record, so it could not have come from
    // DNS.
    EXPECT_EQ(searchDirectory({DirectoryServer{u"dc9.corp.example", 3268}, {}}, access, kTimeout)
                  .entries.count(),
              2);
    // Both searches share one machine, so a single question here means that the second search
    // asked DNS nothing.
    EXPECT_EQ(access.srvQuestions, std::vector<std::string>{"_ldap._tcp.corp.example"});
    EXPECT_EQ(access.asked, (std::vector<std::string>{"ldap://dc1.corp.example:389",
                                                      "ldap://dc9.corp.example:3268"}));
}

// A note joins the server's address, the library's cause and a piece of advice chosen by the
// outcome. The cause is tidied to end in exactly one full stop: the "no ticket" text loses its
// line break and gains a stop, and the "no library" text, which already has one, gets no second.
TEST(DirectorySearch, AFailureIsOneLineWithItsCauseAndWhatToDo) {
    const Text named = u"The domain's directory at ldap://dc1.corp.example:389 was not searched: ";
    const struct {
        const char* scenario;
        SpnSearch search;
        Text note;
        // Only an unreachable server makes the search go on to the next. A missing ticket, a
        // refusal or a missing library ends it at the first.
        std::size_t serversAsked;
    } cases[] = {
        {"no ticket",
         {Outcome::NoTicket,
          {},
          "Local error (SASL(-1): generic failure: No credentials)\n",
          false},
         named + u"Local error (SASL(-1): generic failure: No credentials). There is no Kerberos "
                 u"ticket to sign in with: sign in to the domain (kinit, or the Windows sign-in) "
                 u"and search again.",
         1},
        {"refused",
         {Outcome::Refused, {}, "Invalid credentials", false},
         named + u"Invalid credentials. The directory refused the Kerberos sign-in: ask the "
                 u"domain's administrator whether this account may read the directory, or name "
                 u"another directory server.",
         1},
        {"no library",
         {Outcome::NotLoaded, {}, "OpenLDAP's library is not installed.", false},
         named + u"OpenLDAP's library is not installed. The directory search needs that "
                 u"library: install it, or search without the directory.",
         1},
        {"every server down",
         {Outcome::Unreachable, {}, "Can't contact LDAP server", false},
         u"The domain's directory at ldap://dc2.corp.example:389 was not searched: Can't "
         u"contact LDAP server. The directory server did not answer: check its name and port, "
         u"or name another one (ldap://host[:port]).",
         2},
    };
    for (const auto& c : cases) {
        ScriptedAccess access;
        access.srv["_ldap._tcp.corp.example"] = {{0, 0, 389, u"dc1.corp.example"},
                                                 {1, 0, 389, u"dc2.corp.example"}};
        // The unreachable case adds no server, so both dc1 and dc2 fall to the scripted machine's
        // default answer, which has the same outcome and text as the row.
        if (c.search.outcome != Outcome::Unreachable) {
            access.servers["ldap://dc1.corp.example:389"] = c.search;
        }
        const DirectoryAnswer answer =
            searchDirectory({std::nullopt, u"corp.example"}, access, kTimeout);
        EXPECT_TRUE(answer.entries.empty()) << c.scenario;
        // One note even when two servers failed, and it names the last one tried, dc2. ASSERT
        // guards the index below.
        ASSERT_EQ(answer.notes.count(), 1) << c.scenario;
        EXPECT_EQ(u8(answer.notes[0]), u8(c.note)) << c.scenario;
        EXPECT_EQ(access.asked.size(), c.serversAsked) << c.scenario;
    }
}

// The two causes come in turn on one machine: first no domain is known, so not even DNS is asked,
// then a domain is known but DNS has no records for it.
TEST(DirectorySearch, WithoutADomainOrItsRecordsNothingIsAskedAndTheNoteSaysWhy) {
    ScriptedAccess access;
    DirectoryAnswer answer = searchDirectory({}, access, kTimeout);
    ASSERT_EQ(answer.notes.count(), 1);
    EXPECT_EQ(u8(answer.notes[0]),
              "The domain's directory was not searched: this machine has no Kerberos realm and "
              "no DNS domain. Name the directory server (ldap://host[:port]) or the domain to "
              "search.");
    // Must stand before the second search, which does ask DNS.
    EXPECT_TRUE(access.srvQuestions.empty());

    access.domain = u"corp.example";
    answer = searchDirectory({}, access, kTimeout);
    ASSERT_EQ(answer.notes.count(), 1);
    EXPECT_EQ(u8(answer.notes[0]),
              "The domain's directory was not searched: DNS names no directory server for "
              "corp.example (_ldap._tcp.corp.example: no such name). Name the directory server "
              "(ldap://host[:port]).");
    // Holds for both searches, since the list is never cleared.
    EXPECT_TRUE(access.asked.empty());
}

TEST(DirectorySearch, ACutAnswerSaysSo) {
    ScriptedAccess access;
    // A copy, because the shared answer is constant; only the mark for a cut answer differs.
    SpnSearch cut = kFound;
    cut.truncated = true;
    access.servers["ldap://dc1.corp.example:389"] = cut;
    const DirectoryAnswer answer =
        searchDirectory({DirectoryServer{u"dc1.corp.example", 389}, {}}, access, kTimeout);
    // The entries that did arrive are kept, and the note comes in addition to them.
    EXPECT_EQ(answer.entries.count(), 2);
    ASSERT_EQ(answer.notes.count(), 1);
    EXPECT_EQ(u8(answer.notes[0]), "The domain's directory at ldap://dc1.corp.example:389 "
                                   "returned only part of its objects (its size limit): servers "
                                   "beyond it are not listed.");
}

} // namespace
