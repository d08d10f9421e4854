// An INI text in memory, read and written by the settings file's rules: sections and entries
// in file order, names and keys compared without case, the first of duplicates wins.
#pragma once

#include "text/Text.h"

#include <optional>
#include <string>
#include <vector>

namespace dbw {

struct IniEntry {
    Text key;
    Text value;
    bool hasValue = true; // false for a line without "=", kept as its text alone

    bool operator==(const IniEntry&) const = default;
};

struct IniSection {
    Text name;
    std::vector<IniEntry> entries;

    bool operator==(const IniSection&) const = default;
};

// The text of a settings file's bytes: a UTF-8, UTF-16LE or UTF-16BE mark selects the encoding
// (and is dropped), otherwise the 8-bit code page. UTF-8 keeps the bytes that are not UTF-8
// (textFromUtf8KeepingBytes), so a rewrite gives them back unchanged.
Text decodeSettingsText(std::string_view bytes);

class IniDocument {
public:
    // From text: lines trimmed, comments (";") and empty lines dropped, lines before the
    // first section dropped, key and value trimmed around the first "=".
    static IniDocument parse(TextView text);
    // From a file's bytes, decoded by decodeSettingsText.
    static IniDocument fromBytes(std::string_view bytes);

    // "[name]", the entries, an empty line; CR LF after every line.
    Text toText() const;
    // toText() in the 8-bit code page, with the UTF-8 mark where that code page is UTF-8.
    std::string toBytes() const;

    // The value of the first matching key of the first matching section.
    std::optional<Text> value(TextView section, TextView key) const;
    // Replaces the first matching entry where it stands (spelling the key as given), or
    // appends it to the section, or appends a new section.
    void setValue(TextView section, TextView key, TextView value);

    const std::vector<IniSection>& sections() const { return m_sections; }

private:
    IniSection* findSection(TextView name);
    const IniSection* findSection(TextView name) const;

    std::vector<IniSection> m_sections;
};

} // namespace dbw
