// A read-only panel of formatted text (bold, line breaks, aligned paragraphs, coloured text)
// that wraps long words anywhere, so that no value it shows can widen the window. It asks for
// the height of its text at its width.
#pragma once

#include <QTextEdit>

namespace dbw::gui {

class RichTextPanel : public QTextEdit {
    Q_OBJECT
public:
    explicit RichTextPanel(QWidget* parent = nullptr);

    // The formatted text as it was set.
    const QString& text() const { return m_text; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    int m_textHeight = -1;
};

} // namespace dbw::gui
