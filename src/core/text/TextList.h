// An ordered list of texts, with the name=value view of its entries and the two rules that
// fill it from one text (lines, and the delimited-text rule).
#pragma once

#include "text/Text.h"

#include <vector>

namespace dbw {

class TextList {
public:
    TextList() = default;
    TextList(std::initializer_list<Text> items) : m_items(items) {}

    int count() const { return static_cast<int>(m_items.size()); }
    bool empty() const { return m_items.empty(); }
    const Text& operator[](int i) const { return m_items.at(static_cast<std::size_t>(i)); }
    Text& operator[](int i) { return m_items.at(static_cast<std::size_t>(i)); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    const std::vector<Text>& items() const { return m_items; }

    void add(Text item) { m_items.push_back(std::move(item)); }
    void insert(int index, Text item);
    void remove(int index);
    void clear() { m_items.clear(); }

    // Index of the first entry equal to the text with letter case ignored, or -1.
    int indexOf(TextView text) const;

    // Name and value of an entry: the text before and after its first "=" (the name is
    // empty when the entry has no "=").
    Text name(int index) const;
    Text valueFromIndex(int index) const;

    // Index of the first entry whose name equals the name with case ignored, or -1.
    int indexOfName(TextView name) const;
    // The value of that entry, or the empty text.
    Text value(TextView name) const;
    // Replaces that entry by name=value (or appends it); an empty value deletes the entry.
    void setValue(TextView name, TextView value);

    // Replaces the content by the lines of the text (CR LF, lone CR, lone LF; U+0000 ends).
    void setText(TextView text);
    // Replaces the content by the items of the delimited-text rule (quote: '"').
    void setDelimitedText(TextView text, char16_t delimiter);

    bool operator==(const TextList&) const = default;

private:
    std::vector<Text> m_items;
};

} // namespace dbw
