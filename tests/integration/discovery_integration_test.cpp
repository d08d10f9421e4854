// The server search on this machine: a fake sqlcmd on the PATH, a fake SQL Server Browser on
// loopback (the browse targets setting points at it), and a program running as "sqlservr"
// on a loopback port. Through the plain entry point and through the form with its thread.
#include "DiscoveryFixtures.h"
#include "FakeDataAccess.h"
#include "FakeMachine.h"
#include "FakeSqlBrowser.h"
#include "ScriptedDialogs.h"
#include "discovery/ServerSearch.h"
#include "discovery/SqlBrowser.h"
#include "wizard/DBConnectForm.h"

#include <gtest/gtest.h>

using namespace dbw;

namespace {

class RealSearch : public ::testing::Test {
protected:
    test::FakeSqlBrowser browser;
    test::ScopedEnvironment targets{discovery::kBrowseTargetsVariable, browser.target()};
    test::FakeSqlcmd sqlcmd;
    test::FakeSqlservr sqlservr;

    // The listing's words (its "localhost" and "127.0.0.1" are one server), the Browser's new
    // entry, then this machine's instances (among them the fake sqlservr's; another test's may
    // run too).
    void expectFound(const TextList& found) {
        ASSERT_GE(found.count(), 3);
        EXPECT_EQ(TextList({found[0], found[1]}), (TextList{u"localhost", u"localhost\\INST"}));
        EXPECT_GE(found.indexOf(sqlservr.entry()), 2);
    }
};

} // namespace

TEST_F(RealSearch, PlainEntryPointFindsListingBrowserAndLocalInstance) {
    expectFound(discovery::findSqlServers(discovery::systemMachine()));
    EXPECT_EQ(browser.requests(), 2);
}

TEST_F(RealSearch, TheFormsSearchButtonOnItsThread) {
    test::TempDir folder;
    test::FakeDataAccess library;
    test::ScriptedDialogs dialogs;
    wizard::DBConnectForm form(library, dialogs, folder.path().u16string());
    form.FormCreate({(folder / "dbwizard").u16string()});
    form.ImageComboBoxSql.ItemIndex = form.ImageComboBoxSql.Items.indexOf(u"Microsoft SQL Server");

    form.run([&] { form.ButtonSQLServerSearchClick(); });
    EXPECT_TRUE(form.PanelProgress.Visible);
    test::finishSearch(form);
    EXPECT_FALSE(form.PanelProgress.Visible);
    expectFound(form.ListServer);
    EXPECT_EQ(form.ComboBoxServer.Items, form.ListServer);
    EXPECT_EQ(form.ComboBoxServer.text(), u"localhost");
    EXPECT_EQ(dialogs.focused, (std::vector<Text>{u"ComboBoxServer", u"ComboBoxServer"}));

    // The local scan alone, as the finish step runs it.
    form.ListServer.clear();
    form.pLoadServerListNetStat(u"sqlser");
    EXPECT_GE(form.ListServer.indexOf(sqlservr.entry()), 0);
}

TEST(RealSearchSetting, NoneAsksNoBrowser) {
    test::FakeSqlBrowser browser;
    test::ScopedEnvironment targets(discovery::kBrowseTargetsVariable, "none");
    test::ScopedEnvironment path("PATH", "/nonexistent"); // and no sqlcmd
    EXPECT_EQ(discovery::searchOutput(discovery::systemMachine()), u"");
    EXPECT_EQ(browser.requests(), 0);
}
