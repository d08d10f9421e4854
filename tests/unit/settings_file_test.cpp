// The settings file against whole-file fixtures: creation, appending a section, replacing
// values where they stand, normalising hand edits, byte-order marks, errors, atomic saves.
#include "TestSupport.h"
#include "settings/IniFile.h"
#include "settings/IniKey.h"
#include "system/CodePage.h"
#include "system/Files.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace dbw;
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

TEST_F(SettingsFile, HandEditsAreNormalisedAndValuesReplacedWhereTheyStand) {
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
    // Encrypted, such a value is plain Base64 and is stored.
    pWriteINI(path, u"ERPConnection", u"SQLPassw", u"line\r\nbreak", true);
    EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLPassw", true), u"line\r\nbreak");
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
    // The writer did get as far as its temporary file, which it left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              2);
    // The next save succeeds in spite of the stray temporary file.
    pWriteINIValues(victimPath, u"WSConnection", kWs);
    EXPECT_EQ(readBytes(victim), asWritten(fixture("ini/erp_and_ws.ini")));
}

#ifndef _WIN32
TEST_F(SettingsFile, ASaveKeepsTheFilePermissions) {
    writeBytes(file, fixture("ini/new_erp_section.ini"));
    namespace fs = std::filesystem;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    pWriteINIValues(path, u"WSConnection", kWs);
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

TEST_F(SettingsFile, TheKeySettingIsOverriddenByTheEnvironment) {
    EXPECT_EQ(c_ini_key(), u"Rb7tWmq2KzdVn4e");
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
