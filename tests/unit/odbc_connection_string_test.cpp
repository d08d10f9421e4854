// ODBC connection strings: quoting by the ODBC rules, the SQL Server string for each driver
// kind, the driver choice, and the database name that makes Qt pass exactly our string.
#include "OdbcConnectionString.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::sqldata;

namespace {

ConnectionProperties props(Text server, std::int32_t port, Text user, Text password, Text db,
                           Text auth = kAuthServer) {
    return {u"SQL Server",       std::move(server), port,           std::move(user),
            std::move(password), std::move(db),     std::move(auth)};
}

} // namespace

TEST(OdbcConnectionString, QuotesEveryValue) {
    EXPECT_EQ(odbcQuote(u"plain"), u"{plain}");
    EXPECT_EQ(odbcQuote(u"a;b=c}d{e"), u"{a;b=c}}d{e}");
    EXPECT_EQ(odbcQuote(u""), u"{}");
}

TEST(OdbcConnectionString, SqlServerStrings) {
    const SqlServerDriver microsoft{u"ODBC Driver 18 for SQL Server", false};
    const SqlServerDriver freeTds{u"FreeTDS", true};
    struct Case {
        SqlServerDriver driver;
        ConnectionProperties p;
        Text expected;
    };
    const Case cases[] = {
        {microsoft, props(u"SRV01\\SQLEXPRESS", 0, u"sa", u"pw", u""),
         u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={SRV01\\SQLEXPRESS};UID={sa};PWD={pw}"},
        {microsoft, props(u"srv", 1433, u"sa", u"pw", u"PA_DEMO"),
         u"DRIVER={ODBC Driver 18 for SQL "
         u"Server};SERVER={srv,1433};DATABASE={PA_DEMO};UID={sa};PWD={pw}"},
        {microsoft, props(u"srv", 0, u"", u"", u"", kAuthWindows),
         u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={srv};Trusted_Connection=Yes"},
        {freeTds, props(u"127.0.0.1", 1433, u"", u"", u"", kAuthWindows),
         u"DRIVER={FreeTDS};SERVER={127.0.0.1};PORT={1433};ClientCharset={UTF-8};"
         u"Trusted_Connection=Yes"},
        {freeTds, props(u"srv\\inst", 1434, u"sa", u"pw", u"db"),
         u"DRIVER={FreeTDS};SERVER={srv\\inst};PORT={1434};ClientCharset={UTF-8};DATABASE={db};UID="
         u"{sa};PWD={pw}"},
        // A password that tries to add an attribute stays one quoted value.
        {freeTds, props(u"srv", 0, u"sa", u"x};DATABASE=master;PWD={y", u""),
         u"DRIVER={FreeTDS};SERVER={srv};ClientCharset={UTF-8};UID={sa};PWD={x}};DATABASE=master;"
         u"PWD={y}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sqlServerConnectionString(c.driver, c.p), c.expected);
    }
}

TEST(OdbcConnectionString, OdbcProviderStrings) {
    ConnectionProperties p{u"ODBC", u"shop dsn", 0, u"u;x", u"p}w", u"", u""};
    EXPECT_EQ(odbcConnectionString(p), u"DSN={shop dsn};UID={u;x};PWD={p}}w}");
    p.Server = u"DRIVER={MariaDB Unicode};SERVER=127.0.0.1;";
    p.Database = u"magento";
    EXPECT_EQ(odbcConnectionString(p),
              u"DRIVER={MariaDB Unicode};SERVER=127.0.0.1;DATABASE={magento};UID={u;x};PWD={p}}w}");
}

TEST(OdbcConnectionString, DriverChoice) {
    EXPECT_EQ(chooseSqlServerDriver(
                  {u"FreeTDS", u"ODBC Driver 17 for SQL Server", u"ODBC Driver 18 for SQL Server"})
                  .name,
              u"ODBC Driver 18 for SQL Server");
    EXPECT_EQ(chooseSqlServerDriver({u"FreeTDS", u"ODBC Driver 17 for SQL Server"}).name,
              u"ODBC Driver 17 for SQL Server");
    const auto tds = chooseSqlServerDriver({u"PostgreSQL Unicode", u"FreeTDS"});
    EXPECT_EQ(tds.name, u"FreeTDS");
    EXPECT_TRUE(tds.freeTds);
    EXPECT_EQ(chooseSqlServerDriver({u"PostgreSQL Unicode"}).name, u"");
}

TEST(OdbcConnectionString, QtReceivesExactlyOurString) {
    const Text strings[] = {
        u"DRIVER={FreeTDS};SERVER={srv};UID={sa};PWD={pw}",
        u"DSN={shop};UID={u};PWD={p}",
        u"DSN={shop}",
    };
    for (const auto& s : strings) {
        const Text name = qtOdbcDatabaseNameFor(s);
        ASSERT_FALSE(name.empty()) << utf8FromText(s);
        EXPECT_EQ(qtOdbcConnectString(name), s);
    }
    // "SERVER=" inside a value makes Qt pass the string as it stands, which is still ours.
    EXPECT_EQ(qtOdbcDatabaseNameFor(u"DSN={shop};PWD={server=x}"), u"DSN={shop};PWD={server=x}");
    // ".dsn" inside a value would make Qt read the string as a file DSN: refused, not mangled.
    EXPECT_EQ(qtOdbcDatabaseNameFor(u"DSN={shop};PWD={a.dsn}"), u"");
}
