#include "OdbcConnectionString.h"

#include "ProviderTraits.h"
#include "QtText.h"
#include "catalogue/Catalogue.h"
#include "text/TextRules.h"

#include <QString>
#include <algorithm>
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

// keyword=value; with the value quoted for the driver's rules.
void addAttribute(Text& s, TextView keyword, TextView value, OdbcValueRules rules,
                  const char* what) {
    s += keyword;
    s += u'=';
    s += odbcValue(value, rules, what);
    s += u';';
}

// The string as the driver must be given it through Qt, whose ODBC plugin passes a length that
// counts the string's NUL: FreeTDS would read that NUL (and a closing brace) into a last value
// that no ";" ends, so its strings end with ";"; the others read the NUL as the end, and some
// (MariaDB's) take a ";" before it for an attribute they cannot parse, so theirs do not.
Text finished(Text s, OdbcValueRules rules) {
    if (rules == OdbcValueRules::Standard && !s.empty() && s.back() == u';') {
        s.pop_back();
    }
    return s;
}

void addCredentials(Text& s, const ConnectionProperties& p, OdbcValueRules rules) {
    if (!p.Username.empty()) {
        addAttribute(s, u"UID", p.Username, rules, "user name");
    }
    if (!p.Password.empty()) {
        addAttribute(s, u"PWD", p.Password, rules, "password");
    }
}

// Refuses, before anything is sent, an encryption the driver cannot give: a silent downgrade
// would send what the operator meant to protect.
void checkEncryptionSupported(const SqlServerDriver& driver, const EncryptionChoice& e) {
    if (const std::string refusal = encryptionRefusal(driver, e); !refusal.empty()) {
        throw DataAccessError(refusal);
    }
}

// Microsoft's keywords: Driver 18 and later know Optional/Mandatory/Strict, 17 and older,
// Native Client 11.0 (and Windows' own driver) yes/no. Driver 18 encrypts and checks by
// default, so even the server's choice is said out loud.
void addMicrosoftEncryption(Text& s, const SqlServerDriver& driver, const EncryptionChoice& e) {
    const OdbcValueRules rules = OdbcValueRules::Standard;
    if (!e.required()) {
        if (driver.version >= 18) {
            s += u"Encrypt=Optional;TrustServerCertificate=Yes;";
        } else if (driver.version > 0 || driver.nativeClient) {
            s += u"Encrypt=no;";
        }
        return;
    }
    if (driver.version >= 18) {
        s += e.mode == EncryptMode::Strict ? u"Encrypt=Strict;" : u"Encrypt=Mandatory;";
        s += e.trustServerCertificate ? u"TrustServerCertificate=Yes;"
                                      : u"TrustServerCertificate=No;";
    } else {
        s += u"Encrypt=yes;";
        s += e.trustServerCertificate ? u"TrustServerCertificate=yes;"
                                      : u"TrustServerCertificate=no;";
    }
    if (!e.trustServerCertificate && !e.hostNameInCertificate.empty()) {
        addAttribute(s, u"HostNameInCertificate", e.hostNameInCertificate, rules,
                     "name in the certificate");
    }
    if (!e.trustServerCertificate && !e.serverCertificate.empty()) {
        addAttribute(s, u"ServerCertificate", e.serverCertificate, rules, "certificate file");
    }
}

} // namespace

std::string encryptionRefusal(const SqlServerDriver& driver, const EncryptionChoice& e) {
    const bool strict = e.mode == EncryptMode::Strict;
    if (driver.freeTds) {
        if (strict) {
            return "Strict encryption (TDS 8.0) needs Microsoft's ODBC Driver 18 or FreeTDS 1.5; "
                   "this system reaches SQL Server through FreeTDS, which has no strict "
                   "encryption before 1.5. Install Microsoft's ODBC Driver 18 for SQL Server, or "
                   "choose mandatory encryption.";
        }
        return {};
    }
    if (driver.version >= 18 || !e.required()) {
        return {};
    }
    const std::string name = toQString(driver.name).toStdString();
    if (strict) {
        return "Strict encryption (TDS 8.0) needs Microsoft's ODBC Driver 18; this system has \"" +
               name + "\". Install ODBC Driver 18 for SQL Server, or choose mandatory encryption.";
    }
    if (!e.trustServerCertificate && !e.serverCertificate.empty()) {
        return "Checking the server against a certificate file needs Microsoft's ODBC Driver 18 "
               "or FreeTDS; this system has \"" +
               name +
               "\". Install ODBC Driver 18 for SQL Server, or install the certificate's "
               "authority in the system's trusted store instead.";
    }
    if (driver.version == 0 && !e.trustServerCertificate && !e.hostNameInCertificate.empty()) {
        return "Another name in the certificate needs Microsoft's ODBC Driver 17 or 18; this "
               "system has \"" +
               name + "\".";
    }
    return {};
}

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

Text odbcValue(TextView value, OdbcValueRules rules, const char* what) {
    const auto refuse = [&](const char* reason) {
        throw DataAccessError(std::string("The ") + what +
                              " cannot be passed to the ODBC driver: " + reason);
    };
    if (value.find(u'\0') != TextView::npos) {
        refuse("it holds a NUL character.");
    }
    if (rules == OdbcValueRules::Standard) {
        return odbcQuote(value);
    }
    if (value.find(u"};") != TextView::npos) {
        refuse("it holds \"};\", which the FreeTDS driver takes as the end of the value.");
    }
    return u"{" + Text(value) + u"}";
}

std::int32_t freeTdsPort(TextView server, std::int32_t port) {
    if (port != 0 || server.find(u'\\') != TextView::npos) {
        return port;
    }
    return providerRow(ProviderId::SqlServer).defaultPort;
}

Text sqlServerConnectionString(const SqlServerDriver& driver, const ConnectionProperties& p,
                               TextView freeTdsSection) {
    const OdbcValueRules rules =
        driver.freeTds ? OdbcValueRules::FreeTds : OdbcValueRules::Standard;
    const EncryptionChoice& e = p.Encryption;
    checkEncryptionSupported(driver, e);
    Text s;
    addAttribute(s, u"DRIVER", driver.name, rules, "driver name");
    if (driver.freeTds) {
        if (!freeTdsSection.empty()) {
            // Host, port, the encryption and the certificate check come from the section.
            addAttribute(s, u"SERVERNAME", freeTdsSection, rules, "server");
        } else {
            addAttribute(s, u"SERVER", p.Server, rules, "server");
            // FreeTDS given a host without PORT connects to no port at all ("invalid port
            // number" in its log), so a default instance gets SQL Server's; a named one is left
            // to FreeTDS's look-up.
            const std::int32_t port = freeTdsPort(p.Server, p.Port);
            if (port != 0) {
                addAttribute(s, u"PORT", portText(port), rules, "port");
            }
        }
        // TDS 7.4, which SQL Server answers with the version it speaks: left to itself FreeTDS
        // tries 7.4, then Sybase's 5.0 and 4.2, each with the whole login time-out, so a
        // server that never answers would cost three time-outs.
        s += u"ClientCharset={UTF-8};TDS_Version=7.4;";
        if (e.required()) {
            s += u"Encryption=require;";
        }
    } else {
        addAttribute(s, u"SERVER", p.Port != 0 ? p.Server + u"," + portText(p.Port) : p.Server,
                     rules, "server");
    }
    if (!p.Database.empty()) {
        addAttribute(s, u"DATABASE", p.Database, rules, "database name");
    }
    if (!driver.freeTds) {
        addMicrosoftEncryption(s, driver, e);
    }
    if (p.Authentication == kAuthWindows) {
        // Unquoted: FreeTDS refuses a quoted Boolean ("Local configuration error").
        s += u"Trusted_Connection=Yes;";
    } else {
        addAttribute(s, u"UID", p.Username, rules, "user name");
        addAttribute(s, u"PWD", p.Password, rules, "password");
    }
    return finished(std::move(s), rules);
}

Text withApplicationName(Text s, OdbcValueRules rules) {
    if (!s.empty() && s.back() != u';') {
        s += u';';
    }
    s += u"APP=" + Text(kApplicationName) + u";";
    return finished(std::move(s), rules);
}

bool freeTdsNeedsSection(const EncryptionChoice& e) {
    return e.checksCertificate();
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

Text odbcConnectionString(const ConnectionProperties& p, OdbcValueRules rules) {
    const bool whole = p.Server.find(u'=') != Text::npos;
    if (whole && !odbcBracesBalance(p.Server)) {
        throw DataAccessError(
            "The ODBC connection string is not well formed: each \"{\" must open a value right "
            "after \"=\" and be closed by \"}\" before the next attribute.");
    }
    Text s;
    if (whole) {
        s = p.Server;
        while (!s.empty() && (s.back() == u';' || s.back() == u' ')) {
            s.pop_back();
        }
        s += u';';
        // A FreeTDS string that says no protocol version (nor a section or data source that
        // may say one): FreeTDS would try 7.4, then Sybase's 5.0, whose login to a server that
        // never answers keeps no time-out at all. SQL Server answers 7.4 with the version it
        // speaks; a Sybase server needs TDS_Version=5.0 in the string.
        if (rules == OdbcValueRules::FreeTds && odbcAttribute(s, u"TDS_VERSION").empty() &&
            odbcAttribute(s, u"SERVERNAME").empty() && odbcAttribute(s, u"DSN").empty()) {
            s += u"TDS_Version=7.4;";
        }
    } else {
        addAttribute(s, u"DSN", p.Server, rules, "data source name");
    }
    if (!p.Database.empty()) {
        addAttribute(s, u"DATABASE", p.Database, rules, "database name");
    }
    addCredentials(s, p, rules);
    return finished(std::move(s), rules);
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
    if (const Text* n = find(
            [](const Text& name) { return sameText(name, u"SQL Server Native Client 11.0"); })) {
        return {.name = *n, .nativeClient = true};
    }
    if (const Text* n = find([](const Text& name) { return isFreeTdsDriver(name); })) {
        return {*n, true};
    }
    // The driver every Windows has: old (no newer encryption keywords), but always there.
    if (const Text* n = find([](const Text& name) { return sameText(name, u"SQL Server"); })) {
        return {*n, false, 0};
    }
    return {};
}

Text odbcAttribute(TextView s, TextView keyword) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t eq = s.find_first_of(u"=;", i);
        if (eq == TextView::npos) {
            break;
        }
        if (s[eq] == u';') {
            i = eq + 1;
            continue;
        }
        const Text name = trim(s.substr(i, eq - i));
        Text value;
        i = eq + 1;
        if (i < s.size() && s[i] == u'{') {
            for (++i; i < s.size(); ++i) {
                if (s[i] == u'}') {
                    if (i + 1 < s.size() && s[i + 1] == u'}') {
                        value += u'}';
                        ++i;
                        continue;
                    }
                    break;
                }
                value += s[i];
            }
            i = std::min(s.find(u';', i), s.size());
        } else {
            const std::size_t end = std::min(s.find(u';', i), s.size());
            value = Text(s.substr(i, end - i));
            i = end;
        }
        if (sameText(name, keyword)) {
            return value;
        }
    }
    return {};
}

bool isFreeTdsDriver(TextView driver) {
    const Text upper = upperCase(driver);
    return contains(upper, u"FREETDS") || contains(upper, u"TDSODBC");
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

ProviderOdbcDriver chooseProviderOdbcDriver(const ProviderTraits& provider,
                                            const std::vector<Text>& installed) {
    if (provider.odbcDriverNeeded == nullptr) {
        return {};
    }
    ProviderOdbcDriver chosen{{}, provider.odbcDriverNeeded};
    for (const auto& name : installed) {
        const Text upper = upperCase(name);
        const bool matches =
            std::any_of(provider.odbcDriverMarks.begin(), provider.odbcDriverMarks.end(),
                        [&](const char16_t* m) { return m != nullptr && contains(upper, m); });
        if (matches && (chosen.name.empty() || !contains(upper, u"ANSI"))) {
            chosen.name = name;
            if (!contains(upper, u"ANSI")) {
                break;
            }
        }
    }
    return chosen;
}

std::string missingDriverMessage(TextView provider, const char* needed) {
    std::string message = "No database driver for \"" + utf8FromText(provider) + "\" is installed";
    if (needed == nullptr) {
        return message + ", and this program knows no ODBC driver to take its place.";
    }
    return message + ": install " + needed +
           ", in its 64-bit version. This program is 64-bit and does not see 32-bit ODBC "
           "drivers, which is all that many PCs have for older programs.";
}

Text providerOdbcConnectionString(const ProviderTraits& provider, TextView driver,
                                  const ConnectionProperties& p) {
    Text s;
    addAttribute(s, u"DRIVER", driver, OdbcValueRules::Standard, "driver name");
    // A value goes as it stands when nothing in it needs braces (every driver reads that
    // alike), else in braces; one that needs them where the driver reads none is refused.
    const auto add = [&](TextView keyword, TextView value, const char* what, bool braces) {
        const bool plain = value.find_first_of(u";{}") == TextView::npos &&
                           (value.empty() ||
                            (!isBlankOrControl(value.front()) && !isBlankOrControl(value.back())));
        if (plain) {
            odbcValue(value, OdbcValueRules::Standard, what); // refuses a NUL
            s += Text(keyword) + u"=" + Text(value) + u";";
        } else if (braces) {
            addAttribute(s, keyword, value, OdbcValueRules::Standard, what);
        } else {
            throw DataAccessError(std::string("The ") + what +
                                  " cannot be passed to the ODBC driver: it holds \";\", a brace "
                                  "or blanks at an end, which the driver cannot read.");
        }
    };
    // psqlODBC reads braces only around the password; the others by the ODBC rules.
    const bool braces = !provider.odbcBracesOnlyInPassword;
    if (provider.odbcServerInDatabaseName) {
        Text database = p.Server;
        if (!p.Server.empty()) {
            if (p.Port != 0) {
                database += u"/" + portText(p.Port);
            }
            database += u":";
        }
        add(u"DBNAME", database + p.Database, "database name", braces);
    } else {
        add(u"SERVER", p.Server, "server", braces);
        if (p.Port != 0) {
            add(u"PORT", portText(p.Port), "port", braces);
        }
        // A server-level connect opens the maintenance database, where the server has one.
        const char16_t* maintenance = provider.maintenanceDatabase;
        if (!p.Database.empty() || maintenance != nullptr) {
            add(u"DATABASE", p.Database.empty() ? Text(maintenance) : p.Database, "database name",
                braces);
        }
    }
    add(u"UID", p.Username, "user name", braces);
    add(u"PWD", p.Password, "password", true);
    return finished(std::move(s), OdbcValueRules::Standard);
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
