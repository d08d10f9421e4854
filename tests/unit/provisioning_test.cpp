// The login provisioning script and the random password. No value put into the script can
// change its statements: the built text is read token by token (a small T-SQL tokenizer) and
// so are the statements that the script itself builds at run time (a small evaluator of its
// string expressions). The password letters pass a chi-square test of uniformity.
#include "provisioning/LoginChecks.h"
#include "provisioning/Provisioning.h"
#include "text/TextRules.h"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

using namespace dbw;
using namespace dbw::provisioning;

namespace {

// --- A T-SQL tokenizer -------------------------------------------------------------------------

struct Token {
    enum Kind {
        Word,
        Variable,
        Number,
        Identifier,
        String,
        UnicodeString,
        Comment,
        Symbol,
        Broken
    };
    Kind kind;
    Text raw;   // as written
    Text value; // identifiers and strings decoded; otherwise as written

    bool operator==(const Token&) const = default;
};

bool isWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'#' || c == u'$' || c == u'@' || c > 0x7F;
}

// Reads a quoted token at text[i] (the opening character), where a doubled closing character
// stands for itself. Returns false when the text ends before the closing character.
bool readQuoted(TextView text, std::size_t& i, char16_t close, Text& value) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == close) {
            if (i + 1 < text.size() && text[i + 1] == close) {
                value.push_back(close);
                ++i;
                continue;
            }
            ++i;
            return true;
        }
        value.push_back(text[i]);
    }
    return false;
}

std::vector<Token> tokenize(TextView sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const std::size_t start = i;
        const char16_t c = sql[i];
        const auto next = [&](std::size_t k) { return i + k < sql.size() ? sql[i + k] : u'\0'; };
        Token t{Token::Symbol, {}, {}};
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
            continue;
        }
        if (c == u'-' && next(1) == u'-') {
            t.kind = Token::Comment;
            while (i < sql.size() && sql[i] != u'\n' && sql[i] != u'\r') {
                ++i;
            }
        } else if (c == u'/' && next(1) == u'*') {
            t.kind = Token::Broken; // block comments nest; unterminated stays broken
            int depth = 0;
            while (i < sql.size()) {
                if (sql[i] == u'/' && next(1) == u'*') {
                    ++depth;
                    i += 2;
                } else if (sql[i] == u'*' && next(1) == u'/') {
                    i += 2;
                    if (--depth == 0) {
                        t.kind = Token::Comment;
                        break;
                    }
                } else {
                    ++i;
                }
            }
        } else if (c == u'[' || c == u'"') {
            t.kind = readQuoted(sql, i, c == u'[' ? u']' : u'"', t.value) ? Token::Identifier
                                                                          : Token::Broken;
        } else if ((c == u'N' || c == u'n') && next(1) == u'\'') {
            ++i;
            t.kind = readQuoted(sql, i, u'\'', t.value) ? Token::UnicodeString : Token::Broken;
        } else if (c == u'\'') {
            t.kind = readQuoted(sql, i, u'\'', t.value) ? Token::String : Token::Broken;
        } else if (c == u'@') {
            t.kind = Token::Variable;
            while (i < sql.size() && isWordChar(sql[i])) {
                ++i;
            }
        } else if (c >= u'0' && c <= u'9') {
            t.kind = Token::Number;
            while (i < sql.size() && sql[i] >= u'0' && sql[i] <= u'9') {
                ++i;
            }
        } else if (isWordChar(c)) {
            t.kind = Token::Word;
            while (i < sql.size() && isWordChar(sql[i])) {
                ++i;
            }
        } else {
            ++i;
        }
        t.raw = Text(sql.substr(start, i - start));
        if (t.kind != Token::Identifier && t.kind != Token::String &&
            t.kind != Token::UnicodeString) {
            t.value = t.raw;
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

TEST(TSqlTokenizer, ReadsQuotedTokensCommentsAndSymbols) {
    const auto t = tokenize(u"USE [a]]b]; SET @x = N'it''s' + 'c' -- rest\n/* a /* b */ */ 12");
    const std::vector<std::pair<Token::Kind, Text>> expected = {
        {Token::Word, u"USE"},
        {Token::Identifier, u"a]b"},
        {Token::Symbol, u";"},
        {Token::Word, u"SET"},
        {Token::Variable, u"@x"},
        {Token::Symbol, u"="},
        {Token::UnicodeString, u"it's"},
        {Token::Symbol, u"+"},
        {Token::String, u"c"},
        {Token::Comment, u"-- rest"},
        {Token::Comment, u"/* a /* b */ */"},
        {Token::Number, u"12"}};
    ASSERT_EQ(t.size(), expected.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].kind, expected[i].first) << i;
        EXPECT_EQ(t[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(tokenize(u"N'open").back().kind, Token::Broken);
    EXPECT_EQ(tokenize(u"[open").back().kind, Token::Broken);
    EXPECT_EQ(tokenize(u"/* /* */").back().kind, Token::Broken);
}

// --- The statements the script builds at run time ---------------------------------------------

// REPLACE as T-SQL does it, for the characters without case that the script replaces.
Text replaceAll(TextView text, TextView from, TextView to) {
    Text out;
    for (std::size_t i = 0; i < text.size();) {
        if (!from.empty() && text.substr(i, from.size()) == from) {
            out += to;
            i += from.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Runs the script's variable assignments and returns the text of every "SET @sql = ..."
// statement: a sum of Unicode literals, variables and REPLACE(variable, literal, literal).
// A value assigned to a variable is cut to the declared length; the name and password
// variables must be Unicode (nvarchar), or letters outside the code page would be lost.
std::vector<Text> dynamicStatements(const std::vector<Token>& t) {
    struct Variable {
        Text type;
        std::size_t length = 0;
        Text value;
    };
    std::map<Text, Variable> vars;
    std::vector<Text> statements;
    const auto at = [&](std::size_t i) -> const Token& {
        static const Token end{Token::Symbol, u"<end>", u"<end>"};
        return i < t.size() ? t[i] : end;
    };
    const auto isSymbol = [&](std::size_t i, TextView s) {
        return at(i).kind == Token::Symbol && at(i).raw == s;
    };
    // One term at i; advances i past it.
    const auto term = [&](std::size_t& i) -> std::optional<Text> {
        if (at(i).kind == Token::UnicodeString) {
            return at(i++).value;
        }
        if (at(i).kind == Token::Variable && vars.count(at(i).raw)) {
            return vars[at(i++).raw].value;
        }
        if (sameText(at(i).raw, u"REPLACE") && isSymbol(i + 1, u"(") &&
            at(i + 2).kind == Token::Variable && vars.count(at(i + 2).raw) &&
            isSymbol(i + 3, u",") && at(i + 4).kind == Token::UnicodeString &&
            isSymbol(i + 5, u",") && at(i + 6).kind == Token::UnicodeString &&
            isSymbol(i + 7, u")")) {
            const Text value =
                replaceAll(vars[at(i + 2).raw].value, at(i + 4).value, at(i + 6).value);
            i += 8;
            return value;
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (sameText(at(i).raw, u"DECLARE") && at(i + 1).kind == Token::Variable) {
            Variable v{upperCase(at(i + 2).raw), 0, {}};
            if (isSymbol(i + 3, u"(") && at(i + 4).kind == Token::Number) {
                v.length = std::stoul(utf8FromText(at(i + 4).raw));
            }
            vars[at(i + 1).raw] = v;
        } else if (sameText(at(i).raw, u"SET") && at(i + 1).kind == Token::Variable &&
                   isSymbol(i + 2, u"=")) {
            const Text name = at(i + 1).raw;
            std::size_t k = i + 3;
            Text value;
            bool known = true;
            for (;;) {
                const auto part = term(k);
                if (!part) {
                    known = false;
                    break;
                }
                value += *part;
                if (!isSymbol(k, u"+")) {
                    break;
                }
                ++k;
            }
            if (name == u"@sql") {
                EXPECT_TRUE(known && isSymbol(k, u";"))
                    << "a statement built from something other than literals, variables and "
                       "REPLACE, at token "
                    << k << ": " << utf8FromText(at(k).raw);
                statements.push_back(value);
            } else if (name == u"@user" || name == u"@password") {
                EXPECT_TRUE(known);
                auto& v = vars[name];
                EXPECT_EQ(v.type, u"NVARCHAR") << utf8FromText(name);
                v.value = value.substr(0, v.length);
            }
        }
    }
    return statements;
}

// --- Where the values land ---------------------------------------------------------------------

enum class Slot { Db, User, Password };

struct Values {
    Text db = u"erp_db";
    Text user = u"plain_user";
    Text password = u"plain_password";
    Text& operator[](Slot s) { return s == Slot::Db ? db : s == Slot::User ? user : password; }
};

// Compares a token stream built with a hostile value against the one built with plain values:
// the same tokens, except that every token where the plain value landed now holds the
// hostile value, decoded, as a token of the expected kind.
void expectValueLandsAlone(const std::vector<Token>& plain, const std::vector<Token>& hostile,
                           Token::Kind kind, const Text& plainValue, const Text& hostileValue,
                           int expectedPlaces) {
    ASSERT_EQ(hostile.size(), plain.size()) << "the value changed the statements";
    int places = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i].kind == kind && plain[i].value == plainValue) {
            ++places;
            EXPECT_EQ(hostile[i].kind, kind) << "token " << i;
            EXPECT_EQ(hostile[i].value, hostileValue) << "token " << i;
        } else {
            EXPECT_EQ(hostile[i], plain[i]) << "token " << i << " changed";
        }
    }
    EXPECT_EQ(places, expectedPlaces);
}

Text script(const Values& v) {
    return fAddMSSQLUserScript(v.db, v.user, v.password);
}

TEST(ProvisioningScript, NoValueChangesTheStatementsOfTheScriptOrOfThoseItBuilds) {
    const Text longName = Text(300, u'x') + u"'];--";
    const Text quoteAtTheCut = Text(254, u'a') + u"'; DROP LOGIN [sa]; --";
    const Text hostile[] = {
        u"'",
        u"]",
        u"[",
        u";",
        u"--",
        u"/*",
        u"*/",
        u"\r\n",
        u"N'",
        u"\"",
        u"",
        u"x'; DROP LOGIN [sa]; --",
        u"a]; DROP DATABASE [erp]; --",
        u"'') WITH PASSWORD = N''x'; --",
        u"&user &password &db",
        u"\u017Diga \u20AC \U0001F511",
        longName,
        quoteAtTheCut,
    };
    const auto plainTokens = tokenize(script({}));
    const auto plainStatements = dynamicStatements(plainTokens);
    ASSERT_EQ(plainStatements.size(), 3u) << "create login, create user, alter login";
    for (const Text& value : hostile) {
        for (const Slot slot : {Slot::Db, Slot::User, Slot::Password}) {
            SCOPED_TRACE("value \"" + utf8FromText(value) + "\" as " +
                         (slot == Slot::Db     ? "db"
                          : slot == Slot::User ? "user"
                                               : "password"));
            Values plainValues;
            Values v;
            v[slot] = value;
            const auto tokens = tokenize(script(v));
            const Token::Kind kind = slot == Slot::Db ? Token::Identifier : Token::UnicodeString;
            expectValueLandsAlone(plainTokens, tokens, kind, plainValues[slot], value, 1);

            // The statements built at run time: the value, cut to 255 characters, lands as a
            // bracketed name (user) or a string literal (password) and nowhere else.
            const auto statements = dynamicStatements(tokens);
            ASSERT_EQ(statements.size(), plainStatements.size());
            for (std::size_t s = 0; s < statements.size(); ++s) {
                SCOPED_TRACE(utf8FromText(plainStatements[s]));
                const auto plain = tokenize(plainStatements[s]);
                const auto built = tokenize(statements[s]);
                if (slot == Slot::Db) {
                    EXPECT_EQ(built, plain);
                    continue;
                }
                const bool user = slot == Slot::User;
                const int places = user ? (s == 1 ? 2 : 1) : (s == 1 ? 0 : 1);
                expectValueLandsAlone(plain, built, user ? Token::Identifier : Token::UnicodeString,
                                      plainValues[slot], value.substr(0, 255), places);
            }
        }
    }
}

TEST(ProvisioningScript, MacrosQuoteEachValueForItsPlace) {
    const auto macros = fAddMSSQLUserMacros(u"a]b", u"o'k", u"p''w");
    EXPECT_EQ(macros.at(u"db"), u"[a]]b]");
    EXPECT_EQ(macros.at(u"user"), u"N'o''k'");
    EXPECT_EQ(macros.at(u"password"), u"N'p''''w'");
    // Every placeholder of the script is one of the three.
    const Text filled = fAddMSSQLUserScript(u"d", u"u", u"p");
    EXPECT_EQ(filled.find(u'&'), Text::npos);
}

// The checks ask the server whether user name and password survive the conversion to the type
// of the batch's variables: that type is the one the batch declares.
TEST(ProvisioningScript, DeclaresItsValuesWithTheTypeTheChecksAskAbout) {
    const TextView script = kAddMSSQLUserScript;
    for (const Text variable : {u"@user", u"@password"}) {
        const Text declaration = u"DECLARE " + variable + u" " + Text(kScriptValueType) + u";";
        EXPECT_NE(script.find(declaration), TextView::npos) << utf8FromText(declaration);
    }
}

// --- The random password -----------------------------------------------------------------------

constexpr TextView kLetters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Pearson's statistic of letter counts against the uniform distribution over the 52 letters.
double chiSquare(TextView letters) {
    std::array<double, 52> counts{};
    for (const char16_t c : letters) {
        const auto at = kLetters.find(c);
        if (at == TextView::npos) {
            ADD_FAILURE() << "not a letter: " << static_cast<int>(c);
            return 1e9;
        }
        counts[at] += 1;
    }
    const double expected = static_cast<double>(letters.size()) / 52.0;
    double sum = 0;
    for (const double n : counts) {
        sum += (n - expected) * (n - expected) / expected;
    }
    return sum;
}

// The chi-square distribution with 51 degrees of freedom exceeds this with probability 1e-6.
constexpr double kChiSquareCritical = 114.08;

TEST(RandomPassword, HasTheLengthAskedForInLettersOnly) {
    for (const int n : {1, 15, 300}) {
        const Text p = fRandomPassword(n);
        EXPECT_EQ(p.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(p.find_first_not_of(kLetters), Text::npos) << utf8FromText(p);
    }
    EXPECT_NE(fRandomPassword(15), fRandomPassword(15));
    for (const int n : {0, -1, -2147483647 - 1}) {
        EXPECT_THROW(fRandomPassword(n), std::invalid_argument) << n;
    }
}

TEST(RandomPassword, LettersAreUniformByChiSquare) {
    const double statistic = chiSquare(fRandomPassword(52000));
    EXPECT_LT(statistic, kChiSquareCritical);

    // The same check on 52 000 letters drawn with the modulo bias (byte % 52 without
    // redrawing, which favours 48 letters by 5:4) fails: the test sees that fault.
    std::mt19937 generator(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    Text biased;
    for (int i = 0; i < 52000; ++i) {
        biased.push_back(kLetters[static_cast<std::size_t>(byte(generator) % 52)]);
    }
    EXPECT_GT(chiSquare(biased), kChiSquareCritical);
}

} // namespace
