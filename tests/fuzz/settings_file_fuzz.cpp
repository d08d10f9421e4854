// The settings file on arbitrary bytes. Reading never fails. Setting one value gives exactly
// the bytes that an independent reading of the file's rules, done on the bytes themselves,
// predicts: every other entry keeps its bytes, and the value reads back exactly as it was
// set, unless the write refuses a value that the file cannot hold (values are read trimmed,
// so one with blanks at its ends is refused). Saving the same value again changes nothing.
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
#include <vector>

using namespace dbw;

namespace {

// The file's rules on bytes (valid where the file is UTF-8, whose structure characters are
// all single ASCII bytes).
struct Entry {
    std::string key, value;
    bool hasValue;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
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

std::vector<Section> sectionsOf(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::vector<Section> sections;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = std::min(bytes.find_first_of("\r\n", pos), bytes.size());
        const std::string_view line = trimmed(bytes.substr(pos, end - pos));
        pos = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back({std::string(trimmed(line.substr(1, line.size() - 2))), {}});
        } else if (!sections.empty()) {
            const auto eq = line.find('=');
            sections.back().entries.push_back(eq == std::string_view::npos
                                                  ? Entry{std::string(line), "", false}
                                                  : Entry{std::string(trimmed(line.substr(0, eq))),
                                                          std::string(trimmed(line.substr(eq + 1))),
                                                          true});
        }
    }
    return sections;
}

std::string written(const std::vector<Section>& sections) {
    std::string out = "\xEF\xBB\xBF";
    for (const auto& s : sections) {
        out += "[" + s.name + "]\r\n";
        for (const auto& e : s.entries) {
            out += e.hasValue ? e.key + "=" + e.value + "\r\n" : e.key + "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

void set(std::vector<Section>& sections, const std::string& section, const std::string& key,
         const std::string& value) {
    for (auto& s : sections) {
        if (sameName(s.name, section)) {
            for (auto& e : s.entries) {
                if (e.hasValue && sameName(e.key, key)) {
                    e = {key, value, true};
                    return;
                }
            }
            s.entries.push_back({key, value, true});
            return;
        }
    }
    sections.push_back({section, {{key, value, true}}});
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
    const bool utf16 = file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF");
    std::string_view bytes = file;
    std::string fromUtf16;
    if (utf16) {
        fromUtf16 = ansiFromText(decodeSettingsText(file));
        bytes = fromUtf16;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    auto expected = sectionsOf(bytes);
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
