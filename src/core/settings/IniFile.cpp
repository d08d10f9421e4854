#include "settings/IniFile.h"

#include "cipher/ValueCipher.h"
#include "settings/IniDocument.h"
#include "settings/IniKey.h"
#include "system/CodePage.h"
#include "system/Files.h"
#include "text/TextRules.h"

namespace dbw {

namespace {

bool breaksLine(TextView value) {
    return value.find_first_of(TextView(u"\r\n\0", 3)) != TextView::npos;
}

// Where the file's code page is UTF-8 every text is stored exactly, except lone surrogates
// that do not stand for a kept byte (and kept bytes that would join into a character).
// Elsewhere the code page's own loss applies, as for every character it cannot represent.
bool readsBackUnchanged(TextView value) {
    return !ansiCodePageIsUtf8() || textFromAnsi(ansiFromText(value)) == value;
}

// A value is read trimmed: blanks and control characters at either end are lost.
bool keepsItsEnds(TextView value) {
    return trim(value).size() == value.size();
}

} // namespace

void checkSettingsFileBytes(TextView fileName, std::string_view bytes) {
    const Text text = decodeSettingsText(bytes);
    if (const auto line = firstLineARewriteDrops(text)) {
        throw NotSettingsFileError(
            "File \"" + utf8FromText(fileName) + "\" is not a settings file (line " +
            std::to_string(*line) +
            " is not a [section], a key=value entry inside a section, a comment or blank); it "
            "was left as it is.");
    }
}

std::string settingsWithValues(std::string_view fileBytes, TextView section,
                               const std::vector<IniValue>& values) {
    IniDocument doc = IniDocument::fromBytes(fileBytes);
    const Text key = c_ini_key();
    for (const auto& v : values) {
        const Text stored = v.encrypt ? fEncryptValue(v.value, key) : v.value;
        if (breaksLine(stored)) {
            throw SettingsValueError(v.key, "holds a line break or a NUL character and cannot be "
                                            "stored in the settings file.");
        }
        if (!keepsItsEnds(stored)) {
            throw SettingsValueError(v.key, "begins or ends with a blank or a control character, "
                                            "which the settings file does not keep.");
        }
        if (!readsBackUnchanged(stored)) {
            throw SettingsValueError(v.key, "holds characters that the settings file cannot keep.");
        }
        doc.setValue(section, v.key, stored);
    }
    return doc.toBytes();
}

void pWriteINIValues(TextView fileName, TextView section, const std::vector<IniValue>& values,
                     const std::function<void()>& beforeCommit) {
    const auto lock = lockForSaving(fileName);
    const std::string old = fileExists(fileName) ? readWholeFile(fileName) : std::string();
    checkSettingsFileBytes(fileName, old);
    replaceFileAtomically(fileName, settingsWithValues(old, section, values), beforeCommit);
}

void pWriteINI(TextView fileName, TextView section, TextView key, TextView value, bool encrypt) {
    pWriteINIValues(fileName, section, {{Text(key), Text(value), encrypt}});
}

Text fReadINI(TextView fileName, TextView section, TextView key, bool decrypt) {
    const IniDocument doc = IniDocument::fromBytes(readWholeFile(fileName));
    const Text value = doc.value(section, key).value_or(Text());
    return decrypt ? fDecryptValue(value, c_ini_key()) : value;
}

} // namespace dbw
