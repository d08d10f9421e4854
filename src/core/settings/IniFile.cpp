#include "settings/IniFile.h"

#include "cipher/ValueCipher.h"
#include "settings/IniDocument.h"
#include "settings/IniKey.h"
#include "system/CodePage.h"
#include "system/Files.h"
#include "text/TextRules.h"

#include <algorithm>

namespace dbw {

namespace {

bool breaksLine(TextView value) {
    return value.find_first_of(TextView(u"\r\n\0", 3)) != TextView::npos;
}

// Every text is stored in the 8-bit code page and must read back as written. Where that code
// page is UTF-8 only lone surrogates that do not stand for a kept byte (and kept bytes that
// would join into a character) fail; elsewhere every character the code page lacks.
bool readsBackUnchanged(TextView value) {
    return textFromAnsi(ansiFromText(value)) == value;
}

// Why a value does not read back: the characters the code page lacks, named.
std::string lossReason(TextView value) {
    const Text lost = charactersTheCodePageCannotHold(value);
    if (lost.empty()) {
        return "holds characters that the settings file cannot keep.";
    }
    std::string letters;
    for (std::size_t i = 0; i < lost.size(); ++i) {
        const bool pair = lost[i] >= 0xD800 && lost[i] <= 0xDBFF && i + 1 < lost.size();
        letters += (letters.empty() ? "\"" : ", \"") +
                   utf8FromText(TextView(lost).substr(i, pair ? 2 : 1)) + "\"";
        i += pair ? 1 : 0;
    }
    return "holds letters that the settings file's code page (" +
           std::to_string(ansiCodePageNumber()) + ") cannot hold: " + letters +
           "; they would be saved as other letters. Use letters of that code page.";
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
            throw SettingsValueError(v.key, lossReason(stored));
        }
        doc.setValue(section, v.key, stored);
    }
    return doc.toBytes();
}

CodePageReader systemCodePage() {
    return {ansiCodePageNumber(), [](std::string_view bytes) { return textFromAnsi(bytes); }};
}

std::optional<Text> utf8WithoutMarkNote(TextView fileName, std::string_view bytes, TextView section,
                                        const CodePageReader& codePage) {
    const bool beyondAscii = std::any_of(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (codePage.number == 65001 || !beyondAscii || !isValidUtf8(bytes) ||
        bytes.starts_with(kUtf8Mark) || bytes.substr(0, 2).find('\0') != std::string_view::npos) {
        // A mark, or a zero byte that makes every reader take the text as UTF-16, is read as
        // such.
        return std::nullopt;
    }
    const IniDocument doc = IniDocument::parse(textFromUtf8(bytes));
    for (const IniSection& s : doc.sections()) {
        if (!section.empty() && !sameText(s.name, section)) {
            continue;
        }
        for (const IniEntry& entry : s.entries) {
            const Text misread = codePage.decode(utf8FromText(entry.value));
            if (entry.hasValue && misread != entry.value) {
                const Text name = Text(fileName.substr(fileName.find_last_of(u"/\\") + 1));
                return name +
                       u" looks like UTF-8 without a byte-order mark (as Notepad saves it); the "
                       u"application reads it in code page " +
                       textFromUtf8(std::to_string(codePage.number)) + u", as " + misread +
                       u". Save it again from the wizard, or in Notepad as ANSI.";
            }
        }
    }
    return std::nullopt;
}

std::optional<Text> utf8WithoutMarkNote(TextView fileName, std::string_view bytes,
                                        TextView section) {
    return utf8WithoutMarkNote(fileName, bytes, section, systemCodePage());
}

void pWriteINIValues(TextView fileName, TextView section, const std::vector<IniValue>& values,
                     const std::function<void()>& beforeCommit, OldFileAs oldFileAs) {
    const auto lock = lockForSaving(fileName);
    std::string old = fileExists(fileName) ? readWholeFile(fileName) : std::string();
    checkSettingsFileBytes(fileName, old);
    if (oldFileAs == OldFileAs::Utf8 && isValidUtf8(old) && !old.starts_with(kUtf8Mark)) {
        old.insert(0, kUtf8Mark);
        // Taken as UTF-8, the entries that stay must be held by the code page the file is
        // written in as well.
        const IniDocument doc = IniDocument::fromBytes(old);
        for (const IniSection& s : doc.sections()) {
            for (const IniEntry& entry : s.entries) {
                if (!readsBackUnchanged(entry.value)) {
                    throw SettingsValueError(entry.key, lossReason(entry.value));
                }
            }
        }
    }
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
