// The catalogue: its lists in order, the provider a system implies, caption to name.
#include "catalogue/Catalogue.h"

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
