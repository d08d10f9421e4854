// The automatic path and the server search in the real window, offscreen, against what this
// machine offers: a fake sqlcmd on the PATH, a fake SQL Server Browser on loopback and a
// program running as "sqlservr". No SQL Server runs here: every entry fails through the real
// driver, except "localhost\INST", which a stand-in answers as a Pantheon server so that a
// row can be chosen.
#include "CircularProgress.h"
#include "DiscoveryFixtures.h"
#include "FakeSqlBrowser.h"
#include "QtDataAccess.h"
#include "QtText.h"
#include "ServerEnvironment.h"
#include "TdsServer.h"
#include "WindowHarness.h"
#include "discovery/DatabaseProbe.h"
#include "discovery/SqlBrowser.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

const Text kStandIn = u"localhost\\INST";

// The connection: "localhost\INST" is a stand-in Pantheon server with the databases master
// and PA_DEMO; every other server goes to the real driver.
class RoutingConnection : public Connection {
public:
    explicit RoutingConnection(std::unique_ptr<Connection> real) : real(std::move(real)) {}
    std::unique_ptr<Connection> real;
    bool standInOpen = false;

    void Connect() override {
        Disconnect();
        if (properties.Server == kStandIn) {
            if (properties.Authentication != kAuthWindows) {
                throw DataAccessError("Login failed.");
            }
            standInOpen = true;
            return;
        }
        real->properties = properties;
        real->Connect();
    }
    void Disconnect() override {
        standInOpen = false;
        real->Disconnect();
    }
    bool Connected() const override { return standInOpen || real->Connected(); }
    void GetDatabaseNames(TextList& names) override {
        if (standInOpen) {
            names.add(u"master");
            names.add(u"PA_DEMO");
            return;
        }
        real->GetDatabaseNames(names);
    }
};

class RoutingQuery : public Query {
public:
    explicit RoutingQuery(std::unique_ptr<Query> real) : m_real(std::move(real)) {}
    void setConnection(Connection& c) override {
        m_connection = dynamic_cast<RoutingConnection*>(&c);
        m_real->setConnection(*m_connection->real);
    }
    void Open() override {
        if (m_connection->standInOpen) {
            if (SQL() != discovery::kPantheonProbeQuery ||
                m_connection->properties.Database != u"PA_DEMO") {
                throw DataAccessError("Invalid object name 'tPA_SysLog'.");
            }
            m_active = true;
            return;
        }
        m_real->setSQL(SQL());
        m_real->Open();
    }
    void Close() override {
        m_active = false;
        m_real->Close();
    }
    bool Active() const override { return m_active || m_real->Active(); }
    void Execute() override { Open(); }
    Field field(int index) const override { return m_real->field(index); }
    Field fieldByName(TextView name) const override {
        if (!m_active) {
            return m_real->fieldByName(name);
        }
        return Field::text(name == u"acRegUser" ? u"Demo d.o.o." : u"1. 03. 2024");
    }

private:
    std::unique_ptr<Query> m_real;
    RoutingConnection* m_connection = nullptr;
    bool m_active = false;
};

class StandInDataAccess : public DataAccess {
public:
    std::unique_ptr<Connection> createConnection() override {
        return std::make_unique<RoutingConnection>(m_real.createConnection());
    }
    std::unique_ptr<Query> createQuery() override {
        return std::make_unique<RoutingQuery>(m_real.createQuery());
    }

private:
    sqldata::QtDataAccess m_real{5};
};

// What the machine offers for one test: the Browser (and the setting that points at it), the
// listing tool, the local instance.
struct FakeNetwork {
    explicit FakeNetwork(int listingDelaySeconds = 0) : sqlcmd(listingDelaySeconds) {}
    test::FakeSqlBrowser browser;
    test::ScopedEnvironment targets{discovery::kBrowseTargetsVariable, browser.target()};
    test::FakeSqlcmd sqlcmd;
    test::FakeSqlservr sqlservr;
};

// The window over the stand-in data access.
class Window : public test::WindowHarness {
public:
    explicit Window(const std::filesystem::path& folder)
        : WindowHarness(folder, {}, std::make_unique<StandInDataAccess>(),
                        [] { return std::make_unique<StandInDataAccess>(); }) {}

    void screenshot(const char* name) {
        if (const char* dir = std::getenv("DBWIZARD_SCREENSHOT_DIR")) {
            window.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
        }
    }
    QStringList serverItems() {
        auto* box = find<QComboBox>("ComboBoxServer");
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            items << box->itemText(i);
        }
        return items;
    }
};

} // namespace

TEST(DiscoveryWindow, SearchButtonShowsTheIndicatorThenFillsAndOpensTheServerBox) {
    FakeNetwork network;
    test::TempDir folder;
    Window w(folder.path());
    w.click("RadioGroupAutoManual_1");
    w.click("ButtonNext");
    w.click("ButtonNext");
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");

    w.click("ButtonSQLServerSearch");
    auto* progress = w.find<QWidget>("PanelProgress");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(dynamic_cast<gui::CircularProgress&>(*progress).turning());
    for (const char* name :
         {"ButtonNext", "ButtonBack", "ButtonSQLServerSearch", "ButtonSQLDBSearch"}) {
        EXPECT_FALSE(w.enabled(name)) << name;
    }
    auto* box = w.find<QComboBox>("ComboBoxServer");
    EXPECT_EQ(w.window.focusWidget(), box); // its list is empty: nothing to open yet

    ASSERT_TRUE(test::eventually([&] { return !progress->isVisible(); }, 30000));
    for (const char* name :
         {"ButtonNext", "ButtonBack", "ButtonSQLServerSearch", "ButtonSQLDBSearch"}) {
        EXPECT_TRUE(w.enabled(name)) << name;
    }
    // The listing's "localhost" and "127.0.0.1" are one server, which the Browser names too.
    const QStringList items = w.serverItems();
    ASSERT_GE(items.size(), 3) << items.join(',').toStdString();
    EXPECT_EQ(items.mid(0, 2), (QStringList{"localhost", "localhost\\INST"}));
    EXPECT_TRUE(items.mid(2).contains(toQString(network.sqlservr.entry())));
    EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), "Found by: listing, browser");
    EXPECT_EQ(box->itemData(1, Qt::ToolTipRole).toString(), "Found by: browser");
    EXPECT_EQ(box->currentText(), "localhost");
    EXPECT_EQ(w.window.focusWidget(), box);
    EXPECT_TRUE(box->view()->isVisible()) << "the list opens at the end";
    box->hidePopup();

    // A second search opens the list it still has at the start, and refills it at the end.
    w.click("ButtonSQLServerSearch");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(box->view()->isVisible()) << "the list opens at the start";
    box->hidePopup();
    ASSERT_TRUE(test::eventually([&] { return !progress->isVisible(); }, 30000));
    EXPECT_EQ(w.serverItems(), items);
    EXPECT_TRUE(box->view()->isVisible());
    box->hidePopup();
    EXPECT_TRUE(w.dialogs.errors.empty());
}

TEST(DiscoveryWindow, AutomaticPathForPantheonWalksEveryEntryToTheCredentialsPage) {
    FakeNetwork network;
    test::TempDir folder;
    Window w(folder.path());
    w.toDatabaseList("Pantheon");
    EXPECT_TRUE(w.visible("PanelProgress"));
    EXPECT_TRUE(w.visible("PanelDBList")); // "Please wait... searching for SQL servers."
    EXPECT_FALSE(w.visible("GridDB"));
    EXPECT_FALSE(w.enabled("ButtonNext"));
    EXPECT_FALSE(w.enabled("ButtonBack"));
    w.screenshot("discovery-1-searching.png");

    ASSERT_TRUE(test::eventually([&] { return w.enabled("ButtonNext"); }, 120000));
    EXPECT_FALSE(w.visible("PanelProgress"));
    EXPECT_TRUE(w.visible("GridDB"));

    // Every server was tried once (the listing's "127.0.0.1" is its "localhost"); each failure
    // is a line with the driver's message, then why.
    const QStringList log = w.find<QPlainTextEdit>("MemoLogDB")->toPlainText().split('\n');
    const QStringList failing = {"localhost:",
                                 "localhost:" + QString::fromStdString(network.sqlservr.port())};
    const QStringList why = {"(why: tcp: Nothing listens on port 1433 of localhost: ",
                             "(why: greeting: Port " +
                                 QString::fromStdString(network.sqlservr.port()) +
                                 " of localhost accepts connections, but "};
    ASSERT_EQ(log.size(), failing.size()) << log.join('\n').toStdString();
    for (int i = 0; i < failing.size(); ++i) {
        const QString prefix =
            "Error connecting to server " + failing[i] + " - Error connecting to sql server: ";
        EXPECT_TRUE(log[i].startsWith(prefix) && log[i].size() > prefix.size())
            << log[i].toStdString();
        EXPECT_TRUE(log[i].contains(why[i])) << log[i].toStdString();
    }
    EXPECT_TRUE(w.visible("MemoLogDB"));

    // The stand-in's Pantheon database is the one row; master answered no probe.
    auto* grid = w.find<QTableWidget>("GridDB");
    ASSERT_EQ(grid->rowCount(), 1);
    const QStringList row = {grid->item(0, 0)->text(), grid->item(0, 1)->text(),
                             grid->item(0, 2)->text(), grid->item(0, 3)->text(),
                             grid->item(0, 4)->text()};
    EXPECT_EQ(row, (QStringList{"Demo d.o.o.", "PA_DEMO", "localhost\\INST", "",
                                "Last login = 1. 03. 2024"}));
    EXPECT_EQ(grid->horizontalHeaderItem(4)->text(), "Additional info");
    EXPECT_EQ(grid->columnWidth(0), 200);
    EXPECT_TRUE(grid->isColumnHidden(5));
    w.screenshot("discovery-2-found.png");

    // "Additional info" opens in a read-only pop-up.
    grid->scrollToItem(grid->item(0, 4));
    const QPoint info = grid->visualItemRect(grid->item(0, 4)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, info); // a double click's first
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, info);
    auto* popup = w.find<QPlainTextEdit>("GridDBInfoPopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->isReadOnly());
    EXPECT_EQ(popup->toPlainText(), "Last login = 1. 03. 2024");
    popup->close();

    w.click("ButtonNext");
    EXPECT_EQ(w.form.WizardControl.activePage().name, u"WCP5Connect");
    EXPECT_EQ(w.find<QComboBox>("ComboBoxServer")->currentText(), "localhost\\INST");
    EXPECT_EQ(w.find<QComboBox>("ComboBoxDB")->currentText(), "PA_DEMO");
    EXPECT_EQ(w.find<QLineEdit>("EditPort")->text(), "");
    w.screenshot("discovery-3-credentials.png");
    EXPECT_TRUE(w.dialogs.errors.empty());
}

// A search or a walk that finds nothing says so in the log, with what it asked.
TEST(DiscoveryWindow, NothingFoundIsSaidWithWhatWasAsked) {
    test::FakeSqlBrowser browser("");
    test::ScopedEnvironment targets{discovery::kBrowseTargetsVariable, browser.target()};
    const QString target = QString::fromStdString(browser.target());
    struct Case {
        std::string listing;
        QString said; // the log's last line; %1: the servers tried
    };
    const Case cases[] = {
        {"", "No SQL Server was found. Asked: the listing tool (sqlcmd -Lc), the SQL Server "
             "Browser (at " +
                 target + "); none named a server."},
        // the listing's server refuses; this machine's running instances are tried too
        {"\r\nServers:\r\n    localhost:1\r\n",
         "No database was found: %1 tried, 0 of them signed in, 0 databases were tried (each "
         "failure is listed above)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        const test::FakeSqlcmd sqlcmd(0, c.listing);
        test::TempDir folder;
        Window w(folder.path());
        w.toDatabaseList("Pantheon");
        ASSERT_TRUE(test::eventually([&] { return w.enabled("ButtonNext"); }, 60000));
        EXPECT_EQ(w.find<QTableWidget>("GridDB")->rowCount(), 0);
        EXPECT_TRUE(w.visible("MemoLogDB"));
        const QStringList log = w.find<QPlainTextEdit>("MemoLogDB")->toPlainText().split('\n');
        const qsizetype tried = log.size() - 1; // a failure's line each
        const QString said =
            !c.said.contains("%1")
                ? c.said
                : c.said.arg(tried == 1 ? QStringLiteral("1 server was")
                                        : QString::number(tried) + " servers were");
        EXPECT_EQ(log.last(), said) << log.join('\n').toStdString();
    }
}

TEST(DiscoveryWindow, VascoStartsNoSearchAndShowsAnEmptyTable) {
    FakeNetwork network;
    test::TempDir folder;
    Window w(folder.path());
    w.toDatabaseList("Vasco");
    EXPECT_FALSE(w.visible("PanelProgress"));
    EXPECT_TRUE(w.visible("GridDB"));
    EXPECT_FALSE(w.visible("PanelDBList"));
    EXPECT_EQ(w.find<QTableWidget>("GridDB")->rowCount(), 0);
    EXPECT_FALSE(w.visible("MemoLogDB"));
    EXPECT_TRUE(w.enabled("ButtonNext"));
    EXPECT_EQ(w.form.TASK, nullptr);
    EXPECT_EQ(network.browser.requests(), 0);
}

// This machine, telling when the search's thread lets go of it.
class ObservedMachine : public discovery::Machine {
public:
    explicit ObservedMachine(std::shared_ptr<std::atomic<bool>> released)
        : m_released(std::move(released)) {}
    ~ObservedMachine() override { *m_released = true; }
    CommandResult runCommand(TextView c, const CommandLimits& l) override {
        return m_real->runCommand(c, l);
    }
    bool programOnPath(TextView p) override { return m_real->programOnPath(p); }
    TextList browseSqlServers(TextList& n) override { return m_real->browseSqlServers(n); }
    void findProcesses(TextView n, TextList& l) override { m_real->findProcesses(n, l); }
    std::unique_ptr<ListeningTable> listeningTable() override { return m_real->listeningTable(); }

private:
    std::shared_ptr<discovery::Machine> m_real = discovery::systemMachine();
    std::shared_ptr<std::atomic<bool>> m_released;
};

TEST(DiscoveryWindow, ClosingDuringARunningSearchClosesTheWindow) {
    FakeNetwork network(3); // the listing takes 3 s: the search is still running at Cancel
    test::TempDir folder;
    auto w = std::make_unique<Window>(folder.path());
    const auto released = std::make_shared<std::atomic<bool>>(false);
    w->form.machine = std::make_shared<ObservedMachine>(released);
    w->toDatabaseList("Other");
    ASSERT_TRUE(w->form.TASK && w->form.TASK->running());
    w->click("ButtonCancel");
    ASSERT_TRUE(test::eventually([&] { return !w->window.isVisible(); }));
    EXPECT_TRUE(w->form.closed());
    EXPECT_FALSE(w->form.TimerLoadServer.Enabled());
    // Window and form go while the task still runs; it ends on its own and touches nothing
    // of theirs (run under the address sanitizer to see it).
    w.reset();
    ASSERT_TRUE(test::eventually([&] { return released->load(); }, 30000));
}

// The credentials page's directory field, against the test domain's directory: its servers
// come after the Browser's in the server box; one that refuses the sign-in is one line in the
// search's log, and the Browser's servers still fill the box.
TEST(DiscoveryWindow, TheDirectoryFieldAddsTheDomainsServers) {
    test::FakeSqlBrowser browser;
    test::ScopedEnvironment targets{discovery::kBrowseTargetsVariable, browser.target()};
    const QString url = toQString(test::serverFact("DBWIZARD_LDAP_URL"));
    const QString refusing = toQString(test::serverFact("DBWIZARD_LDAP_REFUSING_URL"));
    test::TempDir folder;
    Window w(folder.path());
    w.click("RadioGroupAutoManual_1");
    w.click("ButtonNext");
    w.click("ButtonNext");
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");
    EXPECT_EQ(w.find<QLineEdit>("EditDirectory")->text(), "") << "not asked unless named";

    auto* progress = w.find<QWidget>("PanelProgress");
    w.type("EditDirectory", url);
    w.click("ButtonSQLServerSearch");
    ASSERT_TRUE(test::eventually([&] { return !progress->isVisible(); }, 30000));
    w.find<QComboBox>("ComboBoxServer")->hidePopup();
    const QStringList items = w.serverItems();
    ASSERT_GE(items.size(), 608) << items.mid(0, 10).join(',').toStdString();
    EXPECT_EQ(items.mid(0, 4),
              (QStringList{"localhost", "localhost\\INST", "sql01.dbwizard.test:1433",
                           "sql02.dbwizard.test\\SALES"}));
    // One list: the directory's servers say who found them, as the other sources' do.
    auto* box = w.find<QComboBox>("ComboBoxServer");
    EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), "Found by: browser");
    EXPECT_EQ(box->itemData(2, Qt::ToolTipRole).toString(), "Found by: directory");
    EXPECT_EQ(w.form.MemoLogDB.text, u"");
    w.screenshot("directory-servers.png");

    w.type("EditDirectory", refusing);
    w.click("ButtonSQLServerSearch");
    ASSERT_TRUE(test::eventually([&] { return !progress->isVisible(); }, 30000));
    w.find<QComboBox>("ComboBoxServer")->hidePopup();
    EXPECT_EQ(w.serverItems().mid(0, 2), (QStringList{"localhost", "localhost\\INST"}));
    EXPECT_FALSE(w.serverItems().join(',').contains("dbwizard.test"));
    // The search's log (shown on the database-list page).
    EXPECT_TRUE(toQString(w.form.MemoLogDB.text)
                    .startsWith("The domain's directory at " + refusing +
                                " was not searched: Invalid credentials ("))
        << utf8FromText(w.form.MemoLogDB.text);
    EXPECT_TRUE(w.dialogs.errors.empty());
}

// The addresses field: the search also scans it (a stand-in answers PRELOGIN on 127.0.0.51, a
// Browser alone on 127.0.0.52, the rest refuse), and every server's tooltip in the server box
// says which sources found it and what the probe saw.
TEST(DiscoveryWindow, TheScanFieldJoinsTheSearchAndTheServerBoxSaysWhoFoundEach) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const test::TdsServer server(R"({"logins": []})", test::TdsServer::Kerberos::Off,
                                 {"127.0.0.51", 1433});
    ASSERT_TRUE(server.started()) << server.failure();
    const test::FakeSqlBrowser rangeBrowser(
        "ServerName;OTHER;InstanceName;ERP;IsClustered;No;Version;16.0.1000.6;tcp;50123;;", 1434,
        false, *parseIpv4(u"127.0.0.52"));
    FakeNetwork network;
    test::TempDir folder;
    Window w(folder.path());
    w.click("RadioGroupAutoManual_1");
    w.click("ButtonNext");
    w.click("ButtonNext");
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");
    EXPECT_EQ(w.text("EditScanRange"), "") << "nothing is scanned unless asked";
    w.type("EditScanRange", "127.0.0.50-127.0.0.53");
    w.click("ButtonSQLServerSearch");
    auto* progress = w.find<QWidget>("PanelProgress");
    ASSERT_TRUE(test::eventually([&] { return !progress->isVisible(); }, 60000));

    auto* box = w.find<QComboBox>("ComboBoxServer");
    const QStringList items = w.serverItems();
    ASSERT_GE(items.size(), 4) << items.join(',').toStdString();
    EXPECT_EQ(items.mid(0, 4),
              (QStringList{"localhost", "localhost\\INST", "127.0.0.51", "127.0.0.52\\ERP"}));
    const QStringList tips = {
        box->itemData(0, Qt::ToolTipRole).toString(), box->itemData(1, Qt::ToolTipRole).toString(),
        box->itemData(2, Qt::ToolTipRole).toString(), box->itemData(3, Qt::ToolTipRole).toString()};
    EXPECT_EQ(tips[0], "Found by: listing, browser");
    EXPECT_EQ(tips[1], "Found by: browser");
    EXPECT_TRUE(tips[2].startsWith("Found by: scan; 15.0.2000, encryption "))
        << tips[2].toStdString();
    EXPECT_EQ(tips[3], "Found by: scan");
    EXPECT_EQ(box->currentText(), "localhost");
    EXPECT_TRUE(w.dialogs.errors.empty());

    if (const char* dir = std::getenv("DBWIZARD_SCREENSHOT_DIR")) {
        const QDir out(QString::fromLocal8Bit(dir));
        w.window.grab().save(out.filePath("scan-1-window.png"));
        QAbstractItemView* list = box->view();
        const QRect row = list->visualRect(list->model()->index(2, 0));
        QToolTip::showText(list->viewport()->mapToGlobal(row.center()), tips[2], list);
        list->window()->grab().save(out.filePath("scan-2-server-list.png"));
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("QTipLabel") && top->isVisible()) {
                top->grab().save(out.filePath("scan-3-tooltip.png"));
            }
        }
        QToolTip::hideText();
    }
    box->hidePopup();
}
