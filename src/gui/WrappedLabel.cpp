#include "WrappedLabel.h"

#include <QEvent>
#include <algorithm>
#include <utility>

namespace dbw::gui {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const {
    if (Measured now{text(), margin(), indent()}; now != m_measured) {
        m_measured = std::move(now);
        m_heights.clear();
    }
    const auto known = std::find_if(m_heights.begin(), m_heights.end(),
                                    [width](const auto& entry) { return entry.first == width; });
    if (known != m_heights.end()) {
        return known->second;
    }
    const int height = QLabel::heightForWidth(width);
    constexpr std::size_t kWidthsKept = 8; // a window's layout asks about a few widths at most
    if (m_heights.size() == kWidthsKept) {
        m_heights.erase(m_heights.begin());
    }
    m_heights.emplace_back(width, height);
    return height;
}

QSize WrappedLabel::sizeHint() const {
    const int width = std::min(fontMetrics().averageCharWidth() * 80, maximumWidth());
    return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * 10 + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void WrappedLabel::changeEvent(QEvent* event) {
    // The font, the style and the margins change the height of the same text.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ContentsRectChange) {
        m_heights.clear();
    }
    QLabel::changeEvent(event);
}

} // namespace dbw::gui
