// The wizard's window: builds the widgets (objectName = control name), mirrors the form model
// into them, and hands the operator's input to the model's handlers.
#pragma once

#include "wizard/DBConnectForm.h"

#include <QDialog>
#include <QMap>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTreeView;

namespace dbw::gui {

class FormTimer;

class WizardWindow : public QDialog {
    Q_OBJECT
public:
    explicit WizardWindow(wizard::DBConnectForm& form, QWidget* parent = nullptr);

    // Copies the model into the widgets (signals blocked while doing so).
    void refresh();
    // Runs a handler of the model under its error handler, then refreshes.
    void handle(const std::function<void()>& handler);

    // Gives the named combo box the focus and opens its list.
    void focusAndOpenList(const QString& controlName);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QWidget* buildStartPage();
    QWidget* buildConnectionTypePage();
    QWidget* buildSystemPage();
    QWidget* buildDatabaseListPage();
    QWidget* buildCredentialsPage();
    QWidget* buildSettingsFilePage();
    QWidget* buildStatusPage();
    QWidget* buildEndPage();

    QWidget* radioGroup(const QString& name, const QString& caption, wizard::RadioGroup& model,
                        QButtonGroup*& group);
    QLabel* htmlPanel(const QString& name);
    QPushButton* button(const QString& name, const QString& text, std::function<void()> handler);
    QLineEdit* edit(const QString& name, wizard::Edit& model);
    QComboBox* comboBox(const QString& name, wizard::ComboBox& model, bool deferTyping);
    // Hands the text typed into deferred boxes to the model (before any other handler runs).
    void deliverDeferredEdits();
    void refreshImageBox(QListWidget* list, const wizard::ImageBox& model);
    void refreshImageBox(QComboBox* box, const wizard::ImageBox& model);
    void refreshGrid();
    void focusFirstControl();

    wizard::DBConnectForm& m_form;

    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QStackedWidget* m_pages = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_progress = nullptr;
    FormTimer* m_timerLoadServer = nullptr;

    QButtonGroup* m_autoManual = nullptr;
    QButtonGroup* m_systemType = nullptr;
    QButtonGroup* m_wsIniCreate = nullptr;
    QLabel* m_panelErpSelect = nullptr;
    QListWidget* m_systemList = nullptr;
    QLabel* m_panelDbList = nullptr;
    QTableWidget* m_grid = nullptr;
    QPlainTextEdit* m_logDb = nullptr;
    QLabel* m_labelSystem = nullptr;
    QComboBox* m_systemBox = nullptr;
    QComboBox* m_providerBox = nullptr;
    QComboBox* m_server = nullptr;
    QComboBox* m_database = nullptr;
    QComboBox* m_drive = nullptr;
    QTreeView* m_folders = nullptr;
    QFileSystemModel* m_folderModel = nullptr;
    QPlainTextEdit* m_memoIniFile = nullptr;
    QMap<QString, QLineEdit*> m_edits;
    QMap<QString, QPushButton*> m_buttons;
    QMap<QString, QLabel*> m_panels;
    QList<QPair<QComboBox*, wizard::ComboBox*>> m_deferred;
    bool m_refreshing = false;
    int m_shownPage = -1;
};

} // namespace dbw::gui
