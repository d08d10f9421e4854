#include "QtDialogs.h"

#include "QtText.h"
#include "WizardWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dbw::gui {

namespace {

// A message box whose text can be selected, and which copies its whole text with Ctrl+C (title,
// message and buttons, as Windows' own boxes copy themselves) unless part of it is selected:
// then the part. An administrator can paste a driver's message whole into a report.
class MessageBox : public QMessageBox {
public:
    MessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
               QWidget* parent)
        : QMessageBox(icon, title, text, buttons, parent) {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            label->installEventFilter(this);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            copyWholeText();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    // The label, once it has the focus, takes Ctrl+C itself, and copies nothing without a
    // selection.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            const auto* label = qobject_cast<QLabel*>(watched);
            if (label != nullptr && !label->hasSelectedText()) {
                copyWholeText();
                return true;
            }
        }
        return QMessageBox::eventFilter(watched, event);
    }

private:
    void copyWholeText() {
        const QString line = QStringLiteral("---------------------------\n");
        QString all = line + windowTitle() + u'\n' + line + text() + u'\n' + line;
        for (const QAbstractButton* button : buttons()) {
            all += button->text().remove(u'&') + QStringLiteral("   ");
        }
        all += u'\n' + line;
        QApplication::clipboard()->setText(all);
    }
};

int showBox(QMessageBox::Icon icon, QWidget* parent, const QString& title, TextView message,
            QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    MessageBox box(icon, title, toQString(message), buttons, parent);
    if (defaultButton != QMessageBox::NoButton) {
        box.setDefaultButton(defaultButton);
    }
    return box.exec();
}

} // namespace

QWidget* QtDialogs::parentWidget() const {
    return m_window.data();
}

void QtDialogs::showError(TextView message) {
    showBox(QMessageBox::Critical, parentWidget(), QStringLiteral("Error"), message,
            QMessageBox::Ok);
}

void QtDialogs::showInformation(TextView message) {
    showBox(QMessageBox::Information, parentWidget(), QStringLiteral("Information"), message,
            QMessageBox::Ok);
}

bool QtDialogs::confirm(TextView question, wizard::DefaultButton preset) {
    return showBox(QMessageBox::Question, parentWidget(), QStringLiteral("Confirm"), question,
                   QMessageBox::Yes | QMessageBox::No,
                   preset == wizard::DefaultButton::No ? QMessageBox::No : QMessageBox::Yes) ==
           QMessageBox::Yes;
}

bool QtDialogs::confirmScript(TextView question, TextView script, wizard::DefaultButton preset) {
    MessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), toQString(question),
                   QMessageBox::Yes | QMessageBox::No, parentWidget());
    box.setDefaultButton(preset == wizard::DefaultButton::No ? QMessageBox::No : QMessageBox::Yes);
    QPushButton* show = box.addButton(QStringLiteral("Show script…"), QMessageBox::ActionRole);
    show->setObjectName(QStringLiteral("ButtonShowScript"));
    // A message box closes on any of its buttons: after the script's window the question is
    // asked again, until Yes or No (or closing it, which counts as No).
    for (;;) {
        box.exec();
        if (box.clickedButton() != show) {
            break;
        }
        QDialog view(&box);
        view.setObjectName(QStringLiteral("ScriptView"));
        view.setWindowTitle(QStringLiteral("Script"));
        auto* layout = new QVBoxLayout(&view);
        auto* text = new QPlainTextEdit(toQString(script), &view);
        text->setObjectName(QStringLiteral("ScriptText"));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        layout->addWidget(text);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &view);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &view, &QDialog::reject);
        layout->addWidget(buttons);
        view.resize(720, 480);
        view.setSizeGripEnabled(true);
        view.exec();
    }
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

std::optional<Text> QtDialogs::openFile(TextView initialFolder, TextView filterDescription,
                                        TextView filterPattern) {
    QFileDialog dialog(parentWidget(), QStringLiteral("Open"), toQString(initialFolder));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(toQString(filterDescription) + QStringLiteral(" (") +
                         toQString(filterPattern) + QStringLiteral(")"));
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return fromQString(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

void QtDialogs::repaintNow() {
    if (m_window) {
        m_window->refresh();
        m_window->repaint();
    }
}

void QtDialogs::focusAndOpenList(TextView controlName) {
    if (m_window) {
        m_window->focusAndOpenList(toQString(controlName));
    }
}

} // namespace dbw::gui
