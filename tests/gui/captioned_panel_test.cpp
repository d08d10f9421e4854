// The captioned panel under Fusion: the first page is painted without reading a single picture
// (so no image format plugin is loaded), and the panel's frame looks as Fusion's own.
#include "CaptionedPanel.h"
#include "TestSupport.h"
#include "WindowHarness.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

using dbw::test::mapped;

namespace {

bool fusion() {
    return QApplication::style()->name() == QLatin1String("fusion");
}

QImage painted(QWidget& widget) {
    widget.resize(320, 120);
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Runs first: nothing in this process has read a picture before it.
TEST(CaptionedPanel, TheFirstPageIsPaintedWithoutAnyPicture) {
    if (!fusion()) {
        GTEST_SKIP() << "the window's style is not Fusion";
    }
    ASSERT_FALSE(mapped("/imageformats/"));
    dbw::test::TempDir folder;
    dbw::test::WindowHarness w(folder.path());
    ASSERT_EQ(w.activePage(), u"WCP1Start");
    const QImage page = w.window.grab().toImage();
    ASSERT_FALSE(page.isNull());
    EXPECT_FALSE(mapped("/imageformats/"));
    EXPECT_FALSE(mapped("/libjpeg"));
}

TEST(CaptionedPanel, ItsFrameLooksAsFusionDrawsIt) {
    if (!fusion()) {
        GTEST_SKIP() << "the window's style is not Fusion";
    }
    const QString caption = QStringLiteral("Type of connection");
    dbw::gui::CaptionedPanel panel(caption);
    QGroupBox reference(caption); // Fusion's frame, from its picture
    reference.setFont(panel.font());
    const QImage ours = painted(panel);
    const QImage theirs = painted(reference);
    ASSERT_EQ(ours.size(), theirs.size());

    int largest = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = theirs.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(a) - qRed(b)),
                                std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    EXPECT_LE(largest, 8) << "the painted frame strays from Fusion's";
    // The comparison means something only where Fusion draws a frame to compare with: its left
    // and right edges cross the panel's lower half.
    const int row = theirs.height() * 3 / 4;
    const int background = qGray(theirs.pixel(0, row));
    int edges = 0;
    for (int x = 0; x < theirs.width(); ++x) {
        edges += std::abs(qGray(theirs.pixel(x, row)) - background) > 15 ? 1 : 0;
    }
    EXPECT_GE(edges, 2);
}
