// The wizard's window: builds the widgets (objectName = control name), mirrors the form model
// into them, and hands the operator's input to the model's handlers.
#pragma once

#include "wizard/DBConnectForm.h"

#include <QDialog>
#include <QList>
#include <array>
#include <utility>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QFileSystemModel;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QTreeView;

namespace dbw::gui {

class DatabaseGrid;
class RichTextPanel;
class DiagnosisLadder;
class FormTimer;

class WizardWindow : public QDialog {
    Q_OBJECT
public:
    explicit WizardWindow(wizard::DBConnectForm& form, QWidget* parent = nullptr);
    // Disconnects the text bindings first: the fields outlive this class's members (QWidget
    // deletes its children later), and a field that loses the focus as it goes must not hand
    // its text to bindings already gone.
    ~WizardWindow() override;

    // Copies the model into the widgets. Signals stay connected: while m_refreshing is set, the
    // widgets' change handlers return without writing back to the model, and a refresh asked
    // for from inside one is skipped (the running one already copies everything).
    void refresh();
    // Runs a handler of the model under its error handler, then refreshes.
    void handle(const std::function<void()>& handler);

    // Builds every page now. The window builds each page when it is first shown; this is for
    // callers that inspect the controls of pages not shown yet.
    void buildAllPages();

    // Gives the named combo box the focus and opens its list.
    void focusAndOpenList(const QString& controlName);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    // Builds the page at index (once), in place of its stand-in.
    void ensurePageBuilt(int index);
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
    // The builders of controls with a model bind the two: refresh() copies the model's state
    // into the control (a panel's text, whether a button or field is enabled and shown, a
    // field's echo mode).
    // A formatted-text panel; accessibleName is what a screen reader calls it.
    RichTextPanel* htmlPanel(const QString& name, const QString& accessibleName,
                             const wizard::HtmlPanel& model);
    // Whether a field or button is enabled and shown as its model says, or as its form row is
    // (shown only where it applies, which refresh() decides).
    enum class Shown { ByModel, ByRow };
    QPushButton* button(const QString& name, const QString& text, const wizard::Button& model,
                        std::function<void()> handler, Shown shown = Shown::ByModel);
    QLineEdit* edit(const QString& name, wizard::Edit& model, Shown shown = Shown::ByModel);
    QComboBox* comboBox(const QString& name, wizard::ComboBox& model, bool deferTyping);
    void bindText(QLineEdit* field, wizard::TextBox& model, bool deferred);
    // Hands every text the model has not seen yet to the model (before any other handler runs).
    void deliverPendingTexts();
    // Copies the model's texts into the fields, except a text the model has not seen yet.
    void refreshTexts();
    // The operator chose a system in the system list (a click, or a key that moved the
    // selection); focus alone chooses nothing.
    void chooseSystem();
    // Runs choose with the index of the item the operator chose in a fixed list box.
    void onChosen(QComboBox* box, const std::function<void(int)>& choose);
    void refreshImageBox(QListWidget* list, const wizard::ImageBox& model);
    void refreshImageBox(QComboBox* box, const wizard::ImageBox& model);
    void refreshGrid();
    void showServerSources();
    void focusFirstControl();
    // The strict encryption choice, offered or not as the driver allows (with the reason).
    void refreshStrictChoice();
    // The port field's placeholder and tooltip: what an empty field stands for.
    void refreshPortHint();
    // Shows the model's folder in the folder tree: its parents expanded, selected, in view.
    void revealFolder();
    // "New folder…": asks the name, then hands it to the form.
    void askNewFolder();

    wizard::DBConnectForm& m_form;

    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QStackedWidget* m_pages = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    FormTimer* m_timerLoadServer = nullptr;
    FormTimer* m_timerWalk = nullptr;
    FormTimer* m_timerTask = nullptr;

    QButtonGroup* m_autoManual = nullptr;
    QButtonGroup* m_systemType = nullptr;
    QButtonGroup* m_wsIniCreate = nullptr;
    QFormLayout* m_credentialsForm = nullptr;
    QComboBox* m_encryptionBox = nullptr;
    QLineEdit* m_certificate = nullptr;
    DiagnosisLadder* m_diagnosis = nullptr;
    QLineEdit* m_hostNameInCertificate = nullptr;
    QLineEdit* m_port = nullptr;
    // The encryption's row, and the checked certificate's rows (labels, fields, Browse…):
    // hidden where they do not apply, their room kept.
    QList<QWidget*> m_encryptionRows;
    QList<QWidget*> m_certificateRows;
    DiagnosisLadder* m_testDiagnosis = nullptr;
    QLabel* m_panelErpSelect = nullptr;
    QListWidget* m_systemList = nullptr;
    RichTextPanel* m_panelDbList = nullptr;
    DatabaseGrid* m_grid = nullptr;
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
    QPushButton* m_showPassword = nullptr;
    // The controls of the pages built so far, each with its model.
    std::vector<std::pair<QLineEdit*, const wizard::Edit*>> m_editStates;
    std::vector<std::pair<QPushButton*, const wizard::Button*>> m_buttonStates;
    std::vector<std::pair<RichTextPanel*, const wizard::HtmlPanel*>> m_panelTexts;

    // One text field and its model. A field reports every change of its text (typed, pasted,
    // set by assistive technology); a deferred one (the server box, whose host:port text is
    // split) hands it over once complete: when the operator leaves it or acts elsewhere.
    struct TextBinding {
        QLineEdit* field;
        wizard::TextBox* model;
        QString agreed; // the text that the field and the model last agreed on
    };
    std::vector<TextBinding> m_texts;
    std::array<bool, 8> m_built{};   // which pages are built
    bool m_refreshing = false;       // refresh() is copying the model into the widgets
    bool m_revealPending = false;    // the folder tree has not yet shown the model's folder
    bool m_revealing = false;        // the folder tree is being moved to the model's folder
    QTimer* m_revealTimer = nullptr; // reveals once what the model read has settled
    int m_shownPage = -1;
};

} // namespace dbw::gui
