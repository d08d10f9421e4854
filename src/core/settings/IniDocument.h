// An INI text in memory, read and written by the settings file's rules: sections and entries
// in file order, names and keys compared without case, the first of duplicates wins. Comment
// lines are kept with the section or entry line they precede (an administrator's notes are
// data), and a rewrite writes them back where they were.
#pragma once

#include "text/Text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbw {

struct IniEntry {
    Text key;
    Text value;
    bool hasValue = true; // false for a line without "=", kept as its text alone
    // The comment lines (with the blank lines among them) before this line, as they stand.
    std::vector<Text> notes;

    bool operator==(const IniEntry&) const = default;
};

struct IniSection {
    Text name;
    std::vector<IniEntry> entries;
    // The comment lines (with the blank lines among them) before the "[name]" line.
    std::vector<Text> notes;

    bool operator==(const IniSection&) const = default;
};

// The UTF-8 byte-order mark.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The text of a settings file's bytes: a UTF-8, UTF-16LE or UTF-16BE mark selects the encoding
// (and is dropped), otherwise the 8-bit code page. UTF-8 keeps the bytes that are not UTF-8
// (textFromUtf8KeepingBytes), so a rewrite gives them back unchanged.
// Without a mark, bytes that begin with an ASCII character and a zero byte (or the other way
// round) are UTF-16LE (BE): in the 8-bit code page the zero would end the text after one
// character.
Text decodeSettingsText(std::string_view bytes);

// The first line (counted from 1) of a settings text that a rewrite would not keep: one that
// is not a "[section]", a "key=value" entry inside a section, a comment (";") or blank. The
// text ends at the first U+0000 for every reader, so what follows it is kept only when it
// belongs to a comment or is comments and blank lines. None when every line is kept.
std::optional<std::size_t> firstLineARewriteDrops(TextView text);

class IniDocument {
public:
    // From text: lines trimmed, key and value trimmed around the first "=", lines before the
    // first section that are not comments dropped. A run of comment and blank lines that
    // holds a comment is kept as the notes of the line after it; blank lines alone are
    // dropped. Text from the line with the first U+0000 on is kept as it stands and
    // written back last.
    static IniDocument parse(TextView text);
    // From a file's bytes, decoded by decodeSettingsText.
    static IniDocument fromBytes(std::string_view bytes);

    // Per section: its notes, "[name]", the entries (each after its notes), an empty line;
    // CR LF after every line. The empty line after a section stands for the first blank line
    // of the notes that follow it. Without comments: exactly the sections and entries.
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
    std::vector<Text> m_endNotes; // after the last line that is not a note
    Text m_beyondEnd;             // from the line with the first U+0000 on
};

} // namespace dbw
