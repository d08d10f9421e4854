// The data access's provider rows against the catalogue's: keyed by the same id, and found by
// the provider name as the connection gives it.
#include "ProviderTraits.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::sqldata;

TEST(ProviderTraits, EveryCatalogueProviderHasItsRow) {
    for (const ProviderRow& provider : providerRows()) {
        const std::string name = utf8FromText(provider.name);
        const ProviderTraits* traits = providerTraits(provider.id);
        // SQLite is offered in the provider box but has no data access: it fails to connect
        // with "No data access provider is available".
        if (provider.id == ProviderId::Sqlite) {
            EXPECT_EQ(traits, nullptr);
            EXPECT_EQ(findProviderTraits(provider.name), nullptr);
            continue;
        }
        ASSERT_NE(traits, nullptr) << name;
        EXPECT_EQ(traits->id, provider.id) << name;
        EXPECT_EQ(findProviderTraits(provider.name), traits) << name;
        // The reachability probe knocks on the catalogue's port when none is given.
        EXPECT_TRUE(!traits->probeReachability || provider.defaultPort > 0) << name;
    }
    // The connection's name, exactly.
    EXPECT_EQ(findProviderTraits(u"mysql"), nullptr);
    EXPECT_EQ(findProviderTraits(u"DB2"), nullptr);
}
