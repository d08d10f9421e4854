// The page description's label remembers its heights, and forgets them when what they depend on
// changes: its text, its font, its margins, its indent.
#include "WrappedLabel.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

// The remembering label and a plain word-wrapped QLabel agree at every width asked.
void expectSameHeights(const dbw::gui::WrappedLabel& label, const QLabel& plain, const char* when) {
    for (const int width : {60, 240, 640, 240}) {
        EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width))
            << when << ", width " << width;
    }
}

} // namespace

TEST(WrappedLabel, ItsHeightFollowsItsTextFontAndMargins) {
    dbw::gui::WrappedLabel label;
    QLabel plain;
    plain.setWordWrap(true);
    const auto both = [&](const auto& change) {
        change(static_cast<QLabel&>(label));
        change(plain);
    };

    both([](QLabel& l) { l.setText(QStringLiteral("A short description.")); });
    expectSameHeights(label, plain, "first text");
    const int shortAt60 = label.heightForWidth(60);

    both([](QLabel& l) {
        l.setText(QStringLiteral("A description long enough to wrap onto several lines when the "
                                 "window is narrow, and onto two when it is wide."));
    });
    expectSameHeights(label, plain, "longer text");
    EXPECT_GT(label.heightForWidth(60), shortAt60);

    both([](QLabel& l) {
        QFont larger = l.font();
        larger.setPointSizeF(larger.pointSizeF() * 2);
        l.setFont(larger);
    });
    expectSameHeights(label, plain, "larger font");

    both([](QLabel& l) { l.setContentsMargins(20, 10, 20, 10); });
    expectSameHeights(label, plain, "margins");

    both([](QLabel& l) {
        l.setMargin(12);
        l.setIndent(30);
    });
    expectSameHeights(label, plain, "margin and indent");
}
