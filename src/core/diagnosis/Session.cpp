// The server's own account of a session, and the environment both front ends diagnose with.
#include "diagnosis/Diagnosis.h"

#include <optional>

namespace dbw::diagnosis {

namespace {

// The first row's first `count` values of a statement, or nothing when the server refuses it
// or returns no row.
std::optional<std::vector<Field>> firstRow(DataAccess& library, Connection& connection,
                                           TextView sql, int count) {
    try {
        auto query = library.createQuery();
        query->setConnection(connection);
        query->setSQL(Text(sql));
        query->Open();
        std::vector<Field> row;
        bool empty = true;
        for (int i = 0; i < count; ++i) {
            row.push_back(query->field(i));
            empty = empty && row.back().isNull();
        }
        query->Close();
        if (empty) {
            return std::nullopt;
        }
        return row;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string text(const Field& f) {
    return utf8FromText(f.AsString());
}

// The first line of a text (SQL Server's @@VERSION runs over several).
std::string firstLine(std::string s) {
    const std::size_t end = s.find_first_of("\r\n");
    if (end != std::string::npos) {
        s.resize(end);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
    }
    return s;
}

// A truth value as the drivers hand it: 1/0, true/false, t/f, TRUE/FALSE.
std::optional<bool> truth(const Field& f) {
    if (f.isNull()) {
        return std::nullopt;
    }
    std::string v = text(f);
    for (char& c : v) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (v == "1" || v == "true" || v == "t") {
        return true;
    }
    if (v == "0" || v == "false" || v == "f") {
        return false;
    }
    return std::nullopt;
}

const char* yesNo(bool b) {
    return b ? "yes" : "no";
}

void sqlServer(DataAccess& library, Connection& c, std::vector<Fact>& facts) {
    if (const auto row = firstRow(library, c,
                                  u"SELECT encrypt_option, auth_scheme FROM "
                                  u"sys.dm_exec_connections WHERE session_id = @@SPID",
                                  2)) {
        if (const auto encrypted = truth((*row)[0])) {
            facts.push_back({"encrypted", yesNo(*encrypted)});
        }
        if (!(*row)[1].isNull()) {
            // SQL, NTLM or KERBEROS
            facts.push_back({"signed in by", text((*row)[1])});
        }
    }
    if (const auto row = firstRow(library, c, u"SELECT SUSER_SNAME()", 1)) {
        facts.push_back({"login", text((*row)[0])});
    }
    if (const auto row = firstRow(library, c, u"SELECT IS_ROLEMEMBER('db_owner')", 1)) {
        if (const auto owner = truth((*row)[0])) {
            facts.push_back({"owns the database", std::string(yesNo(*owner)) + " (db_owner)"});
        }
    }
}

void mySql(DataAccess& library, Connection& c, std::vector<Fact>& facts) {
    if (const auto row = firstRow(library, c, u"SHOW SESSION STATUS LIKE 'Ssl_cipher'", 2)) {
        const std::string cipher = text((*row)[1]);
        facts.push_back({"encrypted", cipher.empty() ? "no" : "yes (" + cipher + ")"});
    }
    if (const auto row = firstRow(library, c, u"SELECT CURRENT_USER()", 1)) {
        facts.push_back({"login", text((*row)[0])});
    }
}

void postgreSql(DataAccess& library, Connection& c, std::vector<Fact>& facts) {
    if (const auto row = firstRow(
            library, c,
            u"SELECT ssl, version, cipher FROM pg_stat_ssl WHERE pid = pg_backend_pid()", 3)) {
        if (const auto encrypted = truth((*row)[0])) {
            facts.push_back(
                {"encrypted",
                 *encrypted ? "yes (" + text((*row)[1]) + ", " + text((*row)[2]) + ")" : "no"});
        }
    }
    if (const auto row = firstRow(
            library, c,
            u"SELECT gss_authenticated FROM pg_stat_gssapi WHERE pid = pg_backend_pid()", 1)) {
        if (const auto gss = truth((*row)[0])) {
            facts.push_back(
                {"signed in by", *gss ? "GSSAPI (Kerberos)" : "not GSSAPI (a password or trust)"});
        }
    }
    if (const auto row = firstRow(library, c,
                                  u"SELECT current_user, (SELECT pg_get_userbyid(datdba) = "
                                  u"current_user FROM pg_database WHERE datname = "
                                  u"current_database())",
                                  2)) {
        facts.push_back({"login", text((*row)[0])});
        if (const auto owner = truth((*row)[1])) {
            facts.push_back({"owns the database", yesNo(*owner)});
        }
    }
}

} // namespace

std::vector<Fact> sessionFacts(DataAccess& library, Connection& connection,
                               const ProviderRow* provider) {
    std::vector<Fact> facts;
    if (provider == nullptr) {
        return facts;
    }
    switch (provider->id) {
    case ProviderId::SqlServer:
        sqlServer(library, connection, facts);
        break;
    case ProviderId::MySql:
        mySql(library, connection, facts);
        break;
    case ProviderId::PostgreSql:
        postgreSql(library, connection, facts);
        break;
    default:
        break;
    }
    if (!provider->versionQuery.empty()) {
        if (const auto row = firstRow(library, connection, provider->versionQuery, 1)) {
            facts.push_back({"server version", firstLine(text((*row)[0]))});
        }
    }
    return facts;
}

Environment environmentOf(DataAccess& library, FrontEnd frontEnd) {
    Environment e;
    e.frontEnd = frontEnd;
    e.windowsSignIn = [&library](const std::string& host, int port) {
        return library.windowsSignInFacts(host, port);
    };
    return e;
}

} // namespace dbw::diagnosis
