// The built program's private FreeTDS folder (its freetds.conf names hosts and ports): it goes
// with the process however that ends, a start removes those that ended processes left, and the
// operator's FREETDSCONF and TMPDIR are read as the program reads its other inputs.
#include "DroppedListener.h"
#include "ProgramRun.h"
#include "TdsServer.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace dbw::test;
namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "dbwizard-freetds-";

// The private folders in a folder; with a process id, only that process's.
std::vector<fs::path> privateFolders(const fs::path& dir, qint64 pid = 0) {
    const std::string prefix = kPrefix + (pid != 0 ? std::to_string(pid) + "-" : std::string());
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Starts the program; the caller ends it.
void start(QProcess& p, const QStringList& arguments,
           const QList<std::pair<QString, QString>>& environment) {
    p.setProcessEnvironment(programEnvironment(environment));
    p.start(QStringLiteral(DBWIZARD_EXE), arguments);
    ASSERT_TRUE(p.waitForStarted());
    p.write("pw\n");
    p.waitForBytesWritten(5000);
    p.closeWriteChannel();
}

// Waits until a folder is made under `dir` (a checked connection makes it); with a process id,
// that process's.
bool folderMade(const fs::path& dir, qint64 pid = 0) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!privateFolders(dir, pid).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A certificate file for the checked connections (the server never gets as far as showing one).
QString certificateFile() {
    static const TempDir dir;
    const fs::path file = dir / "ca.pem";
    if (!fs::exists(file)) {
        writeBytes(file, "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    }
    return QString::fromStdString(file.string());
}

// A connection whose certificate FreeTDS checks, to a server that never answers: the folder is
// made and the attempt waits.
QStringList checkedConnection(int port, int timeout, const QString& server = "127.0.0.1") {
    return {"--list-databases",
            "--server-certificate",
            certificateFile(),
            "--provider",
            "Microsoft SQL Server",
            "--server",
            QStringLiteral("%1:%2").arg(server).arg(port),
            "--user",
            "u",
            "--encrypt",
            "mandatory",
            "--connect-timeout",
            QString::number(timeout)};
}

} // namespace

// SIGTERM, SIGHUP and Ctrl-C, and the watchdog that ends a command whose driver keeps no
// time-out, remove the folder.
TEST(FreeTdsFolder, GoesWithTheProcessHoweverItEnds) {
    const DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    TempDir operatorDir;
    writeBytes(operatorDir / "freetds.conf", "[global]\n");
    struct Case {
        const char* label;
        int signal; // 0: none, the watchdog ends it
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"watchdog", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        QList<std::pair<QString, QString>> environment{
            {"TMPDIR", QString::fromStdString(tmp.path().string())}};
        QStringList arguments = checkedConnection(silent.port(), 30);
        if (c.signal == 0) {
            // FreeTDS's own protocol choice keeps no time-out; the operator's FREETDSCONF makes
            // the folder for every FreeTDS connection.
            arguments = QStringList{"--list-databases",
                                    "--provider",
                                    "ODBC",
                                    "--server",
                                    QStringLiteral("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;"
                                                   "TDS_Version=auto;")
                                        .arg(silent.port()),
                                    "--user",
                                    "u",
                                    "--connect-timeout",
                                    "1"};
            environment.append(
                {"FREETDSCONF", QString::fromStdString((operatorDir / "freetds.conf").string())});
        }
        QProcess p;
        start(p, arguments, environment);
        ASSERT_TRUE(folderMade(tmp.path())) << p.readAllStandardError().toStdString();
        if (c.signal != 0) {
            ::kill(static_cast<pid_t>(p.processId()), c.signal);
        }
        ASSERT_TRUE(p.waitForFinished(30000));
        if (c.signal != 0) {
            EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        } else {
            EXPECT_TRUE(p.readAllStandardError().contains("did not end within"));
        }
        EXPECT_TRUE(privateFolders(tmp.path()).empty());
    }
}

// A start removes the folders of processes that no longer run, and folders named without a
// process that are a day old; those of running processes stay.
TEST(FreeTdsFolder, AStartRemovesWhatEndedProcessesLeft) {
    TempDir tmp;
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(ended.waitForFinished());
    const std::string endedPid = std::to_string(ended.processId());
    const std::string runningPid = std::to_string(::getpid());
    const struct {
        std::string name;
        bool dayOld;
        bool stays;
    } folders[] = {
        {kPrefix + endedPid + "-0123456789abcdef", false, false},
        {kPrefix + runningPid + "-0123456789abcdef", true, true},
        {kPrefix + std::string("9bc3305cd346c2434d1e5070e5f7e8af"), true, false},
        {kPrefix + std::string("0bc3305cd346c2434d1e5070e5f7e8af"), false, true},
    };
    for (const auto& f : folders) {
        fs::create_directory(tmp / f.name);
        writeBytes(tmp / f.name / "freetds.conf", "[dbwizard-1]\n\thost = db.example\n");
        if (f.dayOld) {
            fs::last_write_time(tmp / f.name,
                                fs::file_time_type::clock::now() - std::chrono::hours(25));
        }
    }
    const Outcome r =
        dbwizard({"--version"}, {}, {{"TMPDIR", QString::fromStdString(tmp.path().string())}});
    EXPECT_EQ(r.status, 0) << describe(r);
    for (const auto& f : folders) {
        EXPECT_EQ(fs::exists(tmp / f.name), f.stays) << f.name;
    }
}

// FREETDSCONF is read as the settings file is: a FIFO holds up no command and is refused where
// a connection needs it; a file's settings (here its dump file) apply to a connection whose
// certificate is not checked too.
TEST(FreeTdsFolder, TheOperatorsFreeTdsConfIsReadSafelyAndAppliesToEveryConnection) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const TdsServer server(R"({"logins": [{"name": "u", "password": "pw"}]})",
                           TdsServer::Kerberos::Off);
    ASSERT_TRUE(server.started()) << server.failure();
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    writeBytes(dir / "freetds.conf", "[global]\n\tdump file = " + (dir / "dump.log").string());
    const QStringList list{"--list-databases",
                           "--provider",
                           "Microsoft SQL Server",
                           "--server",
                           QStringLiteral("127.0.0.1:%1").arg(server.port()),
                           "--user",
                           "u",
                           "--connect-timeout",
                           "5"};
    const auto withConf = [&](const char* name) {
        return QList<std::pair<QString, QString>>{
            {"FREETDSCONF", QString::fromStdString((dir / name).string())}};
    };

    const Outcome version = dbwizard({"--version"}, {}, withConf("fifo"));
    EXPECT_EQ(version.status, 0) << describe(version);
    const Outcome refused = dbwizard(list, "pw\n", withConf("fifo"));
    EXPECT_EQ(refused.status, 1) << describe(refused);
    EXPECT_TRUE(refused.err.contains("FREETDSCONF names cannot be read")) << describe(refused);
    EXPECT_TRUE(refused.err.contains("It is not a regular file.")) << describe(refused);

    const Outcome listed = dbwizard(list, "pw\n", withConf("freetds.conf"));
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_TRUE(fs::exists(dir / "dump.log")) << "the operator's [global] did not apply";
}

// A TMPDIR that names no folder puts the folder in /tmp, not at the root; a name too long for
// FreeTDS's configuration (the temporary folder's, or the server's) is refused with its length
// and the limit.
TEST(FreeTdsFolder, TemporaryFolderAndLengthsAreCheckedAsTheyAre) {
    const DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    {
        QProcess p;
        start(p, checkedConnection(silent.port(), 30), {{"TMPDIR", "/nonexistent-dbwizard-tmp"}});
        EXPECT_TRUE(folderMade("/tmp", p.processId()));
        EXPECT_TRUE(privateFolders("/", p.processId()).empty());
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(30000));
    }
    TempDir longTmp;
    const fs::path deep = longTmp / std::string(180, 'l');
    fs::create_directory(deep);
    const QString longHost(230, QLatin1Char('h'));
    const struct {
        const char* label;
        QStringList arguments;
        QList<std::pair<QString, QString>> environment;
    } cases[] = {
        {"TMPDIR",
         checkedConnection(silent.port(), 2),
         {{"TMPDIR", QString::fromStdString(deep.string())}}},
        {"--server", checkedConnection(silent.port(), 2, longHost), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome r = dbwizard(c.arguments, "pw\n", c.environment);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_TRUE(r.err.contains(" bytes long, and the driver's configuration takes at most 200"))
            << describe(r);
    }
}
