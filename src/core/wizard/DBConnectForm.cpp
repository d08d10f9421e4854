#include "wizard/DBConnectForm.h"

#include "diagnosis/Diagnosis.h"
#include "discovery/DatabaseProbe.h"
#include "discovery/ServerListing.h"
#include "discovery/ServerSearch.h"
#include "discovery/SqlBrowser.h"
#include "provisioning/LoginChecks.h"
#include "provisioning/Provisioning.h"
#include "settings/ConnectionSection.h"
#include "settings/IniDocument.h"
#include "settings/IniFile.h"
#include "system/CodePage.h"
#include "system/Files.h"
#include "system/Platform.h"
#include "system/Secrets.h"
#include "system/UdpSocket.h"
#include "text/HostPort.h"
#include "text/TextRules.h"
#include "wizard/PageTexts.h"
#include "wizard/ReviewPages.h"

#include <string>
#include <utility>

namespace dbw::wizard {

namespace {

std::vector<FieldDef> databaseListFields() {
    return {{u"c_company", FieldDef::Type::Text, 255}, {u"c_database", FieldDef::Type::Text, 255},
            {u"c_server", FieldDef::Type::Text, 255},  {u"c_info", FieldDef::Type::Text, 1024},
            {u"n_order", FieldDef::Type::Integer, 0},  {u"c_port", FieldDef::Type::Text, 25}};
}

// Whether the server search looks for the servers of the provider with this caption.
bool searchesServers(TextView caption) {
    const ProviderRow* row = findProviderByCaption(caption);
    return row != nullptr && row->serverSearch;
}

// The folder as a folder list reports it: no trailing separator except for a root.
Text reportedFolder(TextView folder) {
    Text f(folder);
    const auto isSeparator = [](char16_t c) { return c == u'/' || c == u'\\'; };
    while (f.size() > 1 && isSeparator(f.back()) && !(f.size() == 3 && f[1] == u':')) {
        f.pop_back();
    }
    return f;
}

// Folder names compared as the file system compares them: letter case is ignored on Windows
// only, so elsewhere "Case" and "case" are two folders.
bool sameFolder(TextView a, TextView b) {
    return kFileNamesIgnoreCase ? sameText(a, b) : equals(a, b);
}

} // namespace

DBConnectForm::DBConnectForm(DataAccess& library, Dialogs& dialogs, const Text& programFolder)
    : WizardControl(wizardPages()), VirtualTableDBList(databaseListFields()), m_library(library),
      m_dialogs(dialogs), m_programFolder(reportedFolder(programFolder)) {
    WizardControl.OnButtonClick = [this](WizardButton kind) { WizardControlButtonClick(kind); };
    WizardControl.OnPageChanging = [this](int page) { WizardControlPageChanging(page); };
    WizardControl.OnPageChanged = [this] { WizardControlPageChanged(); };
    RadioGroupSystemType.OnChange = [this] { RadioGroupSystemTypePropertiesChange(); };
    RadioGroupWSINICreate.OnChange = [this] { RadioGroupSystemTypePropertiesChange(); };
    ComboBoxServer.OnChange = [this] { ComboBoxServerPropertiesChange(); };

    EditPassword.PasswordChar = u'*';
    EditINIFile.setText(u"settings.ini");
    EditConnectTimeout.setText(textFromUtf8(std::to_string(library.connectTimeout())));
    HTMLHelpStart.text = kHelpStart;
    HTMLHelpConnectionType.text = kHelpConnectionType;
    HTMLHelpErpSelect.text = kHelpErpSelect;
    HTMLForm2.text = kHelpConnect;
    HTMLReview.text = kReviewTemplate;
    HTMLStatus.text = kStatusTemplate;
    HTMLFormWSINI.text = kQuestionWebStore;
    PanelDBList.text = kDatabaseListWaiting;
    GridDB.Visible = false;
    PanelProgress.Visible = false;
    ButtonStopWalk.Visible = false;
    ButtonDiagnose.Visible = false;
    ButtonDetails.Visible = false;
    MemoDiagnosis.Visible = false;
    ButtonStopTask.Visible = false;
    ButtonDiagnoseTest.Visible = false;
    MemoTestDiagnosis.Visible = false;
    MemoLogDB.Visible = false;
    UniConnection = library.createConnection();
    AddMSSQLUser = library.createQuery();
    AddMSSQLUser->setSQL(provisioning::kAddMSSQLUserScript);
    UniQueryTmp = library.createQuery();
    UniQueryTmp->setConnection(*UniConnection);
    machine = discovery::systemMachine();
}

// The walk's workers are joined here (they use nothing of the form).
DBConnectForm::~DBConnectForm() = default;

void DBConnectForm::run(const std::function<void()>& handler) {
    if (m_closed) {
        return;
    }
    try {
        handler();
    } catch (const std::exception& e) {
        m_dialogs.showError(textFromUtf8(e.what()));
    }
}

// --- Start-up and close -------------------------------------------------------------------

void DBConnectForm::FormCreate(const std::vector<Text>& args) {
    ListServer.clear();
    ListDatabase.clear();
    catalogue = Catalogue::build();
    ImageComboBoxSql.clear();
    ImageComboBoxSql.Items = catalogue.providerCaptions();
    ImageComboBoxSql.ImageIndexes.assign(static_cast<std::size_t>(ImageComboBoxSql.Items.count()),
                                         0);
    VirtualTableDBList.setActive(true);
    RadioGroupSystemTypePropertiesChange();
    setDirectory(m_programFolder);
    SQL = std::make_unique<TSQL>(m_library);

    for (std::size_t i = 0; i < args.size(); ++i) {
        const Text arg = upperCase(args[i]);
        if (arg == u"/USER") {
            c_default_user = i + 1 < args.size() ? args[i + 1] : Text();
        }
        if (fileExists(settingsFilePath())) {
            RadioGroupAutoManual.setItemIndex(1);
            if (arg == u"/ERP" || arg == u"/WS") {
                WizardControl.press(WizardButton::Next);
                RadioGroupSystemType.setItemIndex(arg == u"/ERP" ? kSystemTypeERP
                                                                 : kSystemTypeWebStore);
                WizardControl.press(WizardButton::Next);
            }
        }
    }
    if (c_default_user.empty()) {
        c_default_user = provisioning::kDefaultLoginName;
    }
}

void DBConnectForm::FormClose() {
    // A network action that still waits is dropped: its driver call ends on its own thread.
    TimerTask.setEnabled(false);
    m_taskCancelled = nullptr;
    NETWORK_TASK.reset();
    // A search that still runs is left to end on its own; its result is dropped.
    TimerLoadServer.setEnabled(false);
    TASK.reset();
    // A walk that still runs is cancelled; its workers end at their next cancellation point
    // (or when the driver call they are in gives up) and are joined when the form ends.
    TimerWalk.setEnabled(false);
    if (WALK) {
        WALK->cancel();
        m_stoppedWalks.push_back(std::move(WALK));
    }
    catalogue = Catalogue();
    ListServer.clear();
    ListDatabase.clear();
    SQL.reset();
}

void DBConnectForm::Close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    FormClose();
    if (OnClose) {
        OnClose();
    }
}

// --- Folder list ----------------------------------------------------------------------------

void DBConnectForm::setDirectory(TextView folder) {
    const Text reported = reportedFolder(folder);
    if (sameFolder(reported, m_directory)) {
        if (EditINIFilePath.text() != m_directory) {
            EditINIFilePath.setText(m_directory); // a folder typed and refused is dropped
        }
        return;
    }
    m_directory = reported;
    DirectoryListBoxChange();
}

void DBConnectForm::DirectoryListBoxChange() {
    EditINIFilePath.setText(m_directory);
}

bool DBConnectForm::EditINIFilePathExit() {
    const Text typed = trim(EditINIFilePath.text());
    if (sameFolder(reportedFolder(typed), m_directory)) {
        EditINIFilePath.setText(m_directory);
        return true;
    }
    const auto refuse = [this](const Text& why) {
        m_dialogs.showError(why + u" Type the whole path of an existing folder, or choose one in "
                                  u"the folder list.");
        return false;
    };
    if (typed.empty()) {
        return refuse(u"The folder is empty.");
    }
    bool whole = false;
    try {
        whole = pathFromText(typed).is_absolute();
    } catch (const FileError&) {
        return refuse(u"\"" + typed + u"\" cannot be the name of a folder.");
    }
    if (!whole) {
        return refuse(u"\"" + typed + u"\" is not a whole path (from a root).");
    }
    if (!folderExists(typed)) {
        return refuse(fileExists(typed) ? u"\"" + typed + u"\" is a file, not a folder."
                                        : u"The folder \"" + typed + u"\" does not exist.");
    }
    setDirectory(typed);
    return true;
}

void DBConnectForm::ButtonNewFolderClick(TextView name) {
    const Text folder = trim(name);
    const bool separator = folder.find(u'/') != Text::npos || folder.find(u'\\') != Text::npos;
    if (folder.empty() || folder == u"." || folder == u".." || separator) {
        m_dialogs.showError(u"\"" + folder +
                            u"\" cannot be the name of a new folder: give a name without \"/\" "
                            u"or \"\\\", other than \".\" and \"..\".");
        return;
    }
    const Text path = (m_directory.empty() || m_directory.back() == kPathSeparator
                           ? m_directory
                           : m_directory + kPathSeparator) +
                      folder;
    try {
        makeFolder(path); // a folder of that name already there is chosen as it is
    } catch (const FileError& e) {
        m_dialogs.showError(textFromUtf8(e.what()) +
                            u" Choose another name, or another folder to make it in.");
        return;
    }
    setDirectory(path);
}

TextList DBConnectForm::drives() const {
    return driveNames();
}

void DBConnectForm::DriveComboBoxChange(TextView drive) {
    // The folder list moves to the drive's root when the drive differs from its own.
    if (drive.size() >= 2 && !sameText(drive.substr(0, 2), TextView(m_directory).substr(0, 2))) {
        setDirectory(Text(drive.substr(0, 2)) + u"\\");
    }
}

Text DBConnectForm::settingsFilePath() const {
    return EditINIFilePath.text() + kPathSeparator + EditINIFile.text();
}

// --- Catalogue --------------------------------------------------------------------------------

void DBConnectForm::pSetSystemType(TextView c_type) {
    ImageListBoxSystem.clear();
    ImageComboBoxSystem.clear();
    const bool erp = equals(c_type, u"ERP");
    PanelERPSelectCaption = erp ? u"<B>ERP system</B>" : u"<B>Web Store</B>";
    LabelSystemCaption = erp ? u"ERP" : u"Web store";
    const TextList& names = erp ? catalogue.ListERP : catalogue.ListWebStore;
    for (ImageBox* box : {&ImageListBoxSystem, &ImageComboBoxSystem}) {
        box->Items = names;
        box->PictureList = erp ? ImageBox::Pictures::ERP : ImageBox::Pictures::WebStore;
        for (int i = 0; i < names.count(); ++i) {
            box->ImageIndexes.push_back(i);
        }
    }
}

void DBConnectForm::pSetSQLServerFromSystem(TextView c_erp) {
    const Text caption = fGetSQLServerFromSystem(c_erp, RadioGroupSystemType.ItemIndex());
    for (int i = 0; i < ImageComboBoxSql.Items.count(); ++i) {
        if (equals(ImageComboBoxSql.Items[i], caption)) {
            ImageComboBoxSql.ItemIndex = i;
        }
    }
    ImageComboBoxSqlChange();
}

void DBConnectForm::ImageListBoxSystemClick() {
    pSetSQLServerFromSystem(ImageListBoxSystem.selectedText());
}

void DBConnectForm::ImageComboBoxSystemChange() {
    pSetSQLServerFromSystem(ImageComboBoxSystem.selectedText());
}

void DBConnectForm::RadioGroupSystemTypePropertiesChange() {
    if (RadioGroupSystemType.ItemIndex() == kSystemTypeERP) {
        pSetSystemType(u"ERP");
    } else {
        pSetSystemType(u"WebStore");
        WizardControl.setPageVisible(WCP8End, false);
    }
    ImageComboBoxSystem.ItemIndex = -1;
    ImageComboBoxSql.ItemIndex = -1;
    ImageComboBoxSqlChange();
    ComboBoxServer.Items.clear();
    ComboBoxServer.setText({});
    EditPort.setText({});
    EditUser.setText({});
    EditPassword.setText({});
    ComboBoxDB.setText({});
}

// --- Page flow --------------------------------------------------------------------------------

void DBConnectForm::WizardControlPageChanging(int) {}

void DBConnectForm::WizardControlButtonClick(WizardButton AKind) {
    c_page = WizardControl.activePage().name;
    switch (AKind) {
    case WizardButton::Next:
        leavePageWithNext();
        break;
    case WizardButton::Back:
        if (c_page == WCP6INIFile) {
            WizardControl.NextEnabled = true;
        }
        break;
    case WizardButton::Cancel:
        // During a wait Cancel ends the wait, as Stop does; the close box still closes.
        if (NETWORK_TASK) {
            ButtonStopTaskClick();
        } else {
            Close();
        }
        break;
    case WizardButton::Finish:
        finish();
        break;
    case WizardButton::Help:
        break;
    }
}

void DBConnectForm::leavePageWithNext() {
    if (c_page == WCP2ConnectionType) {
        const bool automatic = RadioGroupAutoManual.ItemIndex() != 1;
        WizardControl.setPageVisible(WCP3SystemSelect, automatic);
        WizardControl.setPageVisible(WCP4ERPListDB, automatic);
    } else if (c_page == WCP3SystemSelect) {
        ListServer.clear();
        ListDatabase.clear();
        ComboBoxServer.Items.clear();
        ComboBoxDB.Items.clear();
        if (ImageListBoxSystem.ItemIndex < 0) {
            m_dialogs.showError(u"Please make a selection.");
            WizardControl.goToPreviousPage();
        }
        ImageComboBoxSystem.ItemIndex = ImageListBoxSystem.ItemIndex;
        if (RadioGroupSystemType.ItemIndex() == kSystemTypeWebStore) {
            WizardControl.setPageVisible(WCP4ERPListDB, false);
        } else {
            WizardControl.setPageVisible(WCP4ERPListDB, true);
            VirtualTableDBList.Clear();
            b_auto_find = true;
        }
    } else if (c_page == WCP6INIFile) {
        // A folder typed but not yet taken is checked now; refused, the page stays.
        if (!EditINIFilePathExit()) {
            WizardControl.stayOnPage();
        }
    } else if (c_page == WCP4ERPListDB) {
        ComboBoxServer.setText(VirtualTableDBList.FieldByName(u"c_server").AsString());
        EditPort.setText(VirtualTableDBList.FieldByName(u"c_port").AsString());
        ComboBoxDB.setText(VirtualTableDBList.FieldByName(u"c_database").AsString());
    } else if (c_page == WCP5Connect) {
        if (EditUser.text().empty()) {
            m_dialogs.showError(u"User name is mandatory. You can create user automatically by "
                                u"clicking button \"Auto create user\"");
            WizardControl.goToPreviousPage();
        } else if (const auto refused = unsavableField()) {
            m_dialogs.showError(*refused);
            WizardControl.goToPreviousPage();
        } else if (const auto problem = connectTimeoutProblem()) {
            m_dialogs.showError(*problem);
            WizardControl.goToPreviousPage();
        }
        UniConnection->Disconnect();
        setDirectory(m_programFolder);
    }
}

void DBConnectForm::WizardControlPageChanged() {
    c_page = WizardControl.activePage().name;
    if (c_page == WCP4ERPListDB) {
        if (b_auto_find) {
            THREAD_SOURCE = u"AUTO";
            pLoadServerList(fGetSQLServerFromSystem(ImageListBoxSystem.selectedText(),
                                                    RadioGroupSystemType.ItemIndex()));
        }
        b_auto_find = false;
    } else if (c_page == WCP5Connect) {
        enterCredentialsPage();
    } else if (c_page == WCP6INIFile) {
        enterReviewPage();
    } else if (c_page == WCP7Status) {
        enterStatusPage();
    }
}

void DBConnectForm::enterCredentialsPage() {
    // The page's own test said something of values that may change now.
    PanelTestOutcome.text.clear();
    ButtonDiagnoseTest.Visible = false;
    MemoTestDiagnosis.Visible = false;
    const bool erp = RadioGroupSystemType.ItemIndex() == kSystemTypeERP;
    ButtonAutoCreateUser.Enabled = erp;
    ButtonSQLServerSearch.Enabled = erp;
    if (ImageComboBoxSystem.ItemIndex < 0 && ImageComboBoxSql.ItemIndex < 0 &&
        trim(ComboBoxServer.text()).empty() && fileExists(settingsFilePath())) {
        pLoadIniFile(settingsFilePath());
    }
}

void DBConnectForm::finish() {
    if (fileExists(settingsFilePath()) && RadioGroupWSINICreate.ItemIndex() == 1) {
        RadioGroupWSINICreate.setItemIndex(0);
        WizardControl.setActivePage(WCP1Start);
        RadioGroupAutoManual.setItemIndex(1);
        WizardControl.press(WizardButton::Next);
        RadioGroupSystemType.setItemIndex(kSystemTypeWebStore);
        WizardControl.press(WizardButton::Next);
    } else {
        Close();
    }
}

void DBConnectForm::ButtonShowPasswordClick() {
    EditPassword.PasswordChar = EditPassword.PasswordChar == u'*' ? u'\0' : u'*';
}

// --- Review and status pages ------------------------------------------------------------------

DBConnectForm::CredentialInputs DBConnectForm::credentialInputs() const {
    return {RadioGroupSystemType.ItemIndex(),
            ImageComboBoxSystem.ItemIndex,
            ImageComboBoxSql.ItemIndex,
            ComboBoxServer.text(),
            EditPort.text(),
            EditUser.text(),
            EditPassword.text(),
            ComboBoxDB.text()};
}

void DBConnectForm::enterReviewPage() {
    m_tested.reset();
    const CredentialInputs inputs = credentialInputs();
    auto& p = UniConnection->properties;
    UniConnection->Disconnect();
    p.Server.clear();
    p.Username.clear();
    p.Password.clear();
    p.Database.clear();
    if (c_status_info.empty()) {
        c_status_info = HTMLReview.text;
    }
    HTMLReview.text = c_status_info;

    const Text caption = ImageComboBoxSql.selectedText();
    const Text provider = catalogue.fGetProvider(caption);
    // A port that is not a number is reported like a failed connection, so the review is whole
    // and Next stays disabled.
    UniConnection->properties.Encryption = encryptionChoice();
    const ConnectionTarget target{provider,        ComboBoxServer.text(), EditPort.text(),  u"F",
                                  EditUser.text(), EditPassword.text(),   ComboBoxDB.text()};
    WizardControl.NextEnabled = false;
    ButtonDiagnose.Visible = false;
    MemoDiagnosis.text.clear();
    MemoDiagnosis.Visible = false;
    HTMLReview.text = u"<b>Testing the connection\u2026</b>";
    runNetworkTask(
        connectingAs(EditUser.text()), useConnectTimeout(),
        [this, connection = UniConnection, sql = SQL, target, caption, inputs]() -> tasks::Commit {
            const ConnectionTest test = sql->fDBConnectToServerAndDB(*connection, target);
            return [this, test, caption, inputs, connection] {
                finishReview(test, connection->properties, caption, inputs);
            };
        },
        [this, target, caption, inputs](const Text& reason) {
            // The values the test was given, as the connection would have taken them.
            ConnectionProperties tried;
            tried.ProviderName = target.provider;
            tried.Server = target.server;
            tried.Port = portTextProblem(target.port).empty() ? portFromText(target.port) : 0;
            tried.Username = target.user;
            tried.Password = target.password;
            ConnectionTest test;
            test.serverMessage = reason;
            test.databaseMessage = u"Connection to database not established.";
            finishReview(test, tried, caption, inputs);
        });
}

void DBConnectForm::finishReview(const ConnectionTest& test, const ConnectionProperties& p,
                                 const Text& caption, const CredentialInputs& inputs) {
    WizardControl.NextEnabled = test.database;
    ButtonDiagnose.Visible = !test.database;
    ButtonDetails.Visible = test.database;
    Diagnosis = {};
    MemoDiagnosis.text.clear();
    MemoDiagnosis.Visible = false;

    ReviewValues v;
    v.open = UniConnection->Connected();
    v.serverMessage = test.serverMessage;
    v.databaseMessage = test.databaseMessage;
    v.system = ImageComboBoxSystem.selectedText();
    v.server = p.Server;
    v.serverType = p.ProviderName + u"(" + caption + u")";
    v.port = textFromUtf8(std::to_string(p.Port));
    v.database = p.Database;
    v.user = p.Username;
    v.password = EditPassword.PasswordChar != 0 ? Text(u"***") : p.Password;
    HTMLReview.text = fillReview(c_status_info, v);
    if (v.open) {
        m_tested = inputs;
    }
}

void DBConnectForm::enterStatusPage() {
    if (HTMLStatusOrg.empty()) {
        HTMLStatusOrg = HTMLStatus.text;
    }
    HTMLStatus.text = HTMLStatusOrg;
    MemoIniFile.text.clear();
    WizardControl.setPageDescription(WCP7Status, kStatusNotWrittenDescription);
    if (!UniConnection->Connected()) {
        HTMLStatus.text = u"<b>Nothing was written: the connection is not open.</b>";
        return;
    }
    // Only what the review has just tested: after a change (the system-type reset on the last
    // page empties the fields) the connection's values are no longer the operator's.
    if (!m_tested || *m_tested != credentialInputs()) {
        HTMLStatus.text = u"<b>Nothing was written: the connection details were changed after "
                          u"they were tested. Go back to test them again.</b>";
        return;
    }
    const Text path = settingsFilePath();
    try {
        writeSettings(path);
    } catch (const std::exception&) {
        // The error box tells why; the panel must not claim the file was written.
        HTMLStatus.text = u"<P align=\"center\"><B>INI File</B></P><br><P align=\"left\">File \"" +
                          htmlEscape(path) + u"\" was not written.";
        throw;
    }
    WizardControl.setPageDescription(WCP7Status, kStatusDescription);
    HTMLStatus.text = fillStatus(HTMLStatus.text, path);
    MemoIniFile.text = decodeSettingsText(readWholeFile(path));
}

void DBConnectForm::writeSettings(TextView path) {
    // A file saved as UTF-8 without a mark: the operator says whether its other entries are
    // UTF-8, as its author wrote them, or stay read in the code page, as the application reads
    // them.
    OldFileAs oldFileAs = OldFileAs::Settings;
    if (fileExists(path)) {
        if (const auto note = utf8WithoutMarkNote(path, readWholeFile(path), {})) {
            if (m_dialogs.confirm(*note + u"\n\nTake the file's text as UTF-8 (as it was saved) "
                                          u"before saving? No keeps reading it in the code "
                                          u"page.",
                                  DefaultButton::Yes)) {
                oldFileAs = OldFileAs::Utf8;
            }
        }
    }
    pWriteConnectionSection(path, RadioGroupSystemType.ItemIndex(), UniConnection->properties,
                            ImageComboBoxSystem.selectedText(), oldFileAs);
}

std::optional<Text> DBConnectForm::unsavableField() const {
    const ConnectionSectionNames* names = connectionSectionNames(RadioGroupSystemType.ItemIndex());
    if (names == nullptr) {
        return std::nullopt;
    }
    ConnectionProperties given;
    given.ProviderName = catalogue.fGetProvider(ImageComboBoxSql.selectedText());
    given.Server = ComboBoxServer.text();
    given.Username = EditUser.text();
    given.Password = EditPassword.text();
    given.Database = ComboBoxDB.text();
    // Letters the code page lacks, which no test of the connection would show; the other
    // values the file cannot hold (line breaks, blanks at the ends) the status page's save
    // refuses.
    for (const IniValue& v :
         connectionSectionValues(names->nameKey, given, ImageComboBoxSystem.selectedText())) {
        if (v.encrypt || charactersTheCodePageCannotHold(v.value).empty()) {
            continue;
        }
        try {
            settingsWithValues({}, names->section, {v});
        } catch (const SettingsValueError& e) {
            // Named by the field the operator typed it in, not by its key in the file.
            const Text& key = e.key();
            const Text field = key == u"SQLServer"     ? Text(u"Server url")
                               : key == u"SQLDB"       ? Text(u"Database")
                               : key == u"SQLProvider" ? Text(u"SQL provider")
                                                       : LabelSystemCaption + u" system";
            return u"The " + field + u" field " + textFromUtf8(e.reason());
        }
    }
    return std::nullopt;
}

// --- Settings file ----------------------------------------------------------------------------

void DBConnectForm::pLoadIniFile(TextView c_ini_file_path) {
    const ConnectionSectionNames* names = connectionSectionNames(RadioGroupSystemType.ItemIndex());
    if (names == nullptr) {
        return;
    }
    const std::string bytes = readWholeFile(c_ini_file_path);
    const StoredConnectionSection stored =
        readConnectionSection(IniDocument::fromBytes(bytes), *names);
    for (int i = 0; i < ImageComboBoxSystem.Items.count(); ++i) {
        if (equals(ImageComboBoxSystem.Items[i], stored.system)) {
            ImageComboBoxSystem.ItemIndex = i;
        }
    }
    const Text caption = catalogue.providerCaption(stored.provider);
    for (int i = 0; i < ImageComboBoxSql.Items.count(); ++i) {
        if (equals(ImageComboBoxSql.Items[i], caption)) {
            ImageComboBoxSql.ItemIndex = i;
        }
    }
    ImageComboBoxSqlChange();
    // The server box splits what is still splittable in the host (its change handler); the
    // section's port then fills the port field.
    ComboBoxServer.setText(stored.server);
    if (stored.port) {
        EditPort.setText(*stored.port);
    }
    // The fields take what the cipher reads, without the command line's check that it encrypts
    // back to the stored text.
    EditUser.setText(stored.user.value());
    EditPassword.setText(stored.password.value());
    ComboBoxDB.setText(stored.database);
    if (const auto note = utf8WithoutMarkNote(c_ini_file_path, bytes, names->section)) {
        m_dialogs.showInformation(*note);
    }
}

void DBConnectForm::ButtonLoadIniClick() {
    const auto file =
        m_dialogs.openFile(m_programFolder + kPathSeparator, u"Settings file (ini)", u"*.ini");
    if (file) {
        pLoadIniFile(*file);
    }
}

// --- Servers and databases --------------------------------------------------------------------

void DBConnectForm::ComboBoxServerPropertiesChange() {
    // Split for a provider whose server is a host (or while none is chosen); another's text
    // (a connection string, a file) is left whole.
    const HostPort parts = splitServerText(findProviderByCaption(ImageComboBoxSql.selectedText()),
                                           ComboBoxServer.text());
    updatePortHint();
    if (!parts.split) {
        return;
    }
    // An IPv6 address alone is left as it is.
    if (parts.host != ComboBoxServer.text() || !parts.port.empty()) {
        ComboBoxServer.setText(parts.host);
        EditPort.setText(parts.port);
    }
}

void DBConnectForm::pLoadDatabaseList() {
    if (!UniConnection->Connected()) {
        m_dialogs.showError(
            u"Connection to server is not established, database list cannot be obtained.");
        return;
    }
    ListDatabase.clear();
    UniConnection->GetDatabaseNames(ListDatabase);
}

void DBConnectForm::ButtonSQLDBSearchClick() {
    ComboBoxDB.Items.clear();
    const Text user = EditUser.text();
    const Text password = EditPassword.text();
    const Text caption = ImageComboBoxSql.selectedText();
    const Text windows =
        signInFor(findProviderByCaption(caption), user) == SignIn::WindowsAccount ? u"T" : u"F";
    if (trim(ComboBoxServer.text()).empty()) {
        m_dialogs.showError(u"Server url is empty.");
        return;
    }
    UniConnection->properties.Encryption = encryptionChoice();
    const Text provider = catalogue.fGetProvider(caption);
    const Text server = ComboBoxServer.text();
    const Text port = EditPort.text();
    runNetworkTask(
        connectingAs(windows == u"T" ? Text(u"the Windows account") : user), useConnectTimeout(),
        [this, connection = UniConnection, sql = SQL, provider, server, port, windows, user,
         password]() -> tasks::Commit {
            Text out;
            if (!sql->fDBConnectToServer(*connection, provider, server, port, windows, user,
                                         password, out)) {
                return [this, out] {
                    m_dialogs.showError(u"Error getting a list of databases: " + out);
                };
            }
            // pLoadDatabaseList's reading, on this thread.
            TextList names;
            const bool connected = connection->Connected();
            if (connected) {
                connection->GetDatabaseNames(names);
            }
            return [this, connected, names, windows, user] {
                if (connected) {
                    ListDatabase = names;
                } else {
                    pLoadDatabaseList(); // says that the connection is not established
                }
                showDatabaseList(windows, user);
            };
        },
        [this](const Text& reason) {
            m_dialogs.showError(u"Error getting a list of databases: " + reason);
        });
}

void DBConnectForm::showDatabaseList(const Text& windows, const Text& user) {
    ComboBoxDB.Items = ListDatabase;
    if (ListDatabase.empty()) {
        // An empty list says what was asked, not nothing.
        const Text who =
            windows == u"T" ? Text(u"the Windows account") : u"the login \"" + user + u"\"";
        m_dialogs.showInformation(u"No database was found: " + ComboBoxServer.text() +
                                  u" was asked for its databases as " + who +
                                  u" and listed none. Check the server, or sign in as a login "
                                  u"that may see the database.");
        return;
    }
    m_dialogs.focusAndOpenList(u"ComboBoxDB");
}

void DBConnectForm::pLoadServerList(TextView c_provider_caption, TextView c_server_list) {
    if (c_server_list.empty()) {
        ListServer.clear();
        ServerEntries.clear();
        if (searchesServers(c_provider_caption)) {
            c_server_list_provider = c_provider_caption;
            const int timeout =
                connectTimeoutFromText(EditConnectTimeout.text()).value_or(kConnectTimeoutSeconds);
            discovery::SearchChoice choice;
            if (!trim(EditScanRange.text()).empty()) {
                const discovery::AddressRangeParse range =
                    discovery::parseAddressRange(EditScanRange.text());
                if (!range.range) {
                    m_dialogs.showError(u"The addresses to scan: " + textFromUtf8(range.error) +
                                        u". Give networks (10.1.2.0/24), spans "
                                        u"(10.1.2.10-10.1.2.60) or addresses, separated by "
                                        u"commas, or empty the field to search without a scan.");
                    GridDB.Visible = true;
                    return;
                }
                choice.sources |= static_cast<unsigned>(discovery::Source::Scan);
                choice.range = range.range;
                choice.rangeText = EditScanRange.text();
                choice.scan.connectTimeout = std::chrono::seconds(timeout);
                choice.scan.browseTargets = discovery::browseTargetsSetting();
                choice.scan.neverAsked = ipv4BroadcastAddresses();
            }
            c_sqlcmd_output.clear();
            m_localInstancesAsked = false;
            searchNotes = std::make_shared<TextList>();
            choice.directory = directorySource(*searchNotes);
            if (choice.directory) {
                choice.directory->timeout = std::chrono::seconds(timeout);
                choice.sources |= static_cast<unsigned>(discovery::Source::Directory);
            }
            m_searchAsked = choice;
            searchFound = std::make_shared<std::optional<discovery::ServerMerge>>();
            TASK = std::make_unique<discovery::SearchTask>(
                [m = machine, notes = searchNotes, found = searchFound, choice] {
                    Text handOver;
                    *found = discovery::searchNetwork(m, choice, notes.get(), &handOver);
                    return handOver;
                });
            TimerLoadServer.setEnabled(true);
            setSearchBusy(true);
            TASK->Start();
        } else {
            // Nothing is searching: the (empty) table, not "Please wait".
            GridDB.Visible = true;
        }
    } else {
        const auto found = std::exchange(m_found, nullptr);
        if (found && *found) {
            // The search's own merge: the local instances join it, each server once.
            discovery::ServerMerge& merge = **found;
            if (searchesServers(c_server_list_provider)) {
                m_localInstancesAsked = true;
                discovery::addLocalInstances(merge, *machine);
            }
            ListServer = merge.names();
            ServerEntries = merge.entries();
        } else {
            ListServer = discovery::serverEntriesFromListing(c_server_list);
            if (searchesServers(c_server_list_provider)) {
                pLoadServerListNetStat(u"sqlser");
            }
            ServerEntries.clear();
        }
        ComboBoxServer.Items = ListServer;
        if (!ListServer.empty()) {
            ComboBoxServer.setText(ListServer[0]);
        }
    }
    dispatchServerSearch();
}

std::optional<directory::DirectorySource> DBConnectForm::directorySource(TextList& notes) const {
    const Text given = trim(EditDirectory.text());
    if (given.empty()) {
        return std::nullopt;
    }
    std::string problem;
    std::optional<directory::DirectoryRequest> request =
        directory::parseDirectoryRequest(given, problem);
    if (!request) {
        // The other sources still answer; the field keeps its text to be corrected.
        notes.add(u"The domain's directory was not searched: \"" + given + u"\" " +
                  textFromUtf8(problem) + u".");
        return std::nullopt;
    }
    return directory::DirectorySource{std::move(*request), directoryAccess};
}

void DBConnectForm::dispatchServerSearch() {
    if (THREAD_SOURCE == u"AUTO") {
        const Text system = ImageListBoxSystem.selectedText();
        pAutoFindERPDatabases(system,
                              fGetSQLServerFromSystem(system, RadioGroupSystemType.ItemIndex()));
    } else if (THREAD_SOURCE == u"MANUAL") {
        m_dialogs.focusAndOpenList(u"ComboBoxServer");
    }
}

void DBConnectForm::setSearchBusy(bool busy) {
    WizardControl.NextEnabled = !busy;
    WizardControl.BackEnabled = !busy;
    ButtonSQLServerSearch.Enabled = !busy;
    ButtonSQLDBSearch.Enabled = !busy;
    PanelProgress.Visible = busy;
    if (busy) {
        GridDB.Visible = false;
    }
}

void DBConnectForm::TimerLoadServerTimer() {
    if (TASK && TASK->running()) {
        return;
    }
    TimerLoadServer.setEnabled(false);
    GridDB.Visible = true;
    m_dialogs.repaintNow();
    c_sqlcmd_output = TASK ? TASK->result() : Text();
    // The busy state ends even when the finishing work fails (a walk it started keeps it).
    struct LeaveBusy {
        DBConnectForm& form;
        ~LeaveBusy() {
            form.THREAD_SOURCE.clear();
            if (!form.walkRunning()) {
                form.setSearchBusy(false);
            }
        }
    } leaveBusy{*this};
    // The task has ended (or never ran): its notes are complete.
    const std::shared_ptr<TextList> notes = std::exchange(searchNotes, nullptr);
    m_found = std::exchange(searchFound, nullptr);
    pLoadServerList(u"", c_sqlcmd_output);
    m_found.reset(); // an empty output takes no merge
    if (notes) {
        for (const Text& note : *notes) {
            MemoLogDB.Visible = true;
            MemoLogDB.text += note + u"\r\n";
        }
    }
    if (ListServer.empty()) {
        // An empty list says what the search asked, not nothing.
        MemoLogDB.Visible = true;
        discovery::SearchChoice asked = m_searchAsked;
        if (!m_localInstancesAsked) {
            asked.sources &= ~static_cast<unsigned>(discovery::Source::Local);
        }
        MemoLogDB.text += discovery::noServerFoundText(*machine, asked) + u"\r\n";
    }
}

void DBConnectForm::pLoadServerListNetStat(TextView c_process) {
    m_localInstancesAsked = true;
    for (const Text& entry : discovery::localInstances(*machine, c_process)) {
        ListServer.add(entry);
    }
}

class DBConnectForm::WalkReport : public discovery::ProbeReport {
public:
    explicit WalkReport(DBConnectForm& f) : form(f) {}
    DBConnectForm& form;
    void clearLog() override {
        form.MemoLogDB.text.clear();
        form.MemoLogDB.Visible = false;
    }
    void logLine(TextView line) override {
        form.MemoLogDB.Visible = true;
        form.MemoLogDB.text += Text(line) + u"\r\n";
        form.m_dialogs.repaintNow();
    }
    void addRow(const discovery::DatabaseRow& row) override {
        VirtualTable& table = form.VirtualTableDBList;
        table.Insert();
        table.setFieldValue(u"c_company", row.company);
        table.setFieldValue(u"c_server", row.server);
        table.setFieldValue(u"c_port", row.port);
        table.setFieldValue(u"c_database", row.database);
        table.setFieldValue(u"c_info", row.info);
        table.Post();
        ++form.m_walkRows;
        form.m_dialogs.repaintNow();
    }
    void serverAnswered(std::size_t databases) override {
        ++form.m_walkCounts.answered;
        form.m_walkCounts.databases += databases;
    }
};

void DBConnectForm::sayWhenNoDatabaseFound() {
    if (m_walkRows == 0 && m_walkCounts.servers > 0) {
        WalkReport(*this).logLine(discovery::noDatabaseFoundText(m_walkCounts));
    }
}

void DBConnectForm::pAutoFindERPDatabases(TextView c_erp, TextView c_provider_caption) {
    WalkReport report(*this);
    const Text provider = catalogue.fGetProvider(c_provider_caption);
    const int seconds = useConnectTimeout();
    // The Windows account signs in, each connection as encrypted as the server chooses.
    discovery::FailureExplainer explain;
    if (ExplainWalkFailures) {
        explain = diagnosis::walkExplainer(provider, {}, {}, std::chrono::seconds(seconds));
    }
    m_walkCounts = {static_cast<std::size_t>(ListServer.count()), 0, 0};
    m_walkRows = 0;
    if (WorkerLibrary && !ListServer.empty()) {
        if (WALK) { // a walk of an earlier list: its results are no longer wanted
            WALK->cancel();
            m_stoppedWalks.push_back(std::move(WALK));
        }
        // Stopped walks whose workers have all returned are done with.
        std::erase_if(m_stoppedWalks, [](const auto& w) { return w->idle(); });
        report.clearLog();
        // Each worker's data access gives up a connect when the form's does.
        discovery::DataAccessFactory workers = [make = WorkerLibrary, seconds] {
            std::unique_ptr<DataAccess> library = make();
            library->setConnectTimeout(seconds);
            return library;
        };
        WALK = std::make_unique<discovery::ParallelWalk>(std::move(workers), ListServer,
                                                         Text(c_erp), provider);
        WALK->explainFailures(std::move(explain));
        WALK->Start();
        setSearchBusy(true);
        GridDB.Visible = true; // rows show as they are committed
        ButtonStopWalk.Visible = true;
        ButtonStopWalk.Enabled = true;
        LabelProgress = u"Searching " + ListServer[0];
        TimerWalk.setEnabled(true);
        return;
    }
    discovery::ProbeContext context{*SQL,
                                    *UniConnection,
                                    *UniQueryTmp,
                                    [this] {
                                        pLoadDatabaseList();
                                        return ListDatabase;
                                    },
                                    report,
                                    nullptr,
                                    &explain};
    discovery::pAutoFindERPDatabases(context, ListServer, c_erp, provider);
    sayWhenNoDatabaseFound();
}

void DBConnectForm::TimerWalkTimer() {
    if (!WALK) {
        TimerWalk.setEnabled(false);
        return;
    }
    WalkReport report(*this);
    if (WALK->commit(report)) {
        endWalk();
    } else {
        LabelProgress = u"Still waiting for " + WALK->waitingFor();
    }
}

void DBConnectForm::ButtonStopWalkClick() {
    if (!WALK) {
        return;
    }
    WalkReport report(*this);
    WALK->stop(report);
    endWalk();
}

void DBConnectForm::endWalk() {
    TimerWalk.setEnabled(false);
    if (WALK) {
        sayWhenNoDatabaseFound();
    }
    if (WALK) {
        m_stoppedWalks.push_back(std::move(WALK));
    }
    std::erase_if(m_stoppedWalks, [](const auto& w) { return w->idle(); });
    ButtonStopWalk.Visible = false;
    LabelProgress.clear();
    setSearchBusy(false);
    GridDB.Visible = true;
}

void DBConnectForm::ButtonSQLServerSearchClick() {
    if (ImageComboBoxSql.ItemIndex < 0) {
        m_dialogs.showError(u"Select sql provider.");
        return;
    }
    THREAD_SOURCE = u"MANUAL";
    pLoadServerList(ImageComboBoxSql.selectedText());
}

// --- Login provisioning -----------------------------------------------------------------------

void DBConnectForm::ButtonAutoCreateUserClick() {
    const Text caption = ImageComboBoxSql.selectedText();
    const ProviderRow* row = findProviderByCaption(caption);
    if (row == nullptr || !row->loginProvisioning) {
        m_dialogs.showError(u"Auto creating user is supported only with Microsoft SQL Server");
        return;
    }
    const Text provider(row->name);
    // An SQL login without a password that owns the database is refused, as --create-login
    // refuses it.
    if (!EditUser.text().empty() && EditPassword.text().empty()) {
        m_dialogs.showError(u"The password is empty: a new login needs one. Type a password, or "
                            u"empty the user name as well: the login " +
                            c_default_user + u" is then made with a generated password.");
        return;
    }
    // The batch carries the new login's password: its connection is encrypted from end to end
    // whatever was chosen for the others (a server that cannot encrypt is refused).
    UniConnection->properties.Encryption = encryptionForSecrets(encryptionChoice());
    useConnectTimeout();
    // A port text that is not a whole number is not caught here: the general error handler
    // reports it.
    const Text server = ComboBoxServer.text();
    const Text port = EditPort.text();
    runNetworkTask(
        connectingAs(u"the Windows account"), m_library.connectTimeout(),
        [this, connection = UniConnection, sql = SQL, provider, server, port]() -> tasks::Commit {
            Text out;
            const bool connected =
                sql->fDBConnectToServer(*connection, provider, server, port, u"T", u"", u"", out);
            return
                [this, connected, out, provider] { autoCreateConnected(connected, out, provider); };
        },
        [this, provider](const Text& reason) { autoCreateConnected(false, reason, provider); });
}

void DBConnectForm::autoCreateConnected(bool connected, const Text& out, const Text& provider) {
    if (!connected) {
        m_dialogs.showError(u"Database connection using windows credentials was not successful. "
                            u"User cannot be created automatically.\n\n" +
                            out);
        return;
    }
    const bool filled = EditUser.text().empty();
    if (filled) {
        EditUser.setText(c_default_user);
        EditPassword.setText(provisioning::fRandomPassword(15));
    }
    {
        // Values the new login could not sign in with, or that could not be saved, stop here:
        // the batch would change the login and leave it of no use.
        ConnectionProperties newLogin = UniConnection->properties;
        newLogin.Authentication = kAuthServer;
        newLogin.Username = EditUser.text();
        newLogin.Password = EditPassword.text();
        newLogin.Database = ComboBoxDB.text();
        newLogin.Encryption = encryptionChoice();
        const Text refused =
            provisioning::refusedLoginValues(m_library, newLogin, RadioGroupSystemType.ItemIndex(),
                                             ImageComboBoxSystem.selectedText());
        wipe(newLogin.Password);
        if (!refused.empty()) {
            m_dialogs.showError(refused);
            return;
        }
    }
    // The read-only checks come before the question: an attempt they show cannot work is not
    // offered.
    const provisioning::LoginCheckValues values{ComboBoxDB.text(), EditUser.text(),
                                                EditPassword.text()};
    runNetworkTask(
        u"Checking the login " + EditUser.text() + u" on " + ComboBoxServer.text(),
        m_library.connectTimeout(),
        [this, &library = m_library, connection = UniConnection, values, provider,
         filled]() -> tasks::Commit {
            const Text refused = provisioning::failedChecksMessage(
                provisioning::fCheckLogin(library, *connection, values));
            return
                [this, refused, provider, filled] { autoCreateChecked(refused, provider, filled); };
        },
        [this](const Text& reason) {
            m_dialogs.showError(u"The login was not checked: " + reason +
                                u". Nothing was changed on the server.");
        });
}

void DBConnectForm::autoCreateChecked(const Text& refused, const Text& provider, bool filled) {
    if (!refused.empty()) {
        m_dialogs.showError(refused);
        return;
    }
    // Yes changes a login on the server: Enter answers No.
    const Text question =
        filled ? Text(u"You did not enter user name. Values were filled "
                      u"automatically. Do you want to continue ?")
               : u"Would you like to create or update database user " + EditUser.text();
    if (!m_dialogs.confirmScript(
            question + u"\n\n" +
                provisioning::provisioningPlanText(ComboBoxServer.text(), ComboBoxDB.text(),
                                                   EditUser.text()),
            provisioning::provisioningScriptPreview(ComboBoxDB.text(), EditUser.text()),
            DefaultButton::No)) {
        return;
    }
    for (auto& [name, value] : provisioning::fAddMSSQLUserMacros(ComboBoxDB.text(), EditUser.text(),
                                                                 EditPassword.text())) {
        AddMSSQLUser->setMacro(name, std::move(value));
    }
    runNetworkTask(
        u"Creating or updating the login " + EditUser.text() + u" on " + ComboBoxServer.text(),
        m_library.connectTimeout(),
        [this, connection = UniConnection, script = AddMSSQLUser, provider]() -> tasks::Commit {
            try {
                script->setConnection(*connection);
                script->Execute();
                const Text status = script->fieldByName(u"nStatus").AsString();
                const Text message = script->fieldByName(u"cStatus").AsString();
                script->Close();
                return
                    [this, status, message, provider] { autoCreateRan(status, message, provider); };
            } catch (const std::exception& e) {
                const Text what = textFromUtf8(e.what());
                return [this, what] {
                    m_dialogs.showError(u"Error creating or updating user: " + what);
                };
            }
        },
        [this](const Text& reason) {
            m_dialogs.showError(u"Error creating or updating user: " + reason +
                                u". The server may still finish the script: test the login "
                                u"before it is used.");
        });
}

void DBConnectForm::autoCreateRan(const Text& status, const Text& message, const Text& provider) {
    if (status != u"0") {
        m_dialogs.showError(u"Error creating or updating user: " + message);
    }
    UniConnection->properties.Encryption = encryptionChoice();
    runNetworkTask(
        connectingAs(EditUser.text()), m_library.connectTimeout(),
        [this, connection = UniConnection, sql = SQL, provider, server = ComboBoxServer.text(),
         port = EditPort.text(), user = EditUser.text(),
         password = EditPassword.text()]() -> tasks::Commit {
            try {
                Text out;
                const bool connected = sql->fDBConnectToServer(*connection, provider, server, port,
                                                               u"F", user, password, out);
                return [this, connected, out] { autoCreateSignedIn(connected, out); };
            } catch (const std::exception& e) {
                const Text what = textFromUtf8(e.what());
                return [this, what] {
                    m_dialogs.showError(u"Error creating or updating user: " + what);
                };
            }
        },
        [this](const Text& reason) { autoCreateSignedIn(false, reason); });
}

void DBConnectForm::autoCreateSignedIn(bool connected, const Text& out) {
    if (!connected) {
        m_dialogs.showError(u"Unknown error while trying to connect as new user: " + out);
        return;
    }
    const Text database = ComboBoxDB.text();
    m_dialogs.showInformation(provisioning::provisionedText(database, EditUser.text()));
    runNetworkTask(
        u"Opening the database " + database + u" on " + ComboBoxServer.text(),
        m_library.connectTimeout(),
        [this, connection = UniConnection, sql = SQL, database]() -> tasks::Commit {
            try {
                Text out;
                const bool opened = sql->fDBConnectToDB(*connection, database, out);
                return [this, opened, out, database] {
                    if (!opened) {
                        m_dialogs.showError(u"Connection to database " + database +
                                            u" not successful: " + out);
                        return;
                    }
                    WizardControl.press(WizardButton::Next);
                };
            } catch (const std::exception& e) {
                const Text what = textFromUtf8(e.what());
                return [this, what] {
                    m_dialogs.showError(u"Error creating or updating user: " + what);
                };
            }
        },
        [this, database](const Text& reason) {
            m_dialogs.showError(u"Connection to database " + database + u" not successful: " +
                                reason);
        });
}

diagnosis::Target DBConnectForm::diagnosisTarget() const {
    diagnosis::Target target;
    target.provider = catalogue.fGetProvider(ImageComboBoxSql.selectedText());
    // The server box has split a host:port text into the port field already.
    target.server = ComboBoxServer.text();
    target.port = trim(EditPort.text()).empty() ? 0 : portFromText(EditPort.text());
    target.user = EditUser.text();
    target.password = EditPassword.text();
    target.database = ComboBoxDB.text();
    target.needsOwner = RadioGroupSystemType.ItemIndex() == kSystemTypeERP;
    target.encryption = encryptionChoice();
    return target;
}

void DBConnectForm::ButtonDiagnoseClick() {
    runDiagnosis(MemoDiagnosis, Diagnosis);
}

void DBConnectForm::runDiagnosis(Memo& into, diagnosis::Diagnosis& result) {
    diagnosis::Target target = diagnosisTarget();
    const int seconds = useConnectTimeout();
    target.timeout = std::chrono::seconds(seconds);
    into.text.clear();
    into.Visible = false;
    Text where = target.server;
    if (!trim(EditPort.text()).empty()) {
        where += u":" + Text(trim(EditPort.text()));
    }
    // Made as --diagnose makes it: the Kerberos facts the data access knows, the advice
    // worded for the window.
    runNetworkTask(
        u"Checking the connection to " + where + u" step by step", 2 * seconds,
        [&library = m_library, target, &into, &result]() -> tasks::Commit {
            diagnosis::Diagnosis d = diagnosis::diagnose(
                library, target, diagnosis::environmentOf(library, diagnosis::FrontEnd::Window));
            return [&into, &result, d = std::move(d)] {
                result = d;
                into.text = textFromUtf8(diagnosis::reportText(result));
                into.Visible = true;
            };
        },
        [&into, &result](const Text& reason) {
            // No report: the window shows why there is none.
            result = {};
            into.text = reason;
            into.Visible = true;
        });
}

EncryptionChoice DBConnectForm::encryptionChoice() const {
    EncryptionChoice e;
    e.chosenIn = ChosenIn::Window; // advice names the window's fields
    switch (ComboBoxEncryption.ItemIndex()) {
    case 1:
        e.mode = EncryptMode::Mandatory;
        break;
    case 2:
        e.mode = EncryptMode::Mandatory;
        e.trustServerCertificate = true;
        break;
    case 3:
        e.mode = EncryptMode::Strict;
        break;
    default:
        return e;
    }
    if (!e.trustServerCertificate) {
        e.serverCertificate = trim(EditServerCertificate.text());
        e.hostNameInCertificate = trim(EditHostNameInCertificate.text());
    }
    return e;
}

bool DBConnectForm::encryptionApplies() const {
    const ProviderRow* row = findProviderByCaption(ImageComboBoxSql.selectedText());
    return row != nullptr && row->encryptionChoice;
}

void DBConnectForm::ImageComboBoxSqlChange() {
    updatePortHint();
    // Asked once, when the encryption is first offered: the machine's driver does not change
    // while the window is open, and asking loads the ODBC driver manager.
    if (encryptionApplies() && !m_strictAsked) {
        m_strictAsked = true;
        ConnectionProperties strict;
        strict.ProviderName = catalogue.fGetProvider(ImageComboBoxSql.selectedText());
        strict.Encryption.mode = EncryptMode::Strict;
        StrictEncryptionRefusal = m_library.encryptionRefusal(strict);
    }
    // Said first, where it is seen without scrolling.
    HTMLForm2.text = kHelpConnect;
    if (encryptionApplies() && !StrictEncryptionRefusal.empty()) {
        HTMLForm2.text = u"<b>Strict (TDS 8.0) is not offered:</b> " +
                         htmlEscape(StrictEncryptionRefusal) + u"<br><br>" + kHelpConnect;
    }
}

void DBConnectForm::ComboBoxEncryptionChange(int index) {
    if (index == kStrictEncryptionChoice && !StrictEncryptionRefusal.empty()) {
        m_dialogs.showError(StrictEncryptionRefusal);
        return;
    }
    ComboBoxEncryption.setItemIndex(index);
}

void DBConnectForm::ButtonBrowseCertificateClick() {
    // From the folder of the file already given, else from the program's.
    Text folder = m_programFolder;
    const Text given = trim(EditServerCertificate.text());
    if (const std::size_t cut = given.find_last_of(u"/\\"); cut != Text::npos) {
        folder = given.substr(0, cut);
    }
    const auto file = m_dialogs.openFile(folder + kPathSeparator, u"Certificates (PEM, CRT, CER)",
                                         u"*.pem *.crt *.cer");
    if (file) {
        EditServerCertificate.setText(*file);
    }
}

void DBConnectForm::updatePortHint() {
    const ProviderRow* row = findProviderByCaption(ImageComboBoxSql.selectedText());
    const bool namedInstance =
        row != nullptr && row->namedInstances && ComboBoxServer.text().find(u'\\') != Text::npos;
    EditPort.TextHint = row != nullptr && row->defaultPort != 0 && !namedInstance
                            ? textFromUtf8(std::to_string(row->defaultPort))
                            : Text();
}

std::optional<Text> DBConnectForm::connectTimeoutProblem() const {
    if (connectTimeoutFromText(EditConnectTimeout.text())) {
        return std::nullopt;
    }
    return u"The Connect time-out field takes " + textFromUtf8(kConnectTimeoutRule) + u", not \"" +
           EditConnectTimeout.text() + u"\".";
}

int DBConnectForm::useConnectTimeout() {
    const auto seconds = connectTimeoutFromText(EditConnectTimeout.text());
    if (!seconds) {
        throw std::invalid_argument(utf8FromText(*connectTimeoutProblem()));
    }
    m_library.setConnectTimeout(*seconds);
    return *seconds;
}

} // namespace dbw::wizard
