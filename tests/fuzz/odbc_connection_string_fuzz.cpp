// The ODBC connection strings built from arbitrary values, read back by a parser of the ODBC
// rules written here on its own: each string holds exactly the attributes it was built
// from, with the values unchanged, whatever ";", "=", "{" or "}" they hold. An operator's
// connection string is either refused or kept whole with the connector's attributes after
// it. And what Qt is given makes its ODBC driver pass the string unchanged, or nothing is.
//
// Input: one byte of choices, then server, user, password and database as length-prefixed
// UTF-16LE pieces, then two bytes of port.
#include "FuzzSupport.h"
#include "OdbcConnectionString.h"

#include <optional>
#include <utility>
#include <vector>

using namespace dbw;
using namespace dbw::sqldata;

namespace {

using Attributes = std::vector<std::pair<Text, Text>>;

// keyword=value pairs separated by ";"; a value that starts with "{" runs to the "}" that is
// not doubled ("}}" stands for "}") and may be followed by blanks only. Empty parts are
// skipped. Anything else (a brace elsewhere, an unclosed one) is not a valid string.
std::optional<Attributes> parse(TextView s) {
    Attributes out;
    std::size_t i = 0;
    const auto at = [&](char16_t c) { return i < s.size() && s[i] == c; };
    while (i < s.size()) {
        if (at(u';')) {
            ++i;
            continue;
        }
        const std::size_t eq = s.find_first_of(u"=;", i);
        if (eq == TextView::npos || s[eq] == u';') { // a keyword without value
            const TextView part = s.substr(i, eq == TextView::npos ? TextView::npos : eq - i);
            if (part.find_first_of(u"{}") != TextView::npos) {
                return std::nullopt;
            }
            out.emplace_back(Text(part), Text());
            i = eq == TextView::npos ? s.size() : eq;
            continue;
        }
        const Text keyword(s.substr(i, eq - i));
        if (keyword.find_first_of(u"{}") != Text::npos) {
            return std::nullopt;
        }
        i = eq + 1;
        Text value;
        if (at(u'{')) {
            ++i;
            while (true) {
                if (i >= s.size()) {
                    return std::nullopt;
                }
                if (s.substr(i, 2) == u"}}") {
                    value += u'}';
                    i += 2;
                } else if (s[i] == u'}') {
                    ++i;
                    break;
                } else {
                    value += s[i++];
                }
            }
            while (at(u' ') || at(u'\t')) {
                ++i;
            }
            if (i < s.size() && !at(u';')) {
                return std::nullopt;
            }
        } else {
            const std::size_t end = std::min(s.find(u';', i), s.size());
            value = Text(s.substr(i, end - i));
            if (value.find_first_of(u"{}") != Text::npos) {
                return std::nullopt;
            }
            i = end;
        }
        out.emplace_back(keyword, value);
    }
    return out;
}

// As FreeTDS 1.3 reads a connection string: empty parts skipped, the keyword up to "=" (blanks
// before it dropped), a braced value up to the first "}" that a ";" follows, any other value up
// to the next ";". A braced value that no "};" closes is not read back whole: no valid string.
std::optional<Attributes> parseFreeTds(TextView s) {
    Attributes out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == u';') {
            ++i;
            continue;
        }
        const std::size_t eq = s.find(u'=', i);
        if (eq == TextView::npos) {
            return std::nullopt;
        }
        std::size_t k = i;
        while (k < eq && s[k] == u' ') {
            ++k;
        }
        const Text keyword(s.substr(k, eq - k));
        i = eq + 1;
        if (i < s.size() && s[i] == u'{') {
            const std::size_t end = s.find(u"};", i + 1);
            if (end == TextView::npos) {
                return std::nullopt;
            }
            out.emplace_back(keyword, Text(s.substr(i + 1, end - i - 1)));
            i = end + 2;
        } else {
            const std::size_t end = std::min(s.find(u';', i), s.size());
            out.emplace_back(keyword, Text(s.substr(i, end - i)));
            i = end;
        }
    }
    return out;
}

bool holdsNul(const Attributes& attributes) {
    for (const auto& [keyword, value] : attributes) {
        if (value.find(u'\0') != Text::npos) {
            return true;
        }
    }
    return false;
}

// True when FreeTDS could not be given one of the values: one holds "};" or a NUL.
bool freeTdsCannotCarry(const Attributes& attributes) {
    for (const auto& [keyword, value] : attributes) {
        if (value.find(u"};") != Text::npos) {
            return true;
        }
    }
    return holdsNul(attributes);
}

Text decimal(std::int32_t n) {
    return textFromUtf8(std::to_string(n));
}

void checkReachesQtUnchanged(const Text& connection) {
    const Text name = qtOdbcDatabaseNameFor(connection);
    FUZZ_CHECK(name.empty() || qtOdbcConnectString(name) == connection);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    const unsigned choice = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    ConnectionProperties p;
    p.Server = fuzz::codeUnits(fuzz::takePiece(input));
    p.Username = fuzz::codeUnits(fuzz::takePiece(input));
    p.Password = fuzz::codeUnits(fuzz::takePiece(input));
    p.Database = fuzz::codeUnits(fuzz::takePiece(input));
    p.Port = input.size() >= 2
                 ? static_cast<unsigned char>(input[0]) | static_cast<unsigned char>(input[1]) << 8
                 : 0;
    p.Authentication = (choice & 1) ? kAuthWindows : kAuthServer;

    // SQL Server, through each kind of driver.
    const Text drivers[] = {u"ODBC Driver 18 for SQL Server", u"ODBC Driver 17 for SQL Server",
                            u"FreeTDS", u"ODBC Driver 13 for SQL Server"};
    const SqlServerDriver driver = chooseSqlServerDriver({drivers[(choice >> 1) & 3]});
    Attributes expected = {{u"DRIVER", driver.name}};
    if (driver.freeTds) {
        expected.emplace_back(u"SERVER", p.Server);
        // No port: a default instance is at SQL Server's 1433 (FreeTDS would take no port at
        // all); a named one is left to the Browser.
        if (p.Port != 0) {
            expected.emplace_back(u"PORT", decimal(p.Port));
        } else if (p.Server.find(u'\\') == Text::npos) {
            expected.emplace_back(u"PORT", u"1433");
        }
        expected.emplace_back(u"ClientCharset", u"UTF-8");
        expected.emplace_back(u"TDS_Version", u"7.4");
    } else {
        expected.emplace_back(u"SERVER",
                              p.Port != 0 ? p.Server + u"," + decimal(p.Port) : p.Server);
    }
    if (!p.Database.empty()) {
        expected.emplace_back(u"DATABASE", p.Database);
    }
    if (driver.version >= 18) {
        expected.emplace_back(u"Encrypt", u"Optional");
        expected.emplace_back(u"TrustServerCertificate", u"Yes");
    } else if (driver.version > 0) {
        expected.emplace_back(u"Encrypt", u"no");
    }
    if (p.Authentication == kAuthWindows) {
        expected.emplace_back(u"Trusted_Connection", u"Yes");
    } else {
        expected.emplace_back(u"UID", p.Username);
        expected.emplace_back(u"PWD", p.Password);
    }
    Text sqlServer;
    try {
        sqlServer = sqlServerConnectionString(driver, p);
    } catch (const DataAccessError&) {
        // Refused only a value that the driver cannot receive.
        FUZZ_CHECK(driver.freeTds ? freeTdsCannotCarry(expected) : holdsNul(expected));
        sqlServer.clear();
    }
    if (!sqlServer.empty()) {
        // For FreeTDS every attribute ends with ";" (Qt passes the string's NUL with it).
        FUZZ_CHECK((sqlServer.back() == u';') == driver.freeTds);
        FUZZ_CHECK((driver.freeTds ? parseFreeTds(sqlServer) : parse(sqlServer)) == expected);
        checkReachesQtUnchanged(sqlServer);
    }

    // The "ODBC" provider: a data source name, or the operator's whole connection string.
    p.ProviderName = u"ODBC";
    Attributes appended;
    if (!p.Database.empty()) {
        appended.emplace_back(u"DATABASE", p.Database);
    }
    if (!p.Username.empty()) {
        appended.emplace_back(u"UID", p.Username);
    }
    if (!p.Password.empty()) {
        appended.emplace_back(u"PWD", p.Password);
    }
    const bool freeTds = (choice & 8) != 0;
    const OdbcValueRules rules = freeTds ? OdbcValueRules::FreeTds : OdbcValueRules::Standard;
    const bool whole = p.Server.find(u'=') != Text::npos;
    Attributes values = appended;
    if (!whole) {
        values.emplace_back(u"DSN", p.Server);
    }
    Text odbc;
    try {
        odbc = odbcConnectionString(p, rules);
    } catch (const DataAccessError&) {
        // Refused only an operator's string that the rules do not read as attributes, or a
        // value the driver cannot receive.
        FUZZ_CHECK((whole && !parse(p.Server)) ||
                   (freeTds ? freeTdsCannotCarry(values) : holdsNul(values)));
        return 0;
    }
    if (freeTds) {
        FUZZ_CHECK(odbc.back() == u';');
        // The connector's own attributes read back by FreeTDS's rules, after the operator's.
        if (!whole) {
            Attributes own = {{u"DSN", p.Server}};
            own.insert(own.end(), appended.begin(), appended.end());
            FUZZ_CHECK(parseFreeTds(odbc) == own);
        }
        checkReachesQtUnchanged(odbc);
        return 0;
    }
    Attributes operators = {{u"DSN", p.Server}};
    if (p.Server.find(u'=') != Text::npos) {
        FUZZ_CHECK(parse(p.Server).has_value());
        // The connector drops blanks and ";" at the end of the operator's string.
        Text own = p.Server;
        while (!own.empty() && (own.back() == u';' || own.back() == u' ')) {
            own.pop_back();
        }
        const auto parsed = parse(own);
        FUZZ_CHECK(parsed.has_value());
        operators = *parsed;
    }
    operators.insert(operators.end(), appended.begin(), appended.end());
    FUZZ_CHECK(parse(odbc) == operators);
    checkReachesQtUnchanged(odbc);
    return 0;
}
