// The real window, offscreen, through the real client stack (Qt's ODBC plugin, unixODBC,
// FreeTDS) against a SQL Server that misbehaves on purpose (tests/tools/hostile_tds_server): the
// window is held no longer than its connect time-out.
#include "HostileTdsServer.h"
#include "TestSupport.h"
#include "WindowHarness.h"

#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

using Window = test::WindowHarness;

} // namespace

// A server that answers PRELOGIN with bytes that never end a message holds the window's review
// test and its diagnosis no longer than the connect time-out (the window's 15 s; before, until
// the server stopped sending): each ends with a failure and what was seen.
TEST(HostileServerWindow, AServerThatKeepsSendingHoldsTheWindowNoLongerThanTheTimeOut) {
    const std::chrono::seconds bound{30}; // twice the window's connect time-out
    for (const char* mode : {"endless-packets", "endless-04", "endless-handshake"}) {
        SCOPED_TRACE(mode);
        const test::HostileTdsServer server(mode, 120);
        test::TempDir folder;
        Window w(folder.path());
        w.toCredentials(0);
        w.choose("ImageComboBoxSystem", "Pantheon");
        w.type("ComboBoxServer", "127.0.0.1:" + QString::number(server.port()));
        w.type("EditUser", "erp");
        w.type("EditPassword", "Erp-Pass-1");
        w.type("ComboBoxDB", "ERP");
        QElapsedTimer held;
        held.start();
        w.click("ButtonNext");
        const auto review = std::chrono::milliseconds(held.elapsed());
        ASSERT_EQ(w.activePage(), u"WCP6INIFile");
        EXPECT_FALSE(w.text("HTMLReview").contains(">Successful<"));
        EXPECT_LT(review, bound);
        held.restart();
        w.click("ButtonDiagnose");
        const auto diagnosis = std::chrono::milliseconds(held.elapsed());
        EXPECT_LT(diagnosis, bound);
        const QString steps = w.text("DiagnosisLadder");
        EXPECT_TRUE(steps.contains("greeting: failed") || steps.contains("tls: failed"))
            << steps.toStdString();
        std::printf("%s: review %lld ms, diagnosis %lld ms\n", mode,
                    static_cast<long long>(review.count()),
                    static_cast<long long>(diagnosis.count()));
    }
}
