// The catalogue: its lists in order, the provider a system implies, caption to name, the
// provider rows and how a connection signs in.
#include "catalogue/Catalogue.h"
#include "db/DataAccess.h"
#include "text/TextRules.h"

#include <gtest/gtest.h>

using namespace dbw;

TEST(Catalogue, ListsInTheirOrder) {
    const Catalogue c = Catalogue::build();
    EXPECT_EQ(c.ListERP, (TextList{u"Other", u"Pantheon", u"Vasco", u"SAOP", u"Birokrat", u"SAP",
                                   u"Microsoft Dynamics AX"}));
    EXPECT_EQ(c.ListWebStore, (TextList{u"Magento", u"ShopaMine", u"PrestaShop", u"OpenCart",
                                        u"VirtueMart", u"Other"}));
    EXPECT_EQ(c.ListProvider,
              (TextList{u"SQL Server=Microsoft SQL Server", u"InterBase=Firebird/InterBase",
                        u"MySQL=MySQL", u"PostgreSQL=PostgreSQL", u"Oracle=Oracle",
                        u"SQLite=SQLite", u"ODBC=ODBC"}));
    EXPECT_EQ(c.providerCaptions(),
              (TextList{u"Microsoft SQL Server", u"Firebird/InterBase", u"MySQL", u"PostgreSQL",
                        u"Oracle", u"SQLite", u"ODBC"}));
}

TEST(Catalogue, ProviderImpliedBySystem) {
    const Catalogue c = Catalogue::build();
    for (const auto& erp : c.ListERP) {
        EXPECT_EQ(fGetSQLServerFromSystem(erp, kSystemTypeERP),
                  erp == u"Vasco" ? u"Firebird/InterBase" : u"Microsoft SQL Server");
    }
    for (const auto& ws : c.ListWebStore) {
        EXPECT_EQ(fGetSQLServerFromSystem(ws, kSystemTypeWebStore), u"MySQL");
    }
    EXPECT_EQ(fGetSQLServerFromSystem(u"Vasco", kSystemTypeWebStore), u"Firebird/InterBase");
    EXPECT_EQ(fGetSQLServerFromSystem(u"vasco", kSystemTypeERP), u"Microsoft SQL Server");
    EXPECT_EQ(fGetSQLServerFromSystem(u"", kSystemTypeERP), u"Microsoft SQL Server");
    EXPECT_EQ(fGetSQLServerFromSystem(u"", kSystemTypeWebStore), u"MySQL");
}

TEST(Catalogue, ProviderNameFromCaptionAndBack) {
    const Catalogue c = Catalogue::build();
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Microsoft SQL Server", u"SQL Server"},
        {u"Firebird/InterBase", u"InterBase"},
        {u"MySQL", u"MySQL"},
        {u"ODBC", u"ODBC"},
        {u"microsoft sql server", u""},
        {u"", u""},
    };
    for (const auto& [caption, name] : cases) {
        EXPECT_EQ(c.fGetProvider(caption), name) << utf8FromText(caption);
    }
    EXPECT_EQ(c.providerCaption(u"sql server"), u"Microsoft SQL Server");
    EXPECT_EQ(c.providerCaption(u"DB2"), u"");
}

// Every provider row is found by its id, its name (exactly, and with letter case ignored) and
// its caption, so names and captions are unique and the lookups agree; and the rows hold
// together: what needs a host and a port, or the Windows account, has it.
TEST(Catalogue, ProviderRowsRoundTrip) {
    const Catalogue c = Catalogue::build();
    ASSERT_EQ(static_cast<int>(providerRows().size()), c.ListProvider.count());
    for (const ProviderRow& row : providerRows()) {
        const std::string name = utf8FromText(row.name);
        EXPECT_EQ(&providerRow(row.id), &row) << name;
        EXPECT_EQ(findProvider(row.name), &row) << name;
        EXPECT_EQ(findProviderIgnoringCase(upperCase(row.name)), &row) << name;
        EXPECT_EQ(findProviderByCaption(row.caption), &row) << name;
        EXPECT_EQ(c.fGetProvider(row.caption), row.name) << name;
        EXPECT_EQ(c.providerCaption(row.name), row.caption) << name;

        EXPECT_TRUE(!row.serverIsHost || row.defaultPort > 0) << name;
        EXPECT_TRUE(!row.namedInstances || row.serverIsHost) << name;
        EXPECT_TRUE(!row.serverSearch || row.serverIsHost) << name;
        EXPECT_TRUE(!row.loginProvisioning || row.windowsSignIn) << name;
    }
    EXPECT_EQ(findProvider(u"sql server"), nullptr);
    EXPECT_EQ(findProviderByCaption(u"microsoft sql server"), nullptr);
    EXPECT_EQ(findProviderIgnoringCase(u"DB2"), nullptr);
}

// The one rule of how a connection signs in, and the connection option it becomes.
TEST(Catalogue, SignIn) {
    const ProviderRow* sqlServer = findProvider(u"SQL Server");
    const ProviderRow* mySql = findProvider(u"MySQL");
    struct Case {
        const ProviderRow* provider;
        const char16_t* user;
        SignIn signIn;
        const char16_t* authentication;
    };
    const Case cases[] = {
        {sqlServer, u"", SignIn::WindowsAccount, kAuthWindows},
        {sqlServer, u"sa", SignIn::Login, kAuthServer},
        {mySql, u"", SignIn::Login, u""},
        {mySql, u"shop", SignIn::Login, u""},
        {nullptr, u"", SignIn::Login, u""},
    };
    for (const Case& k : cases) {
        const std::string what = (k.provider != nullptr ? utf8FromText(k.provider->name) : "none") +
                                 " as \"" + utf8FromText(k.user) + "\"";
        EXPECT_EQ(signInFor(k.provider, k.user), k.signIn) << what;
        EXPECT_EQ(authenticationOption(k.provider, k.signIn), k.authentication) << what;
    }
}
