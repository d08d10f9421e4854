// The settings file on arbitrary bytes. Reading never fails. Setting one value gives exactly
// the bytes that an independent reading of the file's rules, done on the bytes themselves,
// predicts: every other entry and every comment keeps its bytes, and the value reads back exactly
// as it was set, unless the write refuses a value that the file cannot hold (values are read
// trimmed, so one with blanks at its ends is refused). Saving the same value again changes nothing.
//
// Input: one byte choosing section, key, encryption and how the value is made; the value as
// a length-prefixed piece; the rest is the file.
#include "FuzzSupport.h"
#include "cipher/ValueCipher.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "settings/IniKey.h"
#include "system/CodePage.h"
#include "text/TextRules.h"

#include <string>
#include <utility>
#include <vector>

using namespace dbw;

namespace {

// The file's rules on bytes (valid where the file is UTF-8, whose structure characters are
// all single ASCII bytes). Notes are comment and blank lines, kept as they stand in runs that
// hold a comment, before the line they precede or at the end; from the line of the first
// NUL on, when that line is a comment up to the NUL, the bytes are kept as they stand.
struct Entry {
    std::string key, value;
    bool hasValue;
    std::vector<std::string> notes;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::vector<std::string> notes;
};
struct Model {
    std::vector<Section> sections;
    std::vector<std::string> endNotes;
    std::string beyond;
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) {
        s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) {
        s.remove_suffix(1);
    }
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool isNote(std::string_view line) {
    line = trimmed(line);
    return line.empty() || line.front() == ';';
}

Model modelOf(std::string_view bytes) {
    Model m;
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
        const auto lineBreak = bytes.find_last_of("\r\n", nul);
        const std::size_t start = lineBreak == std::string_view::npos ? 0 : lineBreak + 1;
        if (isNote(bytes.substr(start, nul - start))) {
            m.beyond = bytes.substr(start);
            bytes = bytes.substr(0, start);
        } else {
            bytes = bytes.substr(0, nul);
        }
    }
    std::vector<std::string> pending;
    const auto take = [&pending] {
        std::vector<std::string> notes;
        for (const auto& n : pending) {
            if (!trimmed(n).empty()) {
                notes.swap(pending);
                break;
            }
        }
        pending.clear();
        return notes;
    };
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = std::min(bytes.find_first_of("\r\n", pos), bytes.size());
        const std::string_view raw = bytes.substr(pos, end - pos);
        const std::string_view line = trimmed(raw);
        pos = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
        if (isNote(line)) {
            pending.emplace_back(raw);
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            m.sections.push_back(
                {std::string(trimmed(line.substr(1, line.size() - 2))), {}, take()});
        } else if (!m.sections.empty()) {
            const auto eq = line.find('=');
            m.sections.back().entries.push_back(
                eq == std::string_view::npos
                    ? Entry{std::string(line), "", false, take()}
                    : Entry{std::string(trimmed(line.substr(0, eq))),
                            std::string(trimmed(line.substr(eq + 1))), true, take()});
        }
    }
    m.endNotes = take();
    return m;
}

std::string written(const Model& m) {
    std::string out = "\xEF\xBB\xBF";
    bool afterSection = false;
    const auto put = [&](const std::vector<std::string>& notes) {
        std::size_t from = 0;
        if (afterSection) {
            out += "\r\n";
            from = !notes.empty() && trimmed(notes.front()).empty() ? 1 : 0;
        }
        afterSection = false;
        for (std::size_t i = from; i < notes.size(); ++i) {
            out += notes[i] + "\r\n";
        }
    };
    for (const auto& s : m.sections) {
        put(s.notes);
        out += "[" + s.name + "]\r\n";
        for (const auto& e : s.entries) {
            put(e.notes);
            out += e.hasValue ? e.key + "=" + e.value + "\r\n" : e.key + "\r\n";
        }
        afterSection = true;
    }
    put(m.endNotes);
    return out + m.beyond;
}

void set(Model& m, const std::string& section, const std::string& key, const std::string& value) {
    for (auto& s : m.sections) {
        if (sameName(s.name, section)) {
            for (auto& e : s.entries) {
                if (e.hasValue && sameName(e.key, key)) {
                    e.key = key;
                    e.value = value;
                    return;
                }
            }
            s.entries.push_back({key, value, true, {}});
            return;
        }
    }
    m.sections.push_back({section, {{key, value, true, {}}}, std::exchange(m.endNotes, {})});
}

constexpr const char16_t* kSections[] = {u"ERPConnection", u"WSConnection", u"erpCONNECTION", u"S"};
constexpr const char16_t* kKeys[] = {u"SQLDB", u"SQLServer", u"sqldb", u"ERP"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    const unsigned choice = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    const std::string_view valueBytes = fuzz::takePiece(input);
    const std::string_view file = input;

    const Text section = kSections[(choice >> 1) & 3];
    const Text key = kKeys[(choice >> 3) & 3];
    const bool encrypt = (choice & 0x20) != 0;
    const Text value = (choice & 1) ? fuzz::codeUnits(valueBytes) : textFromAnsi(valueBytes);

    const IniDocument before = IniDocument::fromBytes(file);
    std::string after;
    try {
        after = settingsWithValues(file, section, {{key, value, encrypt}});
    } catch (const SettingsValueError&) {
        // Refused only what the file cannot hold as it stands.
        FUZZ_CHECK(!encrypt);
        FUZZ_CHECK(value.find_first_of(TextView(u"\r\n\0", 3)) != Text::npos ||
                   trim(value) != value || textFromAnsi(ansiFromText(value)) != value);
        return 0;
    }

    // The bytes the rules predict. A UTF-16 file is compared through its text written in
    // the 8-bit code page, which is what a rewrite turns it into.
    const auto ascii = [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; };
    const bool utf16 =
        file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF") ||
        (!file.starts_with("\xEF\xBB\xBF") && file.size() >= 2 && file.size() % 2 == 0 &&
         ((ascii(file[0]) && file[1] == 0) || (file[0] == 0 && ascii(file[1]))));
    std::string_view bytes = file;
    std::string fromUtf16;
    if (utf16) {
        fromUtf16 = ansiFromText(decodeSettingsText(file));
        bytes = fromUtf16;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    auto expected = modelOf(bytes);
    const Text stored = encrypt ? fEncryptValue(value, c_ini_key()) : value;
    set(expected, ansiFromText(section), ansiFromText(key), ansiFromText(stored));
    FUZZ_CHECK(after == written(expected));

    // Read back as set; saved again, nothing changes.
    const IniDocument reread = IniDocument::fromBytes(after);
    const Text back = reread.value(section, key).value_or(u"<missing>");
    FUZZ_CHECK(encrypt ? fDecryptValue(back, c_ini_key()) == value : back == value);
    FUZZ_CHECK(settingsWithValues(after, section, {{key, value, encrypt}}) == after);
    FUZZ_CHECK(before.sections().size() <= reread.sections().size());
    return 0;
}
