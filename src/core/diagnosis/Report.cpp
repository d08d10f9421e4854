// The diagnosis as a report: the plain lines and the JSON document that --diagnose prints, and
// that the window copies and saves, so that both say the same.
#include "diagnosis/Diagnosis.h"
#include "text/TextRules.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace dbw::diagnosis {

namespace {

// The text as UTF-16 with every lone surrogate (bytes that were not UTF-8) as U+FFFD, as a
// reader of the report's UTF-8 sees it.
Text readable(const std::string& utf8) {
    Text t = textFromUtf8(utf8);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
            t[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            t[i] = u'\uFFFD';
        }
    }
    return t;
}

std::string hex(unsigned value, int digits) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%0*x", digits, value);
    return buffer;
}

// A value on one line of plain output: CR, LF and tab as C escapes, other control characters
// as \xHH, the bidirectional controls, separators and invisible characters as \uHHHH.
std::string plain(const std::string& value) {
    Text out;
    const auto add = [&out](const std::string& ascii) { out += textFromUtf8(ascii); };
    for (const char16_t u : readable(value)) {
        if (u == u'\n') {
            add("\\n");
        } else if (u == u'\r') {
            add("\\r");
        } else if (u == u'\t') {
            add("\\t");
        } else if (isControlOrHidden(u) && u <= 0xFF) {
            add("\\x" + hex(u, 2));
        } else if (isControlOrHidden(u)) {
            add("\\u" + hex(u, 4));
        } else {
            out += u;
        }
    }
    return utf8FromText(out);
}

std::string jsonString(const std::string& value) {
    std::string out = "\"";
    for (const char c : utf8FromText(readable(value))) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += b < 0x20 ? "\\u" + hex(b, 4) : std::string(1, c);
        }
    }
    return out + "\"";
}

// Facts as a JSON object: keys sorted, the last of two facts of the same name kept.
std::string factsJson(const std::vector<Fact>& facts, const std::string& indent) {
    std::map<std::string, std::string> sorted;
    for (const Fact& f : facts) {
        sorted[f.name] = f.value;
    }
    if (sorted.empty()) {
        return "{\n" + indent + "}";
    }
    std::string out = "{\n";
    for (auto it = sorted.begin(); it != sorted.end(); ++it) {
        out += indent + "    " + jsonString(it->first) + ": " + jsonString(it->second) +
               (std::next(it) == sorted.end() ? "\n" : ",\n");
    }
    return out + indent + "}";
}

} // namespace

std::string reportText(const Diagnosis& d) {
    std::string text;
    for (const Step& s : d.steps) {
        std::string line = plain(s.name) + ": " + verdictName(s.verdict);
        for (const Fact& f : s.facts) {
            line += "; " + plain(f.name) + ": " + plain(f.value);
        }
        for (const auto& [name, value] : {std::pair{"cause", &s.cause}, std::pair{"fix", &s.fix},
                                          std::pair{"command", &s.command}}) {
            if (!value->empty()) {
                line += std::string("; ") + name + ": " + plain(*value);
            }
        }
        text += line + "\n";
    }
    if (!d.session.empty()) {
        std::string line = "session:";
        for (const Fact& f : d.session) {
            line += (line.back() == ':' ? " " : "; ") + plain(f.name) + ": " + plain(f.value);
        }
        text += line + "\n";
    }
    return text;
}

std::string reportJson(const Diagnosis& d) {
    std::string steps;
    for (const Step& s : d.steps) {
        steps += std::string(steps.empty() ? "" : ",\n") + "        {\n" +
                 "            \"cause\": " + jsonString(s.cause) + ",\n" +
                 "            \"command\": " + jsonString(s.command) + ",\n" +
                 "            \"facts\": " + factsJson(s.facts, "            ") + ",\n" +
                 "            \"fix\": " + jsonString(s.fix) + ",\n" +
                 "            \"step\": " + jsonString(s.name) + ",\n" +
                 "            \"verdict\": " + jsonString(verdictName(s.verdict)) + "\n" +
                 "        }";
    }
    std::string out = "{\n    \"ok\": " + std::string(d.ok() ? "true" : "false") + ",\n";
    if (!d.session.empty()) {
        out += "    \"session\": " + factsJson(d.session, "    ") + ",\n";
    }
    out += steps.empty() ? "    \"steps\": [\n    ]\n" : "    \"steps\": [\n" + steps + "\n    ]\n";
    return out + "}\n";
}

} // namespace dbw::diagnosis
