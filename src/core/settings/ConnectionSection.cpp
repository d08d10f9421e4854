#include "settings/ConnectionSection.h"

#include "catalogue/Catalogue.h"
#include "cipher/ValueCipher.h"
#include "settings/IniKey.h"
#include "text/HostPort.h"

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

void checkConnectionSectionStorable(int systemType, const ConnectionProperties& p,
                                    TextView system) {
    if (const ConnectionSectionNames* names = connectionSectionNames(systemType)) {
        settingsWithValues({}, names->section, connectionSectionValues(names->nameKey, p, system));
    }
}

void pWriteConnectionSection(TextView fileName, int systemType, const ConnectionProperties& p,
                             TextView system, OldFileAs oldFileAs) {
    const ConnectionSectionNames* names = connectionSectionNames(systemType);
    if (names == nullptr) {
        return;
    }
    pWriteINIValues(fileName, names->section, connectionSectionValues(names->nameKey, p, system),
                    {}, oldFileAs);
}

const Text& StoredSecret::value() const {
    if (failure) {
        std::rethrow_exception(failure);
    }
    return plain;
}

namespace {

StoredSecret storedSecret(TextView stored) {
    StoredSecret secret;
    try {
        const Text key = c_ini_key();
        secret.plain = fDecryptValue(stored, key);
        secret.reencrypts = fEncryptValue(secret.plain, key) == stored;
    } catch (...) {
        secret.plain.clear();
        secret.failure = std::current_exception();
    }
    return secret;
}

} // namespace

StoredConnectionSection readConnectionSection(const IniDocument& doc,
                                              const ConnectionSectionNames& names) {
    const auto read = [&](TextView key) { return doc.value(names.section, key).value_or(Text()); };
    StoredConnectionSection s;
    s.system = read(names.nameKey);
    s.provider = read(u"SQLProvider");

    const Text server = read(u"SQLServer");
    HostPort parts = splitServerText(findProviderIgnoringCase(s.provider), server);
    s.server = parts.split ? parts.host : server;
    // The server box takes the port out of a host:port or host,port text (an IPv6 address alone is
    // left as it is); a stored port other than "0" then fills the port field.
    if (parts.split && (s.server != server || !parts.port.empty())) {
        s.port = std::move(parts.port);
    }
    if (Text port = read(u"SQLServerPort"); port != u"0") {
        s.port = std::move(port);
    }
    s.user = storedSecret(read(u"SQLUser"));
    s.password = storedSecret(read(u"SQLPassw"));
    s.database = read(u"SQLDB");
    return s;
}

} // namespace dbw
