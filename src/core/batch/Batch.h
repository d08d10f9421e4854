// The program without its window: show, check and write the connection sections of the
// settings file and list a server's databases, through the same settings file, value cipher,
// catalogue and connector the wizard uses. Every function takes plain values and returns plain
// results; the program prints them.
#pragma once

#include "catalogue/Catalogue.h"
#include "db/DataAccess.h"
#include "diagnosis/Diagnosis.h"
#include "discovery/ParallelWalk.h"
#include "discovery/ServerSearch.h"
#include "text/TextList.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace dbw::discovery {
class Machine;
}

namespace dbw::batch {

// Wrong usage, or a settings file that cannot be read or holds an invalid section: the program
// ends with status 2. what() is the message for the operator (UTF-8); it never holds a password.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's exit status.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1; // a connection or a check failed
inline constexpr int kExitUsage = 2;  // wrong usage, unreadable or invalid settings file

// Told before each connection attempt (a line for a progress display).
using Progress = std::function<void(TextView)>;

// Says in a few words why a connection a command tried failed ("tcp: nothing listens on ..."),
// from what was tried and the driver's message (which the words do not repeat); empty when
// they would tell no more. None: a failure gives the driver's words alone.
using FailureCause = std::function<Text(const diagnosis::Target& tried, TextView message)>;

// The program's FailureCause: the diagnosis' short cause (diagnosis::failureCause), as the
// database walk gives it, for connections made with the connect time-out.
FailureCause diagnosisCause(int connectTimeoutSeconds);

// The connection sections a command works on: one system type (0 ERP, 1 web store), or every
// section the file holds, ERP first.
using SectionChoice = std::optional<int>;

// One connection section as stored, with the user name decrypted. The password is never part
// of a result: it shows as "***".
struct SectionValues {
    Text section; // "ERPConnection" or "WSConnection"
    Text nameKey; // "ERP" or "WS"
    Text provider;
    Text system;
    Text server;
    std::int32_t port = 0;
    Text user;
    Text password = u"***";
    Text database;
    // Read from a file that the application misreads (utf8WithoutMarkNote): what it reads.
    Text readingNote;
};

// --show: the chosen sections. Throws UsageError for an unreadable file, a chosen section that
// is missing, no connection section at all, or a section whose values are invalid (a provider
// outside the catalogue, a port that is not a number, a user name or password that does not
// decrypt with the key setting).
std::vector<SectionValues> fShowSettings(TextView fileName, SectionChoice choice);

struct CheckResult {
    SectionValues values; // the connection's values after the test
    bool ok = false;      // the database could be opened
    Text message;         // on failure: the server message, a blank, the database message
    Text why;             // when the server did not connect: the short cause (FailureCause)
    Text cause;           // on failure of a section with a reading note: that note
    Text serverVersion;   // when connected and the server tells it
    // When connected: the server's own account of the session (diagnosis::sessionFacts).
    std::vector<diagnosis::Fact> session;
};

// Refuses encryption options (anything but the default choice) for a provider whose row takes
// no encryption choice (all but SQL Server), which would ignore them. Throws UsageError.
void checkEncryptionApplies(const ProviderRow& provider, const EncryptionChoice& encryption);

// --check: each chosen section connected exactly as the review page does (server with SQL
// authentication, then the database), then the server's version asked; SQL Server sections
// encrypted as `encryption` says; a server that does not connect explained by `cause`. Throws
// as fShowSettings.
std::vector<CheckResult> fCheckSettings(DataAccess& library, TextView fileName,
                                        SectionChoice choice, const Progress& progress = {},
                                        const EncryptionChoice& encryption = {},
                                        const FailureCause& cause = {});

struct WriteRequest {
    int systemType = 0; // 0 ERP, 1 web store
    Text system;        // a name of the system type's catalogue (letter case ignored)
    Text provider;      // a provider caption or name (letter case ignored); empty: the one the
                        // system implies
    Text server;        // host, host:port, host,port, host\\instance,port, an IPv6 address, or
                 // [IPv6 address]:port; for a provider whose server is no host, the text whole
    Text port; // may be empty; else 1 to 65535 in decimal digits alone
    Text user;
    Text password;
    Text database;
    bool test = true;            // test the connection first and write only when it passed
    EncryptionChoice encryption; // of the test (SQL Server only); not stored
};

struct WriteResult {
    SectionValues values; // what was (or would have been) written
    bool tested = false;
    bool ok = false; // the test passed (or no test was asked for)
    bool written = false;
    Text message; // on a failed test: the server message, a blank, the database message
    Text why;     // when the test's server did not connect: the short cause (FailureCause)
};

// --write: checks the values against the catalogue, tests the connection as the review page
// does, and writes the section with one all-or-nothing save, only when the test passed (or no
// test was asked for). Nothing is written on any failure. Throws UsageError for invalid values
// (with the valid names where a name is wrong), and for a file that cannot be read or written.
// A test whose server does not connect is explained by `cause`.
WriteResult fWriteSettings(DataAccess& library, TextView fileName, const WriteRequest& request,
                           const Progress& progress = {}, const FailureCause& cause = {});

// The checks of fWriteSettings that need no password and no connection (names, server, port
// 1 to 65535, the values the file can hold, the file itself), so that the password is asked
// for only when everything else is right. Throws UsageError.
void checkWriteRequest(TextView fileName, const WriteRequest& request);

struct DatabaseListRequest {
    Text provider; // caption or name (letter case ignored)
    Text server;   // host, or host:port (host,port; the text whole for a provider not on a host)
    Text port;
    Text user; // empty with "Microsoft SQL Server": the operator's Windows account
    Text password;
    EncryptionChoice encryption; // SQL Server only
};

struct DatabaseListResult {
    Text provider; // provider name
    Text server;
    std::int32_t port = 0;
    bool ok = false;
    Text message; // on failure: "Error getting a list of databases: " and the reason
    Text why;     // when the server did not connect: the short cause (FailureCause)
    TextList databases;
};

// --list-databases: connects to the server as the database search of the credentials page does
// and lists its databases; a server that does not connect explained by `cause`. Throws
// UsageError for invalid values.
DatabaseListResult fListDatabases(DataAccess& library, const DatabaseListRequest& request,
                                  const Progress& progress = {}, const FailureCause& cause = {});

// The checks of fListDatabases that need no password (provider, server, port 1 to 65535).
void checkDatabaseListRequest(const DatabaseListRequest& request);

// --list-servers: the entries of a finished server search (host, host\instance or
// 127.0.0.1:port), in the order found, without blank or repeated entries (letter case ignored).
std::vector<Text> fServerListing(const TextList& ListServer);

// --list-servers: runs a whole server search (the listing tool, the SQL Server Browser, the
// local instances), as the wizard's search button does, and gives its entries. What the search
// left out (a listing tool stopped at its time limit, output or answers beyond their limits)
// is told in notes, when given.
std::vector<Text> fListServers(const std::shared_ptr<discovery::Machine>& machine,
                               const Progress& progress, TextList* notes = nullptr);
// The search of the choice (--list-servers --from, --scan, --directory): one entry per server,
// with its sources and what the probe saw.
std::vector<discovery::ServerEntry>
fSearchServers(const std::shared_ptr<discovery::Machine>& machine,
               const discovery::SearchChoice& choice, const Progress& progress,
               TextList* notes = nullptr);

struct FindDatabasesRequest {
    Text system; // an ERP system of the catalogue (letter case ignored)
    Text user;   // empty: the operator's Windows account (a Kerberos ticket)
    Text password;
    // The walk's connections' (for the causes its failures give).
    EncryptionChoice encryption;
    int timeoutSeconds = kConnectTimeoutSeconds;
    // The sources the servers are searched in (with the domain's directory and the range).
    discovery::SearchChoice search;
};

// The provider name the walk uses for the request's system ("SQL Server"). Throws UsageError
// for an unknown system or one whose provider is not SQL Server (the walk signs in to SQL
// Server only).
Text checkFindDatabasesRequest(const FindDatabasesRequest& request);

// --find-databases: the server search of fSearchServers (request.search), then the window's
// automatic walk over its entries with workers (each with the data access `factory` makes),
// signed in with the Windows account or with request.user. Log lines and rows go to `report` in
// the order the window shows them. Returns how many servers the search found (walked). Throws
// UsageError as checkFindDatabasesRequest does.
std::size_t fFindDatabases(const std::shared_ptr<discovery::Machine>& machine,
                           discovery::DataAccessFactory factory,
                           const FindDatabasesRequest& request, discovery::ProbeReport& report,
                           const Progress& progress = {}, TextList* notes = nullptr);

struct DiagnoseRequest {
    // From the settings file: the section (ERP or web store). With a server given, the
    // connection comes from the values below instead, and the section only says whose it is
    // (the ERP's user must own its database).
    SectionChoice section;
    Text provider; // caption or name
    Text server;   // empty: the section's
    Text port;
    Text user; // empty with SQL Server: the Windows account
    Text database;
    EncryptionChoice encryption; // SQL Server only
    int timeoutSeconds = kConnectTimeoutSeconds;
};

// --diagnose: the connection to look at. Without a server, the section's values (its password
// included, decrypted); with one, the request's, checked as --list-databases checks them (the
// password is the caller's). Throws UsageError.
// A section read from a file that the application misreads gives its note in readingNote.
diagnosis::Target diagnosisTarget(TextView fileName, const DiagnoseRequest& request,
                                  Text* readingNote = nullptr);

// Whether the target still needs a password from the operator (given values, a user).
bool diagnosisNeedsPassword(const DiagnoseRequest& request);

} // namespace dbw::batch
