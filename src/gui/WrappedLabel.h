// A word-wrapped label that remembers its height for the widths it was asked about. Layouts ask
// again after every change of the window's state, and QLabel answers each time by laying out,
// and shaping, its whole text anew: for the page description that was most of its start-up
// cost.
#pragma once

#include <QLabel>
#include <utility>
#include <vector>

namespace dbw::gui {

class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    // Its preferred size is its height at QLabel's first choice of width (80 average characters);
    // its smallest, one line ten characters wide. QLabel's own tries up to five widths.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The heights are those of this text at this margin and indent (QLabel's own, which change
    // no contents rectangle); any other forgets them.
    struct Measured {
        QString text;
        int margin = 0;
        int indent = -1;
        bool operator==(const Measured&) const = default;
    };
    mutable Measured m_measured;
    mutable std::vector<std::pair<int, int>> m_heights; // width, height
};

} // namespace dbw::gui
