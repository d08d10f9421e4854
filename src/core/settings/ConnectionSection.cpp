#include "settings/ConnectionSection.h"

#include <string>

namespace dbw {

namespace {

constexpr ConnectionSectionNames kSectionNames[] = {{u"ERPConnection", u"ERP"},
                                                    {u"WSConnection", u"WS"}};

} // namespace

const ConnectionSectionNames* connectionSectionNames(int systemType) {
    if (systemType < 0 || systemType >= static_cast<int>(std::size(kSectionNames))) {
        return nullptr;
    }
    return &kSectionNames[systemType];
}

std::vector<IniValue> connectionSectionValues(TextView nameKey, const ConnectionProperties& p,
                                              TextView system) {
    return {{u"SQLProvider", p.ProviderName},
            {Text(nameKey), Text(system)},
            {u"SQLServer", p.Server},
            {u"SQLServerPort", textFromUtf8(std::to_string(p.Port))},
            {u"SQLUser", p.Username, true},
            {u"SQLPassw", p.Password, true},
            {u"SQLDB", p.Database}};
}

void pWriteConnectionSection(TextView fileName, int systemType, const ConnectionProperties& p,
                             TextView system) {
    const ConnectionSectionNames* names = connectionSectionNames(systemType);
    if (names == nullptr) {
        return;
    }
    pWriteINIValues(fileName, names->section, connectionSectionValues(names->nameKey, p, system));
}

} // namespace dbw
