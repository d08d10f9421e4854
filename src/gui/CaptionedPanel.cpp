#include "CaptionedPanel.h"

#include <QApplication>
#include <QChildEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <array>

namespace dbw::gui {

namespace {

// Fusion, but with the group box frame painted: the same rounded, faintly shaded outline that
// Fusion's picture of it shows (a grey line of alpha 50 with rounded corners, a darker line of
// alpha 7 inside it, and an interior of alpha 3), in the same place.
class PanelFrameStyle : public QProxyStyle {
public:
    PanelFrameStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Fusion's frame starts below the caption (its height, or a radio button's, and 3
        // pixels) and one pixel in from the left and the top.
        constexpr int kCaptionGap = 3;
        const int top = qMax(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget),
                             option->fontMetrics.height()) +
                        kCaptionGap;
        const QRect frame = option->rect.adjusted(1, top + 1, 0, 0);
        if (frame.width() < 4 || frame.height() < 4) {
            return;
        }
        // Filled rectangles only: a stroked, antialiased outline of this size would be blended by
        // the raster engine's thread pool, which starts its threads for it.
        const int l = frame.left();
        const int t = frame.top();
        const int r = frame.right();
        const int b = frame.bottom();
        const auto fill = [painter](int x1, int y1, int x2, int y2, const QColor& colour) {
            painter->fillRect(QRect(QPoint(x1, y1), QPoint(x2, y2)), colour);
        };
        const QColor outline(0x75, 0x75, 0x75, 50);
        const QColor inner(0, 0, 0, 7);
        fill(l + 2, t + 2, r - 2, b - 2, QColor(0, 0, 0, 3));
        fill(l + 2, t + 1, r - 2, t + 1, inner);
        fill(l + 2, b - 1, r - 2, b - 1, inner);
        fill(l + 1, t + 2, l + 1, b - 2, inner);
        fill(r - 1, t + 2, r - 1, b - 2, inner);
        fill(l + 1, t, r - 1, t, outline);
        fill(l + 1, b, r - 1, b, outline);
        fill(l, t + 1, l, b - 1, outline);
        fill(r, t + 1, r, b - 1, outline);
        // The rounded corners: the corner pixel faint, the one inside it darker.
        const QColor corner(0x60, 0x60, 0x60, 13);
        const QColor cornerInside(0x5c, 0x5c, 0x5c, 31);
        for (const auto& [x, y, dx, dy] : {std::array{l, t, 1, 1}, std::array{r, t, -1, 1},
                                           std::array{l, b, 1, -1}, std::array{r, b, -1, -1}}) {
            fill(x, y, x, y, corner);
            fill(x + dx, y + dy, x + dx, y + dy, cornerInside);
        }
    }
};

// One frame style for every panel, made with the first and gone with the application.
QStyle* panelFrameStyle() {
    static QPointer<QStyle> style;
    if (style.isNull()) {
        style = new PanelFrameStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

} // namespace

CaptionedPanel::CaptionedPanel(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent) {
    // A bold font, not a style sheet: that would cost Qt's style-sheet style, its parser and a
    // repolish before the first page can paint.
    QFont bold;
    bold.setBold(true);
    setFont(bold);
    if (QApplication::style()->name() == QLatin1String("fusion")) {
        setStyle(panelFrameStyle());
    }
}

void CaptionedPanel::childEvent(QChildEvent* event) {
    // Only the weight is set on each child: size and family still follow the window.
    if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType()) {
        QFont normal;
        normal.setWeight(QFont::Normal);
        static_cast<QWidget*>(event->child())->setFont(normal);
    }
    QGroupBox::childEvent(event);
}

} // namespace dbw::gui
