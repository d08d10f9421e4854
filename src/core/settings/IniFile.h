// The settings file: one value or a whole set of values of one section written in a single
// atomic rewrite, and values read back, encrypted ones under the key setting.
#pragma once

#include "system/Files.h"
#include "text/Text.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbw {

// A value that cannot be stored (it holds CR, LF or U+0000, or would not read back as
// written: a letter the 8-bit code page lacks, which the reason names). Nothing was written.
class SettingsValueError : public std::invalid_argument {
public:
    // "The value of "KEY" REASON".
    SettingsValueError(Text key, const std::string& reason)
        : std::invalid_argument("The value of \"" + utf8FromText(key) + "\" " + reason),
          m_key(std::move(key)), m_reason(reason) {}
    // The key whose value was refused, and why ("holds a line break ...").
    const Text& key() const { return m_key; }
    const std::string& reason() const { return m_reason; }

private:
    Text m_key;
    std::string m_reason;
};

// A file that is not a settings file: a rewrite would drop a line of it that is neither a
// comment nor blank (text before the first section, a line without "=" inside one, text
// after a U+0000, which ends the text). A save refuses it and leaves it untouched.
class NotSettingsFileError : public FileError {
public:
    using FileError::FileError;
};

// Throws NotSettingsFileError, naming the file, when these bytes of it are not a settings
// file, with the number of the first line a rewrite would drop. An empty file, or one of
// blanks and comments only, is one.
void checkSettingsFileBytes(TextView fileName, std::string_view bytes);

struct IniValue {
    Text key;
    Text value;
    bool encrypt = false;
};

// Writes one value into the file, creating the file when it does not exist. With encrypt set
// the value is stored in the cipher's form under c_ini_key(). Throws FileError or
// SettingsValueError; on any error the file is left as it was.
void pWriteINI(TextView fileName, TextView section, TextView key, TextView value, bool encrypt);

// The bytes of a settings file after setting values of one section in a file that held
// these bytes (empty for a new file). Throws SettingsValueError for a value that the file
// cannot hold as it stands.
std::string settingsWithValues(std::string_view fileBytes, TextView section,
                               const std::vector<IniValue>& values);

// The 8-bit code page as a reader of settings files: its number and its decoding.
struct CodePageReader {
    unsigned number = 0;
    std::function<Text(std::string_view)> decode;
};

// The system's 8-bit code page (ansiCodePageNumber, textFromAnsi).
CodePageReader systemCodePage();

// A file saved as UTF-8 without a byte-order mark (Notepad's default) is read in the 8-bit code
// page, as the application that uses the file reads it; where that code page is not UTF-8 a
// value with letters beyond ASCII then reads as other letters. This note says so, naming the
// file, the code page and how it reads the first such value of the section (of any section
// when section is empty), with what to do. Nothing when the bytes carry a mark, are not UTF-8
// throughout, or no such value reads otherwise.
std::optional<Text> utf8WithoutMarkNote(TextView fileName, std::string_view bytes, TextView section,
                                        const CodePageReader& codePage);
// The same in the system's code page.
std::optional<Text> utf8WithoutMarkNote(TextView fileName, std::string_view bytes,
                                        TextView section);

// Which the old file's bytes are read as by a save: as every reader takes them
// (decodeSettingsText), or as UTF-8 (a file that utf8WithoutMarkNote names, taken as its
// author meant it).
enum class OldFileAs { Settings, Utf8 };

// Writes several values of one section in one rewrite: all of them land, or none. The save
// lock (lockForSaving) is held from reading the file to replacing it, so concurrent saves of
// other sections are kept. A file that is not a settings file is refused
// (NotSettingsFileError). beforeCommit runs after the new content is on disk and before it
// replaces the old file.
void pWriteINIValues(TextView fileName, TextView section, const std::vector<IniValue>& values,
                     const std::function<void()>& beforeCommit = {},
                     OldFileAs oldFileAs = OldFileAs::Settings);

// The value of the key, or the empty text when the section or the key is missing; with
// decrypt set, what the cipher makes of it under c_ini_key(). Throws FileError when the file
// cannot be opened (it must exist).
Text fReadINI(TextView fileName, TextView section, TextView key, bool decrypt);

} // namespace dbw
