// The automatic database probe: every found server is tried with the operator's Windows
// account, every database on it is opened, and (for Pantheon) asked for the registered
// company and the last login. Rows and log lines go to a report the form implements.
#pragma once

#include "db/TSQL.h"

#include <atomic>
#include <functional>

namespace dbw::discovery {

// The Pantheon probe: the newest entry of the log table cut to the day, and the registered
// company.
inline constexpr char16_t kPantheonProbeQuery[] =
    u"select top 1 adLastLogin = convert(smalldatetime,convert(varchar,SL.adTime,23)), "
    u"SP.acRegUser\tFrom tPA_SysLog SL\tjoin tPA_SysParamSys SP on 1 = 1 order by SL.adTime "
    u"desc";

struct DatabaseRow {
    Text company;
    Text database;
    Text server;
    Text info;
    Text port;
};

class ProbeReport {
public:
    virtual ~ProbeReport() = default;
    // Empties the log and hides it.
    virtual void clearLog() = 0;
    // Shows the log, adds the line, repaints.
    virtual void logLine(TextView line) = 0;
    // Adds the row in front of the current one (it becomes current), repaints.
    virtual void addRow(const DatabaseRow& row) = 0;
    // A server was signed in to and listed `databases` databases, which the walk then tries:
    // what a walk that finds nothing says it asked (noDatabaseFoundText).
    virtual void serverAnswered(std::size_t databases) { static_cast<void>(databases); }
};

// What a walk asked, for a walk that found no database: how many servers it was given, how
// many of them answered and how many of their databases were tried.
struct WalkCounts {
    std::size_t servers = 0;
    std::size_t answered = 0;
    std::size_t databases = 0;
};
Text noDatabaseFoundText(const WalkCounts& counts);

// A SQL Server login the walk signs in with instead of the operator's Windows account (the
// command line's --user, for machines without Kerberos).
struct SqlLogin {
    Text user;
    Text password;
};

struct ServerAndPort;

// Says in a few words why an entry could not be signed in to, given the driver's message (the
// failing step and its cause); empty when it cannot tell more. Called on the walk's workers.
using FailureExplainer = std::function<Text(const ServerAndPort& entry, TextView message)>;

// What the probe works with: the connector, the form's connection, a query attached to that
// connection, the form's database-list loader (pLoadDatabaseList), and the login (none: the
// operator's Windows account, as the window always does).
struct ProbeContext {
    TSQL& sql;
    Connection& connection;
    Query& query;
    std::function<TextList()> loadDatabaseList;
    ProbeReport& report;
    const SqlLogin* login = nullptr;
    // Adds the cause to each "Error connecting to server" line; none: the driver's words only.
    const FailureExplainer* explain = nullptr;
};

// An entry split into server and port by splitHostPort without IPv6 literals (without ":" the
// whole entry and no port; with ":" the delimited-text rule), "127.0.0.1" before a ":" read as
// "localhost".
struct ServerAndPort {
    Text server;
    Text port;
};
ServerAndPort splitServerEntry(TextView entry);

// Walks the servers in order (c_provider is the provider name, "SQL Server" for Microsoft SQL
// Server). Each failure is one log line; each database that opens (and for "Pantheon"
// answers the probe) is one row.
void pAutoFindERPDatabases(ProbeContext& context, const TextList& servers, TextView c_erp,
                           TextView c_provider);

// Walks one entry of the list: signs in, then opens its databases in order on that session.
// Reports to context.report exactly what pAutoFindERPDatabases reports for that entry (it
// never clears the log). With `cancel`, it is asked before every connection attempt and every
// statement; once it is set, the walk reports nothing more and returns false (true: the entry
// was walked to its end).
bool walkServer(ProbeContext& context, const Text& entry, TextView c_erp, TextView c_provider,
                const std::atomic<bool>* cancel = nullptr);

} // namespace dbw::discovery
