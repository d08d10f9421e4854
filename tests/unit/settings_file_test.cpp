// The settings file against whole-file fixtures: creation, appending a section, replacing
// values where they stand, normalising hand edits, byte-order marks, errors, atomic saves.
#include "TestSupport.h"
#include "cipher/ValueCipher.h"
#include "settings/ConnectionSection.h"
#include "settings/IniFile.h"
#include "settings/IniKey.h"
#include "system/CodePage.h"
#include "system/Files.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>

#ifndef _WIN32
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <latch>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

using namespace dbw;
using namespace std::string_literals;
using dbw::test::fixture;
using dbw::test::readBytes;
using dbw::test::TempDir;
using dbw::test::writeBytes;

namespace {

// What the project writes: the fixture's text with the UTF-8 mark where the 8-bit code page
// is UTF-8 (everywhere but Windows with a legacy code page).
std::string asWritten(const std::string& text) {
    return (ansiCodePageIsUtf8() ? std::string("\xEF\xBB\xBF") : std::string()) + text;
}

Text pathText(const std::filesystem::path& p) {
    return p.u16string();
}

std::vector<IniValue> connection(const char16_t* provider, const char16_t* nameKey,
                                 const char16_t* system, const char16_t* server,
                                 const char16_t* port, const char16_t* user,
                                 const char16_t* password, const char16_t* db) {
    return {{u"SQLProvider", provider},
            {nameKey, system},
            {u"SQLServer", server},
            {u"SQLServerPort", port},
            {u"SQLUser", user, true},
            {u"SQLPassw", password, true},
            {u"SQLDB", db}};
}

const auto kErp = connection(u"SQL Server", u"ERP", u"Pantheon", u"SRV01\\SQLEXPRESS", u"1433",
                             u"sa", u"Geslo123", u"PA_DEMO");
const auto kWs = connection(u"MySQL", u"WS", u"Magento", u"127.0.0.1", u"3306", u"root",
                            u"Sh0p-Pass", u"magento");

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        _putenv_s(kIniKeyVariable, "");
#else
        unsetenv(kIniKeyVariable);
#endif
    }
    TempDir dir;
    std::filesystem::path file = dir / "settings.ini";
    Text path = pathText(file);
};

} // namespace

TEST_F(SettingsFile, NewFileHoldsOneSectionInTheWrittenFormat) {
    pWriteINIValues(path, u"ERPConnection", kErp);
    EXPECT_EQ(readBytes(file), asWritten(fixture("ini/new_erp_section.ini")));

    // Seven single writes, as the file operation is called one value at a time, give the same.
    const auto other = dir / "single.ini";
    for (const auto& v : kErp) {
        pWriteINI(pathText(other), u"ERPConnection", v.key, v.value, v.encrypt);
    }
    EXPECT_EQ(readBytes(other), readBytes(file));
}

TEST_F(SettingsFile, ASecondSectionIsAppendedAndTheFirstKept) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    pWriteINIValues(path, u"WSConnection", kWs);
    EXPECT_EQ(readBytes(file), asWritten(fixture("ini/erp_and_ws.ini")));

    // Saving the same values again changes nothing.
    pWriteINIValues(path, u"erpconnection", kErp);
    EXPECT_EQ(readBytes(file), asWritten(fixture("ini/erp_and_ws.ini")));
}

TEST_F(SettingsFile, HandEditsAreNormalisedAndValuesReplacedWhereTheyStandCommentsKept) {
    writeBytes(file, fixture("ini/hand_edited.ini"));
    pWriteINIValues(path, u"ERPConnection",
                    connection(u"SQL Server", u"ERP", u"Pantheon", u"SRV02", u"1434", u"webshop",
                               u"s3cret", u"PA_NEW"));
    EXPECT_EQ(readBytes(file), asWritten(fixture("ini/hand_edited_rewritten.ini")));
}

TEST_F(SettingsFile, ReadsBackPlainAndEncryptedValues) {
    writeBytes(file, fixture("ini/erp_and_ws.ini"));
    EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLServer", false), u"SRV01\\SQLEXPRESS");
    EXPECT_EQ(fReadINI(path, u"erpconnection", u"sqlpassw", true), u"Geslo123");
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLUser", true), u"root");
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLUser", false), u"hT/vyMFCc+h91hE2ojxzww==");
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"Missing", false), u"");
    EXPECT_EQ(fReadINI(path, u"Missing", u"SQLDB", true), u"");
}

// The one reading of a section, which the window and the command line share: the server text
// split as the server box splits it, the port-"0" rule, secrets checked to encrypt back.
TEST_F(SettingsFile, AConnectionSectionIsReadAsTheCredentialsPageTakesItIn) {
    struct Case {
        const char16_t* server;
        const char16_t* portLine; // the SQLServerPort line, or none
        const char16_t* host;
        std::optional<Text> port;           // none: the port field keeps its text
        const char16_t* provider = nullptr; // the SQLProvider line's value, or none
    };
    const Case cases[] = {
        {u"db", u"SQLServerPort=0", u"db", std::nullopt},
        {u"db", u"SQLServerPort=1433", u"db", u"1433"},
        {u"db", nullptr, u"db", u""}, // a missing port empties the field
        {u"db:5", u"SQLServerPort=0", u"db", u"5"},
        {u"db:5", u"SQLServerPort=7", u"db", u"7"},
        {u"db:5", nullptr, u"db", u""},
        {u"::1", u"SQLServerPort=0", u"::1", std::nullopt}, // an IPv6 address alone
        {u"[::1]:3306", u"SQLServerPort=0", u"::1", u"3306"},
        {u"[fe80::1]", u"SQLServerPort=0", u"fe80::1", u""},
        {u"\"a:b\":5", u"SQLServerPort=0", u"a:b", u"5"},
        {u"db,1433", u"SQLServerPort=0", u"db", u"1433", u"SQL Server"},
        {u"db\\INST,50123", u"SQLServerPort=0", u"db\\INST", u"50123", u"SQL Server"},
        // a provider whose server is no host: the text whole
        {u"DRIVER={FreeTDS};SERVER=tcp:db,1433", u"SQLServerPort=0",
         u"DRIVER={FreeTDS};SERVER=tcp:db,1433", std::nullopt, u"ODBC"},
    };
    const ConnectionSectionNames& ws = *connectionSectionNames(1); // web store
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8FromText(c.server));
        const Text text = u"[WSConnection]\nSQLServer=" + Text(c.server) + u"\n" +
                          (c.portLine ? Text(c.portLine) : Text()) +
                          (c.provider ? u"\nSQLProvider=" + Text(c.provider) : Text());
        const StoredConnectionSection s = readConnectionSection(IniDocument::parse(text), ws);
        EXPECT_EQ(s.server, c.host);
        EXPECT_EQ(s.port, c.port);
    }

    const Text user = fEncryptValue(u"root", c_ini_key());
    const Text otherKey = fEncryptValue(u"root", u"another key");
    const StoredConnectionSection s = readConnectionSection(
        IniDocument::parse(u"[wsconnection]\nsqlprovider=mysql\nWS=Magento\nSQLUser=" + user +
                           u"\nSQLPassw=" + otherKey + u"\nSQLDB=shop\n"),
        ws);
    EXPECT_EQ(s.provider, u"mysql"); // as stored
    EXPECT_EQ(s.system, u"Magento");
    EXPECT_EQ(s.database, u"shop");
    EXPECT_EQ(s.user.value(), u"root");
    EXPECT_TRUE(s.user.reencrypts);
    EXPECT_FALSE(s.password.reencrypts);
    for (const Text& plain : {Text(u"secret"), Text()}) { // plain text; a missing key
        const StoredConnectionSection p = readConnectionSection(
            IniDocument::parse(u"[WSConnection]\nSQLPassw=" + plain + u"\n"), ws);
        EXPECT_EQ(p.password.reencrypts, plain.empty()) << utf8FromText(plain);
        EXPECT_EQ(p.server, u"");
        EXPECT_EQ(p.port, u"");
    }
}

TEST_F(SettingsFile, EmptyCredentialsAreWrittenAndReadAsEmpty) {
    pWriteINIValues(path, u"ERPConnection", {{u"SQLUser", u"", true}, {u"SQLPassw", u"", true}});
    EXPECT_EQ(readBytes(file), asWritten("[ERPConnection]\r\nSQLUser=\r\nSQLPassw=\r\n\r\n"));
    EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLUser", true), u"");
}

TEST_F(SettingsFile, ByteOrderMarksSelectTheEncoding) {
    const Text text = u"[WSConnection]\r\nWS=Čebela €\r\nSQLDB=trgovina\r\n";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (const char16_t u : text) {
        le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        be += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    }
    const std::string utf8 = "\xEF\xBB\xBF" + utf8FromText(text);
    for (const auto& bytes : {utf8, le, be}) {
        writeBytes(file, bytes);
        EXPECT_EQ(fReadINI(path, u"WSConnection", u"WS", false), u"Čebela €");
        // Rewritten in the 8-bit code page (with the UTF-8 mark only where that is UTF-8).
        pWriteINI(path, u"WSConnection", u"SQLDB", u"x", false);
        EXPECT_EQ(readBytes(file),
                  asWritten(ansiFromText(u"[WSConnection]\r\nWS=Čebela €\r\nSQLDB=x\r\n\r\n")));
    }
    // A U+0000 ends the text.
    writeBytes(file, std::string("[S]\r\na=1\r\n\0b=2\r\n", 16));
    EXPECT_EQ(fReadINI(path, u"S", u"b", false), u"");
    EXPECT_EQ(fReadINI(path, u"S", u"a", false), u"1");
}

TEST_F(SettingsFile, BytesThatAreNotUtf8AreKeptThroughARewrite) {
    if (!ansiCodePageIsUtf8()) {
        GTEST_SKIP() << "the 8-bit code page is not UTF-8";
    }
    // One stray Windows-1250 byte (E8) must not turn the rest of the file into Latin-1, and
    // a save of other values gives back every byte of the entries it did not set, with or
    // without the UTF-8 mark.
    const std::string entries = "[ERPConnection]\r\nSQLDB=Ra\xC4\x8Duni\r\nERP=Pan\xE8on\r\n"
                                "SQLServer=\xED\xB2\x80\xC4\r\n";
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        writeBytes(file, mark + entries);
        EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLDB", false), u"Računi");
        pWriteINI(path, u"ERPConnection", u"SQLServerPort", u"1433", false);
        EXPECT_EQ(readBytes(file), asWritten(entries + "SQLServerPort=1433\r\n\r\n"));
        // The kept bytes are read back as the same text, and that text is written as them.
        const Text system = fReadINI(path, u"ERPConnection", u"ERP", false);
        pWriteINI(path, u"ERPConnection", u"ERP", system, false);
        EXPECT_EQ(readBytes(file), asWritten(entries + "SQLServerPort=1433\r\n\r\n"));
    }
}

TEST_F(SettingsFile, DuplicatesResolveToTheFirst) {
    writeBytes(file, "[A]\r\nk=1\r\nK=2\r\n[a]\r\nk=3\r\n");
    EXPECT_EQ(fReadINI(path, u"a", u"k", false), u"1");
    pWriteINI(path, u"A", u"K", u"9", false);
    EXPECT_EQ(readBytes(file), asWritten("[A]\r\nK=9\r\nK=2\r\n\r\n[a]\r\nk=3\r\n\r\n"));
}

TEST_F(SettingsFile, ErrorsNameTheFileAndTheReason) {
    const Text missingFolder = pathText(dir / "no-such-folder" / "settings.ini");
    try {
        pWriteINI(missingFolder, u"S", u"k", u"v", false);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Cannot create file \"" + utf8FromText(missingFolder) + "\". ", 0),
                  0u)
            << e.what();
        EXPECT_GT(std::string(e.what()).size(), utf8FromText(missingFolder).size() + 23);
    }
    try {
        fReadINI(path, u"S", u"k", false);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Cannot open file \"" + utf8FromText(path) + "\". ", 0), 0u)
            << e.what();
    }
}

TEST_F(SettingsFile, ValuesThatWouldBreakTheLineStructureAreRefused) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    const Text bad[] = {u"a\rb", u"a\nb", Text(u"a\0b", 3)};
    for (const auto& value : bad) {
        auto values = kErp;
        values[6].value = value;
        EXPECT_THROW(pWriteINIValues(path, u"ERPConnection", values), SettingsValueError);
        EXPECT_EQ(readBytes(file), fixture("ini/new_erp_section.ini")); // nothing written
    }
    // Where the file is UTF-8, a lone surrogate that stands for no kept byte, or kept bytes
    // that would join into another character, cannot be read back as written.
    if (ansiCodePageIsUtf8()) {
        const Text unkept[] = {u"a" + Text(1, char16_t(0xD800)) + u"b",
                               Text{char16_t(0xDCC4), char16_t(0xDC8D)}};
        for (const auto& value : unkept) {
            EXPECT_THROW(pWriteINI(path, u"ERPConnection", u"SQLDB", value, false),
                         SettingsValueError);
            EXPECT_EQ(readBytes(file), fixture("ini/new_erp_section.ini"));
        }
    }
    // Encrypted, such a value is plain Base64 and is stored.
    pWriteINI(path, u"ERPConnection", u"SQLPassw", u"line\r\nbreak", true);
    EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLPassw", true), u"line\r\nbreak");
}

TEST_F(SettingsFile, LettersTheCodePageLacksAreRefusedByName) {
    if (ansiCodePageIsUtf8()) {
        GTEST_SKIP() << "the 8-bit code page is UTF-8, which holds every letter";
    }
    // Cyrillic is in no Latin code page; "ā" has a look-alike ("a") that Windows writes unless
    // asked not to, which reads back as another, valid name.
    EXPECT_EQ(ansiFromText(u"ā"), "?");
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    const std::string page = std::to_string(ansiCodePageNumber());
    const std::pair<Text, std::string> cases[] = {
        {u"База", "\"Б\", \"а\", \"з\""},
        {u"PODJETJE_ā", "\"ā\""},
    };
    for (const auto& [value, letters] : cases) {
        try {
            pWriteINI(path, u"ERPConnection", u"SQLDB", value, false);
            ADD_FAILURE() << "stored " << utf8FromText(value);
        } catch (const SettingsValueError& e) {
            EXPECT_EQ(e.reason(), "holds letters that the settings file's code page (" + page +
                                      ") cannot hold: " + letters +
                                      "; they would be saved as other letters. Use letters of "
                                      "that code page.");
        }
        EXPECT_EQ(readBytes(file), fixture("ini/new_erp_section.ini")); // nothing written
    }
}

TEST_F(SettingsFile, Utf8WithoutAMarkIsNamedWithHowTheCodePageReadsIt) {
    // Code page 1250 for the bytes these cases hold (the rest read as Latin-1, as 1250 does
    // for most of them).
    const CodePageReader cp1250{1250, [](std::string_view bytes) {
                                    Text text;
                                    for (const char c : bytes) {
                                        const auto b = static_cast<unsigned char>(c);
                                        text += b == 0x8C   ? u'Ś'
                                                : b == 0xC4 ? u'Ä'
                                                : b == 0xC5 ? u'Ĺ'
                                                : b == 0xBD ? u'˝'
                                                            : static_cast<char16_t>(b);
                                    }
                                    return text;
                                }};
    const std::string notepad = "[ERPConnection]\r\nERP=Pantheon\r\nSQLDB=PODJETJE_\xC4\x8C"
                                "\xC5\xA0\xC5\xBD\r\n[WSConnection]\r\nSQLDB=shop\r\n";
    const Text note = u"settings.ini looks like UTF-8 without a byte-order mark (as Notepad saves "
                      u"it); the application reads it in code page 1250, as PODJETJE_ÄŚĹ\u00A0Ĺ˝. "
                      u"Save it again from the wizard, or in Notepad as ANSI.";
    const struct {
        std::string bytes;
        const char16_t* section;
        bool named;
    } cases[] = {
        {notepad, u"ERPConnection", true},      {notepad, u"", true},
        {notepad, u"WSConnection", false},      // its values read as written
        {"\xEF\xBB\xBF" + notepad, u"", false}, // the mark says UTF-8
        {"[S]\r\nk=Pan\xE8on\r\n", u"", false}, // not UTF-8: a code-page file
        {"[S]\r\nk=plain\r\n", u"", false},     // ASCII reads the same everywhere
    };
    for (const auto& c : cases) {
        const auto got = utf8WithoutMarkNote(u"C:\\cp\\settings.ini", c.bytes, c.section, cp1250);
        EXPECT_EQ(got.has_value(), c.named) << c.bytes;
        if (got && c.named) {
            EXPECT_EQ(*got, note);
        }
    }
    // Where the code page is UTF-8 there is nothing to misread.
    EXPECT_FALSE(utf8WithoutMarkNote(u"settings.ini", notepad, u"", {65001, textFromUtf8}));
}

TEST_F(SettingsFile, ASaveTakesAUtf8FileWithoutAMarkAsUtf8WhenAsked) {
    if (ansiCodePageIsUtf8()) {
        GTEST_SKIP() << "the 8-bit code page is UTF-8: such a file is read as UTF-8 already";
    }
    // Letters of both Latin code pages (1250 and 1252), saved by Notepad as UTF-8.
    writeBytes(file, "[WSConnection]\r\nWS=M\xC3\xBCller \xC3\x96l\r\n");
    pWriteINIValues(path, u"WSConnection", {{u"SQLDB", u"shop"}}, {}, OldFileAs::Utf8);
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"WS", false), u"Müller Öl");
    // A letter the code page lacks in an entry the save keeps is refused, not lost.
    const std::string cyrillic = "[WSConnection]\r\nWS=\xD0\x91\r\n";
    writeBytes(file, cyrillic);
    EXPECT_THROW(pWriteINIValues(path, u"WSConnection", {{u"SQLDB", u"shop"}}, {}, OldFileAs::Utf8),
                 SettingsValueError);
    EXPECT_EQ(readBytes(file), cyrillic);
}

TEST_F(SettingsFile, AFileThatIsNotASettingsFileIsRefusedAndLeftUntouched) {
    // A save would drop the line named: text that is not a section, an entry, a comment or
    // blank, or anything after a U+0000, where every reader's text ends.
    std::string utf16NoSection = "\xFF\xFE";
    for (const char c : std::string("just text\r\n")) {
        utf16NoSection += {c, '\0'};
    }
    const struct {
        std::string bytes;
        int line;
    } refused[] = {
        {"DB_HOST=10.0.0.5\nLOG_LEVEL=debug\n", 1},                  // another program's settings
        {"127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n", 1}, // a copy of /etc/hosts
        {std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0[S]\r\nk=v\r\n",
                     20),
         1}, // binary, with a section
        {utf16NoSection, 1},
        {"{\n  \"servers\":\n  [\"a\", \"b\"]\n}\n", 1}, // JSON with an array on one line
        {"; notes\r\n[TOC]\r\n\r\nSome text.\r\n", 4},   // Markdown
        {"id,name\n[1],[2]\n", 1},                       // CSV
        {"[S]\r\nk=v\r\nflag\r\n", 3},                   // a line without "=" in a section
        {"[S]\r\n; a\0b\r\n[T]\r\n"s, 3},                // a section no reader sees
    };
    for (const auto& c : refused) {
        writeBytes(file, c.bytes);
        try {
            pWriteINIValues(path, u"ERPConnection", kErp);
            ADD_FAILURE() << "written over: " << c.bytes;
        } catch (const NotSettingsFileError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + utf8FromText(path) +
                                                 "\" is not a settings file (line " +
                                                 std::to_string(c.line) + " "),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(readBytes(file), c.bytes);
    }
    // Empty, blank, or only the mark: a settings file with nothing in it yet.
    for (const std::string bytes : {"", " \r\n\t\n", "\xEF\xBB\xBF"}) {
        writeBytes(file, bytes);
        pWriteINIValues(path, u"ERPConnection", kErp);
        EXPECT_EQ(readBytes(file), asWritten(fixture("ini/new_erp_section.ini")));
    }
}

TEST_F(SettingsFile, CommentsAndTheBlankLinesAmongThemStayWhereTheyWere) {
    // Each file gets SQLDB=PA in [ERPConnection]; a second save changes nothing.
    const struct {
        std::string before, after;
    } cases[] = {
        {"; managed by ops\r\n[Application]\r\n; level\r\nLogLevel=info\r\n",
         "; managed by ops\r\n[Application]\r\n; level\r\nLogLevel=info\r\n\r\n"
         "[ERPConnection]\r\nSQLDB=PA\r\n\r\n"},
        {"[ERPConnection]\r\n  ; the demo one\r\nsqldb = old\n; about WS\n[WSConnection]\n",
         "[ERPConnection]\r\n  ; the demo one\r\nSQLDB=PA\r\n\r\n; about WS\r\n"
         "[WSConnection]\r\n\r\n"},
        {"; template\r\n", "; template\r\n[ERPConnection]\r\nSQLDB=PA\r\n\r\n"},
        {"[ERPConnection]\r\nSQLDB=old\r\n\r\n; end\r\n\r\n; more\r\n",
         "[ERPConnection]\r\nSQLDB=PA\r\n\r\n; end\r\n\r\n; more\r\n"},
        // Blank lines without a comment go as before.
        {"\r\n[ERPConnection]\r\n\r\nSQLDB=old\r\n\r\n\r\n", "[ERPConnection]\r\nSQLDB=PA\r\n\r\n"},
        // A U+0000 in the last comment: the comment stays whole, after the sections.
        {"[ERPConnection]\r\n; a\0b\r\n"s, "[ERPConnection]\r\nSQLDB=PA\r\n\r\n; a\0b\r\n"s},
    };
    for (const auto& c : cases) {
        writeBytes(file, c.before);
        pWriteINI(path, u"ERPConnection", u"SQLDB", u"PA", false);
        EXPECT_EQ(readBytes(file), asWritten(c.after)) << c.before;
        pWriteINI(path, u"ERPConnection", u"SQLDB", u"PA", false);
        EXPECT_EQ(readBytes(file), asWritten(c.after)) << c.before;
        EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLDB", false), u"PA");
    }
}

TEST_F(SettingsFile, AUtf16FileWithoutAMarkIsReadAsUtf16) {
    for (const bool bigEndian : {false, true}) {
        std::string bytes;
        for (const char c : std::string("; notes\r\n[ERPConnection]\r\nSQLDB=old\r\n")) {
            bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        writeBytes(file, bytes);
        EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLDB", false), u"old");
        pWriteINI(path, u"ERPConnection", u"SQLDB", u"PA", false);
        EXPECT_EQ(readBytes(file), asWritten("; notes\r\n[ERPConnection]\r\nSQLDB=PA\r\n\r\n"));
    }
}

TEST_F(SettingsFile, ValuesWithBlanksAtTheirEndsAreRefused) {
    // They would be read back trimmed, as another value.
    for (const Text value : {u" PA_DEMO", u"PA_DEMO ", u"PA_DEMO\t"}) {
        EXPECT_THROW(pWriteINI(path, u"ERPConnection", u"SQLDB", value, false), SettingsValueError);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(SettingsFile, ReadingIsBoundedToRegularFilesOfAtMost16MiB) {
    const auto large = dir / "large.ini";
    {
        std::ofstream out(large, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kMaxFileSize));
        out.put('\n'); // one byte more than a settings file may hold
    }
    try {
        readWholeFile(pathText(large));
        ADD_FAILURE() << "read";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 16 MiB"), std::string::npos) << e.what();
    }
    std::filesystem::resize_file(large, kMaxFileSize);
    EXPECT_EQ(readWholeFile(pathText(large)).size(), kMaxFileSize);
}

TEST_F(SettingsFile, ANameNoFileCanHaveIsRefused) {
    std::vector<Text> names = {pathText(dir.path()) + Text(u"/settings\0.ini", 14)};
#ifndef _WIN32
    // A lone surrogate that stands for no byte.
    names.push_back(pathText(dir.path()) + u"/settings" + Text(1, char16_t(0xD800)) + u".ini");
#endif
    for (const Text& name : names) {
        EXPECT_THROW(pWriteINIValues(name, u"ERPConnection", kErp), FileError);
        EXPECT_THROW(readWholeFile(name), FileError);
        EXPECT_FALSE(fileExists(name));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              0);
}

TEST_F(SettingsFile, AFailureBeforeTheRenameLeavesTheOldFileWhole) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    EXPECT_THROW(pWriteINIValues(path, u"WSConnection", kWs,
                                 [] { throw std::runtime_error("disk pulled"); }),
                 std::runtime_error);
    EXPECT_EQ(readBytes(file), fixture("ini/new_erp_section.ini"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1); // the temporary file is gone
}

TEST_F(SettingsFile, AWriterKilledBeforeTheRenameLeavesTheOldFileWhole) {
    // The writer dies in a child process. Where the child re-runs this test from the start
    // (Windows), it finds the parent's folder in the environment and works there.
    constexpr const char* kFolderVariable = "DBWIZARD_TEST_KILLED_WRITER_FOLDER";
    std::filesystem::path folder = dir.path();
    if (const char* inherited = std::getenv(kFolderVariable)) {
        folder = inherited;
    } else {
#ifdef _WIN32
        _putenv_s(kFolderVariable, folder.string().c_str());
#else
        setenv(kFolderVariable, folder.string().c_str(), 1);
#endif
    }
    const auto victim = folder / "settings.ini";
    const Text victimPath = pathText(victim);
    writeBytes(victim, fixture("ini/new_erp_section.ini"));
    EXPECT_DEATH(pWriteINIValues(victimPath, u"WSConnection", kWs, [] { std::abort(); }), "");
#ifdef _WIN32
    _putenv_s(kFolderVariable, "");
#else
    unsetenv(kFolderVariable);
#endif
    EXPECT_EQ(readBytes(victim), fixture("ini/new_erp_section.ini"));
    // The writer did get as far as its temporary file, which it left behind with its lock
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              3);
    // The next save succeeds and removes the stray temporary file.
    pWriteINIValues(victimPath, u"WSConnection", kWs);
    EXPECT_EQ(readBytes(victim), asWritten(fixture("ini/erp_and_ws.ini")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOrdinaryUser = 65534; // "nobody"
constexpr gid_t kOrdinaryGroup = 65534;

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Hands a file or folder to the ordinary user the saves run as (see saveAsOrdinaryUser).
void giveToOrdinaryUser(const fs::path& p) {
    if (runningAsRoot()) {
        ASSERT_EQ(::chown(p.c_str(), kOrdinaryUser, kOrdinaryGroup), 0) << p;
    }
}

// Saves into folder/settings.ini as an ordinary user, to whom the file system's permissions
// apply: in a child process that gives up root's rights when the test runs as root (working
// in the folder, whose parents it may not be allowed to pass), else here. Returns the error's
// text, or "" when it saved, and the path that the save was given.
struct SaveOutcome {
    std::string error;
    std::string path;
};
SaveOutcome saveAsOrdinaryUser(const fs::path& folder, const std::vector<IniValue>& values) {
    const auto attempt = [&](const fs::path& settings) -> std::string {
        try {
            pWriteINIValues(pathText(settings), u"WSConnection", values);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    if (!runningAsRoot()) {
        return {attempt(folder / "settings.ini"), (folder / "settings.ini").string()};
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        return {"no pipe", ""};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string outcome = "cannot give up root's rights";
        if (::chdir(folder.c_str()) == 0 && ::setgroups(0, nullptr) == 0 &&
            ::setgid(kOrdinaryGroup) == 0 && ::setuid(kOrdinaryUser) == 0) {
            outcome = attempt("settings.ini");
        }
        outcome = (outcome.empty() ? "+" : "-") + outcome;
        [[maybe_unused]] const auto n = ::write(channel[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string outcome;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        outcome.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {outcome.empty() ? "the child died" : outcome.substr(1), "settings.ini"};
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
}

std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

// Names may have up to 255 bytes (Windows limits whole paths instead).
TEST_F(SettingsFile, ANameOfUpTo255BytesCanBeSaved) {
    for (const std::size_t length : {240u, 241u, 255u}) {
        const auto longFile = dir / (std::string(length - 4, 's') + ".ini");
        pWriteINIValues(pathText(longFile), u"ERPConnection", kErp);
        EXPECT_EQ(readBytes(longFile), asWritten(fixture("ini/new_erp_section.ini"))) << length;
    }
}

TEST_F(SettingsFile, ASaveThroughASymbolicLinkWritesItsTarget) {
    fs::create_directory(dir / "shared");
    const auto target = dir / "shared" / "settings.ini";
    writeBytes(target, fixture("ini/new_erp_section.ini"));
    for (const fs::path& link : {fs::path("shared/settings.ini"), target}) { // relative, absolute
        fs::remove(file);
        fs::create_symlink(link, file);
        pWriteINIValues(path, u"WSConnection", kWs);
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(readBytes(target), asWritten(fixture("ini/erp_and_ws.ini")));
        EXPECT_EQ(entriesIn(dir / "shared"), 1u);
    }
}

TEST_F(SettingsFile, AHardLinkedFileIsRewrittenInPlace) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    const auto other = dir / "copy-for-the-service.ini";
    fs::create_hard_link(file, other);
    const ino_t before = inodeOf(file);
    pWriteINIValues(path, u"WSConnection", kWs);
    EXPECT_EQ(readBytes(other), asWritten(fixture("ini/erp_and_ws.ini")));
    EXPECT_EQ(inodeOf(file), before);
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    // Shorter content leaves nothing of the longer one behind.
    writeBytes(file, fixture("ini/erp_and_ws.ini") + std::string(100, '\n'));
    pWriteINIValues(path, u"WSConnection", kWs);
    EXPECT_EQ(readBytes(other), asWritten(fixture("ini/erp_and_ws.ini")));
}

TEST_F(SettingsFile, PermissionsDecideAsForAnyWrite) {
    // An ordinary user's folder and settings file, with these modes.
    struct Case {
        fs::perms folder, file;
        bool saved;
    };
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    const auto rx = fs::perms::owner_read | fs::perms::owner_exec;
    const auto rwx = rw | fs::perms::owner_exec;
    const Case cases[] = {
        {rwx, fs::perms::owner_read, false}, // a read-only file is refused
        {rx, rw, true},                      // a writable file in a closed folder is saved
        {rx, fs::perms::owner_read, false},
    };
    const auto site = dir / "site";
    const auto settings = site / "settings.ini";
    for (const auto& c : cases) {
        fs::create_directory(site);
        writeBytes(settings, fixture("ini/new_erp_section.ini"));
        giveToOrdinaryUser(site);
        giveToOrdinaryUser(settings);
        fs::permissions(settings, c.file);
        fs::permissions(site, c.folder);
        const ino_t before = inodeOf(settings);

        const auto [error, used] = saveAsOrdinaryUser(site, kWs);

        fs::permissions(site, rwx);
        if (c.saved) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(readBytes(settings), asWritten(fixture("ini/erp_and_ws.ini")));
            EXPECT_EQ(inodeOf(settings), before);
        } else {
            EXPECT_EQ(error, "Cannot create file \"" + used + "\". " + std::strerror(EACCES));
            EXPECT_EQ(readBytes(settings), fixture("ini/new_erp_section.ini"));
        }
        EXPECT_EQ(entriesIn(site), 1u);
        fs::remove_all(site);
    }
}

TEST_F(SettingsFile, AnotherUsersFileInAStickyFolderIsRewrittenInPlace) {
    // As in /tmp: the folder takes new files, but only a file's owner may rename over it.
    if (!runningAsRoot()) {
        GTEST_SKIP() << "another user's file needs root to set up";
    }
    const auto site = dir / "site";
    const auto settings = site / "settings.ini";
    fs::create_directory(site);
    fs::permissions(site, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    writeBytes(settings, fixture("ini/new_erp_section.ini"));
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::others_read | fs::perms::others_write);
    const ino_t before = inodeOf(settings);

    const auto [error, used] = saveAsOrdinaryUser(site, kWs);

    EXPECT_EQ(error, "");
    EXPECT_EQ(readBytes(settings), asWritten(fixture("ini/erp_and_ws.ini")));
    EXPECT_EQ(inodeOf(settings), before);
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0606u);
    EXPECT_EQ(entriesIn(site), 1u);
}

TEST_F(SettingsFile, ASaveKeepsModeOwnerAndGroup) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(file, mode);
    // As root the file belongs to an ordinary user; otherwise to one of this user's groups
    // other than the primary one, where there is one.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    uid_t owner = st.st_uid;
    gid_t group = st.st_gid;
    if (runningAsRoot()) {
        owner = kOrdinaryUser;
        group = kOrdinaryGroup;
    } else {
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        for (int i = 0; i < n; ++i) {
            if (groups[i] != ::getegid()) {
                group = groups[i];
            }
        }
    }
    ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
    pWriteINIValues(path, u"WSConnection", kWs);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(fs::status(file).permissions(), mode);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(readBytes(file), asWritten(fixture("ini/erp_and_ws.ini")));
}

TEST_F(SettingsFile, KilledSavesLeaveTheOldOrTheNewFileWholeAndNoTemporaryFile) {
    // A child saves the seven values over and over, alternating between two connections,
    // and is killed at a random moment; each time the file must be one of the two whole.
    const auto otherErp = connection(u"PostgreSQL", u"ERP", u"SAOP", u"db.local", u"5432",
                                     u"saop_admin", u"another password", u"saop");
    pWriteINIValues(path, u"ERPConnection", otherErp);
    const std::string first = readBytes(file);
    pWriteINIValues(path, u"ERPConnection", kErp);
    const std::string second = readBytes(file);
    ASSERT_NE(first, second);

    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayMicroseconds(0, 4000);
    int strayTemporaryFiles = 0;
    for (int round = 0; round < 300; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                try {
                    pWriteINIValues(path, u"ERPConnection", i % 2 ? kErp : otherErp);
                } catch (...) {
                    ::_exit(1);
                }
            }
        }
        ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own";
        const std::string now = readBytes(file);
        ASSERT_TRUE(now == first || now == second) << "round " << round << ":\n" << now;
        strayTemporaryFiles += static_cast<int>(entriesIn(dir.path()) - 1);
    }
    pWriteINIValues(path, u"ERPConnection", kErp);
    EXPECT_EQ(readBytes(file), second);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << strayTemporaryFiles << " stray temporary files seen";
}

TEST_F(SettingsFile, FileNamesAreBytes) {
    // "caf\xE9.ini" (Latin-1), not UTF-8: kept bytes in the text, the same bytes on disk.
    const std::string name = "caf\xE9.ini";
    const Text named = pathText(dir.path()) + u"/" + textFromUtf8KeepingBytes(name);
    pWriteINIValues(named, u"ERPConnection", kErp);
    EXPECT_EQ(readBytes(dir / name), asWritten(fixture("ini/new_erp_section.ini")));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    EXPECT_TRUE(fileExists(named));
    EXPECT_EQ(fReadINI(named, u"ERPConnection", u"SQLDB", false), u"PA_DEMO");
    EXPECT_EQ(textFromPath(pathFromText(named)), named);
}

TEST_F(SettingsFile, ANewFileIsPrivateAndAnExistingOneKeepsItsMode) {
    const mode_t before = ::umask(022);
    pWriteINIValues(path, u"ERPConnection", kErp);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    pWriteINIValues(path, u"WSConnection", kWs);
    ::umask(before);
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SettingsFile, ReadingRefusesWhatIsNotARegularFileWithoutWaiting) {
    const auto fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto linked = dir / "linked.ini";
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    fs::create_symlink(file, linked);
    EXPECT_EQ(readWholeFile(pathText(linked)), fixture("ini/new_erp_section.ini"));
    for (const fs::path& p : {fs::path("/dev/zero"), fifo}) {
        SCOPED_TRACE(p.string());
        // The read runs on a thread of its own, so that one that blocks fails the test here
        // instead of hanging it.
        std::promise<std::string> outcome;
        std::future<std::string> refusal = outcome.get_future();
        std::thread reader([&outcome, p] {
            try {
                readWholeFile(pathText(p));
                outcome.set_value("(read without an error)");
            } catch (const FileError& e) {
                outcome.set_value(e.what());
            } catch (const std::exception& e) {
                outcome.set_value(std::string("(another error) ") + e.what());
            }
        });
        const bool returned =
            refusal.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!returned && p == fifo) {
            // A writer that comes and goes: a reader blocked in open or read returns.
            const int unblock = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            if (unblock >= 0) {
                ::close(unblock);
            }
        }
        reader.join();
        EXPECT_TRUE(returned) << "the read waited";
        EXPECT_EQ(refusal.get(),
                  "Cannot open file \"" + p.string() + "\". It is not a regular file.");
    }
}

TEST_F(SettingsFile, ConcurrentSavesOfTwoSectionsKeepBoth) {
    // Two saves of different sections started together, on a new file and on an existing
    // one: each must find the other's section when it has saved.
    for (int round = 0; round < 40; ++round) {
        fs::remove(file);
        if (round % 2) {
            writeBytes(file, "[Other]\r\nk=v\r\n");
        }
        std::latch start(2);
        std::string errors[2];
        const auto save = [&](int i, const char16_t* section, const std::vector<IniValue>& v) {
            start.arrive_and_wait();
            try {
                pWriteINIValues(path, section, v);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        };
        std::thread erp(save, 0, u"ERPConnection", kErp);
        std::thread ws(save, 1, u"WSConnection", kWs);
        erp.join();
        ws.join();
        ASSERT_EQ(errors[0] + errors[1], "") << "round " << round;
        ASSERT_EQ(fReadINI(path, u"ERPConnection", u"SQLDB", false), u"PA_DEMO") << round;
        ASSERT_EQ(fReadINI(path, u"WSConnection", u"SQLDB", false), u"magento") << round;
        ASSERT_EQ(entriesIn(dir.path()), 1u) << "round " << round; // no lock file left
    }
}

TEST_F(SettingsFile, AnotherProgramsLockOnTheFileIsWaitedForThenTheSaveGivesUp) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    try {
        pWriteINIValues(path, u"WSConnection", kWs);
        ADD_FAILURE() << "saved over another program's lock";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + file.string() +
                      "\". Another program is saving it (it stayed locked for 5 seconds); "
                      "nothing was written.");
    }
    ::close(held);
    EXPECT_EQ(readBytes(file), fixture("ini/new_erp_section.ini"));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    pWriteINIValues(path, u"WSConnection", kWs);
    EXPECT_EQ(readBytes(file), asWritten(fixture("ini/erp_and_ws.ini")));
}

namespace {

// A 64 KiB tmpfs mounted on a folder for the test (root only), which fill() leaves without
// a free page.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : m_at(at) {
        fs::create_directory(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallDisk() {
        if (m_mounted) {
            ::umount2(m_at.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }
    void fill() const {
        const int fd = ::open((m_at / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        const std::string byte(1, 'f');
        while (::write(fd, byte.data(), 1) > 0) {
        }
        ::close(fd);
    }

private:
    fs::path m_at;
    bool m_mounted = false;
};

} // namespace

TEST_F(SettingsFile, AnInPlaceRewriteOnAFullDiskLeavesTheOldFileWhole) {
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // New content that needs one more page than the old file holds.
    auto bigger = kWs;
    bigger[6].value = Text(6000, u'x');
    const std::string old = fixture("ini/new_erp_section.ini");
    const std::string noSpace = std::strerror(ENOSPC);

    // As root: a hard-linked file.
    const auto settings = dir / "disk" / "settings.ini";
    writeBytes(settings, old);
    fs::create_hard_link(settings, dir / "disk" / "service.ini");
    disk.fill();
    try {
        pWriteINIValues(pathText(settings), u"WSConnection", bigger);
        ADD_FAILURE() << "saved on a full disk";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find(noSpace), std::string::npos) << e.what();
    }
    EXPECT_EQ(readBytes(settings), old);
    fs::remove(dir / "disk" / "service.ini");
    fs::remove(dir / "disk" / "filler");

    // As an ordinary user who may write the file but not its folder (root's).
    giveToOrdinaryUser(settings);
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    disk.fill();
    const auto [error, used] = saveAsOrdinaryUser(dir / "disk", bigger);
    EXPECT_NE(error.find(noSpace), std::string::npos) << error;
    EXPECT_EQ(readBytes(settings), old);
    // With room again, the same save goes through in place.
    fs::remove(dir / "disk" / "filler");
    EXPECT_EQ(saveAsOrdinaryUser(dir / "disk", bigger).error, "");
    EXPECT_EQ(fReadINI(pathText(settings), u"WSConnection", u"SQLDB", false), bigger[6].value);
    EXPECT_EQ(fReadINI(pathText(settings), u"ERPConnection", u"SQLDB", false), u"PA_DEMO");
}
#endif

#ifdef _WIN32
TEST_F(SettingsFile, AReadOnlyFileIsRefused) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    std::filesystem::permissions(file, std::filesystem::perms::owner_read); // read-only attribute
    try {
        pWriteINIValues(path, u"WSConnection", kWs);
        ADD_FAILURE() << "saved";
    } catch (const FileError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Cannot create file \"" + utf8FromText(path) + "\". ", 0),
            0u)
            << e.what();
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    EXPECT_EQ(readBytes(file), fixture("ini/new_erp_section.ini"));
}
#endif

TEST_F(SettingsFile, TheKeySettingIsOverriddenByTheEnvironment) {
    // Unset (SetUp): the build's default. The stored values of the ini fixtures are made with
    // the shipped default, so those tests pin its value.
    EXPECT_EQ(c_ini_key(), textFromUtf8(DBWIZARD_INI_KEY_DEFAULT));
#ifdef _WIN32
    _putenv_s(kIniKeyVariable, "another-site-key");
#else
    setenv(kIniKeyVariable, "another-site-key", 1);
#endif
    EXPECT_EQ(c_ini_key(), u"another-site-key");
    pWriteINI(path, u"S", u"SQLPassw", u"Geslo123", true);
    EXPECT_EQ(fReadINI(path, u"S", u"SQLPassw", true), u"Geslo123");
    EXPECT_NE(fReadINI(path, u"S", u"SQLPassw", false), u"4RQfuVCIHdGgaL+70AwTGX3WETaiPHPD");
    SetUp(); // back to the default
    EXPECT_NE(fReadINI(path, u"S", u"SQLPassw", true), u"Geslo123");
}
