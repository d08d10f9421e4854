// The text rules and the text list: splitting, look-ups, the name=value view.
#include "catalogue/Catalogue.h"
#include "text/HostPort.h"
#include "text/TextList.h"
#include "text/TextRules.h"

#include <gtest/gtest.h>
#include <optional>

using namespace dbw;

namespace {

TextList delimited(TextView text, char16_t d) {
    TextList list;
    list.add(u"stale"); // splitting empties the list first
    list.setDelimitedText(text, d);
    return list;
}

TextList lines(TextView text) {
    TextList list;
    list.add(u"stale");
    list.setText(text);
    return list;
}

} // namespace

TEST(DelimitedText, SplitsByTheRule) {
    struct Case {
        Text text;
        char16_t delimiter;
        TextList expected;
    };
    const Case cases[] = {
        {u"host:1433", u':', {u"host", u"1433"}},
        {u"host:", u':', {u"host", u""}},
        {u":1433", u':', {u"", u"1433"}},
        {u"a::b", u':', {u"a", u"", u"b"}},
        {u"a:b:c", u':', {u"a", u"b", u"c"}},
        // blanks always separate, runs of them make no empty items
        {u"  a \t b\r\n\r\nc  ", u':', {u"a", u"b", u"c"}},
        // a server listing split at a carriage return: its blank-separated words
        {u"Servers:\r\n    HOST1\r\n    HOST2\\SQLEXPRESS\r\n",
         u'\r',
         {u"Servers:", u"HOST1", u"HOST2\\SQLEXPRESS"}},
        // a quote inside an item is an ordinary character
        {u"ab\"c d\"e", u':', {u"ab\"c", u"d\"e"}},
        // a leading quoted part keeps its blank and loses its quotes; a doubled quote is one
        {u"\"my host\":1", u':', {u"my host", u"1"}},
        {u"\"say \"\"hi\"\"\" x", u' ', {u"say \"hi\"", u"x"}},
        {u"\"unclosed rest", u':', {u"unclosed rest"}},
        {u"", u':', {}},
        {u"   \t ", u' ', {}},
        // a netstat line split at blanks
        {u"  TCP    0.0.0.0:1433   0.0.0.0:0   LISTENING   4242",
         u' ',
         {u"TCP", u"0.0.0.0:1433", u"0.0.0.0:0", u"LISTENING", u"4242"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delimited(c.text, c.delimiter), c.expected) << utf8FromText(c.text);
    }
}

// The server box and the command line take IPv6 literals whole; the database walk splits its
// entries by the delimited-text rule alone.
TEST(HostPort, SplitsAtTheColonAndTakesIPv6LiteralsWholeWhereAsked) {
    struct Case {
        Text text;
        Text host, port;           // IPv6 literals recognised
        Text entryHost, entryPort; // not recognised
    };
    const Case cases[] = {
        {u"host:1433", u"host", u"1433", u"host", u"1433"},
        {u"other:", u"other", u"", u"other", u""},
        {u"a:b:c", u"a", u"b", u"a", u"b"},
        {u":1433", u"", u"1433", u"", u"1433"},
        {u"my host:1", u"my", u"host", u"my", u"host"}, // blanks separate items
        {u"\"a:b\":5", u"a:b", u"5", u"a:b", u"5"},     // a quoted host keeps its colons
        {u"::1", u"::1", u"", u"", u""},
        {u" [::1]:3306 ", u"::1", u"3306", u"[", u""},
        {u"[fe80::1%eth0]", u"fe80::1%eth0", u"", u"[fe80", u""},
        {u"1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7:8", u"", u"1", u"2"},
        {u"::ffff:10.0.0.5", u"::ffff:10.0.0.5", u"", u"", u""},
        // not addresses: split at the colon
        {u"[a:b:c]:5", u"[a", u"b", u"[a", u"b"},
        {u"1:2:3:4:5:6:7:8:9", u"1", u"2", u"1", u"2"},
        {u"1::2::3", u"1", u"", u"1", u""},
        {u"[::1]x:5", u"[", u"", u"[", u""},
        // SQL Server's own forms: host,port and host\\instance,port (blanks around dropped)
        {u"host,1433", u"host", u"1433", u"host", u"1433"},
        {u"HOST\\INST,1433", u"HOST\\INST", u"1433", u"HOST\\INST", u"1433"},
        {u" db.example , 1500 ", u"db.example", u"1500", u"db.example", u"1500"},
        {u"[::1],1433", u"::1", u"1433", u"[::1]", u"1433"},
        {u"host,", u"host", u"", u"host", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8FromText(c.text));
        const HostPort server = splitHostPort(c.text);
        EXPECT_TRUE(server.split);
        EXPECT_EQ(server.host, c.host);
        EXPECT_EQ(server.port, c.port);
        const HostPort entry = splitHostPort(c.text, IPv6Literals::NotRecognised);
        EXPECT_TRUE(entry.split);
        EXPECT_EQ(entry.host, c.entryHost);
        EXPECT_EQ(entry.port, c.entryPort);
    }
    // Without a colon the text is the host as it stands, in either mode.
    for (const IPv6Literals mode : {IPv6Literals::Recognised, IPv6Literals::NotRecognised}) {
        const HostPort plain = splitHostPort(u" HOST\\SQLEXPRESS ", mode);
        EXPECT_FALSE(plain.split);
        EXPECT_EQ(plain.host, u" HOST\\SQLEXPRESS ");
        EXPECT_EQ(plain.port, u"");
    }
}

// The server text is split for a provider whose server is a host (or none chosen yet); any
// other provider's text (a connection string, a net service name, a file) stays whole.
TEST(HostPort, TheServerTextIsSplitOnlyForProvidersOnAHost) {
    struct Case {
        std::optional<ProviderId> provider;
        Text text, host, port;
    };
    const Text odbc = u"DRIVER={FreeTDS};SERVER=tcp:db.example,1433";
    const Case cases[] = {
        {ProviderId::SqlServer, u"db.example,1433", u"db.example", u"1433"},
        {ProviderId::SqlServer, u"db\\SQLEXPRESS,50123", u"db\\SQLEXPRESS", u"50123"},
        {ProviderId::MySql, u"db:3307", u"db", u"3307"},
        {std::nullopt, u"db,1433", u"db", u"1433"},
        {ProviderId::Odbc, odbc, odbc, u""},
        {ProviderId::Oracle, u"db.example:1521/XE", u"db.example:1521/XE", u""},
        {ProviderId::Sqlite, u"C:\\data\\shop,1.db", u"C:\\data\\shop,1.db", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8FromText(c.text));
        const HostPort parts =
            splitServerText(c.provider ? &providerRow(*c.provider) : nullptr, c.text);
        EXPECT_EQ(parts.split, !c.port.empty());
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
    }
}

// One rule for a port text wherever it is read: 1 to 65535 in decimal digits alone.
TEST(PortText, IsAPortNumberInDecimalDigitsAlone) {
    struct Case {
        Text text;
        const char* problem; // empty: a port
    };
    const Case cases[] = {
        {u"1", ""},
        {u"1433", ""},
        {u"65535", ""},
        {u"", "is empty"},
        {u" 1433", "without a sign or blanks"},
        {u"1433 ", "without a sign or blanks"},
        {u"+1433", "without a sign or blanks"},
        {u"-1", "without a sign or blanks"},
        {u"01433", "without leading zeros"},
        {u"0", "is not a port number (1 to 65535)"},
        {u"65536", "is not a port number (1 to 65535)"},
        {u"99999999999", "is not a port number (1 to 65535)"},
        {u"0x10", "is not a whole number"},
        {u"１", "is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8FromText(c.text));
        const std::string problem = portTextProblem(c.text);
        EXPECT_EQ(problem.empty(), *c.problem == 0) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(SplitIntoLines, BreaksAtCrLfCrAndLf) {
    EXPECT_EQ(lines(u"a\r\n\r\nb"), (TextList{u"a", u"", u"b"}));
    EXPECT_EQ(lines(u"a\r\n"), (TextList{u"a"}));
    EXPECT_EQ(lines(u"a\rb\nc\n\rd"), (TextList{u"a", u"b", u"c", u"", u"d"}));
    EXPECT_EQ(lines(Text(u"a\nb\0c\nd", 7)), (TextList{u"a", u"b"}));
    EXPECT_EQ(lines(u""), TextList{});
}

TEST(TextRules, ContainsEqualsTrimUpperCase) {
    EXPECT_TRUE(contains(u"Servers:", u"Server"));
    EXPECT_FALSE(contains(u"Servers", u"servers"));
    EXPECT_FALSE(contains(u"anything", u""));
    EXPECT_FALSE(equals(u"abc", u"ABC"));
    EXPECT_EQ(trim(Text(u" \t\0x y\r\n", 8)), u"x y");
    EXPECT_EQ(trim(u" \x01\x1f "), u"");
    EXPECT_EQ(upperCase(u"/wS"), u"/WS");
    EXPECT_EQ(upperCase(u"`abcdefghijklmnopqrstuvwxyz{"), u"`ABCDEFGHIJKLMNOPQRSTUVWXYZ{");
    EXPECT_EQ(upperCase(u"čevapi é"), u"čEVAPI é");
}

TEST(TextList, FindIgnoresCaseNamesAndValues) {
    TextList list{u"Microsoft SQL Server", u"SQL Server=Microsoft SQL Server", u"a=b=c", u"plain"};
    EXPECT_EQ(list.indexOf(u"microsoft sql server"), 0);
    EXPECT_EQ(list.indexOf(u"nothing"), -1);
    EXPECT_EQ(list.name(2), u"a");
    EXPECT_EQ(list.valueFromIndex(2), u"b=c");
    EXPECT_EQ(list.name(3), u"");
    EXPECT_EQ(list.value(u"sql server"), u"Microsoft SQL Server");
    EXPECT_EQ(list.value(u"plain"), u"");
}

TEST(TextList, SetValueReplacesAppendsAndDeletes) {
    TextList list{u"SQL Server=old", u"MySQL=MySQL"};
    list.setValue(u"sql server", u"new");
    EXPECT_EQ(list, (TextList{u"sql server=new", u"MySQL=MySQL"}));
    list.setValue(u"ODBC", u"ODBC");
    EXPECT_EQ(list[2], u"ODBC=ODBC");
    list.setValue(u"mysql", u"");
    EXPECT_EQ(list, (TextList{u"sql server=new", u"ODBC=ODBC"}));
    list.setValue(u"absent", u"");
    EXPECT_EQ(list.count(), 2);
}

TEST(Utf8, RoundTripsEveryCodeUnitPattern) {
    const Text samples[] = {u"plain",
                            u"čšž €",
                            u"\U0001F600",
                            Text(1, char16_t(0xD800)),
                            Text(1, char16_t(0xDC00)) + u"x",
                            Text(u"a\0b", 3)};
    for (const auto& s : samples) {
        EXPECT_EQ(textFromUtf8(utf8FromText(s)), s);
    }
    EXPECT_EQ(textFromUtf8("a\xFF"
                           "b"),
              u"a\uFFFDb");
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_TRUE(isValidUtf8("\xC3\xA9"));
}

TEST(Utf8, KeepingBytesDecodesUtf8AndKeepsEveryOtherByte) {
    const auto kept = [](unsigned char byte) { return Text(1, char16_t(0xDC00 + byte)); };
    struct Case {
        std::string bytes;
        Text text;
    };
    const Case cases[] = {
        {"Ra\xC4\x8Duni \xE8", u"Računi " + kept(0xE8)},
        {"\xF0\x9F\x98\x80\xC4", u"\U0001F600" + kept(0xC4)},
        // Encoded surrogates, overlong forms and truncated sequences are not UTF-8.
        {"\xED\xB2\x80", kept(0xED) + kept(0xB2) + kept(0x80)},
        {"\xC0\xAF", kept(0xC0) + kept(0xAF)},
        {"\xE2\x82", kept(0xE2) + kept(0x82)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textFromUtf8KeepingBytes(c.bytes), c.text);
        EXPECT_EQ(utf8KeepingBytesFromText(c.text), c.bytes);
    }
    // A lone surrogate that stands for no byte keeps its three-byte form.
    EXPECT_EQ(utf8KeepingBytesFromText(Text(1, char16_t(0xD800))), "\xED\xA0\x80");
}

TEST(ShowableNames, ControlAndReorderingCharactersAreRefused) {
    struct Case {
        const char* name;
        Text text;
        bool showable;
    };
    const Case cases[] = {
        {"host and instance", u"SQL1\\ERP", true},
        {"host and port", u"127.0.0.1:1433", true},
        {"letters beyond ASCII", u"Računi-ŠKODA", true},
        {"a character beyond U+FFFF", u"db\U0001F600", true},
        {"blank inside", u"MY HOST", true},
        {"empty", u"", false},
        {"NUL", Text(u"a\0b", 3), false},
        {"escape sequence", u"\x1b[2Jx", false},
        {"title sequence ended by BEL", u"\x1b]0;TITLE\x07", false},
        {"line feed", u"two\nservers", false},
        {"tab", u"a\tb", false},
        {"DEL", u"a\x7f", false},
        {"C1 control sequence introducer",
         u"a\x9b"
         u"2J",
         false},
        {"last C1 control", u"a\x9f", false},
        {"first character after the C1 range", u"a\xa0", true},
        {"right-to-left override", u"evil\u202Ecod.exe", false},
        {"left-to-right embedding", u"\u202Ax", false},
        {"first isolate", u"\u2066x", false},
        {"pop directional isolate", u"x\u2069", false},
        {"Arabic letter mark", u"x\u061C", false},
        {"right-to-left mark", u"x\u200F", false},
        {"zero-width space", u"sq\u200Bl1", false},
        {"word joiner", u"x\u2060", false},
        {"byte-order mark", u"\uFEFFx", false},
        {"line separator", u"a\u2028b", false},
        {"paragraph separator", u"a\u2029b", false},
        {"lone high surrogate", Text(u"a") + char16_t(0xD800), false},
        {"lone low surrogate (a byte that was not UTF-8)", Text(u"a") + char16_t(0xDCE8), false},
        {"pair in the wrong order", Text(1, char16_t(0xDE00)) + char16_t(0xD83D), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isShowableName(c.text), c.showable) << c.name;
    }
}

TEST(SameTextSet, HoldsOneOfTheTextsThatSameTextFindsEqual) {
    SameTextSet set;
    EXPECT_TRUE(set.insert(u"Host\\Inst").second);
    EXPECT_FALSE(set.insert(u"HOST\\inst").second);
    // Only "a" to "z" fold, as in the list look-ups.
    EXPECT_TRUE(set.insert(u"čšž").second);
    EXPECT_TRUE(set.insert(u"ČŠŽ").second);
    EXPECT_TRUE(set.insert(u"Host\\Ins").second);
    EXPECT_EQ(set.size(), 4u);
}
