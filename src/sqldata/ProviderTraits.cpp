#include "ProviderTraits.h"

#include "text/TextRules.h"

namespace dbw::sqldata {

namespace {

using enum ProviderReach;
using enum DatabaseList;

// clang-format off
constexpr ProviderTraits kProviders[] = {
    {.name = u"SQL Server", .qtDriver = "QODBC", .reach = SqlServerOdbc,
     .connectOptions = kOdbcConnectOptions, .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .reachabilityPort = 0,
     .switchOpenQuote = u'[', .switchCloseQuote = u']',
     .databaseList = Statement,
     .databaseListStatement = u"SELECT name FROM sys.databases ORDER BY name",
     .odbcDriverMarks = {}, .odbcDriverNeeded = nullptr,
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = false},
    {.name = u"MySQL", .qtDriver = "QMYSQL", .reach = HostAndPort,
     .connectOptions = "MYSQL_OPT_CONNECT_TIMEOUT=%1", .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .reachabilityPort = 0,
     .switchOpenQuote = u'`', .switchCloseQuote = u'`',
     .databaseList = Statement, .databaseListStatement = u"SHOW DATABASES",
     .odbcDriverMarks = {u"MARIADB", u"MYSQL"},
     .odbcDriverNeeded = "MariaDB Connector/ODBC or MySQL Connector/ODBC",
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = false},
    {.name = u"PostgreSQL", .qtDriver = "QPSQL", .reach = HostAndPort,
     .connectOptions = "connect_timeout=%1", .maintenanceDatabase = u"postgres",
     .servicesManagerAttach = false, .reachabilityPort = 0,
     .switchOpenQuote = 0, .switchCloseQuote = 0,
     .databaseList = Statement,
     .databaseListStatement =
         u"SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY datname",
     .odbcDriverMarks = {u"POSTGRESQL", u"PSQLODBC"},
     .odbcDriverNeeded = "psqlODBC (PostgreSQL Unicode)",
     .odbcBracesOnlyInPassword = true, .odbcServerInDatabaseName = false},
    {.name = u"InterBase", .qtDriver = "QIBASE", .reach = HostAndPort,
     .connectOptions = nullptr, .maintenanceDatabase = nullptr,
     .servicesManagerAttach = true, .reachabilityPort = 3050,
     .switchOpenQuote = 0, .switchCloseQuote = 0,
     .databaseList = OpenDatabase, .databaseListStatement = nullptr,
     .odbcDriverMarks = {u"FIREBIRD", u"INTERBASE"},
     .odbcDriverNeeded = "the Firebird ODBC driver",
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = true},
    {.name = u"Oracle", .qtDriver = "QOCI", .reach = HostAndPort,
     .connectOptions = "OCI_ATTR_PREFETCH_ROWS=100", .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .reachabilityPort = 0,
     .switchOpenQuote = 0, .switchCloseQuote = 0,
     .databaseList = Statement,
     .databaseListStatement = u"SELECT username FROM all_users ORDER BY username",
     .odbcDriverMarks = {}, .odbcDriverNeeded = nullptr,
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = false},
    {.name = u"ODBC", .qtDriver = "QODBC", .reach = OdbcSource,
     .connectOptions = kOdbcConnectOptions, .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .reachabilityPort = 0,
     .switchOpenQuote = 0, .switchCloseQuote = 0,
     .databaseList = OdbcCatalogs, .databaseListStatement = nullptr,
     .odbcDriverMarks = {}, .odbcDriverNeeded = nullptr,
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = false},
};
// clang-format on

} // namespace

Text ProviderTraits::switchStatement(TextView database) const {
    Text statement = u"USE ";
    statement += switchOpenQuote;
    for (const char16_t c : database) {
        statement += c;
        if (c == switchCloseQuote) {
            statement += c;
        }
    }
    statement += switchCloseQuote;
    return statement;
}

const ProviderTraits* findProviderTraits(TextView provider) {
    for (const auto& row : kProviders) {
        if (equals(provider, row.name)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace dbw::sqldata
