// The directory source against the test domain's directory (slapd on loopback, Kerberos binds
// as ldap/localhost, scripts/test-servers.sh): what a search with the operator's ticket finds,
// and how a refused bind, a missing ticket, a closed port and a silent server end.
#include "DroppedListener.h"
#include "ScopedEnvironment.h"
#include "ServerEnvironment.h"
#include "TestSupport.h"
#include "directory/Directory.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::directory;

namespace {

constexpr std::chrono::milliseconds kTimeout{5000};

DirectoryServer serverOf(const char* fact) {
    std::string problem;
    const std::optional<DirectoryRequest> request =
        parseDirectoryRequest(test::serverFact(fact), problem);
    if (!request || !request->server) {
        ADD_FAILURE() << fact << ": " << problem;
        return {};
    }
    return *request->server;
}

std::vector<std::string> utf8(const TextList& list) {
    std::vector<std::string> out;
    for (const Text& t : list) {
        out.push_back(utf8FromText(t));
    }
    return out;
}

// Every SQL Server the operator may read, by the shape of its names: a default instance by
// port (its bare name dropped), a named instance by name and by port, a service account's
// names (its class in lower case); not the other services' names, nor the computer whose object
// the operator may not read. Then 600 more computers: more than the directory answers to one
// search without pages.
TEST(RealDirectory, FindsEveryRegisteredServerTheOperatorMayRead) {
    const DirectoryServer server = serverOf("DBWIZARD_LDAP_URL");
    const SpnSearch search = systemDirectoryAccess()->searchServicePrincipals(server, kTimeout);
    ASSERT_EQ(search.outcome, Outcome::Found) << search.detail;
    EXPECT_FALSE(search.truncated);
    std::vector<std::string> entries = utf8(serverEntriesFromSpns(search.spns));
    ASSERT_EQ(entries.size(), 606u);
    EXPECT_EQ(
        std::vector<std::string>(entries.begin(), entries.begin() + 6),
        (std::vector<std::string>{"sql01.dbwizard.test:1433", "sql02.dbwizard.test\\SALES",
                                  "sql02.dbwizard.test:49721", "sql02.dbwizard.test:1433",
                                  "sql03.dbwizard.test:1433", "sql03.dbwizard.test\\REPORTS"}));
    for (int i = 1; i <= 600; ++i) {
        char farm[40];
        std::snprintf(farm, sizeof farm, "farm%03d.dbwizard.test:1433", i);
        EXPECT_EQ(entries[5 + static_cast<std::size_t>(i)], farm);
    }
}

TEST(RealDirectory, AFailedSearchSaysWhyInTheLibrarysWords) {
    const test::TempDir folder;
    // A cache that does not exist: the operator has not signed in.
    const std::string emptyCache = (folder / "no-ticket").string();
    const test::DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    const struct {
        const char* scenario;
        DirectoryServer server;
        std::string cache; // empty: the operator's
        Outcome outcome;
        const char* detail;
    } cases[] = {
        {"refused bind", serverOf("DBWIZARD_LDAP_REFUSING_URL"), "", Outcome::Refused,
         "Invalid credentials"},
        {"no ticket", serverOf("DBWIZARD_LDAP_URL"), "FILE:" + emptyCache, Outcome::NoTicket,
         "credentials"},
        {"closed port", {u"localhost", 1}, "", Outcome::Unreachable, "Can't contact LDAP server"},
        {"silent server", {u"localhost", silent.port()}, "", Outcome::Unreachable, ""},
    };
    for (const auto& c : cases) {
        std::optional<test::ScopedEnvironment> cache;
        if (!c.cache.empty()) {
            cache.emplace("KRB5CCNAME", c.cache);
        }
        const auto started = std::chrono::steady_clock::now();
        const SpnSearch search = systemDirectoryAccess()->searchServicePrincipals(
            c.server, std::chrono::milliseconds(1000));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(search.outcome, c.outcome) << c.scenario << ": " << search.detail;
        EXPECT_NE(search.detail.find(c.detail), std::string::npos)
            << c.scenario << ": " << search.detail;
        EXPECT_TRUE(search.spns.empty()) << c.scenario;
        // Generous: one time-out and then some, not the library's own minutes.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.scenario;
    }
}

} // namespace
