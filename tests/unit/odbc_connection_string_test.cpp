// ODBC connection strings: quoting by the ODBC rules, the SQL Server string for each driver
// kind, the driver choice, and the database name that makes Qt pass exactly our string.
#include "OdbcConnectionString.h"
#include "ProviderTraits.h"
#include "QtText.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::sqldata;

namespace {

// The provider's row by name, as the data access looks it up: a name no provider has gets no
// driver, and the plain rules for its string.
ProviderOdbcDriver chooseProviderOdbcDriver(TextView provider, const std::vector<Text>& installed) {
    const ProviderTraits* traits = findProviderTraits(provider);
    return traits != nullptr ? sqldata::chooseProviderOdbcDriver(*traits, installed)
                             : ProviderOdbcDriver{};
}

Text providerOdbcConnectionString(TextView driver, const ConnectionProperties& p) {
    static constexpr ProviderTraits kNone{};
    const ProviderTraits* traits = findProviderTraits(p.ProviderName);
    return sqldata::providerOdbcConnectionString(traits != nullptr ? *traits : kNone, driver, p);
}

ConnectionProperties props(Text server, std::int32_t port, Text user, Text password, Text db,
                           Text auth = kAuthServer) {
    return {u"SQL Server", std::move(server), port, std::move(user), std::move(password),
            std::move(db), std::move(auth),   {}};
}

} // namespace

TEST(OdbcConnectionString, QuotesEveryValue) {
    EXPECT_EQ(odbcQuote(u"plain"), u"{plain}");
    EXPECT_EQ(odbcQuote(u"a;b=c}d{e"), u"{a;b=c}}d{e}");
    EXPECT_EQ(odbcQuote(u""), u"{}");
}

TEST(OdbcConnectionString, SqlServerStrings) {
    // Driver 18 is told to encrypt only on the server's request and not to check the
    // certificate, Driver 17 (and older) not to encrypt on its own: Driver 17's defaults.
    const SqlServerDriver microsoft = chooseSqlServerDriver({u"ODBC Driver 18 for SQL Server"});
    const SqlServerDriver microsoft17 = chooseSqlServerDriver({u"ODBC Driver 17 for SQL Server"});
    const SqlServerDriver microsoft13 = chooseSqlServerDriver({u"ODBC Driver 13 for SQL Server"});
    const SqlServerDriver freeTds = chooseSqlServerDriver({u"FreeTDS"});
    const SqlServerDriver windows = chooseSqlServerDriver({u"SQL Server"});
    struct Case {
        SqlServerDriver driver;
        ConnectionProperties p;
        Text expected;
    };
    const Case cases[] = {
        {microsoft, props(u"SRV01\\SQLEXPRESS", 0, u"sa", u"pw", u""),
         u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={SRV01\\SQLEXPRESS};"
         u"Encrypt=Optional;TrustServerCertificate=Yes;UID={sa};PWD={pw}"},
        {microsoft, props(u"srv", 1433, u"sa", u"pw", u"PA_DEMO"),
         u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={srv,1433};DATABASE={PA_DEMO};"
         u"Encrypt=Optional;TrustServerCertificate=Yes;UID={sa};PWD={pw}"},
        {microsoft, props(u"srv", 0, u"", u"", u"", kAuthWindows),
         u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={srv};"
         u"Encrypt=Optional;TrustServerCertificate=Yes;Trusted_Connection=Yes"},
        {microsoft17, props(u"srv", 1433, u"sa", u"pw", u"PA_DEMO"),
         u"DRIVER={ODBC Driver 17 for SQL Server};SERVER={srv,1433};DATABASE={PA_DEMO};"
         u"Encrypt=no;UID={sa};PWD={pw}"},
        {microsoft13, props(u"srv", 0, u"", u"", u"", kAuthWindows),
         u"DRIVER={ODBC Driver 13 for SQL Server};SERVER={srv};Encrypt=no;"
         u"Trusted_Connection=Yes"},
        // Windows' own driver knows no encryption keyword of the newer ones.
        {windows, props(u"srv", 1433, u"sa", u"p}w", u"PA_DEMO"),
         u"DRIVER={SQL Server};SERVER={srv,1433};DATABASE={PA_DEMO};UID={sa};PWD={p}}w}"},
        {freeTds, props(u"127.0.0.1", 1433, u"", u"", u"", kAuthWindows),
         u"DRIVER={FreeTDS};SERVER={127.0.0.1};PORT={1433};ClientCharset={UTF-8};TDS_Version=7.4;"
         u"Trusted_Connection=Yes;"},
        {freeTds, props(u"srv\\inst", 1434, u"sa", u"pw", u"db"),
         u"DRIVER={FreeTDS};SERVER={srv\\inst};PORT={1434};ClientCharset={UTF-8};TDS_Version=7.4;"
         u"DATABASE={db};"
         u"UID={sa};PWD={pw};"},
        // Microsoft's drivers read "}}" inside braces as one "}"; FreeTDS reads braces up to the
        // first "};", so "}" stays single there.
        {microsoft, props(u"srv", 0, u"sa", u"x};DATABASE=master;PWD={y", u""),
         u"DRIVER={ODBC Driver 18 for SQL Server};SERVER={srv};"
         u"Encrypt=Optional;TrustServerCertificate=Yes;UID={sa};PWD={x}};DATABASE=master;PWD={y}"},
        // Given no port, FreeTDS connects to none: a default instance gets SQL Server's, a named
        // one is left to FreeTDS's look-up.
        {freeTds, props(u"srv", 0, u"{a}", u"}}b=c; d }", u""),
         u"DRIVER={FreeTDS};SERVER={srv};PORT={1433};ClientCharset={UTF-8};TDS_Version=7.4;"
         u"UID={{a}};PWD={}}b=c; d }};"},
        {freeTds, props(u"srv\\inst", 0, u"sa", u"pw", u""),
         u"DRIVER={FreeTDS};SERVER={srv\\inst};ClientCharset={UTF-8};TDS_Version=7.4;"
         u"UID={sa};PWD={pw};"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sqlServerConnectionString(c.driver, c.p), c.expected);
    }
}

// The application name goes last, the string ended as each driver's strings end (FreeTDS's
// with ";", the others' without).
TEST(OdbcConnectionString, TheApplicationNameEndsTheString) {
    const struct {
        Text string;
        OdbcValueRules rules;
        Text expected;
    } cases[] = {
        {u"DRIVER={ODBC Driver 18 for SQL Server};UID={sa};PWD={pw}", OdbcValueRules::Standard,
         u"DRIVER={ODBC Driver 18 for SQL Server};UID={sa};PWD={pw};APP=dbwizard"},
        {u"DRIVER={FreeTDS};Trusted_Connection=Yes;", OdbcValueRules::FreeTds,
         u"DRIVER={FreeTDS};Trusted_Connection=Yes;APP=dbwizard;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withApplicationName(c.string, c.rules), c.expected);
    }
}

TEST(OdbcConnectionString, EncryptionAsChosenForEachDriver) {
    const SqlServerDriver d18 = chooseSqlServerDriver({u"ODBC Driver 18 for SQL Server"});
    const SqlServerDriver d17 = chooseSqlServerDriver({u"ODBC Driver 17 for SQL Server"});
    const SqlServerDriver freeTds = chooseSqlServerDriver({u"FreeTDS"});
    const SqlServerDriver windows = chooseSqlServerDriver({u"SQL Server"});
    const SqlServerDriver native = chooseSqlServerDriver({u"SQL Server Native Client 11.0"});
    const auto choice = [](EncryptMode mode, bool trust = false, Text file = {}, Text name = {}) {
        return EncryptionChoice{mode, trust, std::move(file), std::move(name)};
    };
    const EncryptionChoice optional = choice(EncryptMode::Optional);
    const EncryptionChoice checked = choice(EncryptMode::Mandatory);
    const EncryptionChoice trusted = choice(EncryptMode::Mandatory, true);
    const EncryptionChoice pinned = choice(EncryptMode::Mandatory, false, u"/c/a;b}.pem", u"sql1");
    const EncryptionChoice strict = choice(EncryptMode::Strict, false, {}, u"sql1");
    struct Case {
        SqlServerDriver driver;
        EncryptionChoice e;
        Text expected; // the string between SERVER and the credentials; empty: refused
        const char* refusal = nullptr;
    };
    const Case cases[] = {
        {d18, optional, u"Encrypt=Optional;TrustServerCertificate=Yes;"},
        {d18, checked, u"Encrypt=Mandatory;TrustServerCertificate=No;"},
        {d18, trusted, u"Encrypt=Mandatory;TrustServerCertificate=Yes;"},
        {d18, pinned,
         u"Encrypt=Mandatory;TrustServerCertificate=No;HostNameInCertificate={sql1};"
         u"ServerCertificate={/c/a;b}}.pem};"},
        {d18, strict, u"Encrypt=Strict;TrustServerCertificate=No;HostNameInCertificate={sql1};"},
        {d17, optional, u"Encrypt=no;"},
        {d17, checked, u"Encrypt=yes;TrustServerCertificate=no;"},
        {d17, trusted, u"Encrypt=yes;TrustServerCertificate=yes;"},
        {d17, strict, {}, "needs Microsoft's ODBC Driver 18"},
        {d17, pinned, {}, "certificate file needs"},
        {native, optional, u"Encrypt=no;"},
        {native, trusted, u"Encrypt=yes;TrustServerCertificate=yes;"},
        {native, choice(EncryptMode::Mandatory, false, {}, u"sql1"), {}, "Another name"},
        {native, pinned, {}, "certificate file needs"},
        {native, strict, {}, "needs Microsoft's ODBC Driver 18"},
        {windows, optional, u""},
        {windows, checked, u"Encrypt=yes;TrustServerCertificate=no;"},
        {windows, strict, {}, "needs Microsoft's ODBC Driver 18"},
        // FreeTDS: "require" in the string; the certificate check comes from a section of the
        // program's freetds.conf, named instead of SERVER.
        {freeTds, optional, u"PORT={1433};ClientCharset={UTF-8};TDS_Version=7.4;"},
        {freeTds, trusted,
         u"PORT={1433};ClientCharset={UTF-8};TDS_Version=7.4;Encryption=require;"},
        {freeTds, strict, {}, "FreeTDS 1.5"},
    };
    for (const auto& c : cases) {
        ConnectionProperties p = props(u"srv", 0, u"sa", u"pw", u"");
        p.Encryption = c.e;
        const Text prefix = u"DRIVER=" + odbcQuote(c.driver.name) + u";SERVER={srv};";
        if (c.refusal != nullptr) {
            try {
                sqlServerConnectionString(c.driver, p);
                ADD_FAILURE() << "accepted: " << toQString(c.driver.name).toStdString();
            } catch (const DataAccessError& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
            continue;
        }
        const Text s = sqlServerConnectionString(c.driver, p);
        const Text tail =
            c.driver.freeTds ? Text(u"UID={sa};PWD={pw};") : Text(u"UID={sa};PWD={pw}");
        EXPECT_EQ(s, prefix + c.expected + tail) << toQString(c.driver.name).toStdString();
    }
    // A checked certificate through FreeTDS: the section instead of host and port.
    ConnectionProperties p = props(u"srv", 1433, u"sa", u"pw", u"");
    p.Encryption = checked;
    EXPECT_TRUE(freeTdsNeedsSection(p.Encryption));
    EXPECT_FALSE(freeTdsNeedsSection(trusted));
    EXPECT_EQ(sqlServerConnectionString(freeTds, p, u"dbwizard-1a2b"),
              u"DRIVER={FreeTDS};SERVERNAME={dbwizard-1a2b};ClientCharset={UTF-8};TDS_Version=7.4;"
              u"Encryption=require;UID={sa};PWD={pw};");
}

TEST(OdbcConnectionString, AValueTheDriverCannotReceiveIsRefusedByName) {
    // FreeTDS ends a braced value at the first "};", and no driver takes a NUL: such values
    // are refused before connecting, naming the field and never its text.
    struct Case {
        bool freeTds;
        ConnectionProperties p;
        const char* field;
    };
    const SqlServerDriver microsoft = chooseSqlServerDriver({u"ODBC Driver 18 for SQL Server"});
    const SqlServerDriver freeTds = chooseSqlServerDriver({u"FreeTDS"});
    const Case cases[] = {
        {true, props(u"srv", 0, u"sa", u"x};DATABASE=master", u""), "password"},
        {true, props(u"srv", 0, u"a};b", u"pw", u""), "user name"},
        {true, props(u"srv", 0, u"sa", u"pw", u"db};"), "database name"},
        {true, props(u"s};", 0, u"", u"", u"", kAuthWindows), "server"},
        {false, props(u"srv", 0, u"sa", Text(u"p\0w", 3), u""), "password"},
    };
    for (const auto& c : cases) {
        try {
            sqlServerConnectionString(c.freeTds ? freeTds : microsoft, c.p);
            ADD_FAILURE() << "accepted for " << c.field;
        } catch (const DataAccessError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(std::string("The ") + c.field +
                                        " cannot be passed to the ODBC driver",
                                    0),
                      0u)
                << message;
            EXPECT_EQ(message.find("x};DATABASE"), std::string::npos);
        }
    }
}

TEST(OdbcConnectionString, OdbcProviderStrings) {
    ConnectionProperties p{u"ODBC", u"shop dsn", 0, u"u;x", u"p}w", u"", u"", {}};
    EXPECT_EQ(odbcConnectionString(p), u"DSN={shop dsn};UID={u;x};PWD={p}}w}");
    EXPECT_EQ(odbcConnectionString(p, OdbcValueRules::FreeTds),
              u"DSN={shop dsn};UID={u;x};PWD={p}w};");
    p.Server = u"DRIVER={MariaDB Unicode};SERVER=127.0.0.1;";
    p.Database = u"magento";
    EXPECT_EQ(odbcConnectionString(p),
              u"DRIVER={MariaDB Unicode};SERVER=127.0.0.1;DATABASE={magento};UID={u;x};PWD={p}}w}");
}

TEST(OdbcConnectionString, AttributesOfAnOperatorsString) {
    const Text s = u" Driver ={Free}}TDS} ;dsn=shop;;PWD={a;b}";
    EXPECT_EQ(odbcAttribute(s, u"DRIVER"), u"Free}TDS");
    EXPECT_EQ(odbcAttribute(s, u"DSN"), u"shop");
    EXPECT_EQ(odbcAttribute(s, u"PWD"), u"a;b");
    EXPECT_EQ(odbcAttribute(s, u"UID"), u"");
    EXPECT_TRUE(isFreeTdsDriver(u"FreeTDS"));
    EXPECT_TRUE(isFreeTdsDriver(u"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"));
    EXPECT_FALSE(isFreeTdsDriver(u"ODBC Driver 18 for SQL Server"));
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
    // Windows' own "SQL Server" driver only when nothing newer is there.
    EXPECT_EQ(chooseSqlServerDriver({u"SQL Server", u"FreeTDS"}).name, u"FreeTDS");
    EXPECT_EQ(chooseSqlServerDriver({u"SQL Server", u"ODBC Driver 17 for SQL Server"}).name,
              u"ODBC Driver 17 for SQL Server");
    EXPECT_EQ(chooseSqlServerDriver({u"PostgreSQL Unicode", u"sql server"}).name, u"sql server");
    // Native Client 11.0 after Microsoft's ODBC drivers, before FreeTDS and the old one.
    const Text nativeClient = u"SQL Server Native Client 11.0";
    EXPECT_EQ(chooseSqlServerDriver({u"SQL Server", u"FreeTDS", nativeClient}).name, nativeClient);
    EXPECT_EQ(chooseSqlServerDriver({nativeClient, u"ODBC Driver 17 for SQL Server"}).name,
              u"ODBC Driver 17 for SQL Server");
    struct Version {
        const char16_t* name;
        int version;
    };
    for (const auto& v : {Version{u"ODBC Driver 18 for SQL Server", 18},
                          Version{u"odbc driver 17 for SQL Server", 17},
                          Version{u"ODBC Driver 19 for SQL Server", 19}, Version{u"FreeTDS", 0}}) {
        EXPECT_EQ(chooseSqlServerDriver({v.name}).version, v.version) << utf8FromText(v.name);
    }
}

TEST(OdbcConnectionString, AnOperatorsStringMustHaveBalancedBraces) {
    // Appended to an unclosed "{", the connector's own attributes would become part of the
    // operator's value (and the driver log in as whoever the data source names).
    const Text balanced[] = {
        u"DRIVER={MariaDB Unicode};SERVER=127.0.0.1;",
        u"DSN=shop;PWD={a}}b;c=d}",
        u"DSN=shop; OPTION={3}  ;Port=3306",
        u"DSN=shop;;flag;OPTION=",
    };
    const Text unbalanced[] = {
        u"DSN=shop;OPTION={3",     u"DSN=shop;OPTION={3}}", u"DSN=shop;OPTION={3}x;Port=1",
        u"DSN=shop;OPTION=3}",     u"DSN=shop;OPTION= {3}", u"{DSN}=shop",
        u"DSN=shop;OPTION={a}}}}", u"DSN=shop;PWD={",
    };
    ConnectionProperties p{u"ODBC", u"", 0, u"wiz", u"pw", u"magento", u"", {}};
    for (const auto& s : balanced) {
        EXPECT_TRUE(odbcBracesBalance(s)) << utf8FromText(s);
        p.Server = s;
        EXPECT_NO_THROW(odbcConnectionString(p)) << utf8FromText(s);
    }
    for (const auto& s : unbalanced) {
        EXPECT_FALSE(odbcBracesBalance(s)) << utf8FromText(s);
        p.Server = s;
        try {
            odbcConnectionString(p);
            ADD_FAILURE() << "accepted: " << utf8FromText(s);
        } catch (const DataAccessError& e) {
            EXPECT_EQ(
                std::string(e.what()).rfind("The ODBC connection string is not well formed", 0),
                0u);
        }
    }
}

TEST(OdbcConnectionString, ACertificateFailureIsExplainedAfterTheDriversText) {
    const Text failures[] = {
        u"[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: [error:0A000086:SSL "
        u"routines::certificate verify failed:self-signed certificate] [Microsoft][ODBC Driver 18 "
        u"for SQL Server]Client unable to establish connection",
        u"[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: The certificate chain was issued "
        u"by an authority that is not trusted.",
    };
    for (const auto& message : failures) {
        EXPECT_EQ(withCertificateExplanation(message),
                  message + u" The server's certificate is not trusted on this machine.");
    }
    const Text others[] = {
        u"[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Login failed for user 'sa'.",
        u"[Microsoft][ODBC Driver 18 for SQL Server]Invalid value specified for connection "
        u"string attribute 'TrustServerCertificate'",
        u"[unixODBC][Driver Manager]Data source name not found and no default driver specified",
    };
    for (const auto& message : others) {
        EXPECT_EQ(withCertificateExplanation(message), message);
    }
}

TEST(OdbcConnectionString, QtReceivesExactlyOurString) {
    const Text strings[] = {
        u"DRIVER={FreeTDS};SERVER={srv};UID={sa};PWD={pw};",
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

TEST(OdbcConnectionString, QtsCaseFoldingDecidesAsQtDoes) {
    // Qt finds "SERVER=" and ".dsn" with full case folding, where "ſ" (U+017F) is an "s".
    EXPECT_EQ(qtOdbcConnectString(u"a.dſn"), u"FILEDSN=a.dſn");
    EXPECT_EQ(qtOdbcConnectString(u"{shop};UID={ſerver=u}"), u"{shop};UID={ſerver=u}");
    EXPECT_EQ(qtOdbcConnectString(u"{shop};UID={ſerverx}"), u"DSN={shop};UID={ſerverx}");

    // A user name that Qt reads as "SERVER=": the string goes as it stands, "DSN=" included.
    const Text withUser = u"DSN={shop};UID={ſerver=u};PWD={p}";
    const Text name = qtOdbcDatabaseNameFor(withUser);
    EXPECT_EQ(name, withUser);
    EXPECT_EQ(qtOdbcConnectString(name), withUser);
    // A database name that Qt reads as ".dsn" cannot be passed unchanged: refused.
    EXPECT_EQ(qtOdbcDatabaseNameFor(u"DSN={shop};DATABASE={a.dſn}"), u"");
}

TEST(OdbcConnectionString, ProvidersWithoutAQtDriverUseTheirOdbcDriver) {
    struct Choice {
        const char16_t* provider;
        std::vector<Text> installed;
        const char16_t* chosen;
    };
    const Choice choices[] = {
        {u"MySQL",
         {u"PostgreSQL Unicode", u"MySQL ODBC 8.0 ANSI Driver", u"MySQL ODBC 8.0 Unicode Driver"},
         u"MySQL ODBC 8.0 Unicode Driver"},
        {u"MySQL", {u"SQL Server", u"MariaDB ODBC 3.1 Driver"}, u"MariaDB ODBC 3.1 Driver"},
        {u"MySQL", {u"MariaDB Unicode"}, u"MariaDB Unicode"},
        {u"PostgreSQL",
         {u"PostgreSQL ANSI(x64)", u"PostgreSQL Unicode(x64)"},
         u"PostgreSQL Unicode(x64)"},
        {u"PostgreSQL", {u"MariaDB Unicode", u"PostgreSQL ANSI"}, u"PostgreSQL ANSI"},
        {u"InterBase", {u"Firebird/InterBase(r) driver"}, u"Firebird/InterBase(r) driver"},
        {u"MySQL", {u"PostgreSQL Unicode", u"FreeTDS"}, u""},
    };
    for (const auto& c : choices) {
        const ProviderOdbcDriver d = chooseProviderOdbcDriver(c.provider, c.installed);
        EXPECT_EQ(d.name, c.chosen) << utf8FromText(c.provider);
        EXPECT_NE(d.needed, nullptr) << utf8FromText(c.provider);
    }
    // Providers that have no such driver: nothing to name.
    for (const char16_t* provider : {u"SQL Server", u"Oracle", u"ODBC"}) {
        EXPECT_EQ(chooseProviderOdbcDriver(provider, {u"MariaDB Unicode", u"FreeTDS"}).needed,
                  nullptr);
    }
    // A missing driver is named, as the 64-bit one, and never by the name of Qt's plugin.
    struct Missing {
        const char16_t* provider;
        const char* needed;
        const char* said;
    };
    for (const auto& m :
         {Missing{u"MySQL", chooseProviderOdbcDriver(u"MySQL", {}).needed,
                  "install MariaDB Connector/ODBC or MySQL Connector/ODBC, in its 64-bit version"},
          Missing{u"Microsoft SQL Server", kSqlServerDriverNeeded,
                  "install Microsoft's \"ODBC Driver 18 for SQL Server\""},
          Missing{u"Oracle", nullptr, "No database driver for \"Oracle\" is installed"}}) {
        const std::string message = missingDriverMessage(m.provider, m.needed);
        EXPECT_NE(message.find(m.said), std::string::npos) << message;
        EXPECT_EQ(message.find("QMYSQL"), std::string::npos) << message;
        EXPECT_EQ(message.find("32-bit") == std::string::npos, m.needed == nullptr) << message;
    }

    // As they stand unless braces are needed; psqlODBC reads braces only around the password.
    struct Case {
        ConnectionProperties p;
        Text expected;
    };
    const Case cases[] = {
        {{u"MySQL", u"db.example", 3307, u"shop", u"p}w;x", u"magento", kAuthServer, {}},
         u"DRIVER={drv};SERVER=db.example;PORT=3307;DATABASE=magento;UID=shop;PWD={p}}w;x}"},
        {{u"MySQL", u"127.0.0.1", 0, u" a;b", u"", u"my{db", kAuthServer, {}},
         u"DRIVER={drv};SERVER=127.0.0.1;DATABASE={my{db};UID={ a;b};PWD="},
        // PostgreSQL's server-level connect opens the maintenance database.
        {{u"PostgreSQL", u"pg", 5433, u"erp", u"pw;x ", u"", kAuthServer, {}},
         u"DRIVER={drv};SERVER=pg;PORT=5433;DATABASE=postgres;UID=erp;PWD={pw;x }"},
        {{u"InterBase", u"fb", 3051, u"SYSDBA", u"pw", u"/data/vasco.fdb", kAuthServer, {}},
         u"DRIVER={drv};DBNAME=fb/3051:/data/vasco.fdb;UID=SYSDBA;PWD=pw"},
        {{u"InterBase", u"", 0, u"SYSDBA", u"pw", u"C:\\data\\vasco.fdb", kAuthServer, {}},
         u"DRIVER={drv};DBNAME=C:\\data\\vasco.fdb;UID=SYSDBA;PWD=pw"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(providerOdbcConnectionString(u"drv", c.p), c.expected);
    }
    struct Refused {
        ConnectionProperties p;
        const char* field;
    };
    const Refused refused[] = {
        {{u"MySQL", u"h", 0, u"u", Text(u"a\0b", 3), u"", kAuthServer, {}}, "password"},
        {{u"PostgreSQL", u"h", 0, u"u;x", u"pw", u"", kAuthServer, {}}, "user name"},
        {{u"PostgreSQL", u"h", 0, u"u", u"pw", u"{erp}", kAuthServer, {}}, "database name"},
        {{u"PostgreSQL", u" h", 0, u"u", u"pw", u"", kAuthServer, {}}, "server"},
    };
    for (const auto& r : refused) {
        try {
            providerOdbcConnectionString(u"drv", r.p);
            ADD_FAILURE() << r.field;
        } catch (const DataAccessError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("The ") + r.field, 0), 0u)
                << e.what();
        }
    }
}
