// The fixed catalogue of ERP systems, web stores and database providers, and the rules that
// derive a provider from a system and a provider name from its caption.
#pragma once

#include "text/TextList.h"

namespace dbw {

// Item indexes of the system-type choice.
inline constexpr int kSystemTypeERP = 0;
inline constexpr int kSystemTypeWebStore = 1;

// The caption of the provider "SQL Server", as the provider box shows it. The wizard offers
// what only SQL Server has (Windows sign-in, the server search, creating a login) when this
// caption is chosen.
inline constexpr TextView kSqlServerCaption = u"Microsoft SQL Server";

struct Catalogue {
    TextList ListERP;      // names; position = picture index
    TextList ListWebStore; // names; position = picture index
    TextList ListProvider; // entries name=caption

    // The three lists, built as at start-up.
    static Catalogue build();

    // The provider captions of ListProvider, in order (what the provider box shows).
    TextList providerCaptions() const;

    // The provider name for a caption (exact comparison), or the empty text.
    Text fGetProvider(TextView c_provider_caption) const;
    // The caption of a provider name (case ignored), or the empty text.
    Text providerCaption(TextView providerName) const;
};

// The provider caption a system implies under the given system type (0 ERP, 1 web store).
Text fGetSQLServerFromSystem(TextView c_erp, int systemType);

} // namespace dbw
