// ODBC connection strings built from values the operator typed: every value is quoted by
// the ODBC rules, so a ";", "=" or "}" in it cannot add or change an attribute.
#pragma once

#include "db/DataAccess.h"

namespace dbw::sqldata {

// {value} with every "}" doubled.
Text odbcQuote(TextView value);

// Which kind of SQL Server ODBC driver the string is for.
struct SqlServerDriver {
    Text name;            // as registered with the driver manager
    bool freeTds = false; // FreeTDS takes the port as its own attribute
};

// DRIVER, SERVER (host, host\instance; with the port), DATABASE, and either a trusted
// connection ("auWindows") or UID and PWD.
Text sqlServerConnectionString(const SqlServerDriver& driver, const ConnectionProperties& p);

// The "ODBC" provider: the server text is a data source name, or a whole connection string
// (when it holds "="), to which the database, user name and password are added quoted.
Text odbcConnectionString(const ConnectionProperties& p);

// The preferred SQL Server driver among the installed ones: Microsoft's 18, then 17, then
// any other "ODBC Driver NN for SQL Server", then FreeTDS. Empty name when there is none.
SqlServerDriver chooseSqlServerDriver(const std::vector<Text>& installed);

// What Qt's ODBC driver hands to the driver manager for a database name (and no separate
// user name or password): the name as it stands when it holds "DRIVER=" or "SERVER=",
// "FILEDSN=" before a name that holds ".dsn", otherwise "DSN=" before it.
Text qtOdbcConnectString(TextView databaseName);

// The database name that makes Qt's ODBC driver pass exactly this connection string, or the
// empty text when there is none (then the connection must not be attempted).
Text qtOdbcDatabaseNameFor(TextView connectionString);

} // namespace dbw::sqldata
