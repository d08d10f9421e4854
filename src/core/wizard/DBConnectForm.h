// The wizard form: the state of every control, the unit-wide lists and texts, and the
// handlers under their names. Handlers stay thin: they gather the values a rule needs, call
// the rule's module (catalogue, settings, connector, review pages) and write the results back.
// The window mirrors this state and hands the operator's input to it.
#pragma once

#include "catalogue/Catalogue.h"
#include "db/TSQL.h"
#include "db/VirtualTable.h"
#include "diagnosis/Diagnosis.h"
#include "directory/Directory.h"
#include "discovery/Machine.h"
#include "discovery/ParallelWalk.h"
#include "discovery/SearchTask.h"
#include "discovery/ServerSearch.h"
#include "system/Platform.h"
#include "tasks/BackgroundTask.h"
#include "wizard/Controls.h"
#include "wizard/Dialogs.h"
#include "wizard/Timer.h"
#include "wizard/WizardControl.h"

#include <functional>
#include <memory>
#include <optional>

namespace dbw::wizard {

// The choices of ComboBoxEncryption, in this order.
inline const TextList kEncryptionChoices{
    u"As the server offers (certificate not checked)", u"Mandatory, certificate checked",
    u"Mandatory, certificate trusted", u"Strict (TDS 8.0), certificate checked"};
inline constexpr int kStrictEncryptionChoice = 3;

class DBConnectForm {
public:
    // programFolder: the folder of the running program (where settings.ini is looked up).
    DBConnectForm(DataAccess& library, Dialogs& dialogs, const Text& programFolder);
    ~DBConnectForm();
    DBConnectForm(const DBConnectForm&) = delete;
    DBConnectForm& operator=(const DBConnectForm&) = delete;

    // --- Controls -------------------------------------------------------------------------
    wizard::WizardControl WizardControl;
    RadioGroup RadioGroupAutoManual{{u"Automatic connection", u"Manual connection"}, 0};
    RadioGroup RadioGroupSystemType{{u"ERP connection", u"Web Store connection"}, 0};
    RadioGroup RadioGroupWSINICreate{{u"No", u"Yes"}, 0};
    ImageBox ImageListBoxSystem;
    ImageBox ImageComboBoxSystem;
    ImageBox ImageComboBoxSql;
    Text PanelERPSelectCaption;
    Text LabelSystemCaption;
    ComboBox ComboBoxServer;
    ComboBox ComboBoxDB;
    Edit EditPort;
    Edit EditUser;
    Edit EditPassword;
    // How the wizard's own SQL Server connections encrypt (shown for SQL Server): a list of
    // fixed choices, kEncryptionChoices; for a checked certificate, the PEM file it is checked
    // against (empty: the machine's trusted authorities; Browse… picks one) and the name it
    // must hold (empty: the server's).
    RadioGroup ComboBoxEncryption{kEncryptionChoices, 0};
    Edit EditServerCertificate;
    Button ButtonBrowseCertificate;
    Edit EditHostNameInCertificate;
    // Why the SQL Server driver this machine uses cannot encrypt strictly (the choice is then
    // not offered); empty when it can, or before SQL Server was first chosen.
    Text StrictEncryptionRefusal;
    // The connect time-out of every connection the window makes, in seconds (the text
    // --connect-timeout takes); it starts as the data access's own.
    Edit EditConnectTimeout;
    // The domain's directory that every server search also asks (ldap://host[:port], a domain,
    // or auto: see directory::parseDirectoryRequest); empty: not asked.
    Edit EditDirectory;
    // The addresses the server search also scans (AddressRange's text); empty: none.
    Edit EditScanRange;
    Edit EditINIFilePath;
    Edit EditINIFile;
    Button ButtonSQLServerSearch;
    Button ButtonSQLDBSearch;
    Button ButtonAutoCreateUser;
    Button ButtonNewFolder;
    Button ButtonShowPassword;
    Button ButtonLoadIni;
    Button ButtonStopWalk; // ends the database walk; shown while it runs
    // Beside the review: shown when the connection test failed; runs the step-by-step
    // diagnosis of the connection into Diagnosis, its plain report into MemoDiagnosis (shown
    // once filled). ButtonDetails, shown when the test succeeded, runs the same diagnosis,
    // which then ends with the server's account of the session.
    Button ButtonDiagnose;
    Button ButtonDetails;
    Memo MemoDiagnosis;
    diagnosis::Diagnosis Diagnosis;
    HtmlPanel HTMLHelpStart;
    HtmlPanel HTMLHelpConnectionType;
    HtmlPanel HTMLHelpErpSelect;
    HtmlPanel HTMLForm2;
    HtmlPanel HTMLReview;
    HtmlPanel HTMLStatus;
    HtmlPanel HTMLFormWSINI;
    HtmlPanel PanelDBList; // the database-list panel's own text
    Control GridDB;
    Control PanelProgress;
    Text LabelProgress; // what the running walk waits for (beside the progress indicator)
    Memo MemoLogDB;
    Memo MemoIniFile;

    // --- Unit-wide state --------------------------------------------------------------------
    TextList ListServer;
    // The finished search's servers, in ListServer's order, each with its sources and what the
    // probe saw (the window's tooltips); empty when the list came from elsewhere.
    std::vector<discovery::ServerEntry> ServerEntries;
    TextList ListDatabase;
    Catalogue catalogue; // ListERP, ListWebStore, ListProvider
    VirtualTable VirtualTableDBList;
    Text c_page;
    Text c_default_user;
    Text THREAD_SOURCE;
    // The templates of the review and status panels (kReviewTemplate and kStatusTemplate, with
    // their placeholders): each is kept from its panel when its page is first entered, and
    // every entry fills the panel again from it. c_status_info is the review page's, despite
    // its name; HTMLStatusOrg the status page's. Empty until that page has been entered, and
    // never emptied again: the window reads empty as "the panel still shows the template"
    // (WizardWindow::refresh).
    Text c_status_info;
    Text HTMLStatusOrg;
    bool b_auto_find = false;

    // Shared with the network action that uses them while it runs (see NETWORK_TASK).
    std::shared_ptr<Connection> UniConnection;
    std::shared_ptr<TSQL> SQL;
    // The login provisioning script, with the macros db, user and password.
    std::shared_ptr<Query> AddMSSQLUser;

    // --- Server search and database probe ---------------------------------------------------
    // Polls the search task; the window makes it tick.
    Timer TimerLoadServer{200};
    std::unique_ptr<discovery::SearchTask> TASK;
    Text c_sqlcmd_output; // the finished search's output (main thread only)
    // What the running search left out (a stopped listing tool, dropped output): written by
    // its task, read once the task has ended; the tick adds it to the log.
    std::shared_ptr<TextList> searchNotes;
    // The running search's merged servers: written by its task, taken by the tick.
    std::shared_ptr<std::optional<discovery::ServerMerge>> searchFound;
    Text c_server_list_provider; // the caption of the provider of the last search started
    // The machine that is searched: this one, unless a test puts a fake in its place.
    std::shared_ptr<discovery::Machine> machine;
    // How the domain's directory is asked: null, this machine's (tests put a fake in its place).
    std::shared_ptr<directory::DirectoryAccess> directoryAccess;
    // The query of the Pantheon probe, attached to UniConnection.
    std::unique_ptr<Query> UniQueryTmp;
    // Makes the data access of each worker of the database walk. Set: the walk runs off the
    // main thread (several servers at once) and TimerWalk commits its results; empty: the
    // walk runs on the form's own connection, to its end, inside the handler.
    discovery::DataAccessFactory WorkerLibrary;
    // Each "Error connecting to server" line of the walk says why (the failing step and its
    // cause, found over the network); off: the driver's words only.
    bool ExplainWalkFailures = false;
    Timer TimerWalk{100};
    std::unique_ptr<discovery::ParallelWalk> WALK;
    bool walkRunning() const { return WALK != nullptr; }

    // --- Network actions ----------------------------------------------------------------------
    // Set (the window sets it): each network action of the form (the review's test, the
    // credentials page's test and database search, the login creation's stages, the
    // diagnosis) runs on a thread of its own while the page says what it waits for, and
    // TimerTask commits its outcome; off: each runs inside its handler, to its end.
    bool BackgroundNetwork = false;
    Timer TimerTask{100};
    std::unique_ptr<tasks::BackgroundTask> NETWORK_TASK;
    bool taskRunning() const { return NETWORK_TASK != nullptr; }
    // Ends the running action's wait (shown while one runs): it is reported as failed with
    // tasks::kCancelledByOperator, the driver call ends on its own thread and is dropped.
    Button ButtonStopTask;

    // The credentials page's own test: the review's test, its outcome under the fields, and
    // beside a failure the way to its diagnosis (TestDiagnosis, drawn as the review's; its
    // report text in MemoTestDiagnosis).
    Button ButtonTestConnection;
    HtmlPanel PanelTestOutcome;
    Button ButtonDiagnoseTest;
    Memo MemoTestDiagnosis;
    diagnosis::Diagnosis TestDiagnosis;

    // Raised once when the form closes (Cancel, Finish, the close box).
    std::function<void()> OnClose;
    bool closed() const { return m_closed; }

    // --- Start-up and close -----------------------------------------------------------------
    // args[0] is the program's path; the rest is the command line.
    void FormCreate(const std::vector<Text>& args);
    void FormClose();
    // Closes the form (once).
    void Close();

    // Runs a handler under the general error handler: an error nobody caught is shown in an
    // error box and the program goes on. A closed form runs nothing: it has released what
    // the handlers use.
    void run(const std::function<void()>& handler);

    // --- Handlers ---------------------------------------------------------------------------
    void WizardControlButtonClick(WizardButton AKind);
    void WizardControlPageChanging(int ANewPage);
    void WizardControlPageChanged();
    void RadioGroupSystemTypePropertiesChange();
    void ButtonShowPasswordClick();
    void ImageListBoxSystemClick();
    void ImageComboBoxSystemChange();
    void ComboBoxServerPropertiesChange();
    // The provider box's choice changed (by the operator or by the program).
    void ImageComboBoxSqlChange();
    // The operator chose an encryption; a choice the driver cannot give is refused, saying why.
    void ComboBoxEncryptionChange(int index);
    void ButtonBrowseCertificateClick();
    void ButtonSQLDBSearchClick();
    void ButtonSQLServerSearchClick();
    void TimerLoadServerTimer();
    void TimerWalkTimer();
    void ButtonStopWalkClick();
    void TimerTaskTimer();
    void ButtonStopTaskClick();
    void ButtonTestConnectionClick();
    void ButtonDiagnoseTestClick();
    void ButtonDiagnoseClick();
    void ButtonDetailsClick() { ButtonDiagnoseClick(); }
    void ButtonAutoCreateUserClick();
    void ButtonLoadIniClick();
    void DriveComboBoxChange(TextView drive);
    void DirectoryListBoxChange();
    // The Folder field once the operator has typed or pasted a path and left it (or pressed
    // Enter): an existing folder becomes the folder list's folder, as if chosen there; anything
    // else is refused with a message, the text kept and the folder unchanged. True when the
    // field names the folder list's folder.
    bool EditINIFilePathExit();
    // "New folder…": makes the folder `name` in the folder list's folder and chooses it.
    void ButtonNewFolderClick(TextView name);

    // --- Operations ---------------------------------------------------------------------------
    void pSetSystemType(TextView c_type);
    void pSetSQLServerFromSystem(TextView c_erp);
    void pLoadIniFile(TextView c_ini_file_path);
    void pLoadDatabaseList();
    // With an empty c_server_list: starts a search for the provider; otherwise takes it as the
    // finished search's output. Both end with the dispatch on THREAD_SOURCE.
    void pLoadServerList(TextView c_provider_caption, TextView c_server_list = {});
    void pLoadServerListNetStat(TextView c_process);
    void pAutoFindERPDatabases(TextView c_erp, TextView c_provider_caption);

    // The folder list: its current folder, and moving it (a change raises DirectoryListBoxChange).
    const Text& directory() const { return m_directory; }
    void setDirectory(TextView folder);
    // The drives of the drive box (Windows only; empty elsewhere) and the current one.
    TextList drives() const;

    // The encryption the credentials page's controls choose, and whether they apply (the
    // chosen provider's row takes the encryption choice).
    EncryptionChoice encryptionChoice() const;
    bool encryptionApplies() const;

    // What the diagnosis checks: the credentials page's values. It runs as
    // diagnosis::diagnose(library, diagnosisTarget(), environmentOf(library, Window)), which
    // needs nothing of the form (runDiagnosis runs it in the background).
    diagnosis::Target diagnosisTarget() const;
    // Why the time-out field's text is no connect time-out, naming the field; nothing when it
    // is one.
    std::optional<Text> connectTimeoutProblem() const;

    // The settings-file path: folder field, separator, file-name field.
    Text settingsFilePath() const;
    const Text& programFolder() const { return m_programFolder; }

private:
    // What the operator entered on the credentials page: the values a connection test used.
    struct CredentialInputs {
        int systemType;
        int system;
        int provider;
        Text server, port, user, password, database;
        bool operator==(const CredentialInputs&) const = default;
    };
    CredentialInputs credentialInputs() const;

    // The time-out field's seconds, made the data access's for the connections that follow;
    // throws (the general error handler shows it) connectTimeoutProblem's message.
    int useConnectTimeout();
    // The port field's hint: the provider's default port, which an empty field stands for
    // (none for a named instance, whose port the SQL Server Browser tells).
    void updatePortHint();
    bool m_strictAsked = false; // the data access was asked for StrictEncryptionRefusal

    void leavePageWithNext();
    void enterCredentialsPage();
    void enterReviewPage();
    void enterStatusPage();
    void writeSettings(TextView path);
    // Why a value of the credentials page cannot be saved as typed (letters the code page
    // lacks), naming its field; nothing when the code page holds every letter.
    std::optional<Text> unsavableField() const;
    void finish();
    void dispatchServerSearch();
    // The directory source of EditDirectory; none when it is empty, or (said in notes) when its
    // text names no directory.
    std::optional<directory::DirectorySource> directorySource(TextList& notes) const;
    void setSearchBusy(bool busy);
    class WalkReport;
    // Ends the running walk's busy state; the walk object waits among the stopped ones until
    // its workers have returned.
    void endWalk();
    // A walk that committed no row says so in the log, with what it tried.
    void sayWhenNoDatabaseFound();

    // Runs a network action: `job` on a thread of its own (in the handler itself without
    // BackgroundNetwork), its commit on this thread. `doing` and `deadlineSeconds` are what
    // the page shows while it waits. When the operator ends the wait (or the job outlives
    // twice its deadline), the objects the job holds are left to it, the form takes fresh
    // ones, and `cancelled` reports the attempt with the reason.
    void runNetworkTask(Text doing, int deadlineSeconds, tasks::Job job,
                        std::function<void(const Text& reason)> cancelled);
    void endNetworkTask(const Text& reason);
    // "Connecting to <server>[:<port>] as <who>", from the credentials page's fields.
    Text connectingAs(TextView who) const;
    // The database box filled from ListDatabase, or why it stays empty.
    void showDatabaseList(const Text& windows, const Text& user);
    void setTaskBusy(bool busy);
    // A fresh connection, connector and script query in place of those a dropped job holds.
    void renewSession();
    // The review filled from a test's outcome and the connection's properties.
    void finishReview(const ConnectionTest& test, const ConnectionProperties& p,
                      const Text& caption, const CredentialInputs& inputs);
    // The diagnosis of the credentials' connection, run in the background: its report into
    // `result` and its text into `into`; a diagnosis that did not end (Stop, no answer) leaves
    // `result` empty and says why in `into`.
    void runDiagnosis(Memo& into, diagnosis::Diagnosis& result);
    // The stages of "Auto create user" after its connection with the Windows account, each
    // network stage in the background, the questions between them here.
    void autoCreateConnected(bool connected, const Text& out, const Text& provider);
    void autoCreateChecked(const Text& refused, const Text& provider, bool filled);
    void autoCreateRan(const Text& status, const Text& message, const Text& provider);
    void autoCreateSignedIn(bool connected, const Text& out);

    // The controls a running network action disables, and their state before it.
    struct TaskBusyState {
        bool next, back;
        std::vector<bool> buttons;
    };
    std::vector<Button*> taskButtons();
    std::optional<TaskBusyState> m_taskBusy;
    std::function<void(const Text&)> m_taskCancelled;

    // What the latest walk asked and found (its report counts them), and whether the latest
    // search looked for this machine's running instances too.
    discovery::WalkCounts m_walkCounts;
    std::size_t m_walkRows = 0;
    bool m_localInstancesAsked = false;
    // What the running (or last) server search asked of the network (its sources, range and
    // directory), for the line that says what a search that found nothing asked.
    discovery::SearchChoice m_searchAsked;
    // The finished search's merge, until pLoadServerList takes it.
    std::shared_ptr<std::optional<discovery::ServerMerge>> m_found;

    DataAccess& m_library;
    Dialogs& m_dialogs;
    Text m_programFolder;
    Text m_directory;
    bool m_closed = false;
    // Stopped walks whose workers may still be inside a driver call; joined when the form ends.
    std::vector<std::unique_ptr<discovery::ParallelWalk>> m_stoppedWalks;
    // The inputs of the latest connection test, when it succeeded: the status page saves
    // only values that were tested as they stand.
    std::optional<CredentialInputs> m_tested;
};

} // namespace dbw::wizard
