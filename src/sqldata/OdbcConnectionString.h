// ODBC connection strings built from values the operator typed: every value is quoted by
// the ODBC rules, so a ";", "=" or "}" in it cannot add or change an attribute.
#pragma once

#include "db/DataAccess.h"

namespace dbw::sqldata {

struct ProviderTraits;

// {value} with every "}" doubled.
Text odbcQuote(TextView value);

// How a driver reads the values of a connection string. Standard: Microsoft's drivers (and the
// ODBC rules): a braced value runs to the "}" that is not doubled. FreeTDS (1.3): a braced value
// runs to the first "}" that a ";" follows, and "}}" stays two braces.
enum class OdbcValueRules { Standard, FreeTds };

// The value as the driver must be given it so that it reads it back unchanged: odbcQuote for
// Standard; for FreeTDS braces alone, which carry anything but "};". Throws DataAccessError
// naming `what` (never the value) for a value the driver cannot receive: one holding "};"
// (FreeTDS) or a NUL character (any driver).
Text odbcValue(TextView value, OdbcValueRules rules, const char* what);

// The value of the first attribute named `keyword` (in any case) of a connection string whose
// braces balance, by the ODBC rules; empty when there is none.
Text odbcAttribute(TextView connectionString, TextView keyword);

// True for FreeTDS, by its registered name or its library's ("libtdsodbc.so").
bool isFreeTdsDriver(TextView driver);

// Which kind of SQL Server ODBC driver the string is for.
struct SqlServerDriver {
    Text name;                 // as registered with the driver manager
    bool freeTds = false;      // FreeTDS takes the port as its own attribute
    int version = 0;           // NN of Microsoft's "ODBC Driver NN for SQL Server"; 0 otherwise
    bool nativeClient = false; // "SQL Server Native Client 11.0": Encrypt and
                               // TrustServerCertificate as yes/no, no other name or file
};

// Why `driver` cannot encrypt as `e` says (strict through FreeTDS or a Microsoft driver before
// 18, a certificate file through Driver 17, another name in the certificate through Native
// Client 11.0 or Windows' own driver): the words a connection is refused with before anything
// is sent. Empty when it can.
std::string encryptionRefusal(const SqlServerDriver& driver, const EncryptionChoice& e);

// DRIVER, SERVER (host, host\instance; with the port), DATABASE, the encryption, and either a
// trusted connection ("auWindows") or UID and PWD. For FreeTDS every attribute ends with ";":
// Qt's ODBC plugin passes a length that counts the string's NUL, which FreeTDS would otherwise
// read into the last value. Throws DataAccessError for a value the driver cannot receive
// (odbcValue) and for an encryption the driver cannot give (strict through FreeTDS or Driver 17,
// a certificate file through Driver 17): never a silent downgrade.
//
// Encryption (p.Encryption): without a choice (or "optional") as Driver 17 does it by default,
// which is what the application's own client does: encrypted when the server asks for it, the
// certificate not checked: Driver 18 and later get "Encrypt=Optional;TrustServerCertificate=
// Yes", Driver 17 and older and Native Client 11.0 "Encrypt=no", FreeTDS nothing (it asks
// for encryption and takes what the server gives). Mandatory and strict: Microsoft's keywords
// (Encrypt, TrustServerCertificate, HostNameInCertificate, ServerCertificate); FreeTDS
// "Encryption=require", and where the certificate is checked the section `freeTdsSection` of
// the program's freetds.conf (FreeTdsConfiguration) in place of SERVER and PORT.
Text sqlServerConnectionString(const SqlServerDriver& driver, const ConnectionProperties& p,
                               TextView freeTdsSection = {});

// The name every connection of the program announces to the server, so that an administrator
// can tell its sessions apart: SQL Server's application name (APP), MySQL's connection
// attribute program_name, PostgreSQL's application_name.
inline constexpr char16_t kApplicationName[] = u"dbwizard";

// A SQL Server connection string (as sqlServerConnectionString makes it) with the program's
// application name (APP=dbwizard) added at its end, ended as the driver's strings end.
Text withApplicationName(Text s, OdbcValueRules rules);

// The port FreeTDS is given for a server text and port (0: none given): SQL Server's default
// port for a default instance, since FreeTDS then has none of its own; a named instance keeps
// 0 (its port is the SQL Server Browser's to tell).
std::int32_t freeTdsPort(TextView server, std::int32_t port);

// Whether a FreeTDS connection with this encryption needs a freetds.conf section (FreeTDS 1.3
// checks a certificate only so).
bool freeTdsNeedsSection(const EncryptionChoice& e);

// The "ODBC" provider: the server text is a data source name, or a whole connection string
// (when it holds "="), to which the database, user name and password are added quoted.
// Throws DataAccessError for a connection string whose braces do not balance
// (odbcBracesBalance), which would swallow the added attributes.
Text odbcConnectionString(const ConnectionProperties& p,
                          OdbcValueRules rules = OdbcValueRules::Standard);

// True when every "{" of an operator's ODBC connection string opens a value right after
// "=" and is closed by a "}" (a doubled "}}" inside stands for one), followed only by blanks
// up to the next ";" or the end; and no other "{" or "}" stands outside such a value.
bool odbcBracesBalance(TextView connectionString);

// The preferred SQL Server driver among the installed ones: Microsoft's 18, then 17, then
// any other "ODBC Driver NN for SQL Server", then "SQL Server Native Client 11.0" (which older
// sites have), then FreeTDS, then Windows' own "SQL Server". Empty name when there is none.
SqlServerDriver chooseSqlServerDriver(const std::vector<Text>& installed);

// What Qt's ODBC driver hands to the driver manager for a database name (and no separate
// user name or password): "FILEDSN=" before a name that holds ".dsn", else the name as it
// stands when it holds "DRIVER=" or "SERVER=", otherwise "DSN=" before it. The names are
// found as Qt finds them, with its own case-insensitive comparison (which also folds
// letters such as "ſ", U+017F, to "s").
Text qtOdbcConnectString(TextView databaseName);

// The database name that makes Qt's ODBC driver pass exactly this connection string, or the
// empty text when there is none (then the connection must not be attempted).
Text qtOdbcDatabaseNameFor(TextView connectionString);

// A program whose Qt has no driver of its own for MySQL, PostgreSQL or Firebird (the Windows
// program) reaches them through the database's ODBC driver, when the machine has one.
struct ProviderOdbcDriver {
    Text name;                    // the installed driver to use; empty when there is none
    const char* needed = nullptr; // the drivers that would do, for the message; null when
                                  // the provider has none
};

// The installed ODBC driver of the provider's database (by the row's odbcDriverMarks: "MySQL":
// MariaDB's or MySQL's, "PostgreSQL": psqlODBC, "InterBase": Firebird's), a Unicode one before
// an ANSI one.
ProviderOdbcDriver chooseProviderOdbcDriver(const ProviderTraits& provider,
                                            const std::vector<Text>& installed);

// The drivers a SQL Server connection can use, for the message when none is installed.
inline constexpr const char* kSqlServerDriverNeeded =
    "Microsoft's \"ODBC Driver 18 for SQL Server\" (or 17, or FreeTDS)";

// What a connection says when the provider has no driver on this machine: the driver to
// install (`needed`, null when there is none to name) and that it must be the 64-bit one: the
// program is 64-bit, and a 32-bit driver (all that many PCs have for older ERP clients) is
// not seen by it.
std::string missingDriverMessage(TextView provider, const char* needed);

// DRIVER, the server (SERVER and PORT; where odbcServerInDatabaseName, Firebird's, DBNAME
// "host/port:database"), DATABASE (the maintenance database, PostgreSQL's "postgres", for a
// server-level connect), UID and PWD; no ";" after the last. A value goes as it stands unless
// it holds ";", a brace or a blank at an end; then in braces by the ODBC rules, which psqlODBC
// reads only around the password (odbcBracesOnlyInPassword): another such value is refused
// there (DataAccessError naming the field, never its text), as is a NUL for every driver.
Text providerOdbcConnectionString(const ProviderTraits& provider, TextView driver,
                                  const ConnectionProperties& p);

// A driver's message about a failed connection, followed, when the driver says that the
// server's certificate failed its check, by kCertificateNotTrusted.
Text withCertificateExplanation(TextView driverMessage);

inline constexpr const char16_t* kCertificateNotTrusted =
    u"The server's certificate is not trusted on this machine.";

} // namespace dbw::sqldata
