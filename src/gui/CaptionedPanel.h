// A captioned panel (a group box) whose caption is bold, as designed; its contents keep the
// window's font. Under the Fusion style its frame is drawn with the painter: Fusion draws it
// from a PNG, and reading that PNG makes Qt load every image format plugin first (and libjpeg
// with them), before the first page can paint.
#pragma once

#include <QGroupBox>

namespace dbw::gui {

class CaptionedPanel : public QGroupBox {
public:
    explicit CaptionedPanel(const QString& caption, QWidget* parent = nullptr);

protected:
    void childEvent(QChildEvent* event) override;
};

} // namespace dbw::gui
