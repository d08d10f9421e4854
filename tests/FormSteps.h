// The form model driven as the operator drives the window: items picked by their text, the
// automatic path to the database list.
#pragma once

#include "text/Text.h"
#include "wizard/DBConnectForm.h"

#include <gtest/gtest.h>

namespace dbw::test {

// Selects the item of a fixed list box by its text (letter case ignored, as the box's look-ups
// do) and returns its index; fails the test when the box has no such item.
inline int pick(wizard::ImageBox& box, TextView item) {
    box.ItemIndex = box.Items.indexOf(item);
    EXPECT_GE(box.ItemIndex, 0) << "no item " << utf8FromText(item);
    return box.ItemIndex;
}

// The automatic ERP path from the first page to the database-list page for the named system
// (the server search for it may still run).
inline void toDatabaseList(wizard::DBConnectForm& form, TextView system) {
    const auto next = [&] {
        form.run([&] { form.WizardControl.press(wizard::WizardButton::Next); });
    };
    next();
    next();
    pick(form.ImageListBoxSystem, system);
    form.ImageListBoxSystemClick();
    next();
}

} // namespace dbw::test
