#include "RichTextPanel.h"

#include <QTextDocument>
#include <QtMath>

namespace dbw::gui {

RichTextPanel::RichTextPanel(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Read-only text shows the ordinary pointer, as Qt's own text browser does; the I-beam
    // belongs to fields that take typing. (It also spares the cursor theme's I-beam lookup
    // when the window opens under the pointer.)
    viewport()->setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::ClickFocus);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    document()->setDocumentMargin(6);
}

void RichTextPanel::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    setHtml(text);
    updateGeometry();
}

QSize RichTextPanel::sizeHint() const {
    const int frame = 2 * frameWidth();
    return {QTextEdit::sizeHint().width(), qCeil(document()->size().height()) + frame};
}

QSize RichTextPanel::minimumSizeHint() const {
    const int frame = 2 * frameWidth();
    const int margin = qCeil(2 * document()->documentMargin());
    return {fontMetrics().averageCharWidth() * 8 + margin + frame,
            fontMetrics().height() + margin + frame};
}

void RichTextPanel::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // The text's height follows the width it wraps in.
    const int height = qCeil(document()->size().height());
    if (height != m_textHeight) {
        m_textHeight = height;
        updateGeometry();
    }
}

} // namespace dbw::gui
