// The automatic database walk in the real window, offscreen, through the real client stack
// against the SQL Server stand-in and servers that never answer (listeners on loopback that
// accept and never read) and that refuse: the walk off the main thread shows what the walk on
// the form's connection shows; Stop ends it at once, keeping what was found; closing the
// window during the walk leaves no thread behind and writes nothing.
#include "CircularProgress.h"
#include "DiscoveryFixtures.h"
#include "DroppedListener.h"
#include "ScopedEnvironment.h"
#include "TdsServer.h"
#include "TestSupport.h"
#include "WindowHarness.h"
#include "discovery/SqlBrowser.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

std::string pantheonCatalogue() {
    const QJsonObject login{{"name", "DBWIZARD\\operator"},
                            {"windows", test::TdsServer::operatorPrincipal()},
                            {"denied", QJsonArray{"model"}}};
    const auto pantheon = [](const char* company, const char* lastLogin) {
        return QJsonObject{{"company", company}, {"last_login", lastLogin}};
    };
    return QJsonDocument(
               QJsonObject{
                   {"logins", QJsonArray{login}},
                   {"databases",
                    QJsonArray{
                        QJsonObject{{"name", "ERP_A"},
                                    {"pantheon", pantheon("A d.o.o.", "2024-03-01 10:15:00")}},
                        QJsonObject{{"name", "master"}}, QJsonObject{{"name", "model"}},
                        QJsonObject{{"name", "PA_B"},
                                    {"pantheon", pantheon("B d.o.o.", "2024-02-29 23:59:00")}}}}})
        .toJson()
        .toStdString();
}

// A server whose catalogue knows no Windows login: the operator's sign-in is refused.
std::string noWindowsLoginCatalogue() {
    return QJsonDocument(QJsonObject{{"logins", QJsonArray{}},
                                     {"databases", QJsonArray{QJsonObject{{"name", "master"}}}}})
        .toJson()
        .toStdString();
}

std::string listing(const std::vector<int>& ports) {
    std::string out = "\r\nServers:\r\n";
    for (const int port : ports) {
        out += "    localhost:" + std::to_string(port) + "\r\n";
    }
    return out;
}

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// The automatic ERP path for Pantheon over the listing, up to the database-list page; the walk
// runs with workers (parallel) or on the form's connection, each connect giving up after
// `seconds`.
struct Walk {
    Walk(const std::string& listingText, bool parallel, int seconds)
        : listing(0, listingText),
          w(folder.path(), {}, std::make_unique<sqldata::QtDataAccess>(seconds),
            parallel ? test::WindowHarness::qtWorkers(seconds) : discovery::DataAccessFactory()) {}

    test::ScopedEnvironment noBrowser{discovery::kBrowseTargetsVariable, "none"};
    test::FakeSqlcmd listing;
    test::TempDir folder;
    test::WindowHarness w;

    void toDatabaseList() { w.toDatabaseList("Pantheon"); }
    // The walk starts once the server search has ended.
    void toTheWalk() {
        toDatabaseList();
        ASSERT_TRUE(test::eventually([&] { return w.form.walkRunning(); }, 30000));
    }
    void waitForTheEnd() {
        ASSERT_TRUE(test::eventually([&] { return w.enabled("ButtonNext"); }, 120000));
    }

    struct Seen {
        std::vector<QStringList> rows;
        int current;
        QString log;
        bool operator==(const Seen&) const = default;
    };
    Seen seen() {
        auto* grid = w.find<QTableWidget>("GridDB");
        Seen s{{}, grid->currentRow(), w.find<QPlainTextEdit>("MemoLogDB")->toPlainText()};
        for (int r = 0; r < grid->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < 5; ++c) {
                row << grid->item(r, c)->text();
            }
            s.rows.push_back(row);
        }
        return s;
    }
};

void PrintTo(const Walk::Seen& s, std::ostream* out) {
    *out << "current " << s.current << ", log:\n" << s.log.toStdString() << "\nrows:";
    for (const auto& row : s.rows) {
        *out << "\n  " << row.join(" | ").toStdString();
    }
}

} // namespace

TEST(WalkWindow, TheParallelWalkShowsWhatTheSequentialWalkShows) {
    DBWIZARD_REQUIRE_KERBEROS();
    test::TdsServer first(pantheonCatalogue());
    test::TdsServer second(pantheonCatalogue());
    test::TdsServer locked(noWindowsLoginCatalogue());
    ASSERT_TRUE(first.started() && second.started() && locked.started())
        << first.failure() << second.failure() << locked.failure();
    test::DroppedListener dropped;
    ASSERT_NE(dropped.port(), 0);
    const int refused = test::closedLoopbackPort();
    // The server that never answers comes first: the ones after it are done long before it.
    const std::string text =
        listing({dropped.port(), first.port(), refused, locked.port(), second.port()});

    Walk::Seen sequential;
    {
        Walk walk(text, false, 2);
        walk.toDatabaseList();
        walk.waitForTheEnd();
        sequential = walk.seen();
    }
    ASSERT_EQ(sequential.rows.size(), 4u);
    // One line for each server but the two stand-ins that answer, one for each "model"
    // (instances running on this machine may add theirs).
    ASSERT_GE(sequential.log.split('\n').size(), 5) << sequential.log.toStdString();

    Walk walk(text, true, 2);
    walk.toTheWalk();
    auto* progress = walk.w.find<gui::CircularProgress>("PanelProgress");
    EXPECT_TRUE(progress->isVisible() && progress->turning());
    EXPECT_TRUE(walk.w.visible("ButtonStopWalk"));
    walk.waitForTheEnd();
    EXPECT_FALSE(walk.w.visible("ButtonStopWalk"));
    EXPECT_FALSE(walk.w.visible("PanelProgress"));
    EXPECT_EQ(walk.seen(), sequential);
    EXPECT_TRUE(walk.w.dialogs.errors.empty());
}

TEST(WalkWindow, StopEndsTheWalkAtOnceKeepingWhatWasFound) {
    DBWIZARD_REQUIRE_KERBEROS();
    test::TdsServer server(pantheonCatalogue());
    ASSERT_TRUE(server.started()) << server.failure();
    test::DroppedListener dropped;
    ASSERT_NE(dropped.port(), 0);
    Walk walk(listing({dropped.port(), server.port()}), true, 5);
    walk.toTheWalk();
    // The stand-in's databases are walked; the commit waits for the silent server.
    ASSERT_TRUE(test::eventually(
        [&] { return walk.w.form.WALK && walk.w.form.WALK->walked() == 1; }, 30000));
    const QString waiting = "Still waiting for localhost:" + QString::number(dropped.port());
    EXPECT_TRUE(test::eventually([&] { return walk.w.text("LabelProgress") == waiting; }))
        << walk.w.text("LabelProgress").toStdString();
    EXPECT_TRUE(walk.w.visible("LabelProgress"));
    EXPECT_EQ(walk.seen().rows.size(), 0u);

    walk.w.click("ButtonStopWalk");
    // Ended within the click: nothing of the walk is left to wait for.
    EXPECT_FALSE(walk.w.form.walkRunning());
    EXPECT_TRUE(walk.w.enabled("ButtonNext"));
    EXPECT_TRUE(walk.w.enabled("ButtonBack"));
    EXPECT_FALSE(walk.w.visible("ButtonStopWalk"));
    EXPECT_FALSE(walk.w.visible("PanelProgress"));
    const Walk::Seen seen = walk.seen();
    const QString host = "localhost";
    ASSERT_EQ(seen.rows.size(), 2u);
    EXPECT_EQ(seen.rows[0][1], "PA_B");
    EXPECT_EQ(seen.rows[1][1], "ERP_A");
    EXPECT_EQ(seen.current, 0);
    const QStringList log = seen.log.split('\n');
    ASSERT_EQ(log.size(), 2) << seen.log.toStdString();
    EXPECT_TRUE(log[0].startsWith("Error connecting to database model:")) << log[0].toStdString();
    EXPECT_EQ(log[1], "Stopped before server localhost:" + QString::number(dropped.port()) +
                          " was finished");

    // The row found can be taken on as usual.
    walk.w.click("ButtonNext");
    EXPECT_EQ(walk.w.activePage(), u"WCP5Connect");
    EXPECT_EQ(walk.w.text("ComboBoxDB"), "PA_B");
}

TEST(WalkWindow, ClosingDuringTheWalkLeavesNoThreadAndWritesNothing) {
    DBWIZARD_REQUIRE_KERBEROS();
    // Two silent servers (one named twice would be one entry of the search's list).
    test::DroppedListener dropped;
    test::DroppedListener other;
    ASSERT_NE(dropped.port(), 0);
    ASSERT_NE(other.port(), 0);
    auto walk = std::make_unique<Walk>(listing({dropped.port(), other.port()}), true, 3);
    const int before = threadCount();
    walk->toTheWalk();
    ASSERT_TRUE(
        test::eventually([&] { return threadCount() >= before + 2; })); // a worker for each entry
    walk->w.click("ButtonCancel");
    ASSERT_TRUE(test::eventually([&] { return !walk->w.window.isVisible(); }));
    EXPECT_TRUE(walk->w.form.closed());
    EXPECT_FALSE(walk->w.form.walkRunning());
    EXPECT_FALSE(std::filesystem::exists(walk->folder / "settings.ini"));
    // The form joins its workers as it ends.
    walk.reset();
    EXPECT_LE(threadCount(), before);
}
