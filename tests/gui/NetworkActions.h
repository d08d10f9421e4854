// The window's network actions and the misbehaving servers they wait for, for the window
// tests and the bench that measure how the window answers meanwhile: how to reach each action
// on the credentials page (SQL Server, the ERP "Pantheon"), the button that starts it, and
// where its outcome shows.
#pragma once

#include "DroppedListener.h"
#include "HostileTdsServer.h"
#include "QtText.h"
#include "WindowHarness.h"

#include <functional>
#include <memory>

namespace dbw::test {

using Window = WindowHarness;

// One network action of the window: how to reach it, the button that starts it, and where its
// outcome shows.
struct Action {
    const char* name;
    // Fills the credentials page (SQL Server, the ERP "Pantheon") for the server at `port`
    // and whatever the action needs before its button.
    std::function<void(Window&, int port)> prepare;
    const char* button;
    // The text that tells the action's outcome (a failure, or the cancel).
    std::function<QString(Window&)> outcome;
};

inline void credentials(Window& w, int port, const char* user = "erp") {
    w.toCredentials(0);
    w.choose("ImageComboBoxSystem", "Pantheon");
    w.type("ComboBoxServer", "127.0.0.1:" + QString::number(port));
    w.type("EditUser", user);
    w.type("EditPassword", user[0] != 0 ? "Erp-Pass-1" : "");
    w.type("ComboBoxDB", "ERP");
}

inline QString lastError(Window& w) {
    return w.dialogs.errors.empty() ? QString() : toQString(w.dialogs.errors.back());
}

inline const Action kActions[] = {
    {"review test", [](Window& w, int port) { credentials(w, port); }, "ButtonNext",
     [](Window& w) { return w.text("HTMLReview"); }},
    {"credentials test", [](Window& w, int port) { credentials(w, port); }, "ButtonTestConnection",
     [](Window& w) { return w.text("PanelTestOutcome"); }},
    {"database search", [](Window& w, int port) { credentials(w, port); }, "ButtonSQLDBSearch",
     lastError},
    {"auto create user", [](Window& w, int port) { credentials(w, port, ""); },
     "ButtonAutoCreateUser", lastError},
    {"diagnosis",
     [](Window& w, int port) {
         credentials(w, port);
         w.click("ButtonNext"); // the review's test fails first
         ASSERT_EQ(w.activePage(), u"WCP6INIFile");
     },
     "ButtonDiagnose", [](Window& w) { return w.text("DiagnosisLadder"); }},
};

// The servers the actions wait for: one that never answers, one that keeps sending.
struct Server {
    const char* name;
    std::function<std::shared_ptr<void>(int& port)> start;
};
inline const Server kServers[] = {
    {"silent",
     [](int& port) {
         auto listener = std::make_shared<DroppedListener>();
         port = listener->port();
         return listener;
     }},
    {"flooding",
     [](int& port) {
         auto server = std::make_shared<HostileTdsServer>("endless-packets", 120);
         port = server->port();
         return server;
     }},
};

} // namespace dbw::test
