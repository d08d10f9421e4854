// The fixed catalogue of ERP systems, web stores and database providers, and the rules that
// derive a provider from a system and a provider name from its caption.
//
// A provider is one row of kProviders (Catalogue.cpp): its name, its caption and what the
// wizard does with it. Code asks the row and never compares provider names; the data access
// keeps what it knows of a provider in its own row, keyed by the same ProviderId
// (sqldata/ProviderTraits). Adding a provider is one row here and one there.
#pragma once

#include "text/HostPort.h"
#include "text/TextList.h"

#include <cstdint>
#include <span>

namespace dbw {

// Item indexes of the system-type choice.
inline constexpr int kSystemTypeERP = 0;
inline constexpr int kSystemTypeWebStore = 1;

enum class ProviderId { SqlServer, Firebird, MySql, PostgreSql, Oracle, Sqlite, Odbc };

struct ProviderRow {
    ProviderId id;
    // The provider name: what the settings file stores (SQLProvider, as text) and the
    // connection's ProviderName.
    TextView name;
    TextView caption; // what the provider box shows
    // The server in messages ("Start the MySQL or MariaDB service ...").
    const char* serverWord;
    // Where the server listens unless told otherwise; 0: not known.
    std::int32_t defaultPort;
    // The server text names a host the program can reach itself (the diagnosis's name, TCP and
    // greeting steps); otherwise the driver finds the server (an ODBC data source, Oracle's
    // net service names, a file).
    bool serverIsHost;
    // A statement whose first value is the server's version; empty: the server does not tell.
    TextView versionQuery;
    // An empty user name signs in with the operator's Windows account (signInFor).
    bool windowsSignIn;
    // "host\instance" names an instance whose port the SQL Server Browser tells.
    bool namedInstances;
    // The server search (listing tool, SQL Server Browser, local instances) finds its
    // servers, and the database walk signs in to them.
    bool serverSearch;
    // "Auto create user" and --create-login make its login (provisioning/), signed in with the
    // Windows account (so windowsSignIn too).
    bool loginProvisioning;
    // The operator's encryption choice (db/Encryption.h) applies to its connections.
    bool encryptionChoice;
};

// Every provider, in the provider box's order.
std::span<const ProviderRow> providerRows();
const ProviderRow& providerRow(ProviderId id);
// The row of a provider name (exact, as the connection's ProviderName), or null.
const ProviderRow* findProvider(TextView name);
// The row of a provider name with letter case ignored (as a settings file may spell it), or
// null.
const ProviderRow* findProviderIgnoringCase(TextView name);
// The row of a caption (exact, as the provider box gives it), or null.
const ProviderRow* findProviderByCaption(TextView caption);

// The server text as the provider reads it: split into host and port (splitHostPort, IPv6
// literals recognised) when its row says the server is a host, or when no provider is known;
// otherwise the text whole (an ODBC connection string, a net service name or a file path may
// hold ":" and ","), split false.
HostPort splitServerText(const ProviderRow* provider, TextView text);

// How a connection signs in.
enum class SignIn {
    WindowsAccount, // the operator's Windows account (Kerberos elsewhere than Windows)
    Login,          // the user name and password given
};

// The one rule of how a connection to `provider` (null: none known) signs in with the user
// name the operator gave: the Windows account when the provider takes it and no user name is
// given, otherwise the login.
SignIn signInFor(const ProviderRow* provider, TextView user);

struct Catalogue {
    TextList ListERP;      // names; position = picture index
    TextList ListWebStore; // names; position = picture index
    TextList ListProvider; // entries name=caption, made from providerRows()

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
