#include "OdbcConnectionString.h"

#include "QtText.h"
#include "text/TextRules.h"

#include <QString>
#include <string>

namespace dbw::sqldata {

namespace {

Text portText(std::int32_t port) {
    return textFromUtf8(std::to_string(port));
}

// NN of "ODBC Driver NN for SQL Server", or 0.
int microsoftDriverVersion(TextView name) {
    const TextView prefix = u"ODBC DRIVER ";
    const Text upper = upperCase(name);
    if (TextView(upper).substr(0, prefix.size()) != prefix) {
        return 0;
    }
    int version = 0;
    for (std::size_t i = prefix.size();
         i < upper.size() && upper[i] >= u'0' && upper[i] <= u'9' && version < 1000; ++i) {
        version = version * 10 + (upper[i] - u'0');
    }
    return version;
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
    if (driver.version >= 18) {
        s += u";Encrypt=Optional;TrustServerCertificate=Yes";
    } else if (driver.version > 0) {
        s += u";Encrypt=no";
    }
    if (p.Authentication == kAuthWindows) {
        // Unquoted: FreeTDS refuses a quoted Boolean ("Local configuration error").
        s += u";Trusted_Connection=Yes";
    } else {
        s += u";UID=" + odbcQuote(p.Username) + u";PWD=" + odbcQuote(p.Password);
    }
    return s;
}

bool odbcBracesBalance(TextView s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // One attribute: its keyword, then its value.
        while (i < s.size() && s[i] != u'=' && s[i] != u';') {
            if (s[i] == u'{' || s[i] == u'}') {
                return false;
            }
            ++i;
        }
        if (i < s.size() && s[i] == u'=' && i + 1 < s.size() && s[i + 1] == u'{') {
            for (i += 2;; ++i) {
                if (i >= s.size()) {
                    return false; // not closed
                }
                if (s[i] == u'}') {
                    if (i + 1 < s.size() && s[i + 1] == u'}') {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            for (++i; i < s.size() && (s[i] == u' ' || s[i] == u'\t'); ++i) {
            }
            if (i < s.size() && s[i] != u';') {
                return false; // more after the closing brace
            }
        } else if (i < s.size() && s[i] == u'=') {
            for (++i; i < s.size() && s[i] != u';'; ++i) {
                if (s[i] == u'{' || s[i] == u'}') {
                    return false;
                }
            }
        }
        ++i; // the ";"
    }
    return true;
}

Text odbcConnectionString(const ConnectionProperties& p) {
    const bool whole = p.Server.find(u'=') != Text::npos;
    if (whole && !odbcBracesBalance(p.Server)) {
        throw DataAccessError(
            "The ODBC connection string is not well formed: each \"{\" must open a value right "
            "after \"=\" and be closed by \"}\" before the next attribute.");
    }
    Text s = whole ? p.Server : u"DSN=" + odbcQuote(p.Server);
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
            return {*n, false, microsoftDriverVersion(*n)};
        }
    }
    if (const Text* n = find([](const Text& name) {
            return contains(upperCase(name), u"ODBC DRIVER") && contains(name, u"for SQL Server");
        })) {
        return {*n, false, microsoftDriverVersion(*n)};
    }
    if (const Text* n =
            find([](const Text& name) { return contains(upperCase(name), u"FREETDS"); })) {
        return {*n, true};
    }
    return {};
}

Text qtOdbcConnectString(TextView databaseName) {
    // The tests of Qt's ODBC driver, with the comparison it uses.
    const QString name = toQString(databaseName);
    if (name.contains(QLatin1String(".dsn"), Qt::CaseInsensitive)) {
        return u"FILEDSN=" + Text(databaseName);
    }
    if (name.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) ||
        name.contains(QLatin1String("SERVER="), Qt::CaseInsensitive)) {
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

Text withCertificateExplanation(TextView driverMessage) {
    // How the drivers say it: OpenSSL's "certificate verify failed" (Linux), and Schannel's
    // "The certificate chain was issued by an authority that is not trusted" or "The target
    // principal name is incorrect" (Windows), after Microsoft's "SSL Provider:".
    const Text upper = upperCase(driverMessage);
    const bool tls = contains(upper, u"SSL PROVIDER");
    const bool failed =
        contains(upper, u"CERTIFICATE VERIFY FAILED") ||
        (tls && (contains(upper, u"CERTIFICATE") || contains(upper, u"NOT TRUSTED") ||
                 contains(upper, u"PRINCIPAL NAME")));
    return failed ? Text(driverMessage) + u' ' + kCertificateNotTrusted : Text(driverMessage);
}

} // namespace dbw::sqldata
