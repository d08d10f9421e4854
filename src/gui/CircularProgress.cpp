/*
 * Draws a ring of dots whose bright spot advances with a timer. The timer runs only between the
 * show and hide events; each tick moves the step and requests a repaint, which derives every dot's
 * opacity from that step.
 */
#include "CircularProgress.h"

#include <QPainter>
#include <QtMath>

namespace dbw::gui {

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent) {
    setFixedSize(30, 30);
    setAccessibleName(QStringLiteral("Searching for SQL servers"));
    m_timer.setInterval(190);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Wraps from 11 to 0, so a full turn takes 12 × 190 = 2280 ms.
        m_step = (m_step + 1) % kDots;
        update();
    });
}

void CircularProgress::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void CircularProgress::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    // At 30 pixels: 15 - 3.5 = 11.5, leaving room for dots of radius 2.5.
    const qreal radius = qMin(width(), height()) / 2.0 - 3.5;
    QColor colour = palette().color(QPalette::Highlight);
    for (int i = 0; i < kDots; ++i) {
        // The dot at the current step is the brightest; the ones behind it fade out.
        const int age = (m_step - i + kDots) % kDots;
        // Age 0 gives 1.0, age 11 gives 0.2.
        colour.setAlphaF(static_cast<float>(1.0 - 0.8 * age / (kDots - 1)));
        painter.setBrush(colour);
        // The quarter-turn offset puts dot 0 at the top.
        const qreal angle = 2 * M_PI * i / kDots - M_PI / 2;
        painter.drawEllipse(centre + QPointF(qCos(angle), qSin(angle)) * radius, 2.5, 2.5);
    }
}

} // namespace dbw::gui
