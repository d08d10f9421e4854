// What the data access knows about each provider, in one table: one row per provider of the
// catalogue (keyed by its ProviderId; the catalogue's row holds what the rest of the program
// knows of it), looked up once per operation, so that opening, parking, switching and listing
// ask the row instead of comparing names. Plain data (no Qt types).
#pragma once

#include "catalogue/Catalogue.h"
#include "text/Text.h"

#include <array>
#include <cstdint>

namespace dbw::sqldata {

// How a connection reaches the server when Qt has the provider's own driver.
enum class ProviderReach {
    SqlServerOdbc, // QODBC and an installed SQL Server ODBC driver (sqlServerConnectionString)
    OdbcSource,    // QODBC; the server text is a data source name or a whole connection string
    HostAndPort,   // the Qt driver's host, port, user name, password and database name
};

// Where the names of a server's databases come from.
enum class DatabaseList {
    Statement,    // the row's databaseListStatement
    OdbcCatalogs, // the ODBC driver's catalogs (SQLTables)
    OpenDatabase, // the open database alone; at server level, Firebird's Services Manager
};

struct ProviderTraits {
    ProviderId id;        // the catalogue's row
    const char* qtDriver; // the Qt SQL driver
    ProviderReach reach;
    // The Qt driver's connect options; "%1" stands for the connect time-out in seconds. Null:
    // none.
    const char* connectOptions;
    // What a server-level connect (no database) opens; the Database property stays empty.
    // Null: no database.
    const char16_t* maintenanceDatabase;
    // A server-level connect attaches to Firebird's Services Manager (FirebirdService).
    bool servicesManagerAttach;
    // Probed over TCP (on the connection's port, else the catalogue row's defaultPort) before
    // the driver connects, so that an unreachable host fails within the time-out.
    bool probeReachability;
    // The session's database switch: "USE " and the name between these quotes, the closing
    // one doubled inside. Such a provider keeps its session over a Disconnect (parked) and
    // switches in it; 0: a switch logs in again.
    char16_t switchOpenQuote;
    char16_t switchCloseQuote;
    DatabaseList databaseList;
    const char16_t* databaseListStatement; // for DatabaseList::Statement

    // Where Qt lacks qtDriver (the Windows program has only QODBC): the database's own ODBC
    // driver, found by these marks in an installed driver's upper-case name.
    std::array<const char16_t*, 2> odbcDriverMarks;
    const char* odbcDriverNeeded; // the drivers that would do, for the message; null: none
    // The driver reads braces only around the password (psqlODBC).
    bool odbcBracesOnlyInPassword;
    // The server goes into the database name, DBNAME=host/port:database (Firebird's driver).
    bool odbcServerInDatabaseName;

    bool keepsSession() const { return switchOpenQuote != 0; }
    // The statement that switches the session to `database` (keepsSession() only).
    Text switchStatement(TextView database) const;
};

// The row of a provider, or null for one the data access cannot reach ("SQLite").
const ProviderTraits* providerTraits(ProviderId provider);
// The row of a provider name (exact, as the catalogue's findProvider), or null for a name no
// provider has, or one without a row here.
const ProviderTraits* findProviderTraits(TextView provider);

// QODBC's connect options, for every connection through it.
inline constexpr const char* kOdbcConnectOptions = "SQL_ATTR_LOGIN_TIMEOUT=%1";

} // namespace dbw::sqldata
