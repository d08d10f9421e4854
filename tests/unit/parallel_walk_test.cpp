// The database walk off the main thread against a scripted world of servers: the form shows
// exactly what the walk on its own connection shows (rows, their order, the current row, the
// log), whatever order the workers finish in; Stop keeps what was found and names what was
// not finished; closing the form during the walk leaves no worker behind.
#include "FakeMachine.h"
#include "FormSteps.h"
#include "ProbeWorld.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "discovery/DatabaseProbe.h"
#include "discovery/ParallelWalk.h"
#include "text/TextRules.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <gtest/gtest.h>
#include <map>

using namespace dbw;
using namespace dbw::wizard;
using dbw::test::FakeMachine;

namespace {

// The servers of one scenario.
using World = dbw::test::ProbeWorld;
using dbw::test::down;
using dbw::test::ProbeDataAccess;
using dbw::test::up;

// The form on the automatic path, its search finding `entries`; parallel: the walk's workers
// make their own data access.
struct Form {
    Form(const World& world, const TextList& entries, TextView system, bool parallel)
        : library(world) {
        machine->browsed = entries;
        form = std::make_unique<DBConnectForm>(library, dialogs, folder.path().u16string());
        form->machine = machine;
        if (parallel) {
            form->WorkerLibrary = [&world] { return std::make_unique<ProbeDataAccess>(world); };
        }
        form->FormCreate({(folder / "dbwizard").u16string()});
        dbw::test::toDatabaseList(*form, system);
        dbw::test::finishSearch(*form);
    }
    void finishWalk() {
        while (form->walkRunning()) {
            form->WALK->waitForProgress(20);
            form->run([&] { form->TimerWalkTimer(); });
        }
    }
    bool busy() const { return form->PanelProgress.Visible || !form->WizardControl.NextEnabled; }

    // What the operator sees: every row, the current row, the log.
    struct Seen {
        std::vector<std::vector<Text>> rows;
        int current;
        Text log;
        bool logVisible;
        bool operator==(const Seen&) const = default;
    };
    Seen seen() const {
        Seen s{{}, form->VirtualTableDBList.recNo(), form->MemoLogDB.text, form->MemoLogDB.Visible};
        const VirtualTable& t = form->VirtualTableDBList;
        for (int r = 0; r < t.recordCount(); ++r) {
            std::vector<Text> row;
            for (const char16_t* f :
                 {u"c_company", u"c_database", u"c_server", u"c_port", u"c_info"}) {
                row.push_back(t.value(r, f).AsString());
            }
            s.rows.push_back(row);
        }
        return s;
    }

    ProbeDataAccess library;
    dbw::test::TempDir folder;
    dbw::test::ScriptedDialogs dialogs;
    std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
    std::unique_ptr<DBConnectForm> form;
};

void PrintTo(const Form::Seen& s, std::ostream* out) {
    *out << "current " << s.current << ", log \"" << utf8FromText(s.log) << "\", rows:";
    for (const auto& row : s.rows) {
        *out << "\n  ";
        for (const Text& v : row) {
            *out << utf8FromText(v) << " | ";
        }
    }
}

} // namespace

TEST(ParallelWalk, TheFormShowsWhatTheSequentialWalkShows) {
    using K = World::Kind;
    struct Scenario {
        const char* name;
        std::map<Text, World::Server> servers;
        TextList entries;
        const char16_t* system;
    };
    World::Server pantheon = up({u"PA_A", u"master", u"model", u"PA_B", u"tempdb"});
    pantheon.refused = {u"model"};
    pantheon.pantheon = {{u"PA_A", {u"A d.o.o.", u"1. 03. 2024"}},
                         {u"PA_B", {u"B d.o.o.", u"29. 02. 2024"}}};
    World::Server other = up({u"PA_C"});
    other.pantheon = {{u"PA_C", {u"C d.o.o.", u"2. 01. 2024"}}};
    std::vector<Scenario> scenarios = {
        {"an empty list", {}, {}, u"Pantheon"},
        {"refused, then Pantheon",
         {{u"gone:0", down(K::Refused)}, {u"db1:0", pantheon}},
         {u"gone", u"db1"},
         u"Pantheon"},
        {"dropped first: later servers finish first",
         {{u"filtered:0", down(K::Dropped)}, {u"db1:0", pantheon}, {u"db2:0", other}},
         {u"filtered", u"db1", u"db2"},
         u"Pantheon"},
        {"login refused between two servers",
         {{u"db1:0", pantheon}, {u"locked:0", down(K::LoginRefused)}, {u"db2:0", other}},
         {u"db1", u"locked", u"db2"},
         u"Pantheon"},
        {"not Pantheon: every database that opens is a row",
         {{u"db1:0", pantheon}, {u"filtered:0", down(K::Dropped)}, {u"db2:0", other}},
         {u"db1", u"filtered", u"db2"},
         u"Other"},
    };
    // More servers than workers, dropped ones among them.
    Scenario many{"more servers than workers", {}, {}, u"Pantheon"};
    for (int i = 0; i < discovery::kWalkWorkers + 4; ++i) {
        const Text name = u"s" + textFromUtf8(std::to_string(i));
        many.entries.add(name);
        many.servers[name + u":0"] = i % 3 == 0   ? down(K::Dropped)
                                     : i % 5 == 0 ? down(K::Refused)
                                                  : pantheon;
    }
    scenarios.push_back(many);

    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        World world;
        world.servers = sc.servers;
        Form sequential(world, sc.entries, sc.system, false);
        ASSERT_EQ(sequential.form->ListServer, sc.entries);
        EXPECT_FALSE(sequential.busy());
        Form parallel(world, sc.entries, sc.system, true);
        parallel.finishWalk();
        EXPECT_FALSE(parallel.busy());
        EXPECT_FALSE(parallel.form->ButtonStopWalk.Visible);
        EXPECT_TRUE(parallel.form->GridDB.Visible);
        EXPECT_EQ(parallel.seen(), sequential.seen());
        EXPECT_TRUE(parallel.dialogs.errors.empty());
    }
}

TEST(ParallelWalk, StopKeepsWhatWasFoundAndNamesWhatWasNot) {
    World world;
    World::Server pantheon = up({u"PA_A"});
    pantheon.pantheon = {{u"PA_A", {u"A d.o.o.", u"1. 03. 2024"}}};
    world.servers = {
        {u"db1:0", pantheon}, {u"filtered:1433", down(World::Kind::Dropped)}, {u"db2:0", pantheon}};
    world.holdDropped = true; // the filtered server's connect waits until the end of the test
    Form f(world, {u"db1", u"filtered:1433", u"db2"}, u"Pantheon", true);
    ASSERT_TRUE(f.form->walkRunning());
    EXPECT_TRUE(f.form->ButtonStopWalk.Visible);
    EXPECT_TRUE(f.busy());
    // db1 is committed; db2, walked too, waits behind the filtered server.
    while (f.form->WALK->walked() < 2 ||
           f.form->LabelProgress != u"Still waiting for filtered:1433") {
        f.form->WALK->waitForProgress(20);
        f.form->run([&] { f.form->TimerWalkTimer(); });
    }
    EXPECT_EQ(f.form->VirtualTableDBList.recordCount(), 1);

    f.form->run([&] { f.form->ButtonStopWalkClick(); });
    EXPECT_FALSE(f.form->walkRunning());
    EXPECT_FALSE(f.busy());
    EXPECT_FALSE(f.form->ButtonStopWalk.Visible);
    EXPECT_FALSE(f.form->TimerWalk.Enabled());
    ASSERT_EQ(f.form->VirtualTableDBList.recordCount(), 2); // db2's row is kept
    EXPECT_EQ(f.form->VirtualTableDBList.value(0, u"c_server").AsString(), u"db2");
    EXPECT_EQ(f.form->MemoLogDB.text, u"Stopped before server filtered:1433 was finished\r\n");
    EXPECT_TRUE(
        contains(f.form->MemoLogDB.text, u"Stopped before server filtered:1433 was finished\r\n"));
    EXPECT_FALSE(contains(f.form->MemoLogDB.text, u"Login timeout"));
    EXPECT_FALSE(contains(f.form->MemoLogDB.text, u"db1"));
    world.release();
    f.form.reset(); // joins the worker that waited in its connect
}

TEST(ParallelWalk, ClosingDuringTheWalkEndsItAndWritesNothing) {
    World world;
    world.servers = {{u"filtered:0", down(World::Kind::Dropped)}};
    world.holdDropped = true;
    Form f(world, {u"filtered"}, u"Pantheon", true);
    ASSERT_TRUE(f.form->walkRunning());
    f.form->run([&] { f.form->WizardControl.press(WizardButton::Cancel); });
    EXPECT_TRUE(f.form->closed());
    EXPECT_FALSE(f.form->walkRunning());
    EXPECT_FALSE(f.form->TimerWalk.Enabled());
    world.release();
    f.form.reset();
    EXPECT_FALSE(std::filesystem::exists(f.folder / "settings.ini"));
}
