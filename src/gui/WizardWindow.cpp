#include "WizardWindow.h"

#include "CaptionedPanel.h"
#include "CircularProgress.h"
#include "DatabaseGrid.h"
#include "DiagnosisLadder.h"
#include "FormTimer.h"
#include "Pictures.h"
#include "QtText.h"
#include "RichTextPanel.h"
#include "WrappedLabel.h"
#include "wizard/PageTexts.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <tuple>

namespace dbw::gui {

using namespace dbw::wizard;

namespace {

// Mini-HTML panels render with Qt's rich text, which reads these tags the same way.
QString richText(const Text& html) {
    return QStringLiteral("<qt>") + toQString(html) + QStringLiteral("</qt>");
}

// A formatted caption as a screen reader reads it.
QString plainText(const Text& html) {
    return QTextDocumentFragment::fromHtml(toQString(html)).toPlainText();
}

// A form row whose label's mnemonic moves the focus to the given field.
QLabel* buddyLabel(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

// The widgets in a row of their own that keeps its room when they are hidden, so that nothing
// below or beside a form row that comes and goes moves (QFormLayout drops the room of a hidden
// row's widgets, whatever their size policy says).
QWidget* keepingRoom(std::initializer_list<QWidget*> widgets) {
    auto* room = new QWidget;
    auto* row = new QHBoxLayout(room);
    row->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        row->addWidget(w, w == *widgets.begin() ? 1 : 0);
    }
    return room;
}
// Takes Enter and Return in a field for itself: the dialog's default button is not pressed.
class EnterTaker : public QObject {
public:
    EnterTaker(QObject* parent, std::function<void()> onEnter)
        : QObject(parent), m_onEnter(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_onEnter();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEnter;
};

template <typename W> void setEnabledVisible(W* w, const Control& c) {
    w->setEnabled(c.Enabled);
    w->setVisible(c.Visible);
}

} // namespace

WizardWindow::WizardWindow(DBConnectForm& form, QWidget* parent) : QDialog(parent), m_form(form) {
    setObjectName(QStringLiteral("TFormDBConnect"));
    setWindowTitle(QStringLiteral("Database Connection wizard"));
    setWindowIcon(programIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setSizeGripEnabled(true);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Base);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("PageTitle"));
    // Bold at the text's own size, as Qt's wizard header has it: no further face or size
    // to load for the page to appear.
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_description = new WrappedLabel(header);
    m_description->setObjectName(QStringLiteral("PageDescription"));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->addWidget(m_title);
    headerLayout->addWidget(m_description);

    // Pages are built when first shown: until then an empty stand-in holds each place.
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("WizardControl"));
    for (std::size_t i = 0; i < m_built.size(); ++i) {
        m_pages->addWidget(new QWidget);
    }

    const auto wizardButton = [this](const QString& name, const QString& text, WizardButton kind) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this,
                [this, kind] { handle([this, kind] { m_form.WizardControl.press(kind); }); });
        return b;
    };
    m_back =
        wizardButton(QStringLiteral("ButtonBack"), QStringLiteral("< &Back"), WizardButton::Back);
    m_next =
        wizardButton(QStringLiteral("ButtonNext"), QStringLiteral("&Next >"), WizardButton::Next);
    m_finish = wizardButton(QStringLiteral("ButtonFinish"), QStringLiteral("&Finish"),
                            WizardButton::Finish);
    m_cancel = wizardButton(QStringLiteral("ButtonCancel"), QStringLiteral("Cancel"),
                            WizardButton::Cancel);

    m_progress = new CircularProgress(this);
    m_progress->setObjectName(QStringLiteral("PanelProgress"));
    m_progress->setAccessibleName(QStringLiteral("Searching for SQL servers"));

    m_progressText = new QLabel(this);
    m_progressText->setObjectName(QStringLiteral("LabelProgress"));
    m_progressText->setTextFormat(Qt::PlainText);
    // A long server name in what the window waits for does not widen the window: the text
    // wraps in the room beside the buttons.
    m_progressText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progressText->setWordWrap(true);

    // Ends the wait of a network action while it runs (the page says what it waits for).
    auto* stopTask = button(QStringLiteral("ButtonStopTask"), QStringLiteral("Stop"),
                            m_form.ButtonStopTask, [this] { m_form.ButtonStopTaskClick(); });
    stopTask->setParent(this);
    stopTask->setAccessibleName(QStringLiteral("Stop waiting"));
    stopTask->setToolTip(QStringLiteral("Stop waiting for the server; the attempt counts as "
                                        "failed"));
    stopTask->setVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_progress);
    buttons->addWidget(m_progressText, 1);
    buttons->addWidget(stopTask);
    buttons->addStretch();
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_finish);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(header);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 4, 10, 0);
    body->addWidget(m_pages, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);

    // Scaled with the font, so the window grows with the screen's DPI.
    const QFontMetrics fm(font());
    resize(fm.averageCharWidth() * 110, fm.height() * 34);

    m_form.OnClose = [this] { QTimer::singleShot(0, this, &QWidget::close); };

    // The search's tick: while the task runs there is nothing to do (and nothing to refresh).
    m_timerLoadServer = new FormTimer(m_form.TimerLoadServer, this, [this] {
        if (!(m_form.TASK && m_form.TASK->running())) {
            handle([this] { m_form.TimerLoadServerTimer(); });
        }
    });
    // The network actions run off the event loop; their tick shows how long one has waited
    // and commits its outcome.
    m_form.BackgroundNetwork = true;
    m_timerTask = new FormTimer(m_form.TimerTask, this,
                                [this] { handle([this] { m_form.TimerTaskTimer(); }); });
    // The walk's tick commits what its workers found.
    m_timerWalk = new FormTimer(m_form.TimerWalk, this,
                                [this] { handle([this] { m_form.TimerWalkTimer(); }); });
}

WizardWindow::~WizardWindow() {
    for (const TextBinding& binding : m_texts) {
        disconnect(binding.field, nullptr, this, nullptr);
    }
    if (m_server != nullptr) {
        disconnect(m_server, nullptr, this, nullptr);
    }
    m_texts.clear();
}

// --- Building -------------------------------------------------------------------------------

void WizardWindow::buildAllPages() {
    for (int i = 0; i < static_cast<int>(m_built.size()); ++i) {
        ensurePageBuilt(i);
    }
    refresh();
}

void WizardWindow::ensurePageBuilt(int index) {
    if (index < 0 || index >= static_cast<int>(m_built.size()) || m_built[index]) {
        return;
    }
    using Builder = QWidget* (WizardWindow::*)();
    static constexpr Builder kBuilders[] = {
        &WizardWindow::buildStartPage,       &WizardWindow::buildConnectionTypePage,
        &WizardWindow::buildSystemPage,      &WizardWindow::buildDatabaseListPage,
        &WizardWindow::buildCredentialsPage, &WizardWindow::buildSettingsFilePage,
        &WizardWindow::buildStatusPage,      &WizardWindow::buildEndPage};
    static_assert(std::size(kBuilders) == std::tuple_size_v<decltype(m_built)>);
    m_built[index] = true;
    QWidget* standIn = m_pages->widget(index);
    const Builder build = kBuilders[index];
    m_pages->insertWidget(index, (this->*build)());
    m_pages->removeWidget(standIn);
    delete standIn;
}

QWidget* WizardWindow::radioGroup(const QString& name, const QString& caption, RadioGroup& model,
                                  QButtonGroup*& group) {
    auto* box = new CaptionedPanel(caption);
    box->setObjectName(name);
    group = new QButtonGroup(box);
    auto* layout = new QVBoxLayout(box);
    for (int i = 0; i < model.Items.count(); ++i) {
        auto* radio = new QRadioButton(toQString(model.Items[i]), box);
        radio->setObjectName(name + QStringLiteral("_%1").arg(i));
        group->addButton(radio, i);
        layout->addWidget(radio);
    }
    connect(group, &QButtonGroup::idToggled, this, [this, &model](int id, bool checked) {
        if (checked && !m_refreshing) {
            handle([&model, id] { model.setItemIndex(id); });
        }
    });
    return box;
}

RichTextPanel* WizardWindow::htmlPanel(const QString& name, const QString& accessibleName,
                                       const HtmlPanel& model) {
    auto* panel = new RichTextPanel;
    panel->setObjectName(name);
    panel->setAccessibleName(accessibleName);
    m_panelTexts.emplace_back(panel, &model);
    return panel;
}

QPushButton* WizardWindow::button(const QString& name, const QString& text, const Button& model,
                                  std::function<void()> handler, Shown shown) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this,
            [this, handler = std::move(handler)] { handle(handler); });
    if (shown == Shown::ByModel) {
        m_buttonStates.emplace_back(b, &model);
    }
    return b;
}

QLineEdit* WizardWindow::edit(const QString& name, Edit& model, Shown shown) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    bindText(e, model, false);
    if (shown == Shown::ByModel) {
        m_editStates.emplace_back(e, &model);
    }
    return e;
}

QComboBox* WizardWindow::comboBox(const QString& name, ComboBox& model, bool deferTyping) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bindText(box->lineEdit(), model, deferTyping);
    if (deferTyping) {
        // A chosen item is complete at once.
        connect(box, &QComboBox::activated, this, [this] { handle([] {}); });
    }
    return box;
}

void WizardWindow::bindText(QLineEdit* field, TextBox& model, bool deferred) {
    m_texts.push_back({field, &model, field->text()});
    // Handling nothing delivers the field's new text, like every handler does first.
    const auto deliver = [this] {
        if (!m_refreshing) {
            handle([] {});
        }
    };
    if (deferred) {
        connect(field, &QLineEdit::editingFinished, this, deliver);
    } else {
        connect(field, &QLineEdit::textChanged, this, deliver);
    }
}

void WizardWindow::deliverPendingTexts() {
    for (auto& binding : m_texts) {
        const QString text = binding.field->text();
        if (text != binding.agreed) {
            binding.agreed = text;
            m_form.run([model = binding.model, t = fromQString(text)] { model->setText(t); });
        }
    }
}

void WizardWindow::refreshTexts() {
    for (auto& binding : m_texts) {
        if (binding.field->text() != binding.agreed) {
            continue; // the model has not seen this text yet: it is the operator's, keep it
        }
        const QString text = toQString(binding.model->text());
        if (binding.field->text() != text) {
            binding.field->setText(text);
        }
        binding.agreed = text;
    }
}

QWidget* WizardWindow::buildStartPage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP1Start));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(radioGroup(QStringLiteral("RadioGroupAutoManual"),
                                 QStringLiteral("Type of connection"), m_form.RadioGroupAutoManual,
                                 m_autoManual));
    layout->addWidget(
        htmlPanel(QStringLiteral("HTMLHelpStart"), QStringLiteral("Help"), m_form.HTMLHelpStart),
        1);
    return page;
}

QWidget* WizardWindow::buildConnectionTypePage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP2ConnectionType));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(radioGroup(QStringLiteral("RadioGroupSystemType"),
                                 QStringLiteral("System type"), m_form.RadioGroupSystemType,
                                 m_systemType));
    layout->addWidget(htmlPanel(QStringLiteral("HTMLHelpConnectionType"), QStringLiteral("Help"),
                                m_form.HTMLHelpConnectionType),
                      1);
    return page;
}

QWidget* WizardWindow::buildSystemPage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP3SystemSelect));
    m_panelErpSelect = new QLabel;
    m_panelErpSelect->setObjectName(QStringLiteral("PanelERPSelect"));
    m_systemList = new QListWidget;
    m_systemList->setObjectName(QStringLiteral("ImageListBoxSystem"));
    m_systemList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The focus moves only the cursor; a click or a key that moves the selection chooses, and
    // a click on the row already chosen chooses it again.
    connect(m_systemList, &QListWidget::itemSelectionChanged, this, &WizardWindow::chooseSystem);
    connect(m_systemList, &QListWidget::itemClicked, this, &WizardWindow::chooseSystem);
    auto* left = new QVBoxLayout;
    left->addWidget(m_panelErpSelect);
    left->addWidget(m_systemList, 1);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left, 1);
    layout->addWidget(htmlPanel(QStringLiteral("HTMLHelpErpSelect"), QStringLiteral("Help"),
                                m_form.HTMLHelpErpSelect),
                      1);
    return page;
}

void WizardWindow::onChosen(QComboBox* box, const std::function<void(int)>& choose) {
    // The mouse or the keyboard (also the item already chosen, once more).
    connect(box, &QComboBox::activated, this,
            [this, choose](int index) { handle([choose, index] { choose(index); }); });
    // Assistive technology selects an item of the box's list while that list is closed; while
    // it is open, the selection only follows the pointer.
    connect(box->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, box, choose] {
                const QModelIndexList rows = box->view()->selectionModel()->selectedRows();
                if (m_refreshing || box->view()->isVisible() || rows.isEmpty()) {
                    return;
                }
                const int index = rows.constFirst().row();
                handle([choose, index] { choose(index); });
            });
}

void WizardWindow::chooseSystem() {
    if (m_refreshing) {
        return;
    }
    const auto selected = m_systemList->selectedItems();
    if (selected.isEmpty()) {
        refresh(); // nothing chosen: the list shows the model's choice again
        return;
    }
    const int row = m_systemList->row(selected.constFirst());
    handle([this, row] {
        m_form.ImageListBoxSystem.ItemIndex = row;
        m_form.ImageListBoxSystemClick();
    });
}

QWidget* WizardWindow::buildDatabaseListPage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP4ERPListDB));
    auto* caption = new QLabel(QStringLiteral("<b>Database list</b>"));
    m_panelDbList = htmlPanel(QStringLiteral("PanelDBList"), QStringLiteral("Database list"),
                              m_form.PanelDBList);
    m_grid = new DatabaseGrid;
    m_grid->setAccessibleName(QStringLiteral("Databases found"));
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (!m_refreshing) {
            m_form.VirtualTableDBList.setRecNo(row);
        }
    });
    m_logDb = new QPlainTextEdit;
    m_logDb->setObjectName(QStringLiteral("MemoLogDB"));
    m_logDb->setAccessibleName(QStringLiteral("Connection failures"));
    m_logDb->setReadOnly(true);
    m_logDb->setFixedHeight(60);
    m_logDb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* stop = button(QStringLiteral("ButtonStopWalk"), QStringLiteral("&Stop"),
                        m_form.ButtonStopWalk, [this] { m_form.ButtonStopWalkClick(); });
    stop->setAccessibleName(QStringLiteral("Stop the database search"));
    stop->setToolTip(QStringLiteral("Stop searching; keep the databases found so far"));
    auto* top = new QHBoxLayout;
    top->addWidget(caption);
    top->addStretch();
    top->addWidget(stop);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(m_panelDbList, 1);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_logDb);
    return page;
}

QWidget* WizardWindow::buildCredentialsPage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP5Connect));
    auto* box = new CaptionedPanel(QStringLiteral("Database credentials"));
    auto* form = new QFormLayout(box);

    m_labelSystem = new QLabel;
    m_labelSystem->setObjectName(QStringLiteral("LabelSystem"));
    m_systemBox = new QComboBox;
    m_systemBox->setObjectName(QStringLiteral("ImageComboBoxSystem"));
    onChosen(m_systemBox, [this](int index) {
        m_form.ImageComboBoxSystem.ItemIndex = index;
        m_form.ImageComboBoxSystemChange();
    });
    m_labelSystem->setBuddy(m_systemBox);
    form->addRow(m_labelSystem, m_systemBox);

    m_providerBox = new QComboBox;
    m_providerBox->setObjectName(QStringLiteral("ImageComboBoxSql"));
    onChosen(m_providerBox, [this](int index) {
        m_form.ImageComboBoxSql.ItemIndex = index;
        m_form.ImageComboBoxSqlChange();
    });
    form->addRow(QStringLiteral("SQL &provider"), m_providerBox);

    // SQL Server only: how the wizard's own connections are encrypted.
    m_encryptionBox = new QComboBox;
    m_encryptionBox->setObjectName(QStringLiteral("ComboBoxEncryption"));
    m_encryptionBox->setAccessibleName(QStringLiteral("Encryption"));
    m_encryptionBox->setToolTip(
        QStringLiteral("How the wizard's connections to SQL Server are encrypted; the settings "
                       "file does not keep it"));
    for (const auto& item : m_form.ComboBoxEncryption.Items) {
        m_encryptionBox->addItem(toQString(item));
    }
    onChosen(m_encryptionBox, [this](int index) { m_form.ComboBoxEncryptionChange(index); });
    m_credentialsForm = form;
    auto* encryptionLabel = buddyLabel(QStringLiteral("&Encryption"), m_encryptionBox);
    form->addRow(keepingRoom({encryptionLabel}), keepingRoom({m_encryptionBox}));
    // The certificate's rows are shown where the encryption checks a certificate.
    m_certificate =
        edit(QStringLiteral("EditServerCertificate"), m_form.EditServerCertificate, Shown::ByRow);
    m_certificate->setAccessibleName(QStringLiteral("Server certificate file"));
    m_certificate->setPlaceholderText(QStringLiteral("This machine's trusted authorities"));
    m_certificate->setToolTip(
        QStringLiteral("A PEM file: the server's own certificate, or the authority that issued "
                       "it. Empty: the authorities this machine trusts."));
    auto* browse = button(
        QStringLiteral("ButtonBrowseCertificate"), QStringLiteral("B&rowse…"),
        m_form.ButtonBrowseCertificate, [this] { m_form.ButtonBrowseCertificateClick(); },
        Shown::ByRow);
    browse->setAccessibleName(QStringLiteral("Browse for the certificate file"));
    browse->setToolTip(QStringLiteral("Choose a PEM, CRT or CER file"));
    auto* certificateLabel = buddyLabel(QStringLiteral("&Certificate file"), m_certificate);
    form->addRow(keepingRoom({certificateLabel}), keepingRoom({m_certificate, browse}));
    m_hostNameInCertificate = edit(QStringLiteral("EditHostNameInCertificate"),
                                   m_form.EditHostNameInCertificate, Shown::ByRow);
    m_hostNameInCertificate->setAccessibleName(QStringLiteral("Host name in certificate"));
    m_hostNameInCertificate->setPlaceholderText(QStringLiteral("The server's name"));
    m_hostNameInCertificate->setToolTip(
        QStringLiteral("The name the server's certificate holds, where it is not the name the "
                       "server is reached by. Empty: the server's name."));
    auto* hostNameLabel =
        buddyLabel(QStringLiteral("&Host name in certificate"), m_hostNameInCertificate);
    form->addRow(keepingRoom({hostNameLabel}), keepingRoom({m_hostNameInCertificate}));
    m_encryptionRows = {encryptionLabel, m_encryptionBox};
    m_certificateRows = {certificateLabel, m_certificate, browse, hostNameLabel,
                         m_hostNameInCertificate};

    // A host:port text is split when the operator has finished typing it, not at its colon.
    m_server = comboBox(QStringLiteral("ComboBoxServer"), m_form.ComboBoxServer, true);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(m_server, 1);
    auto* findServers =
        button(QStringLiteral("ButtonSQLServerSearch"), QStringLiteral("Find…"),
               m_form.ButtonSQLServerSearch, [this] { m_form.ButtonSQLServerSearchClick(); });
    findServers->setAccessibleName(QStringLiteral("Find servers"));
    findServers->setToolTip(QStringLiteral("Search for SQL servers"));
    serverRow->addWidget(findServers);
    form->addRow(buddyLabel(QStringLiteral("&Server url"), m_server), serverRow);
    // The domain's directory that the server search also asks; empty: not asked.
    auto* directory = edit(QStringLiteral("EditDirectory"), m_form.EditDirectory);
    directory->setAccessibleName(QStringLiteral("Domain directory"));
    directory->setPlaceholderText(QStringLiteral("Not searched (ldap://host[:port], a domain, "
                                                 "or auto)"));
    directory->setToolTip(QStringLiteral(
        "The search also asks the domain's directory for the SQL Servers registered there, "
        "signed in with your Kerberos ticket: a directory server by its host name "
        "(ldap://dc01.example.com), a domain whose directory servers DNS names, or auto (the "
        "domain of this machine or of your sign-in). Empty: the directory is not asked."));
    form->addRow(buddyLabel(QStringLiteral("Domain d&irectory"), directory), directory);
    // Empty unless the operator wants addresses the broadcast does not reach asked too.
    auto* scanRange = edit(QStringLiteral("EditScanRange"), m_form.EditScanRange);
    scanRange->setAccessibleName(QStringLiteral("Addresses to scan"));
    scanRange->setPlaceholderText(
        QStringLiteral("None (for example 10.1.2.0/24, 10.1.3.5-10.1.3.60)"));
    scanRange->setToolTip(
        QStringLiteral("Find… also asks every address here (at most 1024): its SQL Server Browser "
                       "and TCP port 1433, confirmed by the server's greeting, never a sign-in"));
    form->addRow(buddyLabel(QStringLiteral("Scan &addresses"), scanRange), scanRange);

    auto* portRow = new QHBoxLayout;
    auto* port = edit(QStringLiteral("EditPort"), m_form.EditPort);
    m_port = port;
    port->setMaximumWidth(fontMetrics().averageCharWidth() * 10);
    portRow->addWidget(port);
    portRow->addStretch();
    portRow->addWidget(button(QStringLiteral("ButtonAutoCreateUser"),
                              QStringLiteral("Auto create user"), m_form.ButtonAutoCreateUser,
                              [this] { m_form.ButtonAutoCreateUserClick(); }));
    form->addRow(buddyLabel(QStringLiteral("P&ort"), port), portRow);

    form->addRow(QStringLiteral("&User"), edit(QStringLiteral("EditUser"), m_form.EditUser));

    auto* passwordRow = new QHBoxLayout;
    auto* password = edit(QStringLiteral("EditPassword"), m_form.EditPassword);
    password->setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: 42; }")); // "*"
    passwordRow->addWidget(password, 1);
    auto* show = button(QStringLiteral("ButtonShowPassword"), QStringLiteral("Show"),
                        m_form.ButtonShowPassword, [this] { m_form.ButtonShowPasswordClick(); });
    m_showPassword = show;
    show->setToolTip(QStringLiteral("Show or hide the password"));
    passwordRow->addWidget(show);
    form->addRow(buddyLabel(QStringLiteral("Pass&word"), password), passwordRow);

    m_database = comboBox(QStringLiteral("ComboBoxDB"), m_form.ComboBoxDB, false);
    auto* dbRow = new QHBoxLayout;
    dbRow->addWidget(m_database, 1);
    auto* findDatabases =
        button(QStringLiteral("ButtonSQLDBSearch"), QStringLiteral("Find…"),
               m_form.ButtonSQLDBSearch, [this] { m_form.ButtonSQLDBSearchClick(); });
    findDatabases->setAccessibleName(QStringLiteral("Find databases"));
    findDatabases->setToolTip(QStringLiteral("List the databases of the server"));
    dbRow->addWidget(findDatabases);
    form->addRow(buddyLabel(QStringLiteral("&Database"), m_database), dbRow);

    auto* timeoutRow = new QHBoxLayout;
    auto* timeout = edit(QStringLiteral("EditConnectTimeout"), m_form.EditConnectTimeout);
    timeout->setAccessibleName(QStringLiteral("Connect time-out in seconds"));
    timeout->setToolTip(QStringLiteral("How long each connection may take to answer, in whole "
                                       "seconds from 1 to 3600"));
    timeout->setMaximumWidth(fontMetrics().averageCharWidth() * 10);
    timeoutRow->addWidget(timeout);
    timeoutRow->addWidget(new QLabel(QStringLiteral("seconds")));
    timeoutRow->addStretch();
    form->addRow(buddyLabel(QStringLiteral("Connect &time-out"), timeout), timeoutRow);

    auto* loadRow = new QHBoxLayout;
    loadRow->addStretch();
    loadRow->addWidget(button(QStringLiteral("ButtonLoadIni"), QStringLiteral("&Load INI"),
                              m_form.ButtonLoadIni, [this] { m_form.ButtonLoadIniClick(); }));
    form->addRow(loadRow);

    // The page's own test of these values, its outcome under the fields, and beside a failure
    // the way to its diagnosis.
    auto* testRow = new QHBoxLayout;
    auto* test =
        button(QStringLiteral("ButtonTestConnection"), QStringLiteral("&Test connection"),
               m_form.ButtonTestConnection, [this] { m_form.ButtonTestConnectionClick(); });
    test->setToolTip(QStringLiteral("Connect with these values now, as the review does"));
    testRow->addWidget(test);
    auto* outcome = htmlPanel(QStringLiteral("PanelTestOutcome"), QStringLiteral("Test outcome"),
                              m_form.PanelTestOutcome);
    outcome->setFrameShape(QFrame::NoFrame);
    testRow->addWidget(outcome, 1);
    auto* diagnoseTest =
        button(QStringLiteral("ButtonDiagnoseTest"), QStringLiteral("Why did it &fail?"),
               m_form.ButtonDiagnoseTest, [this] { m_form.ButtonDiagnoseTestClick(); });
    diagnoseTest->setAccessibleName(QStringLiteral("Diagnose the connection"));
    testRow->addWidget(diagnoseTest, 0, Qt::AlignTop);
    form->addRow(testRow);
    // The test's diagnosis below the fields and the help, the page's width for its advice.
    m_testDiagnosis = new DiagnosisLadder(QStringLiteral("Test"));
    m_testDiagnosis->setObjectName(QStringLiteral("TestDiagnosisLadder"));
    m_testDiagnosis->setVisible(false);

    auto* layout = new QVBoxLayout(page);
    auto* columns = new QHBoxLayout;
    columns->addWidget(box, 3);
    columns->addWidget(
        htmlPanel(QStringLiteral("HTMLForm2"), QStringLiteral("Help"), m_form.HTMLForm2), 2);
    layout->addLayout(columns, 1);
    layout->addWidget(m_testDiagnosis);
    return page;
}

QWidget* WizardWindow::buildSettingsFilePage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP6INIFile));
    auto* box = new CaptionedPanel(QStringLiteral("Create encrypted file"));
    auto* boxLayout = new QVBoxLayout(box);

    m_drive = new QComboBox;
    m_drive->setObjectName(QStringLiteral("DriveComboBox"));
    connect(m_drive, &QComboBox::activated, this, [this](int) {
        handle([this] { m_form.DriveComboBoxChange(fromQString(m_drive->currentText())); });
    });
    // The drives are read once; elsewhere than Windows there are none and the box stays hidden.
    for (const auto& drive : m_form.drives()) {
        m_drive->addItem(toQString(drive));
    }
    m_drive->setVisible(m_drive->count() > 0);
    boxLayout->addWidget(m_drive);

    m_folderModel = new QFileSystemModel(this);
    m_folderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_folderModel->setRootPath(QDir::rootPath());
    m_folders = new QTreeView;
    m_folders->setObjectName(QStringLiteral("DirectoryListBox"));
    m_folders->setAccessibleName(QStringLiteral("Folder list"));
    m_folders->setModel(m_folderModel);
    for (int c = 1; c < m_folderModel->columnCount(); ++c) {
        m_folders->hideColumn(c);
    }
    m_folders->setHeaderHidden(true);
    // The tree fills in the background: each folder on the way to the chosen one is expanded
    // as it arrives, and once what was read has settled (the model sorts it a moment later)
    // the chosen one is brought into view, until the operator moves the view himself (scrolls,
    // opens or closes a folder, picks one). A folder read again later (opened, or changed on
    // disk) then moves nothing.
    m_revealTimer = new QTimer(this);
    m_revealTimer->setSingleShot(true);
    m_revealTimer->setInterval(50);
    connect(m_revealTimer, &QTimer::timeout, this, &WizardWindow::revealFolder);
    const auto settle = [this] {
        if (m_revealPending) {
            m_revealTimer->start();
        }
    };
    connect(m_folderModel, &QFileSystemModel::directoryLoaded, this, settle);
    connect(m_folderModel, &QAbstractItemModel::rowsInserted, this, settle);
    connect(m_folderModel, &QAbstractItemModel::layoutChanged, this, settle);
    const auto operatorMoved = [this] {
        if (!m_revealing) {
            m_revealPending = false;
        }
    };
    connect(m_folders->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, operatorMoved);
    connect(m_folders, &QTreeView::expanded, this, operatorMoved);
    connect(m_folders, &QTreeView::collapsed, this, operatorMoved);
    connect(m_folders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                if (!m_refreshing && index.isValid()) {
                    m_revealPending = false;
                    const QString path = QDir::toNativeSeparators(m_folderModel->filePath(index));
                    handle([this, path] { m_form.setDirectory(fromQString(path)); });
                }
            });
    boxLayout->addWidget(m_folders, 1);

    auto* newFolderRow = new QHBoxLayout;
    newFolderRow->addStretch();
    auto* newFolder = button(QStringLiteral("ButtonNewFolder"), QStringLiteral("New fol&der…"),
                             m_form.ButtonNewFolder, [this] { askNewFolder(); });
    newFolder->setToolTip(QStringLiteral("Make a folder in the chosen one"));
    newFolderRow->addWidget(newFolder);
    boxLayout->addLayout(newFolderRow);

    auto* fields = new QFormLayout;
    // A folder typed or pasted here is taken (or refused) when the operator leaves the field
    // or presses Enter, which then does not press Next.
    auto* path = edit(QStringLiteral("EditINIFilePath"), m_form.EditINIFilePath);
    path->setToolTip(QStringLiteral("The folder of the settings file: choose it in the list "
                                    "above, or type or paste its path"));
    const auto takeFolder = [this] { handle([this] { m_form.EditINIFilePathExit(); }); };
    connect(path, &QLineEdit::editingFinished, this, takeFolder);
    path->installEventFilter(new EnterTaker(path, takeFolder));
    fields->addRow(buddyLabel(QStringLiteral("F&older"), path), path);
    fields->addRow(QStringLiteral("INI &file name"),
                   edit(QStringLiteral("EditINIFile"), m_form.EditINIFile));
    boxLayout->addLayout(fields);

    // The review, and below it the way to its diagnosis: "Why did it fail?" when the test
    // failed, "Details" when it passed; the diagnosis's ladder under them. A splitter shares
    // the column between the review and the ladder, both in view at the window's first size.
    auto* review = new QSplitter(Qt::Vertical);
    review->setObjectName(QStringLiteral("SplitterReview"));
    review->setChildrenCollapsible(false);
    review->addWidget(htmlPanel(QStringLiteral("HTMLReview"), QStringLiteral("Connection test"),
                                m_form.HTMLReview));
    auto* diagnosisArea = new QWidget;
    diagnosisArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* diagnosisLayout = new QVBoxLayout(diagnosisArea);
    diagnosisLayout->setContentsMargins(0, 0, 0, 0);
    auto* diagnose = button(QStringLiteral("ButtonDiagnose"), QStringLiteral("&Why did it fail?"),
                            m_form.ButtonDiagnose, [this] { m_form.ButtonDiagnoseClick(); });
    diagnose->setAccessibleName(QStringLiteral("Diagnose the connection"));
    diagnose->setToolTip(QStringLiteral("Check the connection step by step: name, port, server, "
                                        "encryption, sign-in, database"));
    auto* details = button(QStringLiteral("ButtonDetails"), QStringLiteral("De&tails"),
                           m_form.ButtonDetails, [this] { m_form.ButtonDetailsClick(); });
    details->setAccessibleName(QStringLiteral("Details of the connection"));
    details->setToolTip(QStringLiteral("The connection step by step, and the server's own "
                                       "account of it: encryption, sign-in, login, owner"));
    auto* diagnosisButtons = new QHBoxLayout;
    diagnosisButtons->addWidget(diagnose);
    diagnosisButtons->addWidget(details);
    diagnosisButtons->addStretch(1);
    diagnosisLayout->addLayout(diagnosisButtons);
    m_diagnosis = new DiagnosisLadder;
    m_diagnosis->setObjectName(QStringLiteral("DiagnosisLadder"));
    diagnosisLayout->addWidget(m_diagnosis, 1);
    review->addWidget(diagnosisArea);
    review->setStretchFactor(0, 1);
    review->setStretchFactor(1, 1);
    // The review column the wider: the diagnosis's ladder and its advice stand side by side.
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(box, 2);
    layout->addWidget(review, 3);
    return page;
}

QWidget* WizardWindow::buildStatusPage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP7Status));
    m_memoIniFile = new QPlainTextEdit;
    m_memoIniFile->setObjectName(QStringLiteral("MemoIniFile"));
    m_memoIniFile->setAccessibleName(QStringLiteral("INI file contents"));
    m_memoIniFile->setReadOnly(true);
    m_memoIniFile->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memoIniFile->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(
        htmlPanel(QStringLiteral("HTMLStatus"), QStringLiteral("Status"), m_form.HTMLStatus));
    layout->addWidget(m_memoIniFile, 1);
    return page;
}

QWidget* WizardWindow::buildEndPage() {
    auto* page = new QWidget;
    page->setObjectName(toQString(WCP8End));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(htmlPanel(QStringLiteral("HTMLFormWSINI"), QStringLiteral("Question"),
                                m_form.HTMLFormWSINI));
    layout->addWidget(radioGroup(QStringLiteral("RadioGroupWSINICreate"), QString(),
                                 m_form.RadioGroupWSINICreate, m_wsIniCreate));
    layout->addStretch();
    return page;
}

// --- Mirroring the model ----------------------------------------------------------------------

void WizardWindow::handle(const std::function<void()>& handler) {
    if (m_form.closed()) {
        return; // input queued behind the close reaches nothing
    }
    if (!m_refreshing) {
        deliverPendingTexts();
    }
    m_form.run(handler);
    refresh();
}

void WizardWindow::refreshImageBox(QListWidget* list, const ImageBox& model) {
    if (list->count() != model.Items.count() ||
        (list->count() > 0 && list->item(0)->text() != toQString(model.Items[0]))) {
        list->clear();
        for (int i = 0; i < model.Items.count(); ++i) {
            const QString name = toQString(model.Items[i]);
            list->addItem(new QListWidgetItem(
                cataloguePicture(model.PictureList, model.ImageIndexes[static_cast<std::size_t>(i)],
                                 name),
                name));
        }
    }
    if (model.ItemIndex >= 0) {
        list->setCurrentRow(model.ItemIndex);
    } else {
        list->clearSelection(); // the cursor stays where the operator left it
    }
}

void WizardWindow::refreshImageBox(QComboBox* box, const ImageBox& model) {
    if (box->count() != model.Items.count() ||
        (box->count() > 0 && box->itemText(0) != toQString(model.Items[0]))) {
        box->clear();
        for (int i = 0; i < model.Items.count(); ++i) {
            const QString name = toQString(model.Items[i]);
            if (model.PictureList == ImageBox::Pictures::None) {
                box->addItem(name);
            } else {
                box->addItem(cataloguePicture(model.PictureList,
                                              model.ImageIndexes[static_cast<std::size_t>(i)],
                                              name),
                             name);
            }
        }
    }
    box->setCurrentIndex(model.ItemIndex);
}

void WizardWindow::refreshGrid() {
    const VirtualTable& table = m_form.VirtualTableDBList;
    const char16_t* fields[] = {u"c_company", u"c_database", u"c_server",
                                u"c_port",    u"c_info",     u"n_order"};
    bool changed = m_grid->rowCount() != table.recordCount();
    m_grid->setRowCount(table.recordCount());
    for (int r = 0; r < table.recordCount(); ++r) {
        for (int c = 0; c < 6; ++c) {
            const QString value = toQString(table.value(r, fields[c]).AsString());
            auto* item = m_grid->item(r, c);
            if (item == nullptr) {
                m_grid->setItem(r, c, new QTableWidgetItem(value));
                changed = true;
            } else if (item->text() != value) {
                item->setText(value);
                changed = true;
            }
            if (c == 4) {
                m_grid->item(r, c)->setToolTip(value);
            }
        }
    }
    if (changed) {
        m_grid->fitColumnsToContents();
    }
    if (table.recNo() >= 0) {
        m_grid->selectRow(table.recNo());
    }
}

void WizardWindow::refresh() {
    if (m_refreshing) {
        return;
    }
    m_refreshing = true;
    const auto& wizard = m_form.WizardControl;
    const auto& page = wizard.activePage();
    const bool pageChanged = m_shownPage != wizard.activeIndex();
    m_shownPage = wizard.activeIndex();
    ensurePageBuilt(wizard.activeIndex());
    m_pages->setCurrentIndex(wizard.activeIndex());
    m_title->setText(toQString(page.title));
    m_description->setText(toQString(page.description));
    m_description->setVisible(!page.description.empty());
    m_back->setEnabled(wizard.canGoBack());
    m_next->setEnabled(wizard.NextEnabled);
    m_next->setVisible(!wizard.finishShown());
    m_finish->setVisible(wizard.finishShown());
    m_next->setDefault(!wizard.finishShown());
    m_finish->setDefault(wizard.finishShown());
    m_progress->setVisible(m_form.PanelProgress.Visible);
    // The indicator is named after what it shows: a network action's wait, or the search.
    const QString busyName = m_form.NETWORK_TASK ? toQString(m_form.NETWORK_TASK->doing())
                                                 : QStringLiteral("Searching for SQL servers");
    if (m_progress->accessibleName() != busyName) {
        m_progress->setAccessibleName(busyName);
    }
    m_progressText->setText(toQString(m_form.LabelProgress));
    m_progressText->setVisible(m_form.PanelProgress.Visible && !m_form.LabelProgress.empty());

    // Only the pages built so far; a page gets the model's state when it is built.
    for (auto [group, model] : {std::pair{m_autoManual, &m_form.RadioGroupAutoManual},
                                std::pair{m_systemType, &m_form.RadioGroupSystemType},
                                std::pair{m_wsIniCreate, &m_form.RadioGroupWSINICreate}}) {
        if (group != nullptr) {
            group->button(model->ItemIndex())->setChecked(true);
        }
    }

    if (m_systemList != nullptr) {
        m_panelErpSelect->setText(richText(m_form.PanelERPSelectCaption));
        if (const QString name = plainText(m_form.PanelERPSelectCaption);
            m_systemList->accessibleName() != name) {
            m_systemList->setAccessibleName(name);
        }
        refreshImageBox(m_systemList, m_form.ImageListBoxSystem);
    }
    if (m_systemBox != nullptr) {
        m_labelSystem->setText(toQString(m_form.LabelSystemCaption));
        refreshImageBox(m_systemBox, m_form.ImageComboBoxSystem);
        refreshImageBox(m_providerBox, m_form.ImageComboBoxSql);
        const bool encryption = m_form.encryptionApplies();
        m_encryptionBox->setCurrentIndex(m_form.ComboBoxEncryption.ItemIndex());
        refreshStrictChoice();
        for (QWidget* w : m_encryptionRows) {
            w->setVisible(encryption);
        }
        const bool certificate = encryption && m_form.encryptionChoice().checksCertificate();
        for (QWidget* w : m_certificateRows) {
            w->setVisible(certificate);
        }
        refreshPortHint();
    }

    for (auto [box, model] :
         {std::pair{m_server, &m_form.ComboBoxServer}, std::pair{m_database, &m_form.ComboBoxDB}}) {
        if (box == nullptr) {
            continue;
        }
        QStringList items;
        for (const auto& item : model->Items) {
            items << toQString(item);
        }
        QStringList current;
        for (int i = 0; i < box->count(); ++i) {
            current << box->itemText(i);
        }
        if (items != current) {
            const QString shown = box->currentText(); // a new list leaves the text as it was
            box->clear();
            box->addItems(items);
            box->setEditText(shown);
        }
        if (box == m_server) {
            showServerSources();
        }
        setEnabledVisible(box, *model);
    }
    refreshTexts();

    for (const auto& [e, model] : m_editStates) {
        e->setEchoMode(model->PasswordChar != 0 ? QLineEdit::Password : QLineEdit::Normal);
        setEnabledVisible(e, *model);
    }
    if (m_showPassword != nullptr) {
        m_showPassword->setText(m_form.EditPassword.PasswordChar != 0 ? QStringLiteral("Show")
                                                                      : QStringLiteral("Hide"));
    }
    for (const auto& [b, model] : m_buttonStates) {
        setEnabledVisible(b, *model);
    }
    for (const auto& [panel, model] : m_panelTexts) {
        // The review and status panels hold their templates, placeholders and all, until their
        // page is first entered. The handler that enters the page keeps the template
        // (c_status_info for the review, HTMLStatusOrg for the status) and fills the panel, so
        // an empty one means "not filled yet": the panel stays blank.
        const bool unfilled = (model == &m_form.HTMLReview && m_form.c_status_info.empty()) ||
                              (model == &m_form.HTMLStatus && m_form.HTMLStatusOrg.empty());
        panel->setText(unfilled ? QString() : richText(model->text));
    }
    if (m_grid != nullptr) {
        m_panelDbList->setVisible(!m_form.GridDB.Visible);
        m_grid->setVisible(m_form.GridDB.Visible);
        refreshGrid();
        m_logDb->setVisible(m_form.MemoLogDB.Visible);
        if (m_logDb->toPlainText() != toQString(m_form.MemoLogDB.text).trimmed()) {
            m_logDb->setPlainText(toQString(m_form.MemoLogDB.text).trimmed());
            m_logDb->moveCursor(QTextCursor::End); // the newest line in view
        }
    }
    // Each memo holds its diagnosis's plain report (or why there is none): a new one is
    // drawn anew.
    for (auto [ladder, memo, result] :
         {std::tuple{m_diagnosis, &m_form.MemoDiagnosis, &m_form.Diagnosis},
          std::tuple{m_testDiagnosis, &m_form.MemoTestDiagnosis, &m_form.TestDiagnosis}}) {
        if (ladder == nullptr) {
            continue;
        }
        ladder->setVisible(memo->Visible);
        const QString text = toQString(memo->text);
        if (ladder->plainReport() != text) {
            if (result->steps.empty() && !text.isEmpty()) {
                ladder->setMessage(text);
            } else {
                ladder->setDiagnosis(*result);
            }
        }
    }
    if (m_memoIniFile != nullptr) {
        const QString memo = toQString(m_form.MemoIniFile.text);
        if (m_memoIniFile->toPlainText() != memo) {
            m_memoIniFile->setPlainText(memo);
        }
    }

    if (m_folders != nullptr) {
        m_drive->setCurrentIndex(
            m_drive->findText(toQString(m_form.directory()).left(2), Qt::MatchFixedString));
        const QModelIndex folder = m_folderModel->index(toQString(m_form.directory()));
        if (folder.isValid() && (m_folders->currentIndex() != folder || pageChanged)) {
            m_revealPending = true;
            revealFolder();
            m_revealTimer->start(); // again once the page is laid out
        }
    }
    m_refreshing = false;
    if (pageChanged) {
        focusFirstControl();
    }
}

void WizardWindow::refreshStrictChoice() {
    // Shown, but not to be chosen, where the driver cannot do it: the reason is its tooltip.
    auto* items = qobject_cast<QStandardItemModel*>(m_encryptionBox->model());
    QStandardItem* strict = items != nullptr ? items->item(kStrictEncryptionChoice) : nullptr;
    if (strict == nullptr) {
        return;
    }
    const QString refusal = toQString(m_form.StrictEncryptionRefusal);
    if (strict->isEnabled() != refusal.isEmpty()) {
        strict->setEnabled(refusal.isEmpty());
        strict->setSelectable(refusal.isEmpty()); // assistive technology selects, too
    }
    if (strict->toolTip() != refusal) {
        strict->setToolTip(refusal);
        strict->setData(refusal, Qt::AccessibleDescriptionRole);
    }
}

void WizardWindow::refreshPortHint() {
    const QString hint = toQString(m_form.EditPort.TextHint);
    if (m_port->placeholderText() == hint) {
        return;
    }
    m_port->setPlaceholderText(hint);
    const QString toolTip =
        hint.isEmpty() ? QString()
                       : QStringLiteral("Empty: the provider's default port, %1").arg(hint);
    m_port->setToolTip(toolTip);
    m_port->setAccessibleDescription(toolTip);
}

void WizardWindow::revealFolder() {
    if (m_folders == nullptr || !m_revealPending) {
        return;
    }
    const QModelIndex folder = m_folderModel->index(toQString(m_form.directory()));
    if (!folder.isValid()) {
        return;
    }
    m_revealing = true; // the tree's own moves are no operator's
    for (QModelIndex parent = folder.parent(); parent.isValid(); parent = parent.parent()) {
        m_folders->expand(parent);
    }
    const bool refreshing = m_refreshing;
    m_refreshing = true; // selecting the model's own folder is no choice of the operator's
    if (m_folders->currentIndex() != folder) {
        m_folders->setCurrentIndex(folder);
    }
    m_refreshing = refreshing;
    // Scrolled only when out of sight, so a folder already shown stays where it is.
    if (!m_folders->viewport()->rect().contains(m_folders->visualRect(folder))) {
        m_folders->scrollTo(folder, QAbstractItemView::PositionAtCenter);
    }
    m_revealing = false;
}

void WizardWindow::askNewFolder() {
    QInputDialog ask(this);
    ask.setObjectName(QStringLiteral("NewFolderName"));
    ask.setWindowTitle(QStringLiteral("New folder"));
    ask.setLabelText(
        QStringLiteral("Name of the new folder in %1:").arg(toQString(m_form.directory())));
    ask.setInputMode(QInputDialog::TextInput);
    if (ask.exec() != QDialog::Accepted) {
        return;
    }
    const QString name = ask.textValue();
    handle([this, name] { m_form.ButtonNewFolderClick(fromQString(name)); });
}

void WizardWindow::focusFirstControl() {
    // The page's first control that takes the keyboard (a radio group's checked button).
    for (QWidget* w : m_pages->currentWidget()->findChildren<QWidget*>()) {
        if (!w->isEnabled() || !w->isVisibleTo(m_pages->currentWidget()) ||
            !(w->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->isChecked()) {
            continue;
        }
        w->setFocus(Qt::TabFocusReason);
        return;
    }
}

void WizardWindow::focusAndOpenList(const QString& controlName) {
    refresh();
    if (auto* box = findChild<QComboBox*>(controlName)) {
        box->setFocus();
        box->showPopup();
    }
}

void WizardWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt draws the focus only once the window has been used from the keyboard (and forgets that
    // when it is shown), so the first page's choice would have the focus unseen, and an operator
    // would press Tab until some control showed it. The wizard is driven from the keyboard: the
    // focus is drawn from the start, on the first page as on every other.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

void WizardWindow::closeEvent(QCloseEvent* event) {
    m_form.Close();
    event->accept();
}

void WizardWindow::reject() {
    handle([this] { m_form.WizardControl.press(WizardButton::Cancel); });
}

// Each server of the search says in its tooltip where it was found and what the probe saw.
void WizardWindow::showServerSources() {
    QStringList tips;
    bool changed = false;
    for (int i = 0; i < m_server->count(); ++i) {
        QString tip;
        const Text name = fromQString(m_server->itemText(i));
        for (const discovery::ServerEntry& entry : m_form.ServerEntries) {
            if (entry.name == name) {
                tip = QStringLiteral("Found by: ") + toQString(discovery::entryDescription(entry));
                break;
            }
        }
        changed = changed || m_server->itemData(i, Qt::ToolTipRole).toString() != tip;
        tips << tip;
    }
    if (!changed) {
        return;
    }
    // Changing the current item's data puts its text in the box: the typed text stays.
    const QString shown = m_server->currentText();
    for (int i = 0; i < tips.size(); ++i) {
        m_server->setItemData(i, tips[i], Qt::ToolTipRole);
    }
    m_server->setEditText(shown);
}

} // namespace dbw::gui
