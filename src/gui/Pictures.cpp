/*
 * Paints catalogue icons in code: a coloured tile with the name's initials, or a circle with a
 * question mark for "Other". cataloguePicture picks the colour by list and index, then has tile
 * render it at three scales.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPixmap>

namespace dbw::gui {

namespace {

constexpr QRgb kErpColours[] = {0x7f8c8d, 0x1f6fb2, 0xc0392b, 0x16a085,
                                0x8e44ad, 0x2c3e50, 0x27ae60};
constexpr QRgb kWebStoreColours[] = {0xd35400, 0x2980b9, 0xb03a7c, 0x1abc9c, 0x6c5ce7, 0x7f8c8d};

QString initials(const QString& name) {
    const QStringList words = name.split(' ', Qt::SkipEmptyParts);
    if (words.size() >= 2) {
        // "Web Store" gives "WS"; a single word gives its first two letters.
        return QString(words.at(0).front()) + words.at(1).front();
    }
    return name.left(2);
}

QPixmap tile(qreal scale, QColor colour, const QString& text, bool generic) {
    QPixmap pixmap(QSize(16, 16) * scale);
    // Lets the drawing below use 16 × 16 coordinates at each scale, though 1.5 means 24 real
    // pixels.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    if (generic) {
        p.drawEllipse(QRectF(1, 1, 14, 14));
    } else {
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    }
    QFont font;
    font.setPixelSize(generic ? 11 : 8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, generic ? QStringLiteral("?") : text);
    return pixmap;
}

} // namespace

QIcon cataloguePicture(wizard::ImageBox::Pictures list, int index, const QString& name) {
    const bool erp = list == wizard::ImageBox::Pictures::ERP;
    const auto& colours = erp ? kErpColours : kWebStoreColours;
    // The arrays differ in length, so the count must follow the list.
    const int count = erp ? static_cast<int>(std::size(kErpColours))
                          : static_cast<int>(std::size(kWebStoreColours));
    // Index 6 is valid for ERP but falls back to grey for the other list.
    const QColor colour(index >= 0 && index < count ? colours[index] : 0x7f8c8d);
    const bool generic = name == QStringLiteral("Other");
    QIcon icon;
    for (const qreal scale : {1.0, 1.5, 2.0}) {
        icon.addPixmap(tile(scale, colour, initials(name).toUpper(), generic));
    }
    return icon;
}

} // namespace dbw::gui
