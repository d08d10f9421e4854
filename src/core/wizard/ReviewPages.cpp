/*
 * Turns the HTML templates into finished panels by replacing one placeholder after another.
 * fillReview and fillStatus pass outside values through htmlEscape before replacePlaceholder
 * inserts them, so a value can neither act as markup nor be taken for a placeholder by a later
 * step.
 */
#include "wizard/ReviewPages.h"

#include "text/TextRules.h"

namespace dbw::wizard {

Text replacePlaceholder(TextView text, TextView placeholder, TextView value) {
    // An empty placeholder would match without moving from forward, and the loop would not end.
    if (placeholder.empty()) {
        return Text(text);
    }
    // Matches are found in the upper-cased copy but cut from the original, so upperCase must keep
    // every character's position.
    const Text upperText = upperCase(text);
    const Text upperPlaceholder = upperCase(placeholder);
    Text out;
    std::size_t from = 0;
    for (std::size_t at = upperText.find(upperPlaceholder); at != Text::npos;
         at = upperText.find(upperPlaceholder, from)) {
        out.append(text.substr(from, at - from));
        out.append(value);
        // The search resumes after the match in the source, so inserted values are not rescanned:
        // "a#X#b" with "5" for "#x#" gives "a5b".
        from = at + placeholder.size();
    }
    out.append(text.substr(from));
    return out;
}

Text htmlEscape(TextView text) {
    Text out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'#': // so that no value can form a placeholder filled after it
            out += u"&#35;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

Text fillReview(TextView reviewTemplate, const ReviewValues& v) {
    Text t(reviewTemplate);
    // The program's own words go in as they are; every value from outside is escaped.
    const auto own = [&t](TextView placeholder, TextView value) {
        t = replacePlaceholder(t, placeholder, value);
    };
    const auto put = [&t](TextView placeholder, TextView value) {
        t = replacePlaceholder(t, placeholder, htmlEscape(value));
    };
    if (v.open) {
        own(u"#ConnStatus#", u"Successful");
        own(u"#error#", u"");
        own(u"#color#", u"#00FF80");
    } else {
        own(u"#ConnStatus#", u"Failed");
        // Server text is escaped; a server value "#Port#" likewise survives the port step below as
        // written.
        put(u"#error#", v.serverMessage + u" " + v.databaseMessage);
        own(u"#color#", u"#FF0000");
    }
    put(u"#System#", v.system);
    // The closing "#" keeps this from matching "#Server type#".
    put(u"#Server#", v.server);
    put(u"#Server type#", v.serverType);
    put(u"#Port#", v.port);
    put(u"#Database#", v.database);
    put(u"#User#", v.user);
    put(u"#Password#", v.password);
    return t;
}

Text fillStatus(TextView statusTemplate, TextView settingsPath) {
    return replacePlaceholder(statusTemplate, u"#File#", htmlEscape(settingsPath));
}

} // namespace dbw::wizard
