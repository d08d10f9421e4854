// The form's network actions off the event loop: how one is run, shown while it waits,
// ended by the operator, and committed; and the credentials page's own connection test.
#include "provisioning/Provisioning.h"
#include "text/TextRules.h"
#include "wizard/DBConnectForm.h"
#include "wizard/ReviewPages.h"

#include <algorithm>
#include <string>
#include <utility>

namespace dbw::wizard {

std::vector<Button*> DBConnectForm::taskButtons() {
    return {&ButtonSQLServerSearch, &ButtonSQLDBSearch,    &ButtonAutoCreateUser, &ButtonLoadIni,
            &ButtonDiagnose,        &ButtonTestConnection, &ButtonDiagnoseTest,   &ButtonStopWalk};
}

void DBConnectForm::setTaskBusy(bool busy) {
    if (busy && !m_taskBusy) {
        TaskBusyState saved{WizardControl.NextEnabled, WizardControl.BackEnabled, {}};
        for (Button* b : taskButtons()) {
            saved.buttons.push_back(b->Enabled);
            b->Enabled = false;
        }
        m_taskBusy = std::move(saved);
        WizardControl.NextEnabled = false;
        WizardControl.BackEnabled = false;
        PanelProgress.Visible = true;
        ButtonStopTask.Visible = true;
        ButtonStopTask.Enabled = true;
    } else if (!busy && m_taskBusy) {
        WizardControl.NextEnabled = m_taskBusy->next;
        WizardControl.BackEnabled = m_taskBusy->back;
        const std::vector<Button*> buttons = taskButtons();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            buttons[i]->Enabled = m_taskBusy->buttons[i];
        }
        m_taskBusy.reset();
        // The server search keeps its own indicator while it runs.
        PanelProgress.Visible = TASK != nullptr && TASK->running();
        ButtonStopTask.Visible = false;
        LabelProgress.clear();
    }
}

void DBConnectForm::runNetworkTask(Text doing, int deadlineSeconds, tasks::Job job,
                                   std::function<void(const Text& reason)> cancelled) {
    auto task = std::make_unique<tasks::BackgroundTask>(
        std::move(doing), std::chrono::seconds(deadlineSeconds), std::move(job));
    if (!BackgroundNetwork) {
        task->Start(false);
        task->commit();
        return;
    }
    NETWORK_TASK = std::move(task);
    m_taskCancelled = std::move(cancelled);
    setTaskBusy(true);
    LabelProgress = NETWORK_TASK->progressText();
    NETWORK_TASK->Start();
    TimerTask.setEnabled(true);
}

void DBConnectForm::TimerTaskTimer() {
    if (!NETWORK_TASK) {
        TimerTask.setEnabled(false);
        return;
    }
    if (!NETWORK_TASK->finished()) {
        // A driver that does not keep to its own time-out is not waited for without end.
        const auto deadline = NETWORK_TASK->deadline();
        if (deadline.count() > 0 &&
            NETWORK_TASK->elapsed() > 2 * deadline + std::chrono::seconds(5)) {
            endNetworkTask(u"No answer after " +
                           textFromUtf8(std::to_string(NETWORK_TASK->elapsed().count() / 1000)) +
                           u" s (the connect time-out is " +
                           textFromUtf8(std::to_string(deadline.count())) +
                           u" s). Check that the server runs and answers on that port.");
            return;
        }
        LabelProgress = NETWORK_TASK->progressText();
        return;
    }
    // Taken first: the commit may start the next action.
    const std::unique_ptr<tasks::BackgroundTask> done = std::move(NETWORK_TASK);
    m_taskCancelled = nullptr;
    TimerTask.setEnabled(false);
    setTaskBusy(false);
    done->commit();
}

void DBConnectForm::ButtonStopTaskClick() {
    if (NETWORK_TASK) {
        endNetworkTask(tasks::kCancelledByOperator);
    }
}

void DBConnectForm::endNetworkTask(const Text& reason) {
    TimerTask.setEnabled(false);
    if (NETWORK_TASK) {
        NETWORK_TASK->cancel();
        NETWORK_TASK.reset();
    }
    // What the dropped job still holds is its own now.
    renewSession();
    setTaskBusy(false);
    if (const auto cancelled = std::exchange(m_taskCancelled, nullptr)) {
        cancelled(reason);
    }
}

void DBConnectForm::renewSession() {
    const EncryptionChoice encryption = UniConnection->properties.Encryption;
    UniConnection = m_library.createConnection();
    UniConnection->properties.Encryption = encryption;
    UniQueryTmp->setConnection(*UniConnection);
    SQL = std::make_shared<TSQL>(m_library);
    AddMSSQLUser = m_library.createQuery();
    AddMSSQLUser->setSQL(provisioning::kAddMSSQLUserScript);
}

// --- The credentials page's test ----------------------------------------------------------

namespace {

// What the page says while it connects: "Connecting to 127.0.0.1:3306 as erp".
Text connectingText(TextView server, TextView port, TextView who) {
    Text text = u"Connecting to " + Text(server);
    if (!trim(port).empty()) {
        text += u":" + Text(trim(port));
    }
    return who.empty() ? text : text + u" as " + Text(who);
}

} // namespace

Text DBConnectForm::connectingAs(TextView who) const {
    return connectingText(ComboBoxServer.text(), EditPort.text(), who);
}

void DBConnectForm::ButtonTestConnectionClick() {
    const Text caption = ImageComboBoxSql.selectedText();
    const ConnectionTarget target{catalogue.fGetProvider(caption),
                                  ComboBoxServer.text(),
                                  EditPort.text(),
                                  u"F",
                                  EditUser.text(),
                                  EditPassword.text(),
                                  ComboBoxDB.text()};
    UniConnection->properties.Encryption = encryptionChoice();
    PanelTestOutcome.text.clear();
    ButtonDiagnoseTest.Visible = false;
    MemoTestDiagnosis.text.clear();
    MemoTestDiagnosis.Visible = false;
    const auto show = [this](bool open, const Text& error) {
        PanelTestOutcome.text =
            open ? Text(u"<b><FONT color=\"#00FF80\">Successful</FONT></b>")
                 : u"<b><FONT color=\"#FF0000\">Failed</FONT><br>" + htmlEscape(error) + u"</b>";
        ButtonDiagnoseTest.Visible = !open;
    };
    runNetworkTask(
        connectingAs(EditUser.text()), useConnectTimeout(),
        [connection = UniConnection, sql = SQL, target, show]() -> tasks::Commit {
            const ConnectionTest test = sql->fDBConnectToServerAndDB(*connection, target);
            const bool open = connection->Connected();
            return [test, open, show] {
                show(open, test.serverMessage + u" " + test.databaseMessage);
            };
        },
        [show](const Text& reason) { show(false, reason); });
}

void DBConnectForm::ButtonDiagnoseTestClick() {
    runDiagnosis(MemoTestDiagnosis, TestDiagnosis);
}

} // namespace dbw::wizard
