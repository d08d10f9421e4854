#include "OdbcConnectionString.h"

#include "text/TextRules.h"

#include <string>

namespace dbw::sqldata {

namespace {

Text portText(std::int32_t port) {
    return textFromUtf8(std::to_string(port));
}

void addCredentials(Text& s, const ConnectionProperties& p) {
    if (!p.Username.empty()) {
        s += u";UID=" + odbcQuote(p.Username);
    }
    if (!p.Password.empty()) {
        s += u";PWD=" + odbcQuote(p.Password);
    }
}

} // namespace

Text odbcQuote(TextView value) {
    Text out = u"{";
    for (const char16_t c : value) {
        out.push_back(c);
        if (c == u'}') {
            out.push_back(u'}');
        }
    }
    out.push_back(u'}');
    return out;
}

Text sqlServerConnectionString(const SqlServerDriver& driver, const ConnectionProperties& p) {
    Text s = u"DRIVER=" + odbcQuote(driver.name);
    if (driver.freeTds) {
        s += u";SERVER=" + odbcQuote(p.Server);
        if (p.Port != 0) {
            s += u";PORT=" + odbcQuote(portText(p.Port));
        }
        s += u";ClientCharset={UTF-8}";
    } else {
        s += u";SERVER=" + odbcQuote(p.Port != 0 ? p.Server + u"," + portText(p.Port) : p.Server);
    }
    if (!p.Database.empty()) {
        s += u";DATABASE=" + odbcQuote(p.Database);
    }
    if (p.Authentication == kAuthWindows) {
        // Unquoted: FreeTDS refuses a quoted Boolean ("Local configuration error").
        s += u";Trusted_Connection=Yes";
    } else {
        s += u";UID=" + odbcQuote(p.Username) + u";PWD=" + odbcQuote(p.Password);
    }
    return s;
}

Text odbcConnectionString(const ConnectionProperties& p) {
    Text s = p.Server.find(u'=') != Text::npos ? p.Server : u"DSN=" + odbcQuote(p.Server);
    while (!s.empty() && (s.back() == u';' || s.back() == u' ')) {
        s.pop_back();
    }
    if (!p.Database.empty()) {
        s += u";DATABASE=" + odbcQuote(p.Database);
    }
    addCredentials(s, p);
    return s;
}

SqlServerDriver chooseSqlServerDriver(const std::vector<Text>& installed) {
    const auto find = [&](auto&& match) -> const Text* {
        for (const auto& name : installed) {
            if (match(name)) {
                return &name;
            }
        }
        return nullptr;
    };
    for (const char16_t* preferred :
         {u"ODBC Driver 18 for SQL Server", u"ODBC Driver 17 for SQL Server"}) {
        if (const Text* n = find([&](const Text& name) { return sameText(name, preferred); })) {
            return {*n, false};
        }
    }
    if (const Text* n = find([](const Text& name) {
            return contains(upperCase(name), u"ODBC DRIVER") && contains(name, u"for SQL Server");
        })) {
        return {*n, false};
    }
    if (const Text* n =
            find([](const Text& name) { return contains(upperCase(name), u"FREETDS"); })) {
        return {*n, true};
    }
    return {};
}

Text qtOdbcConnectString(TextView databaseName) {
    const Text upper = upperCase(databaseName);
    if (contains(upper, u".DSN")) {
        return u"FILEDSN=" + Text(databaseName);
    }
    if (contains(upper, u"DRIVER=") || contains(upper, u"SERVER=")) {
        return Text(databaseName);
    }
    return u"DSN=" + Text(databaseName);
}

Text qtOdbcDatabaseNameFor(TextView connectionString) {
    for (const Text& candidate :
         {Text(connectionString), sameText(connectionString.substr(0, 4), u"DSN=")
                                      ? Text(connectionString.substr(4))
                                      : Text()}) {
        if (!candidate.empty() && qtOdbcConnectString(candidate) == connectionString) {
            return candidate;
        }
    }
    return {};
}

} // namespace dbw::sqldata
