// The connection section of the settings file: which section and name key a system type uses,
// and the seven values the wizard stores from a connection, written with one save. The status
// page and the command line both write through here.
#pragma once

#include "db/DataAccess.h"
#include "settings/IniFile.h"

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

// Writes the section of the system type with one all-or-nothing save; does nothing for a type
// that is neither ERP nor web store. Throws what pWriteINIValues throws.
void pWriteConnectionSection(TextView fileName, int systemType, const ConnectionProperties& p,
                             TextView system);

} // namespace dbw
