// The form's dialogs in Qt: message boxes, the open-file dialog, and, through the window,
// "repaint now" and "focus this box and open its list".
#pragma once

#include "wizard/Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace dbw::gui {

class WizardWindow;

class QtDialogs : public wizard::Dialogs {
public:
    void setWindow(WizardWindow* window) { m_window = window; }

    void showError(TextView message) override;
    void showInformation(TextView message) override;
    bool confirm(TextView question, wizard::DefaultButton preset) override;
    bool confirmScript(TextView question, TextView script, wizard::DefaultButton preset) override;
    std::optional<Text> openFile(TextView initialFolder, TextView filterDescription,
                                 TextView filterPattern) override;
    void repaintNow() override;
    void focusAndOpenList(TextView controlName) override;

protected:
    QWidget* parentWidget() const;

private:
    QPointer<WizardWindow> m_window;
};

} // namespace dbw::gui
