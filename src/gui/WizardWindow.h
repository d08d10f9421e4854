// The wizard's window: a page header (title and description), the page stack and the
// Back / Next / Cancel buttons.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace dbw::gui {

class WizardWindow : public QWidget {
    Q_OBJECT
public:
    explicit WizardWindow(QWidget* parent = nullptr);

private:
    QWidget* buildStartPage();

    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QStackedWidget* m_pages = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace dbw::gui
