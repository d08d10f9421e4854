// The connection section of the settings file: which section and name key a system type uses,
// the seven values the wizard stores from a connection, written with one save, and the one
// reading of them. The window (status page, credentials page) and the command line both write
// and read through here.
#pragma once

#include "db/DataAccess.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"

#include <exception>
#include <optional>
#include <vector>

namespace dbw {

struct ConnectionSectionNames {
    const char16_t* section; // "ERPConnection" or "WSConnection"
    const char16_t* nameKey; // "ERP" or "WS"
};

// The names for system type 0 (ERP) or 1 (web store); nullptr for any other type.
const ConnectionSectionNames* connectionSectionNames(int systemType);

// "SQLProvider", the name key, "SQLServer", "SQLServerPort", "SQLUser" (encrypted),
// "SQLPassw" (encrypted), "SQLDB": the connection's properties and the chosen system name.
std::vector<IniValue> connectionSectionValues(TextView nameKey, const ConnectionProperties& p,
                                              TextView system);

// Throws SettingsValueError for the first value of the section that pWriteConnectionSection
// would refuse to store (the settings file's rules for a value); writes nothing. Does nothing
// for a type that is neither ERP nor web store.
void checkConnectionSectionStorable(int systemType, const ConnectionProperties& p, TextView system);

// Writes the section of the system type with one all-or-nothing save; does nothing for a type
// that is neither ERP nor web store; the file's other entries read as oldFileAs says. Throws
// what pWriteINIValues throws.
void pWriteConnectionSection(TextView fileName, int systemType, const ConnectionProperties& p,
                             TextView system, OldFileAs oldFileAs = OldFileAs::Settings);

// A value stored encrypted, as read back under the key setting (c_ini_key()).
struct StoredSecret {
    Text plain; // what the value cipher makes of the stored text
    // False when the stored text is not what the cipher writes for plain: another key, or a
    // damaged value (the cipher itself never fails on one).
    bool reencrypts = true;
    // Set when the cipher could not run at all (an empty key); plain is then empty.
    std::exception_ptr failure;

    // plain, or failure thrown: a caller meets the cipher's error where it takes the value.
    const Text& value() const;
};

// One connection section as the credentials page takes it in. Missing keys read as empty
// texts. Nothing is checked: each caller decides what an odd value means (the window fills its
// fields with it, the command line refuses it).
struct StoredConnectionSection {
    Text system;   // the name key's value
    Text provider; // "SQLProvider" as stored: a provider name (the catalogue gives its caption)
    Text server;   // "SQLServer" split as the server box splits a host:port text (splitHostPort)
    // The port field's text: "SQLServerPort", unless it is "0" (stored for "no port"); then the
    // port of a server text that the split changed (host:port, [IPv6 address]:port). Nothing:
    // neither gives one, and the port field keeps its text.
    std::optional<Text> port;
    StoredSecret user;     // "SQLUser"
    StoredSecret password; // "SQLPassw"
    Text database;         // "SQLDB"
};

StoredConnectionSection readConnectionSection(const IniDocument& doc,
                                              const ConnectionSectionNames& names);

} // namespace dbw
