// The window's network actions off its event loop, through the real window (offscreen) and
// the real client stack: against a server that accepts and never answers, and one that keeps
// sending (tests/tools/hostile_tds_server), the review's test, the credentials page's test and
// database search, "Auto create user" and the diagnosis leave the window answering assistive
// technology (its longest silence is measured from a thread of its own); while one waits the
// page says what for and its buttons are disabled; Stop ends the wait at once with the attempt
// reported as cancelled (Stop or the wizard's Cancel), and closing the window closes it at once.
#include "DroppedListener.h"
#include "HostileTdsServer.h"
#include "NetworkActions.h"
#include "QtText.h"
#include "ServerEnvironment.h"
#include "StallProbe.h"
#include "TestSupport.h"
#include "WindowHarness.h"

#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace dbw;
using namespace std::chrono_literals;

namespace {

using Window = test::WindowHarness;
using test::Action;
using test::credentials;
using test::kActions;
using test::kServers;
using test::Server;

// Each connect gives up after this long: a window that waits on its event loop is silent for
// about as long, well beyond the bound the tests allow.
constexpr int kTimeoutSeconds = 4;
constexpr auto kLongestSilence = 2000ms;

std::unique_ptr<Window> window(const test::TempDir& folder) {
    return std::make_unique<Window>(folder.path(), std::vector<Text>{},
                                    std::make_unique<sqldata::QtDataAccess>(kTimeoutSeconds),
                                    Window::qtWorkers());
}

} // namespace

// While an action waits the window answers, the page says what it waits for, Next, Back and
// the page's buttons are disabled, and the action still ends in a failure of its own.
TEST(BackgroundWindow, TheWindowAnswersWhileAnActionWaitsForTheServer) {
    for (const Server& server : kServers) {
        for (const Action& action : kActions) {
            SCOPED_TRACE(std::string(action.name) + ", " + server.name + " server");
            int port = 0;
            const std::shared_ptr<void> running = server.start(port);
            test::TempDir folder;
            const auto w = window(folder);
            action.prepare(*w, port);
            test::StallProbe probe(w->window);
            w->start(action.button);
            if (w->form.taskRunning()) {
                EXPECT_TRUE(w->text("LabelProgress").contains(QString::number(port)) ||
                            w->text("LabelProgress").contains("127.0.0.1"))
                    << w->text("LabelProgress").toStdString();
                EXPECT_TRUE(w->visible("PanelProgress"));
                EXPECT_TRUE(w->text("LabelProgress")
                                .startsWith(w->find<QWidget>("PanelProgress")->accessibleName()));
                EXPECT_TRUE(w->visible("ButtonStopTask"));
                EXPECT_FALSE(w->enabled("ButtonNext"));
                EXPECT_FALSE(w->enabled("ButtonBack"));
                EXPECT_FALSE(w->enabled(action.button));
            }
            ASSERT_TRUE(w->waitForTask(60s));
            const auto silence = probe.stop();
            EXPECT_LT(silence, kLongestSilence);
            EXPECT_FALSE(w->visible("ButtonStopTask"));
            const QString outcome = action.outcome(*w);
            EXPECT_FALSE(outcome.isEmpty());
            EXPECT_FALSE(outcome.contains(">Successful<")) << outcome.toStdString();
            std::printf("%s, %s server: longest silence %lld ms\n", action.name, server.name,
                        static_cast<long long>(silence.count()));
        }
    }
}

// Stop, and the wizard's Cancel, end the wait at once, the attempt reported as cancelled; the
// page's buttons come back and the window stays.
TEST(BackgroundWindow, StopAndCancelEndTheWaitAtOnce) {
    const test::DroppedListener silent;
    for (const char* stop : {"ButtonStopTask", "ButtonCancel"}) {
        for (const Action& action : kActions) {
            SCOPED_TRACE(std::string(stop) + ", " + action.name);
            test::TempDir folder;
            const auto w = window(folder);
            action.prepare(*w, silent.port());
            w->start(action.button);
            ASSERT_TRUE(w->form.taskRunning());
            QTest::qWait(300);
            QElapsedTimer stopped;
            stopped.start();
            w->click(stop);
            EXPECT_FALSE(w->form.taskRunning());
            EXPECT_LT(stopped.elapsed(), 1000);
            EXPECT_TRUE(action.outcome(*w).contains("Cancelled by the operator"))
                << action.outcome(*w).toStdString();
            EXPECT_TRUE(w->enabled("ButtonBack"));
            EXPECT_FALSE(w->visible("ButtonStopTask"));
            EXPECT_TRUE(w->window.isVisible());
            EXPECT_FALSE(w->form.closed());
        }
    }
}

// Closing the window during a wait closes it at once.
TEST(BackgroundWindow, ClosingTheWindowDuringAWaitClosesItAtOnce) {
    const test::DroppedListener silent;
    test::TempDir folder;
    const auto w = window(folder);
    credentials(*w, silent.port());
    w->start("ButtonNext");
    ASSERT_TRUE(w->form.taskRunning());
    QElapsedTimer closing;
    closing.start();
    w->window.close();
    while (w->window.isVisible() && closing.elapsed() < 5000) {
        QTest::qWait(10);
    }
    EXPECT_TRUE(w->form.closed());
    EXPECT_FALSE(w->window.isVisible());
    EXPECT_LT(closing.elapsed(), 1000);
}

// The credentials page's own test gives the review's outcome without leaving the page: green
// "Successful", or red "Failed" with the driver's words (those the review then shows for the
// same values) and beside it the way to the diagnosis.
TEST(BackgroundWindow, TheCredentialsPageTestsTheConnectionInPlace) {
    const QString port = toQString(test::serverFact("DBWIZARD_MYSQL_PORT"));
    const QString password = toQString(test::testPassword());
    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(1);
    w.choose("ImageComboBoxSystem", "Magento");
    w.type("ComboBoxServer", "127.0.0.1:" + port);
    w.type("EditUser", "wizard");
    w.type("EditPassword", password);
    w.type("ComboBoxDB", "magento");
    w.click("ButtonTestConnection");
    EXPECT_EQ(w.activePage(), u"WCP5Connect");
    EXPECT_TRUE(w.text("PanelTestOutcome").contains("<FONT color=\"#00FF80\">Successful</FONT>"))
        << w.text("PanelTestOutcome").toStdString();
    EXPECT_FALSE(w.visible("ButtonDiagnoseTest"));

    w.type("EditPassword", "Wrong-" + password);
    w.click("ButtonTestConnection");
    const QString outcome = w.text("PanelTestOutcome");
    EXPECT_TRUE(outcome.contains("<FONT color=\"#FF0000\">Failed</FONT>")) << outcome.toStdString();
    EXPECT_TRUE(outcome.contains("Access denied")) << outcome.toStdString();
    ASSERT_TRUE(w.visible("ButtonDiagnoseTest"));
    w.click("ButtonDiagnoseTest");
    EXPECT_TRUE(w.visible("TestDiagnosisLadder"));
    // Drawn as the review's ladder, below the fields.
    EXPECT_TRUE(w.text("TestDiagnosisLadder").contains("sign-in: failed"))
        << w.text("TestDiagnosisLadder").toStdString();
    EXPECT_TRUE(w.visible("TestDiagnosisCause"));
    if (const char* dir = std::getenv("DBWIZARD_SCREENSHOT_DIR")) {
        w.window.grab().save(QString::fromLocal8Bit(dir) + "/credentials-test-diagnosis.png");
    }

    // The review's test of the same values fails in the same words.
    const QString words = outcome.mid(outcome.indexOf("<br>") + 4).remove("</b>").remove("</qt>");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_TRUE(w.text("HTMLReview").contains(words)) << words.toStdString();
}
