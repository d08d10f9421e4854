#include "batch/Batch.h"

#include "catalogue/Catalogue.h"
#include "db/TSQL.h"
#include "discovery/ServerSearch.h"
#include "settings/ConnectionSection.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "system/Files.h"
#include "text/HostPort.h"
#include "text/TextRules.h"

#include <cstdio>
#include <string>
#include <utility>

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

// A provider given by its caption or by its name, letter case ignored.
const ProviderRow& providerOf(TextView given) {
    for (const ProviderRow& row : providerRows()) {
        if (sameText(row.caption, given) || sameText(row.name, given)) {
            return row;
        }
    }
    throw UsageError("Unknown provider " + inQuotes(given) +
                     ". Valid providers: " + joined(Catalogue::build().providerCaptions()) + ".");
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

// A port text of the settings file (the port field's text): empty means the provider's default,
// anything else must be a port number by the one rule (portTextProblem).
std::int32_t portNumber(TextView portText, const std::string& where) {
    if (portText.empty()) {
        return 0;
    }
    if (const std::string problem = portTextProblem(portText); !problem.empty()) {
        throw UsageError(where + (where.empty() ? "The port " : "the port ") + inQuotes(portText) +
                         " " + problem + ".");
    }
    return portFromText(portText);
}

// A port given on the command line, on its own or after the host: a port number by the one
// rule; no port at all means the provider's default (the command line refuses an empty --port).
std::int32_t requestedPort(TextView portText) {
    if (portText.empty()) {
        return 0;
    }
    if (const std::string problem = portTextProblem(portText); !problem.empty()) {
        throw UsageError("The port " + inQuotes(portText) + " " + problem + ".");
    }
    return portFromText(portText);
}

// A server text split as the server box splits it for the provider (host:port, host,port and
// host\instance,port for a provider whose server is a host; an IPv6 address whole, or in
// brackets before the port); a port given on its own must agree with the one in the server
// text.
void splitServer(const ProviderRow& provider, Text& server, Text& port) {
    const HostPort parts = splitServerText(&provider, server);
    if (!parts.split) {
        return;
    }
    if (!port.empty() && !parts.port.empty() && requestedPort(port) != requestedPort(parts.port)) {
        throw UsageError("The server " + inQuotes(server) + " names another port than " +
                         inQuotes(port) + ".");
    }
    server = parts.host;
    if (port.empty()) {
        port = parts.port;
    }
}

// The server text as the settings file keeps it: stored as given, read back trimmed and split
// as the server box splits it (readConnectionSection). A text that would read back otherwise is
// refused with the reason, before anything is tested or written.
void checkServerReadsBack(const ProviderRow& provider, TextView given, TextView server) {
    Text readBack = trim(server);
    Text port;
    if (readBack.size() != server.size()) {
        throw UsageError("The server " + inQuotes(given) +
                         " cannot be stored: the settings file drops the blanks at its ends.");
    }
    splitServer(provider, readBack, port);
    if (readBack != server || !port.empty()) {
        const std::string separator = server.find(u',') != TextView::npos ? "\",\"" : "\":\"";
        throw UsageError("The server " + inQuotes(given) + " cannot be stored: its host " +
                         inQuotes(server) + " holds a " + separator +
                         ", and the settings file would read it back as the host " +
                         inQuotes(readBack) + " and the port " + inQuotes(port) +
                         ". Give the host without quotes or " + separator + ".");
    }
}

// The short cause of a failed connection to `provider` at `server` and `port` as `user` (empty
// with SQL Server: the Windows account); nothing without `cause`. The password is no part of
// it: the explanation signs in nowhere.
Text causeOf(const FailureCause& cause, const ProviderRow& provider, TextView server,
             std::int32_t port, TextView user, const EncryptionChoice& encryption,
             TextView message) {
    if (!cause) {
        return {};
    }
    diagnosis::Target tried;
    tried.provider = provider.name;
    tried.server = Text(server);
    tried.port = port;
    tried.user = Text(user);
    if (provider.encryptionChoice) {
        tried.encryption = encryption;
    }
    return cause(tried, message);
}

std::string sectionPlace(TextView fileName, TextView section) {
    return "Settings file " + inQuotes(fileName) + ", section [" + utf8FromText(section) + "]: ";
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
std::vector<const ConnectionSectionNames*> chosenSections(const IniDocument& doc, TextView fileName,
                                                          SectionChoice choice) {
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
Text decrypted(const StoredSecret& secret, TextView fileName, const ConnectionSectionNames& names,
               const char16_t* key) {
    Text plain = secret.value();
    if (!secret.reencrypts) {
        throw UsageError(sectionPlace(fileName, names.section) + utf8FromText(key) +
                         " does not decrypt with the settings key (another key, or a damaged "
                         "value).");
    }
    return plain;
}

struct StoredConnection {
    SectionValues values;
    const ProviderRow* provider = nullptr;
    Text portText; // as the port field would hold it
    Text password;
};

// One section read as the credentials page fills its fields from it, and checked.
StoredConnection readSection(const IniDocument& doc, TextView fileName,
                             const ConnectionSectionNames& names) {
    const StoredConnectionSection stored = readConnectionSection(doc, names);
    const std::string place = sectionPlace(fileName, names.section);
    StoredConnection c;
    SectionValues& v = c.values;
    v.section = names.section;
    v.nameKey = names.nameKey;
    v.system = stored.system;

    c.provider = findProviderIgnoringCase(stored.provider);
    if (c.provider == nullptr) {
        TextList known;
        for (const ProviderRow& row : providerRows()) {
            known.add(Text(row.name));
        }
        throw UsageError(place + "SQLProvider " + inQuotes(stored.provider) +
                         " is not a known provider. Known providers: " + joined(known) + ".");
    }
    v.provider = c.provider->name;

    v.server = stored.server;
    c.portText = stored.port.value_or(Text());
    v.port = portNumber(c.portText, place);
    v.user = decrypted(stored.user, fileName, names, u"SQLUser");
    c.password = decrypted(stored.password, fileName, names, u"SQLPassw");
    v.database = stored.database;
    return c;
}

// The chosen sections of the file, read once.
std::vector<StoredConnection> readSections(TextView fileName, SectionChoice choice) {
    std::string bytes;
    try {
        bytes = readWholeFile(fileName);
    } catch (const FileError& e) {
        throw UsageError(e.what());
    }
    const IniDocument doc = IniDocument::fromBytes(bytes);
    std::vector<StoredConnection> stored;
    for (const ConnectionSectionNames* names : chosenSections(doc, fileName, choice)) {
        stored.push_back(readSection(doc, fileName, *names));
        stored.back().values.readingNote =
            utf8WithoutMarkNote(fileName, bytes, names->section).value_or(Text());
    }
    return stored;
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
    std::vector<SectionValues> shown;
    for (const StoredConnection& c : readSections(fileName, choice)) {
        shown.push_back(c.values);
    }
    return shown;
}

void checkEncryptionApplies(const ProviderRow& provider, const EncryptionChoice& encryption) {
    if (encryption != EncryptionChoice{} && !provider.encryptionChoice) {
        throw UsageError("The encryption options (--encrypt, --trust-server-certificate, "
                         "--server-certificate, --host-name-in-certificate) apply to Microsoft "
                         "SQL Server connections only.");
    }
}

std::vector<CheckResult> fCheckSettings(DataAccess& library, TextView fileName,
                                        SectionChoice choice, const Progress& progress,
                                        const EncryptionChoice& encryption,
                                        const FailureCause& cause) {
    const std::vector<StoredConnection> stored = readSections(fileName, choice);
    TSQL SQL(library);
    std::vector<CheckResult> results;
    for (const StoredConnection& c : stored) {
        const SectionValues& v = c.values;
        tell(progress, u"Checking [" + v.section + u"] on " + v.server + u"...");
        const auto connection = library.createConnection();
        if (c.provider->encryptionChoice) {
            connection->properties.Encryption = encryption;
        }
        const ConnectionTest test = SQL.fDBConnectToServerAndDB(
            *connection, {v.provider, v.server, c.portText, u"F", v.user, c.password, v.database});
        if (test.portError) {
            std::rethrow_exception(test.portError);
        }

        CheckResult r;
        r.values = v;
        r.ok = connection->Connected();
        if (r.ok) {
            // The session's account first: the version's query stays open on the connection.
            r.session = diagnosis::sessionFacts(library, *connection, c.provider);
            if (const TextView query = c.provider->versionQuery; !query.empty()) {
                r.serverVersion = firstLine(SQL.fDBGetStringValue(*connection, query));
            }
        } else {
            r.message = test.serverMessage + u" " + test.databaseMessage;
            if (!test.server) {
                r.why = causeOf(cause, *c.provider, v.server, v.port, v.user, encryption,
                                test.serverMessage);
            }
            r.cause = v.readingNote;
        }
        connection->Disconnect();
        results.push_back(std::move(r));
    }
    return results;
}

namespace {

// A write request's values as they will be tested and stored.
struct CheckedWrite {
    const ConnectionSectionNames* names = nullptr;
    Text system;
    const ProviderRow* provider = nullptr;
    Text server;
    Text portText;
    std::int32_t port = 0;
};

// The option that gives the value of a key of the connection section.
std::string optionOfKey(TextView key, TextView nameKey) {
    if (equals(key, nameKey)) {
        return "--system";
    }
    for (const auto& [k, option] :
         {std::pair{u"SQLProvider", "--provider"}, std::pair{u"SQLServer", "--server"},
          std::pair{u"SQLServerPort", "--port"}, std::pair{u"SQLUser", "--user"},
          std::pair{u"SQLPassw", "The password"}, std::pair{u"SQLDB", "--database"}}) {
        if (equals(key, k)) {
            return option;
        }
    }
    return "\"" + utf8FromText(key) + "\"";
}

CheckedWrite checkedWrite(TextView fileName, const WriteRequest& request) {
    CheckedWrite w;
    w.names = connectionSectionNames(request.systemType);
    if (w.names == nullptr) {
        throw UsageError("Choose the ERP or the web-store connection.");
    }
    const Catalogue catalogue = Catalogue::build();
    w.system = systemOf(catalogue, request.systemType, request.system);
    w.provider =
        &providerOf(request.provider.empty() ? fGetSQLServerFromSystem(w.system, request.systemType)
                                             : request.provider);
    w.server = request.server;
    w.portText = request.port;
    requestedPort(request.port);
    splitServer(*w.provider, w.server, w.portText);
    if (trim(w.server).empty()) {
        throw UsageError("The server is empty.");
    }
    checkServerReadsBack(*w.provider, request.server, w.server);
    checkEncryptionApplies(*w.provider, request.encryption);
    w.port = requestedPort(w.portText);
    if (request.user.empty()) {
        throw UsageError("User name is mandatory.");
    }
    // A name that would show as something else (a control, bidirectional or invisible
    // character inside it) is no name of a connection: it is refused before it is stored.
    for (const auto& [option, value] :
         {std::pair{"--server", &request.server}, std::pair{"--user", &request.user},
          std::pair{"--database", &request.database}}) {
        for (const char16_t c : *value) {
            if (isControlOrHidden(c)) {
                char code[8];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
                throw UsageError(std::string(option) +
                                 " holds a control, bidirectional or "
                                 "invisible character (" +
                                 code +
                                 "), which shows as something "
                                 "else than it is.");
            }
        }
    }
    {
        // Every value the file cannot hold as given is refused before the test.
        ConnectionProperties given;
        given.ProviderName = w.provider->name;
        given.Server = w.server;
        given.Port = w.port;
        given.Username = request.user;
        given.Password = request.password;
        given.Database = request.database;
        try {
            checkConnectionSectionStorable(request.systemType, given, w.system);
        } catch (const SettingsValueError& e) {
            // Named as the operator typed it, not by its key in the file.
            throw UsageError(optionOfKey(e.key(), w.names->nameKey) + " " + e.reason());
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
    return w;
}

} // namespace

void checkWriteRequest(TextView fileName, const WriteRequest& request) {
    checkedWrite(fileName, request);
}

WriteResult fWriteSettings(DataAccess& library, TextView fileName, const WriteRequest& request,
                           const Progress& progress, const FailureCause& cause) {
    const CheckedWrite checked = checkedWrite(fileName, request);
    const ConnectionSectionNames* names = checked.names;
    const Text& system = checked.system;
    const ProviderRow& provider = *checked.provider;
    const Text& server = checked.server;
    const Text& portText = checked.portText;
    const std::int32_t port = checked.port;

    WriteResult result;
    ConnectionProperties written;
    const auto connection = library.createConnection();
    connection->properties.Encryption = request.encryption;
    if (request.test) {
        tell(progress, u"Testing the connection to " + server + u"...");
        TSQL SQL(library);
        const ConnectionTest test = SQL.fDBConnectToServerAndDB(
            *connection, {Text(provider.name), server, portText, u"F", request.user,
                          request.password, request.database});
        if (test.portError) {
            std::rethrow_exception(test.portError); // a blank port text, as before
        }
        result.tested = true;
        result.ok = connection->Connected();
        if (!result.ok) {
            result.message = test.serverMessage + u" " + test.databaseMessage;
            if (!test.server) {
                result.why = causeOf(cause, provider, server, port, request.user,
                                     request.encryption, test.serverMessage);
            }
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
    v.system = system;
    if (result.ok) {
        v.provider = written.ProviderName;
        v.server = written.Server;
        v.port = written.Port;
        v.user = written.Username;
        v.database = written.Database;
    } else {
        // What was asked for: a failed connection may not have taken every value.
        v.provider = provider.name;
        v.server = server;
        v.port = port;
        v.user = request.user;
        v.database = request.database;
    }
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

void checkDatabaseListRequest(const DatabaseListRequest& request) {
    Text server = request.server;
    Text portText = request.port;
    const ProviderRow& provider = providerOf(request.provider);
    checkEncryptionApplies(provider, request.encryption);
    requestedPort(request.port);
    splitServer(provider, server, portText);
    if (trim(server).empty()) {
        throw UsageError("The server is empty.");
    }
    requestedPort(portText);
}

DatabaseListResult fListDatabases(DataAccess& library, const DatabaseListRequest& request,
                                  const Progress& progress, const FailureCause& cause) {
    checkDatabaseListRequest(request);
    const ProviderRow& provider = providerOf(request.provider);
    Text server = request.server;
    Text portText = request.port;
    splitServer(provider, server, portText);
    DatabaseListResult result;
    result.provider = provider.name;
    result.server = server;
    result.port = requestedPort(portText);

    // As the database search of the credentials page: the operator's Windows account when no
    // user is given for SQL Server.
    const Text windows = signInFor(&provider, request.user) == SignIn::WindowsAccount ? u"T" : u"F";
    tell(progress, u"Connecting to " + server + u"...");
    const auto connection = library.createConnection();
    connection->properties.Encryption = request.encryption;
    TSQL SQL(library);
    Text out;
    if (!SQL.fDBConnectToServer(*connection, provider.name, server, portText, windows, request.user,
                                request.password, out)) {
        result.message = u"Error getting a list of databases: " + out;
        result.why = causeOf(cause, provider, server, result.port,
                             windows == u"T" ? Text() : request.user, request.encryption, out);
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

FailureCause diagnosisCause(int connectTimeoutSeconds) {
    return [timeout = std::chrono::seconds(connectTimeoutSeconds)](const diagnosis::Target& tried,
                                                                   TextView message) {
        diagnosis::Target t = tried;
        t.timeout = timeout;
        return textFromUtf8(diagnosis::failureCause(t, utf8FromText(message)));
    };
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
    TextList names;
    for (const discovery::ServerEntry& entry :
         fSearchServers(machine, discovery::SearchChoice{}, {}, notes)) {
        names.add(entry.name);
    }
    return fServerListing(names);
}

std::vector<discovery::ServerEntry>
fSearchServers(const std::shared_ptr<discovery::Machine>& machine,
               const discovery::SearchChoice& choice, const Progress& progress, TextList* notes) {
    if (progress) {
        progress(has(choice.sources, discovery::Source::Scan)
                     ? u"Searching for SQL servers (and scanning the address range)..."
                     : u"Searching for SQL servers...");
    }
    return discovery::searchServers(machine, choice, notes);
}

Text checkFindDatabasesRequest(const FindDatabasesRequest& request) {
    const Catalogue& catalogue = Catalogue::build();
    const Text system = systemOf(catalogue, kSystemTypeERP, request.system);
    const Text caption = fGetSQLServerFromSystem(system, kSystemTypeERP);
    const ProviderRow* provider = findProviderByCaption(caption);
    if (provider == nullptr || !provider->serverSearch) {
        throw UsageError(utf8FromText(system) + " keeps its data in " + utf8FromText(caption) +
                         ": the search for databases (Windows sign-in or a SQL login) works "
                         "only with SQL Server.");
    }
    return Text(provider->name);
}

std::size_t fFindDatabases(const std::shared_ptr<discovery::Machine>& machine,
                           discovery::DataAccessFactory factory,
                           const FindDatabasesRequest& request, discovery::ProbeReport& report,
                           const Progress& progress, TextList* notes) {
    const Text provider = checkFindDatabasesRequest(request);
    const Text system = systemOf(Catalogue::build(), kSystemTypeERP, request.system);
    const std::vector<discovery::ServerEntry> found =
        fSearchServers(machine, request.search, progress, notes);
    TextList servers;
    for (const discovery::ServerEntry& entry : found) {
        servers.add(entry.name);
    }
    if (progress) {
        progress(u"Searching for databases...");
    }
    std::optional<discovery::SqlLogin> login;
    if (!request.user.empty()) {
        login = discovery::SqlLogin{request.user, request.password};
    }
    discovery::walkInParallel(
        std::move(factory), servers, system, provider, report, discovery::kWalkWorkers,
        std::move(login),
        diagnosis::walkExplainer(provider, request.user, request.encryption,
                                 std::chrono::seconds(request.timeoutSeconds)));
    return found.size();
}

bool diagnosisNeedsPassword(const DiagnoseRequest& request) {
    return !request.server.empty() && !request.user.empty();
}

diagnosis::Target diagnosisTarget(TextView fileName, const DiagnoseRequest& request,
                                  Text* readingNote) {
    diagnosis::Target t;
    const ProviderRow* provider = nullptr;
    t.timeout = std::chrono::seconds(request.timeoutSeconds);
    t.needsOwner = request.section == kSystemTypeERP;
    if (request.server.empty()) {
        if (!request.section) {
            throw UsageError("--diagnose needs --erp or --ws (a saved connection), or --provider "
                             "and --server.");
        }
        StoredConnection c = std::move(readSections(fileName, request.section).front());
        provider = c.provider;
        checkEncryptionApplies(*provider, request.encryption);
        t.provider = c.values.provider;
        t.server = c.values.server;
        t.port = c.values.port;
        t.user = c.values.user;
        t.password = std::move(c.password);
        t.database = c.values.database;
        if (readingNote != nullptr) {
            *readingNote = c.values.readingNote;
        }
    } else {
        if (request.provider.empty()) {
            throw UsageError("--diagnose with --server needs --provider.");
        }
        DatabaseListRequest check{request.provider,  request.server, request.port, request.user, {},
                                  request.encryption};
        checkDatabaseListRequest(check);
        Text server = request.server;
        Text portText = request.port;
        provider = &providerOf(request.provider);
        splitServer(*provider, server, portText);
        t.provider = provider->name;
        t.server = server;
        t.port = requestedPort(portText);
        t.user = request.user;
        t.database = request.database;
    }
    if (provider->encryptionChoice) {
        t.encryption = request.encryption;
    }
    return t;
}

} // namespace dbw::batch
