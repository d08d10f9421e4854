#include "batch/Batch.h"

#include "catalogue/Catalogue.h"
#include "cipher/ValueCipher.h"
#include "db/TSQL.h"
#include "discovery/ServerSearch.h"
#include "settings/ConnectionSection.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/IniKey.h"
#include "system/Files.h"
#include "text/TextRules.h"

#include <string>

namespace dbw::batch {

namespace {

std::string inQuotes(TextView text) {
    return "\"" + utf8FromText(text) + "\"";
}

std::string joined(const TextList& names) {
    std::string s;
    for (const Text& name : names) {
        s += (s.empty() ? "" : ", ") + utf8FromText(name);
    }
    return s;
}

struct Provider {
    Text name;    // what the connector and the settings file use
    Text caption; // what the provider box shows
};

// A provider given by its caption or by its name, letter case ignored.
Provider providerOf(const Catalogue& catalogue, TextView given) {
    const TextList& list = catalogue.ListProvider;
    for (int i = 0; i < list.count(); ++i) {
        if (sameText(list.valueFromIndex(i), given) || sameText(list.name(i), given)) {
            return {list.name(i), list.valueFromIndex(i)};
        }
    }
    throw UsageError("Unknown provider " + inQuotes(given) +
                     ". Valid providers: " + joined(catalogue.providerCaptions()) + ".");
}

// The catalogue's spelling of a system name of the system type, letter case ignored.
Text systemOf(const Catalogue& catalogue, int systemType, TextView given) {
    const bool erp = systemType == kSystemTypeERP;
    const TextList& names = erp ? catalogue.ListERP : catalogue.ListWebStore;
    const int index = names.indexOf(given);
    if (given.empty() || index < 0) {
        throw UsageError(std::string(erp ? "Unknown ERP system " : "Unknown web store ") +
                         inQuotes(given) + ". Valid names: " + joined(names) + ".");
    }
    return names[index];
}

std::int32_t portNumber(TextView portText, const std::string& where) {
    if (trim(portText).empty()) {
        return 0;
    }
    try {
        return portFromText(portText);
    } catch (const PortConversionError&) {
        throw UsageError(where + (where.empty() ? "The port " : "the port ") + inQuotes(portText) +
                         " is not a whole number.");
    }
}

// A server text "host:port" split as the server box splits it; a port given on its own must
// agree with the one in the server text.
void splitServer(Text& server, Text& port) {
    if (server.find(u':') == Text::npos) {
        return;
    }
    TextList items;
    items.setDelimitedText(server, u':');
    const Text host = items.count() > 0 ? items[0] : Text();
    const Text inServer = items.count() > 1 ? items[1] : Text();
    if (!trim(port).empty() && !trim(inServer).empty() &&
        portNumber(port, "") != portNumber(inServer, "")) {
        throw UsageError("The server " + inQuotes(server) + " names another port than " +
                         inQuotes(port) + ".");
    }
    server = host;
    if (trim(port).empty()) {
        port = inServer;
    }
}

// The server text as the settings file keeps it: stored as given, read back trimmed and split
// as the server box splits it (see readSection). A text that would read back otherwise is
// refused with the reason, before anything is tested or written.
void checkServerReadsBack(TextView given, TextView server) {
    Text readBack = trim(server);
    Text port;
    if (readBack.size() != server.size()) {
        throw UsageError("The server " + inQuotes(given) +
                         " cannot be stored: the settings file drops the blanks at its ends.");
    }
    splitServer(readBack, port);
    if (readBack != server || !port.empty()) {
        throw UsageError("The server " + inQuotes(given) + " cannot be stored: its host " +
                         inQuotes(server) +
                         " holds a \":\", and the settings file would read it "
                         "back as the host " +
                         inQuotes(readBack) + " and the port " + inQuotes(port) +
                         ". Give the host without quotes or \":\".");
    }
}

std::string sectionPlace(TextView fileName, TextView section) {
    return "Settings file " + inQuotes(fileName) + ", section [" + utf8FromText(section) + "]: ";
}

IniDocument readDocument(TextView fileName) {
    try {
        return IniDocument::fromBytes(readWholeFile(fileName));
    } catch (const FileError& e) {
        throw UsageError(e.what());
    }
}

bool hasSection(const IniDocument& doc, TextView section) {
    for (const auto& s : doc.sections()) {
        if (sameText(s.name, section)) {
            return true;
        }
    }
    return false;
}

// The sections a command works on, ERP first; at least one.
std::vector<const ConnectionSectionNames*> chosenSections(TextView fileName, SectionChoice choice) {
    const IniDocument doc = readDocument(fileName);
    std::vector<const ConnectionSectionNames*> chosen;
    if (choice) {
        const ConnectionSectionNames* names = connectionSectionNames(*choice);
        if (names == nullptr) {
            throw UsageError("Unknown system type.");
        }
        if (!hasSection(doc, names->section)) {
            throw UsageError("Settings file " + inQuotes(fileName) + " has no section [" +
                             utf8FromText(names->section) + "].");
        }
        chosen.push_back(names);
        return chosen;
    }
    for (int type : {kSystemTypeERP, kSystemTypeWebStore}) {
        const ConnectionSectionNames* names = connectionSectionNames(type);
        if (hasSection(doc, names->section)) {
            chosen.push_back(names);
        }
    }
    if (chosen.empty()) {
        throw UsageError("Settings file " + inQuotes(fileName) +
                         " holds no connection section ([ERPConnection] or [WSConnection]).");
    }
    return chosen;
}

// A stored value decrypted, checked to be what the value cipher writes under the key setting
// (another key or a damaged value would otherwise pass as arbitrary text).
Text decrypted(TextView fileName, const ConnectionSectionNames& names, const char16_t* key) {
    const Text stored = fReadINI(fileName, names.section, key, false);
    Text plain = fReadINI(fileName, names.section, key, true);
    if (fEncryptValue(plain, c_ini_key()) != stored) {
        throw UsageError(sectionPlace(fileName, names.section) + utf8FromText(key) +
                         " does not decrypt with the settings key (another key, or a damaged "
                         "value).");
    }
    return plain;
}

struct StoredConnection {
    SectionValues values;
    Text providerCaption;
    Text portText; // as the port field would hold it
    Text password;
};

// One section read as the credentials page fills its fields from it, and checked.
StoredConnection readSection(const Catalogue& catalogue, TextView fileName,
                             const ConnectionSectionNames& names) {
    const auto read = [&](const char16_t* key) {
        try {
            return fReadINI(fileName, names.section, key, false);
        } catch (const FileError& e) {
            throw UsageError(e.what());
        }
    };
    const std::string place = sectionPlace(fileName, names.section);
    StoredConnection c;
    SectionValues& v = c.values;
    v.section = names.section;
    v.nameKey = names.nameKey;
    v.system = read(names.nameKey);

    const Text storedProvider = read(u"SQLProvider");
    c.providerCaption = catalogue.providerCaption(storedProvider);
    if (c.providerCaption.empty()) {
        TextList known;
        for (int i = 0; i < catalogue.ListProvider.count(); ++i) {
            known.add(catalogue.ListProvider.name(i));
        }
        throw UsageError(place + "SQLProvider " + inQuotes(storedProvider) +
                         " is not a known provider. Known providers: " + joined(known) + ".");
    }
    v.provider = catalogue.fGetProvider(c.providerCaption);

    // The server box splits a host:port text; a stored port other than "0" then fills the port
    // field.
    v.server = read(u"SQLServer");
    splitServer(v.server, c.portText);
    if (const Text port = read(u"SQLServerPort"); port != u"0") {
        c.portText = port;
    }
    v.port = portNumber(c.portText, place);
    try {
        v.user = decrypted(fileName, names, u"SQLUser");
        c.password = decrypted(fileName, names, u"SQLPassw");
    } catch (const FileError& e) {
        throw UsageError(e.what());
    }
    v.database = read(u"SQLDB");
    return c;
}

// A statement whose first value is the server's version, for the providers that have one.
Text versionQuery(TextView provider) {
    if (provider == u"SQL Server") {
        return u"SELECT @@VERSION";
    }
    if (provider == u"MySQL") {
        return u"SELECT VERSION()";
    }
    if (provider == u"PostgreSQL") {
        return u"SELECT current_setting('server_version')";
    }
    if (provider == u"InterBase") {
        return u"SELECT rdb$get_context('SYSTEM', 'ENGINE_VERSION') FROM rdb$database";
    }
    if (provider == u"Oracle") {
        return u"SELECT banner FROM v$version WHERE ROWNUM = 1";
    }
    return {};
}

Text firstLine(TextView text) {
    TextList lines;
    lines.setText(text);
    return lines.empty() ? Text() : trim(lines[0]);
}

void tell(const Progress& progress, TextView line) {
    if (progress) {
        progress(line);
    }
}

} // namespace

std::vector<SectionValues> fShowSettings(TextView fileName, SectionChoice choice) {
    const Catalogue catalogue = Catalogue::build();
    std::vector<SectionValues> shown;
    for (const ConnectionSectionNames* names : chosenSections(fileName, choice)) {
        shown.push_back(readSection(catalogue, fileName, *names).values);
    }
    return shown;
}

std::vector<CheckResult> fCheckSettings(DataAccess& library, TextView fileName,
                                        SectionChoice choice, const Progress& progress) {
    const Catalogue catalogue = Catalogue::build();
    std::vector<StoredConnection> stored;
    for (const ConnectionSectionNames* names : chosenSections(fileName, choice)) {
        stored.push_back(readSection(catalogue, fileName, *names));
    }
    TSQL SQL(library);
    std::vector<CheckResult> results;
    for (const StoredConnection& c : stored) {
        const SectionValues& v = c.values;
        tell(progress, u"Checking [" + v.section + u"] on " + v.server + u"...");
        const auto connection = library.createConnection();
        Text serverMessage;
        Text databaseMessage;
        SQL.fDBConnectToServer(*connection, v.provider, v.server, c.portText, u"F", v.user,
                               c.password, serverMessage);
        SQL.fDBConnectToDB(*connection, v.database, databaseMessage);

        CheckResult r;
        r.values = v;
        r.ok = connection->Connected();
        if (r.ok) {
            if (const Text query = versionQuery(v.provider); !query.empty()) {
                r.serverVersion = firstLine(SQL.fDBGetStringValue(*connection, query));
            }
        } else {
            r.message = serverMessage + u" " + databaseMessage;
        }
        connection->Disconnect();
        results.push_back(std::move(r));
    }
    return results;
}

WriteResult fWriteSettings(DataAccess& library, TextView fileName, const WriteRequest& request,
                           const Progress& progress) {
    const ConnectionSectionNames* names = connectionSectionNames(request.systemType);
    if (names == nullptr) {
        throw UsageError("Choose the ERP or the web-store connection.");
    }
    const Catalogue catalogue = Catalogue::build();
    const Text system = systemOf(catalogue, request.systemType, request.system);
    const Provider provider = providerOf(
        catalogue, request.provider.empty() ? fGetSQLServerFromSystem(system, request.systemType)
                                            : request.provider);
    Text server = request.server;
    Text portText = request.port;
    splitServer(server, portText);
    if (trim(server).empty()) {
        throw UsageError("The server is empty.");
    }
    checkServerReadsBack(request.server, server);
    const std::int32_t port = portNumber(portText, "");
    if (request.user.empty()) {
        throw UsageError("User name is mandatory.");
    }
    {
        // Every value the file cannot hold as given is refused before the test.
        ConnectionProperties given;
        given.ProviderName = provider.name;
        given.Server = server;
        given.Port = port;
        given.Username = request.user;
        given.Password = request.password;
        given.Database = request.database;
        try {
            settingsWithValues({}, names->section,
                               connectionSectionValues(names->nameKey, given, system));
        } catch (const SettingsValueError& e) {
            throw UsageError(e.what());
        }
    }
    if (fileExists(fileName)) {
        // An unreadable file, or one that is not a settings file, fails before any
        // connection is made.
        try {
            checkSettingsFileBytes(fileName, readWholeFile(fileName));
        } catch (const FileError& e) {
            throw UsageError(e.what());
        }
    }

    WriteResult result;
    ConnectionProperties written;
    const auto connection = library.createConnection();
    if (request.test) {
        tell(progress, u"Testing the connection to " + server + u"...");
        TSQL SQL(library);
        Text serverMessage;
        Text databaseMessage;
        SQL.fDBConnectToServer(*connection, provider.name, server, portText, u"F", request.user,
                               request.password, serverMessage);
        SQL.fDBConnectToDB(*connection, request.database, databaseMessage);
        result.tested = true;
        result.ok = connection->Connected();
        if (!result.ok) {
            result.message = serverMessage + u" " + databaseMessage;
        }
        written = connection->properties;
    } else {
        result.ok = true;
        written.ProviderName = provider.name;
        written.Server = server;
        written.Port = port;
        written.Username = request.user;
        written.Password = request.password;
        written.Database = request.database;
    }

    SectionValues& v = result.values;
    v.section = names->section;
    v.nameKey = names->nameKey;
    v.provider = written.ProviderName;
    v.system = system;
    v.server = written.Server;
    v.port = written.Port;
    v.user = written.Username;
    v.database = written.Database;
    if (result.ok) {
        try {
            pWriteConnectionSection(fileName, request.systemType, written, system);
        } catch (const FileError& e) {
            throw UsageError(e.what());
        } catch (const SettingsValueError& e) {
            throw UsageError(e.what());
        }
        result.written = true;
    }
    connection->Disconnect();
    return result;
}

DatabaseListResult fListDatabases(DataAccess& library, const DatabaseListRequest& request,
                                  const Progress& progress) {
    const Catalogue catalogue = Catalogue::build();
    const Provider provider = providerOf(catalogue, request.provider);
    Text server = request.server;
    Text portText = request.port;
    splitServer(server, portText);
    if (trim(server).empty()) {
        throw UsageError("The server is empty.");
    }
    DatabaseListResult result;
    result.provider = provider.name;
    result.server = server;
    result.port = portNumber(portText, "");

    // As the database search of the credentials page: the operator's Windows account when no
    // user is given for SQL Server.
    const Text windows =
        request.user.empty() && provider.caption == u"Microsoft SQL Server" ? u"T" : u"F";
    tell(progress, u"Connecting to " + server + u"...");
    const auto connection = library.createConnection();
    TSQL SQL(library);
    Text out;
    if (!SQL.fDBConnectToServer(*connection, provider.name, server, portText, windows, request.user,
                                request.password, out)) {
        result.message = u"Error getting a list of databases: " + out;
        return result;
    }
    try {
        connection->GetDatabaseNames(result.databases);
        result.ok = true;
    } catch (const DataAccessError& e) {
        result.message = u"Error getting a list of databases: " + textFromUtf8(e.what());
    }
    connection->Disconnect();
    result.port = connection->properties.Port;
    return result;
}

std::vector<Text> fServerListing(const TextList& ListServer) {
    std::vector<Text> listing;
    SameTextSet seen;
    for (const Text& entry : ListServer) {
        Text server = trim(entry);
        if (!server.empty() && seen.insert(server).second) {
            listing.push_back(std::move(server));
        }
    }
    return listing;
}

std::vector<Text> fListServers(const std::shared_ptr<discovery::Machine>& machine,
                               const Progress& progress, TextList* notes) {
    if (progress) {
        progress(u"Searching for SQL servers...");
    }
    return fServerListing(discovery::findSqlServers(machine, notes));
}

} // namespace dbw::batch
