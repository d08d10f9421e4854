#include "settings/IniDocument.h"

#include "system/CodePage.h"
#include "text/TextRules.h"

#include <algorithm>
#include <utility>

namespace dbw {

namespace {

Text textFromUtf16(std::string_view bytes, bool bigEndian) {
    Text text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    return text;
}

// Lines at CR LF, a lone CR or a lone LF (U+0000 is a character like any other here).
std::vector<TextView> linesOf(TextView text) {
    std::vector<TextView> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", pos);
        if (end == TextView::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + (text.substr(end, 2) == u"\r\n" ? 2 : 1);
    }
    return lines;
}

// A trimmed line.
bool isNote(TextView line) {
    return line.empty() || line.front() == u';';
}

bool isSectionLine(TextView line) {
    return line.size() >= 2 && line.front() == u'[' && line.back() == u']';
}

// Notes are comments and blank lines.
bool holdsComment(const std::vector<Text>& notes) {
    return std::any_of(notes.begin(), notes.end(), [](const Text& n) { return !trim(n).empty(); });
}

// The text before the line that holds the first U+0000, and that line with the rest.
std::pair<TextView, TextView> splitAtNul(TextView text) {
    const auto nul = text.find(u'\0');
    if (nul == TextView::npos) {
        return {text, TextView()};
    }
    const auto lineBreak = text.find_last_of(u"\r\n", nul);
    const std::size_t start = lineBreak == TextView::npos ? 0 : lineBreak + 1;
    return {text.substr(0, start), text.substr(start)};
}

} // namespace

std::optional<std::size_t> firstLineARewriteDrops(TextView text) {
    const auto [head, beyond] = splitAtNul(text);
    const auto lines = linesOf(head);
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Text line = trim(lines[i]);
        if (isNote(line)) {
            continue;
        }
        if (isSectionLine(line)) {
            inSection = true;
            continue;
        }
        if (!inSection || line.find(u'=') == Text::npos) {
            return i + 1;
        }
    }
    // Beyond the end: the line of the U+0000 must be a comment up to it (or blank), and what
    // follows comments or blank lines.
    const auto rest = linesOf(beyond);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        Text seen(rest[i]);
        if (i == 0 && isNote(trim(TextView(seen).substr(0, seen.find(u'\0'))))) {
            continue;
        }
        std::erase(seen, u'\0');
        if (!isNote(trim(seen))) {
            return lines.size() + i + 1;
        }
    }
    return std::nullopt;
}

IniDocument IniDocument::parse(TextView text) {
    IniDocument doc;
    const auto [head, beyond] = splitAtNul(text);
    auto lines = linesOf(head);
    // Readers see the line of the U+0000 up to it. When that is a comment (or blank), the
    // line and what follows are kept as they stand; otherwise it is read as any other line
    // (such a file is not rewritten: firstLineARewriteDrops names it).
    if (!beyond.empty()) {
        const TextView partial = beyond.substr(0, beyond.find(u'\0'));
        if (isNote(trim(partial))) {
            doc.m_beyondEnd = Text(beyond);
        } else {
            lines.push_back(partial);
        }
    }
    std::vector<Text> pending;
    // A run of notes is kept when it holds a comment; blank lines alone are not.
    const auto takeNotes = [&pending] {
        std::vector<Text> notes;
        if (holdsComment(pending)) {
            notes.swap(pending);
        }
        pending.clear();
        return notes;
    };
    for (const TextView raw : lines) {
        const Text line = trim(raw);
        if (isNote(line)) {
            pending.emplace_back(raw);
            continue;
        }
        if (isSectionLine(line)) {
            doc.m_sections.push_back(
                {trim(TextView(line).substr(1, line.size() - 2)), {}, takeNotes()});
            continue;
        }
        if (doc.m_sections.empty()) {
            continue;
        }
        const auto eq = line.find(u'=');
        auto& entries = doc.m_sections.back().entries;
        if (eq == Text::npos) {
            entries.push_back({line, Text(), false, takeNotes()});
        } else {
            entries.push_back({trim(TextView(line).substr(0, eq)),
                               trim(TextView(line).substr(eq + 1)), true, takeNotes()});
        }
    }
    doc.m_endNotes = takeNotes();
    return doc;
}

Text decodeSettingsText(std::string_view bytes) {
    const auto ascii = [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; };
    if (bytes.starts_with(kUtf8Mark)) {
        // Bytes that are not UTF-8 are kept, so a rewrite gives them back unchanged.
        return textFromUtf8KeepingBytes(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return textFromUtf16(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return textFromUtf16(bytes.substr(2), true);
    }
    if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
        if (ascii(bytes[0]) && bytes[1] == 0) {
            return textFromUtf16(bytes, false);
        }
        if (bytes[0] == 0 && ascii(bytes[1])) {
            return textFromUtf16(bytes, true);
        }
    }
    return textFromAnsi(bytes);
}

IniDocument IniDocument::fromBytes(std::string_view bytes) {
    return parse(decodeSettingsText(bytes));
}

Text IniDocument::toText() const {
    Text out;
    bool afterSection = false;
    const auto putNotes = [&](const std::vector<Text>& notes) {
        std::size_t from = 0;
        if (afterSection) {
            // The empty line after a section; a blank line that was there is this one.
            out += u"\r\n";
            from = !notes.empty() && trim(notes.front()).empty() ? 1 : 0;
        }
        for (std::size_t i = from; i < notes.size(); ++i) {
            out += notes[i] + u"\r\n";
        }
    };
    for (const auto& section : m_sections) {
        putNotes(section.notes);
        afterSection = false;
        out += u'[' + section.name + u"]\r\n";
        for (const auto& entry : section.entries) {
            putNotes(entry.notes);
            out += entry.key;
            if (entry.hasValue) {
                out += u'=' + entry.value;
            }
            out += u"\r\n";
        }
        afterSection = true;
    }
    putNotes(m_endNotes);
    return out + m_beyondEnd;
}

std::string IniDocument::toBytes() const {
    std::string bytes = ansiCodePageIsUtf8() ? std::string(kUtf8Mark) : std::string();
    bytes += ansiFromText(toText());
    return bytes;
}

const IniSection* IniDocument::findSection(TextView name) const {
    for (const auto& section : m_sections) {
        if (sameText(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

IniSection* IniDocument::findSection(TextView name) {
    return const_cast<IniSection*>(std::as_const(*this).findSection(name));
}

std::optional<Text> IniDocument::value(TextView section, TextView key) const {
    if (const IniSection* s = findSection(section)) {
        for (const auto& entry : s->entries) {
            if (entry.hasValue && sameText(entry.key, key)) {
                return entry.value;
            }
        }
    }
    return std::nullopt;
}

void IniDocument::setValue(TextView section, TextView key, TextView value) {
    IniSection* s = findSection(section);
    if (s == nullptr) {
        // After the notes at the end of the file, which stay where they were.
        m_sections.push_back({Text(section), {}, std::exchange(m_endNotes, {})});
        s = &m_sections.back();
    }
    for (auto& entry : s->entries) {
        if (entry.hasValue && sameText(entry.key, key)) {
            entry.key = Text(key);
            entry.value = Text(value);
            return;
        }
    }
    s->entries.push_back({Text(key), Text(value), true, {}});
}

} // namespace dbw
