#include "WizardWindow.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace dbw::gui {

WizardWindow::WizardWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("TFormDBConnect");
    setWindowTitle("Database Connection wizard");

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Base);
    m_title = new QLabel("Database connection wizard", header);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_title->setFont(titleFont);
    m_description = new QLabel("Description: this wizard will help you to create a database "
                               "connection and if you choose to save credentials to encrypted "
                               "ini file.",
                               header);
    m_description->setWordWrap(true);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->addWidget(m_title);
    headerLayout->addWidget(m_description);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName("WizardControl");
    m_pages->addWidget(buildStartPage());

    m_back = new QPushButton("< &Back", this);
    m_next = new QPushButton("&Next >", this);
    m_cancel = new QPushButton("Cancel", this);
    m_back->setEnabled(false);
    m_next->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
    resize(593, 365);
}

QWidget* WizardWindow::buildStartPage() {
    auto* page = new QWidget;
    page->setObjectName("WCP1Start");
    auto* box = new QGroupBox("Type of connection", page);
    auto* automatic = new QRadioButton("Automatic connection", box);
    auto* manual = new QRadioButton("Manual connection", box);
    automatic->setChecked(true);
    auto* group = new QButtonGroup(box);
    group->addButton(automatic, 0);
    group->addButton(manual, 1);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(automatic);
    boxLayout->addWidget(manual);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(box);
    layout->addStretch();
    return page;
}

} // namespace dbw::gui
