#include "catalogue/Catalogue.h"

#include "text/TextRules.h"

namespace dbw {

Catalogue Catalogue::build() {
    Catalogue c;
    for (const char16_t* name : {u"Other", u"Pantheon", u"Vasco", u"SAOP", u"Birokrat", u"SAP",
                                 u"Microsoft Dynamics AX"}) {
        c.ListERP.add(name);
    }
    for (const char16_t* name :
         {u"Magento", u"ShopaMine", u"PrestaShop", u"OpenCart", u"VirtueMart", u"Other"}) {
        c.ListWebStore.add(name);
    }
    const std::pair<TextView, TextView> providers[] = {
        {u"SQL Server", kSqlServerCaption},
        {u"InterBase", u"Firebird/InterBase"},
        {u"MySQL", u"MySQL"},
        {u"PostgreSQL", u"PostgreSQL"},
        {u"Oracle", u"Oracle"},
        {u"SQLite", u"SQLite"},
        {u"ODBC", u"ODBC"},
    };
    for (const auto& [name, caption] : providers) {
        c.ListProvider.setValue(name, caption);
    }
    return c;
}

TextList Catalogue::providerCaptions() const {
    TextList captions;
    for (int i = 0; i < ListProvider.count(); ++i) {
        captions.add(ListProvider.valueFromIndex(i));
    }
    return captions;
}

Text Catalogue::fGetProvider(TextView c_provider_caption) const {
    Text result;
    for (int i = 0; i < ListProvider.count(); ++i) {
        if (equals(ListProvider.valueFromIndex(i), c_provider_caption)) {
            result = ListProvider.name(i);
        }
    }
    return result;
}

Text Catalogue::providerCaption(TextView providerName) const {
    return ListProvider.value(providerName);
}

Text fGetSQLServerFromSystem(TextView c_erp, int systemType) {
    if (equals(c_erp, u"Vasco")) {
        return u"Firebird/InterBase";
    }
    return Text(systemType == kSystemTypeERP ? kSqlServerCaption : u"MySQL");
}

} // namespace dbw
