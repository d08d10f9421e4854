#include "QtDialogs.h"

#include "QtText.h"
#include "WizardWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace dbw::gui {

QWidget* QtDialogs::parentWidget() const {
    return m_window.data();
}

void QtDialogs::showError(TextView message) {
    QMessageBox::critical(parentWidget(), QStringLiteral("Error"), toQString(message));
}

void QtDialogs::showInformation(TextView message) {
    QMessageBox::information(parentWidget(), QStringLiteral("Information"), toQString(message));
}

bool QtDialogs::confirm(TextView question, wizard::DefaultButton preset) {
    return QMessageBox::question(parentWidget(), QStringLiteral("Confirm"), toQString(question),
                                 QMessageBox::Yes | QMessageBox::No,
                                 preset == wizard::DefaultButton::No
                                     ? QMessageBox::No
                                     : QMessageBox::Yes) == QMessageBox::Yes;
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
