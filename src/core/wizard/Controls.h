// The state of the window's controls as plain data, with the change rules the handlers rely
// on: a radio group raises its change only when its item really changes; a text box raises
// its change whenever its text changes, by the operator or the program; selecting an item of
// an image box by program raises nothing.
#pragma once

#include "text/TextList.h"

#include <functional>
#include <vector>

namespace dbw::wizard {

struct Control {
    bool Enabled = true;
    bool Visible = true;
};

class RadioGroup : public Control {
public:
    RadioGroup(TextList items, int index) : Items(std::move(items)), m_index(index) {}

    TextList Items;
    std::function<void()> OnChange;

    int ItemIndex() const { return m_index; }
    void setItemIndex(int index) {
        if (index == m_index) {
            return;
        }
        m_index = index;
        if (OnChange) {
            OnChange();
        }
    }

private:
    int m_index;
};

// An edit field, or the text part of a combo box.
class TextBox : public Control {
public:
    std::function<void()> OnChange;

    const Text& text() const { return m_text; }
    void setText(Text text) {
        if (text == m_text) {
            return;
        }
        m_text = std::move(text);
        if (OnChange) {
            OnChange();
        }
    }

private:
    Text m_text;
};

class Edit : public TextBox {
public:
    char16_t PasswordChar = 0; // 0: characters shown as typed
    bool ReadOnly = false;
    Text TextHint; // shown greyed while the field is empty (what an empty field stands for)
};

// An editable text with a drop-down list of items.
class ComboBox : public TextBox {
public:
    TextList Items;
};

// A list box or a combo box of fixed items, each with a picture; the picture list names which
// catalogue's pictures.
class ImageBox : public Control {
public:
    enum class Pictures { ERP, WebStore, None };

    TextList Items;
    std::vector<int> ImageIndexes;
    Pictures PictureList = Pictures::None;
    int ItemIndex = -1; // set by program: raises nothing

    // The selected item's text, or the empty text.
    Text selectedText() const {
        return ItemIndex >= 0 && ItemIndex < Items.count() ? Items[ItemIndex] : Text();
    }
    void clear() {
        Items.clear();
        ImageIndexes.clear();
        ItemIndex = -1;
    }
};

class Button : public Control {};

// A formatted-text panel (bold, line breaks, aligned paragraphs, coloured text); its text is
// the concatenation of its lines.
class HtmlPanel : public Control {
public:
    Text text;
};

class Memo : public Control {
public:
    Text text;
};

} // namespace dbw::wizard
