#include "ProviderTraits.h"

namespace dbw::sqldata {

namespace {

using enum ProviderReach;
using enum DatabaseList;

// clang-format off
constexpr ProviderTraits kProviders[] = {
    {.id = ProviderId::SqlServer, .qtDriver = "QODBC", .reach = SqlServerOdbc,
     .connectOptions = kOdbcConnectOptions, .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .probeReachability = false,
     .switchOpenQuote = u'[', .switchCloseQuote = u']',
     .databaseList = Statement,
     .databaseListStatement = u"SELECT name FROM sys.databases ORDER BY name",
     .odbcDriverMarks = {}, .odbcDriverNeeded = nullptr,
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = false},
    {.id = ProviderId::MySql, .qtDriver = "QMYSQL", .reach = HostAndPort,
     .connectOptions = "MYSQL_OPT_CONNECT_TIMEOUT=%1", .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .probeReachability = false,
     .switchOpenQuote = u'`', .switchCloseQuote = u'`',
     .databaseList = Statement, .databaseListStatement = u"SHOW DATABASES",
     .odbcDriverMarks = {u"MARIADB", u"MYSQL"},
     .odbcDriverNeeded = "MariaDB Connector/ODBC or MySQL Connector/ODBC",
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = false},
    {.id = ProviderId::PostgreSql, .qtDriver = "QPSQL", .reach = HostAndPort,
     .connectOptions = "connect_timeout=%1;application_name=dbwizard", .maintenanceDatabase = u"postgres",
     .servicesManagerAttach = false, .probeReachability = false,
     .switchOpenQuote = 0, .switchCloseQuote = 0,
     .databaseList = Statement,
     .databaseListStatement =
         u"SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY datname",
     .odbcDriverMarks = {u"POSTGRESQL", u"PSQLODBC"},
     .odbcDriverNeeded = "psqlODBC (PostgreSQL Unicode)",
     .odbcBracesOnlyInPassword = true, .odbcServerInDatabaseName = false},
    {.id = ProviderId::Firebird, .qtDriver = "QIBASE", .reach = HostAndPort,
     .connectOptions = nullptr, .maintenanceDatabase = nullptr,
     .servicesManagerAttach = true, .probeReachability = true,
     .switchOpenQuote = 0, .switchCloseQuote = 0,
     .databaseList = OpenDatabase, .databaseListStatement = nullptr,
     .odbcDriverMarks = {u"FIREBIRD", u"INTERBASE"},
     .odbcDriverNeeded = "the Firebird ODBC driver",
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = true},
    {.id = ProviderId::Oracle, .qtDriver = "QOCI", .reach = HostAndPort,
     .connectOptions = "OCI_ATTR_PREFETCH_ROWS=100", .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .probeReachability = false,
     .switchOpenQuote = 0, .switchCloseQuote = 0,
     .databaseList = Statement,
     .databaseListStatement = u"SELECT username FROM all_users ORDER BY username",
     .odbcDriverMarks = {}, .odbcDriverNeeded = nullptr,
     .odbcBracesOnlyInPassword = false, .odbcServerInDatabaseName = false},
    {.id = ProviderId::Odbc, .qtDriver = "QODBC", .reach = OdbcSource,
     .connectOptions = kOdbcConnectOptions, .maintenanceDatabase = nullptr,
     .servicesManagerAttach = false, .probeReachability = false,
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

const ProviderTraits* providerTraits(ProviderId provider) {
    for (const auto& row : kProviders) {
        if (row.id == provider) {
            return &row;
        }
    }
    return nullptr;
}

const ProviderTraits* findProviderTraits(TextView provider) {
    const ProviderRow* row = findProvider(provider);
    return row != nullptr ? providerTraits(row->id) : nullptr;
}

} // namespace dbw::sqldata
