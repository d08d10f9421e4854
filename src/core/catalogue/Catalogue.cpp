#include "catalogue/Catalogue.h"

#include "text/TextRules.h"

#include <stdexcept>

namespace dbw {

namespace {

using enum ProviderId;

// clang-format off
constexpr ProviderRow kProviders[] = {
    {.id = SqlServer, .name = u"SQL Server", .caption = u"Microsoft SQL Server",
     .serverWord = "SQL Server", .defaultPort = 1433, .serverIsHost = true,
     .versionQuery = u"SELECT @@VERSION",
     .windowsSignIn = true, .namedInstances = true, .serverSearch = true,
     .loginProvisioning = true, .encryptionChoice = true},
    {.id = Firebird, .name = u"InterBase", .caption = u"Firebird/InterBase",
     .serverWord = "Firebird", .defaultPort = 3050, .serverIsHost = true,
     .versionQuery =
         u"SELECT rdb$get_context('SYSTEM', 'ENGINE_VERSION') FROM rdb$database",
     .windowsSignIn = false, .namedInstances = false, .serverSearch = false,
     .loginProvisioning = false, .encryptionChoice = false},
    {.id = MySql, .name = u"MySQL", .caption = u"MySQL",
     .serverWord = "MySQL or MariaDB", .defaultPort = 3306, .serverIsHost = true,
     .versionQuery = u"SELECT VERSION()",
     .windowsSignIn = false, .namedInstances = false, .serverSearch = false,
     .loginProvisioning = false, .encryptionChoice = false},
    {.id = PostgreSql, .name = u"PostgreSQL", .caption = u"PostgreSQL",
     .serverWord = "PostgreSQL", .defaultPort = 5432, .serverIsHost = true,
     .versionQuery = u"SELECT current_setting('server_version')",
     .windowsSignIn = false, .namedInstances = false, .serverSearch = false,
     .loginProvisioning = false, .encryptionChoice = false},
    {.id = Oracle, .name = u"Oracle", .caption = u"Oracle",
     .serverWord = "Oracle", .defaultPort = 1521, .serverIsHost = false,
     .versionQuery = u"SELECT banner FROM v$version WHERE ROWNUM = 1",
     .windowsSignIn = false, .namedInstances = false, .serverSearch = false,
     .loginProvisioning = false, .encryptionChoice = false},
    {.id = Sqlite, .name = u"SQLite", .caption = u"SQLite",
     .serverWord = "SQLite", .defaultPort = 0, .serverIsHost = false,
     .versionQuery = {},
     .windowsSignIn = false, .namedInstances = false, .serverSearch = false,
     .loginProvisioning = false, .encryptionChoice = false},
    {.id = Odbc, .name = u"ODBC", .caption = u"ODBC",
     .serverWord = "the database server", .defaultPort = 0, .serverIsHost = false,
     .versionQuery = {},
     .windowsSignIn = false, .namedInstances = false, .serverSearch = false,
     .loginProvisioning = false, .encryptionChoice = false},
};
// clang-format on

template <typename Matches> const ProviderRow* findRow(Matches matches) {
    for (const ProviderRow& row : kProviders) {
        if (matches(row)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

std::span<const ProviderRow> providerRows() {
    return kProviders;
}

const ProviderRow& providerRow(ProviderId id) {
    if (const ProviderRow* row = findRow([id](const ProviderRow& r) { return r.id == id; })) {
        return *row;
    }
    throw std::logic_error("A provider without its catalogue row.");
}

const ProviderRow* findProvider(TextView name) {
    return findRow([name](const ProviderRow& r) { return equals(r.name, name); });
}

const ProviderRow* findProviderIgnoringCase(TextView name) {
    return findRow([name](const ProviderRow& r) { return sameText(r.name, name); });
}

const ProviderRow* findProviderByCaption(TextView caption) {
    return findRow([caption](const ProviderRow& r) { return equals(r.caption, caption); });
}

HostPort splitServerText(const ProviderRow* provider, TextView text) {
    if (provider != nullptr && !provider->serverIsHost) {
        return {Text(text), Text(), false};
    }
    return splitHostPort(text);
}

SignIn signInFor(const ProviderRow* provider, TextView user) {
    return provider != nullptr && provider->windowsSignIn && user.empty() ? SignIn::WindowsAccount
                                                                          : SignIn::Login;
}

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
    for (const ProviderRow& row : kProviders) {
        c.ListProvider.setValue(row.name, row.caption);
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
    const ProviderRow* row = findProviderByCaption(c_provider_caption);
    return row != nullptr ? Text(row->name) : Text();
}

Text Catalogue::providerCaption(TextView providerName) const {
    const ProviderRow* row = findProviderIgnoringCase(providerName);
    return row != nullptr ? Text(row->caption) : Text();
}

Text fGetSQLServerFromSystem(TextView c_erp, int systemType) {
    if (equals(c_erp, u"Vasco")) {
        return Text(providerRow(ProviderId::Firebird).caption);
    }
    return Text(
        providerRow(systemType == kSystemTypeERP ? ProviderId::SqlServer : ProviderId::MySql)
            .caption);
}

} // namespace dbw
