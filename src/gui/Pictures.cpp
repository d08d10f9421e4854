/*
 * Makes icons without Qt's image readers. cataloguePicture chooses a colour by index and has tile
 * paint it with the initials at three scales. programIcon reads an embedded .ico file and has
 * iconBitmaps decode it; entries that are not in the expected form are passed over, so the icon
 * may end up with fewer sizes, or none.
 */
#include "Pictures.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QtEndian>

namespace dbw::gui {

namespace {

// An entry's index is its place here, so inserting or reordering colours recolours existing
// entries.
constexpr QRgb kErpColours[] = {0x7f8c8d, 0x1f6fb2, 0xc0392b, 0x16a085,
                                0x8e44ad, 0x2c3e50, 0x27ae60};
constexpr QRgb kWebStoreColours[] = {0xd35400, 0x2980b9, 0xb03a7c, 0x1abc9c, 0x6c5ce7, 0x7f8c8d};

// "Blue Shop" gives "BS" and "Blue" gives "Bl"; the caller puts them in upper case. Skipping empty
// parts means that front() never meets an empty word, even with doubled spaces.
QString initials(const QString& name) {
    const QStringList words = name.split(' ', Qt::SkipEmptyParts);
    if (words.size() >= 2) {
        return QString(words.at(0).front()) + words.at(1).front();
    }
    return name.left(2);
}

// Reads without a bounds check: the caller must know that the bytes are there.
quint32 le32(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}

quint16 le16(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint16>(data.constData() + at);
}

// The 32-bit bitmaps of a .ico (icotool's, from the build): each entry is a bitmap header, then
// its rows of blue, green, red and alpha from the bottom up (then the mask, not needed here).
QList<QImage> iconBitmaps(const QByteArray& data) {
    QList<QImage> images;
    if (data.size() < 6 || le16(data, 2) != 1) {
        return images;
    }
    const int count = le16(data, 4);
    // The directory has a 6-byte head and 16 bytes for each entry, so 4 entries need 70 bytes. The
    // loop ends at the first entry that is cut off.
    for (int i = 0; i < count && data.size() >= 6 + 16 * (i + 1); ++i) {
        const qsizetype entry = 6 + 16 * i;
        const quint32 size = le32(data, entry + 8);
        const quint32 offset = le32(data, entry + 12);
        // The order matters: the offset is checked before it is subtracted, and the 40 bytes are
        // known to be there before the header is read.
        if (offset > data.size() || size > data.size() - offset || size < 40 ||
            le32(data, offset) != 40 || le16(data, offset + 14) != 32 ||
            le32(data, offset + 16) != 0) {
            continue; // not an uncompressed 32-bit bitmap
        }
        const auto width = static_cast<int>(le32(data, offset + 4));
        const int height = static_cast<int>(le32(data, offset + 8)) / 2; // with the mask
        // Square and at most 256 pixels, with its rows inside the entry: a width of 32 needs 40 +
        // 32 * 32 * 4 = 4136 bytes.
        if (width <= 0 || width > 256 || height != width ||
            40 + qsizetype(width) * height * 4 > size) {
            continue;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            // Rows are stored from the bottom up: for a height of 32, y = 0 reads stored row 31,
            // at offset + 40 + 31 * 128.
            const qsizetype row = offset + 40 + qsizetype(height - 1 - y) * width * 4;
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(data.constData() + row + x * 4);
                line[x] = qRgba(p[2], p[1], p[0], p[3]);
            }
        }
        images.push_back(image);
    }
    return images;
}

QPixmap tile(qreal scale, QColor colour, const QString& text, bool generic) {
    QPixmap pixmap(QSize(16, 16) * scale);
    // The drawing below stays in 16 x 16 units whatever the scale; at 1.5 the pixmap has 24 x 24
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
    // The arrays differ in length, so the choice decays to a pointer and loses its size; that is
    // why the count is worked out separately.
    const auto& colours = erp ? kErpColours : kWebStoreColours;
    const int count = erp ? static_cast<int>(std::size(kErpColours))
                          : static_cast<int>(std::size(kWebStoreColours));
    // An index outside the table, negative ones included, gets grey.
    const QColor colour(index >= 0 && index < count ? colours[index] : 0x7f8c8d);
    const bool generic = name == QStringLiteral("Other");
    QIcon icon;
    for (const qreal scale : {1.0, 1.5, 2.0}) {
        icon.addPixmap(tile(scale, colour, initials(name).toUpper(), generic));
    }
    return icon;
}

QIcon programIcon() {
    QFile file(QStringLiteral(":/dbwizard/dbwizard-window.ico"));
    QIcon icon;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QImage& image : iconBitmaps(file.readAll())) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

} // namespace dbw::gui
