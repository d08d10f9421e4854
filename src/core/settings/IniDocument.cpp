#include "settings/IniDocument.h"

#include "system/CodePage.h"
#include "text/TextList.h"
#include "text/TextRules.h"

#include <utility>

namespace dbw {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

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

} // namespace

IniDocument IniDocument::parse(TextView text) {
    IniDocument doc;
    TextList lines;
    lines.setText(text);
    for (const Text& raw : lines) {
        const Text line = trim(raw);
        if (line.empty() || line.front() == u';') {
            continue;
        }
        if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
            doc.m_sections.push_back({trim(TextView(line).substr(1, line.size() - 2)), {}});
            continue;
        }
        if (doc.m_sections.empty()) {
            continue;
        }
        const auto eq = line.find(u'=');
        auto& entries = doc.m_sections.back().entries;
        if (eq == Text::npos) {
            entries.push_back({line, Text(), false});
        } else {
            entries.push_back(
                {trim(TextView(line).substr(0, eq)), trim(TextView(line).substr(eq + 1)), true});
        }
    }
    return doc;
}

Text decodeSettingsText(std::string_view bytes) {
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
    return textFromAnsi(bytes);
}

IniDocument IniDocument::fromBytes(std::string_view bytes) {
    return parse(decodeSettingsText(bytes));
}

Text IniDocument::toText() const {
    Text out;
    for (const auto& section : m_sections) {
        out += u'[' + section.name + u"]\r\n";
        for (const auto& entry : section.entries) {
            out += entry.key;
            if (entry.hasValue) {
                out += u'=' + entry.value;
            }
            out += u"\r\n";
        }
        out += u"\r\n";
    }
    return out;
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
        m_sections.push_back({Text(section), {}});
        s = &m_sections.back();
    }
    for (auto& entry : s->entries) {
        if (entry.hasValue && sameText(entry.key, key)) {
            entry = {Text(key), Text(value), true};
            return;
        }
    }
    s->entries.push_back({Text(key), Text(value), true});
}

} // namespace dbw
