#include "db/DataAccess.h"

#include "text/TextRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace dbw {

namespace {

bool isNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

std::string asciiOf(TextView text) {
    std::string out;
    for (const char16_t c : text) {
        if (c > 0x7F) {
            return {};
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

DataAccessError notConvertible(const Text& value, const char* what) {
    return DataAccessError("\"" + utf8FromText(value) + "\" is not a valid " + what + ".");
}

// The whole text (blanks around it allowed) as a number of type T, or the conversion error.
template <typename T> T parseNumber(const Text& text, const char* what) {
    const std::string s = asciiOf(trim(text));
    T v{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        throw notConvertible(text, what);
    }
    return v;
}

} // namespace

std::optional<int> connectTimeoutFromText(TextView text) {
    const std::string s = asciiOf(trim(text));
    if (s.empty() || s.size() > 4 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int seconds = std::stoi(s);
    if (seconds < 1 || seconds > 3600) {
        return std::nullopt;
    }
    return seconds;
}

Field Field::text(Text value) {
    Field f;
    f.m_kind = Kind::Text;
    f.m_text = std::move(value);
    return f;
}

Field Field::integer(std::int64_t value) {
    Field f;
    f.m_kind = Kind::Integer;
    f.m_integer = value;
    return f;
}

Field Field::floating(double value) {
    Field f;
    f.m_kind = Kind::Float;
    f.m_float = value;
    return f;
}

Text Field::AsString() const {
    switch (m_kind) {
    case Kind::Null:
        return {};
    case Kind::Text:
        return m_text;
    case Kind::Integer:
        return textFromUtf8(std::to_string(m_integer));
    case Kind::Float: {
        char buffer[64];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, m_float);
        return textFromUtf8(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
    }
    }
    return {};
}

std::int32_t Field::AsInteger() const {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    switch (m_kind) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
        if (m_integer < lo || m_integer > hi) {
            throw notConvertible(AsString(), "integer");
        }
        return static_cast<std::int32_t>(m_integer);
    case Kind::Float: {
        const double r = std::round(m_float);
        if (!(r >= lo && r <= hi)) {
            throw notConvertible(AsString(), "integer");
        }
        return static_cast<std::int32_t>(r);
    }
    case Kind::Text:
        return parseNumber<std::int32_t>(m_text, "integer");
    }
    return 0;
}

double Field::AsFloat() const {
    switch (m_kind) {
    case Kind::Null:
        return 0;
    case Kind::Integer:
        return static_cast<double>(m_integer);
    case Kind::Float:
        return m_float;
    case Kind::Text:
        return parseNumber<double>(m_text, "floating point value");
    }
    return 0;
}

Text Query::expandedSQL() const {
    return expandMacros(m_sql, m_macros);
}

Text expandMacros(TextView sql, const std::map<Text, Text>& macros) {
    Text out;
    out.reserve(sql.size());
    std::size_t i = 0;
    while (i < sql.size()) {
        if (sql[i] == u'&') {
            std::size_t end = i + 1;
            while (end < sql.size() && isNameChar(sql[end])) {
                ++end;
            }
            const TextView name = sql.substr(i + 1, end - i - 1);
            const auto it = std::find_if(macros.begin(), macros.end(),
                                         [&](const auto& m) { return sameText(m.first, name); });
            if (!name.empty() && it != macros.end()) {
                out += it->second;
                i = end;
                continue;
            }
        }
        out.push_back(sql[i++]);
    }
    return out;
}

Text authenticationOption(const ProviderRow* provider, SignIn signIn) {
    if (provider == nullptr || !provider->windowsSignIn) {
        return {};
    }
    return signIn == SignIn::WindowsAccount ? kAuthWindows : kAuthServer;
}

} // namespace dbw
