#include "text/TextList.h"

#include "text/TextRules.h"

namespace dbw {

void TextList::insert(int index, Text item) {
    m_items.insert(m_items.begin() + index, std::move(item));
}

void TextList::remove(int index) {
    m_items.erase(m_items.begin() + index);
}

int TextList::indexOf(TextView text) const {
    for (int i = 0; i < count(); ++i) {
        if (sameText(m_items[static_cast<std::size_t>(i)], text)) {
            return i;
        }
    }
    return -1;
}

Text TextList::name(int index) const {
    const Text& item = (*this)[index];
    const auto eq = item.find(u'=');
    return eq == Text::npos ? Text() : item.substr(0, eq);
}

Text TextList::valueFromIndex(int index) const {
    const Text& item = (*this)[index];
    const auto eq = item.find(u'=');
    return eq == Text::npos ? Text() : item.substr(eq + 1);
}

int TextList::indexOfName(TextView name) const {
    for (int i = 0; i < count(); ++i) {
        const Text& item = m_items[static_cast<std::size_t>(i)];
        const auto eq = item.find(u'=');
        if (eq != Text::npos && sameText(TextView(item).substr(0, eq), name)) {
            return i;
        }
    }
    return -1;
}

Text TextList::value(TextView name) const {
    const int i = indexOfName(name);
    return i < 0 ? Text() : valueFromIndex(i);
}

void TextList::setValue(TextView name, TextView value) {
    const int i = indexOfName(name);
    if (value.empty()) {
        if (i >= 0) {
            remove(i);
        }
        return;
    }
    Text entry = Text(name) + u'=' + Text(value);
    if (i >= 0) {
        m_items[static_cast<std::size_t>(i)] = std::move(entry);
    } else {
        add(std::move(entry));
    }
}

void TextList::setText(TextView text) {
    clear();
    const auto nul = text.find(u'\0');
    if (nul != TextView::npos) {
        text = text.substr(0, nul);
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') {
            ++end;
        }
        add(Text(text.substr(pos, end - pos)));
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() &&
            text[end + 1] == u'\n') {
            ++end;
        }
        pos = end + 1;
    }
}

void TextList::setDelimitedText(TextView text, char16_t delimiter) {
    clear();
    const std::size_t n = text.size();
    std::size_t p = 0;
    auto skipBlanks = [&] {
        while (p < n && isBlankOrControl(text[p])) {
            ++p;
        }
    };
    skipBlanks();
    while (p < n) {
        Text item;
        if (text[p] == u'"') {
            ++p;
            while (p < n) {
                if (text[p] == u'"') {
                    if (p + 1 < n && text[p + 1] == u'"') {
                        item.push_back(u'"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item.push_back(text[p++]);
            }
        } else {
            while (p < n && !isBlankOrControl(text[p]) && text[p] != delimiter) {
                item.push_back(text[p++]);
            }
        }
        add(std::move(item));
        skipBlanks();
        if (p < n && text[p] == delimiter) {
            if (p == n - 1) {
                add(Text());
            }
            ++p;
            skipBlanks();
        }
    }
}

} // namespace dbw
