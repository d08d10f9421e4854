// --check (and --show) from the command line without a display: --connect-timeout against a
// server that never answers, whole output on a full disk and one line a section, one read of
// the file, a failure of any section failing the run.
#include "CliSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dbw;
using namespace dbw::test::cli;

namespace {

// A port on loopback that takes connections and never answers (as a firewall that drops them
// looks to a client waiting for the server's greeting).
class SilentServer {
public:
    SilentServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(m_socket, 8) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentServer() { ::close(m_socket); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A loopback port nothing listens on.
int closedPort() {
    const SilentServer taken;
    return taken.port();
}

} // namespace

// --connect-timeout reaches the driver: a server that never answers ends the check with the
// driver's time-out, and the run ends. Each failed section adds the short cause after the
// driver's words, as the database walk does: a server that never answers, one that refuses.
TEST(CommandLine, ConnectTimeoutEndsAConnectionThatNeverAnswersAndEachFailureSaysWhy) {
    const SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    const struct {
        const char* section;
        const char* system;
        const char* provider;
        int port;
        const char* why;
    } cases[] = {
        {"--erp", "Other", "PostgreSQL", silent.port(), "greeting: Port "},
        {"--ws", "Magento", "MySQL", closedPort(), "tcp: Nothing listens on port "},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(
            dbwizard({"--write", c.section, "--system", c.system, "--provider", c.provider,
                      "--server", QStringLiteral("127.0.0.1:%1").arg(c.port), "--user", "wizard",
                      "--database", "erp_demo", "--no-test", "--settings", settings},
                     "pw\n")
                .status,
            0);
    }
    const Outcome r = dbwizard({"--check", "--settings", settings, "--connect-timeout", "1"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(r.out.contains(": Failed: ") && r.out.contains("timeout")) << describe(r);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    const QJsonObject checked =
        json(dbwizard({"--check", "--json", "--settings", settings, "--connect-timeout", "1"}));
    const QJsonArray sections = checked["sections"].toArray();
    ASSERT_EQ(lines.size(), 2) << describe(r);
    ASSERT_EQ(sections.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].provider);
        const QString why = sections[i].toObject()["why"].toString();
        EXPECT_TRUE(why.startsWith(cases[i].why)) << why.toStdString();
        EXPECT_TRUE(lines[i].endsWith(" (why: " + why + ")")) << describe(r);
    }
}

// Output contracts: a full standard output fails the run; a driver message of several lines
// stays on its section's line; a failed --write reports what was asked for; the file is read
// once.
TEST(CommandLine, OutputIsWholeOneLineASectionAndTheFileIsReadOnce) {
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    const QString pgClosed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    ASSERT_EQ(dbwizard({"--write", "--erp", "--system", "Other", "--provider", "PostgreSQL",
                        "--server", pgClosed, "--user", "wizard", "--database", "erp_demo",
                        "--no-test", "--settings", settings},
                       "pw\n")
                  .status,
              0);

    for (const QStringList& arguments :
         {QStringList{"--show", "--settings", settings}, QStringList{"--help"},
          QStringList{"--show", "--json", "--settings", settings}}) {
        const Outcome full = dbwizard(arguments, {}, {}, RunAs{.standardOutputFile = "/dev/full"});
        EXPECT_NE(full.status, 0) << describe(full);
        EXPECT_TRUE(full.err.contains("cannot write to standard output: No space left on device"))
            << describe(full);
    }

    // PostgreSQL's refusal spans lines ("... Connection refused\n\tIs the server running ...").
    const Outcome check = dbwizard({"--check", "--settings", settings});
    EXPECT_EQ(check.status, 1) << describe(check);
    EXPECT_EQ(check.out.count('\n'), 1) << describe(check);
    EXPECT_TRUE(check.out.contains("Is the server running")) << describe(check);

    const QJsonObject failed =
        json(dbwizard({"--write", "--ws", "--system", "Magento", "--server", pgClosed, "--user",
                       "shop", "--database", "magento_live", "--settings", settings, "--json"},
                      "pw\n"));
    EXPECT_FALSE(failed["written"].toBool());
    EXPECT_EQ(failed["database"].toString(), "magento_live");
    EXPECT_EQ(failed["user"].toString(), "shop");
    EXPECT_EQ(failed["server"].toString(), "127.0.0.1");

    // Every open of the file, as inotify reports it.
    const int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (folder / "settings.ini").c_str(), IN_OPEN), 0);
    for (const QStringList& arguments : {QStringList{"--show", "--settings", settings},
                                         QStringList{"--check", "--erp", "--settings", settings}}) {
        ASSERT_NE(dbwizard(arguments).status, 2);
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                p += sizeof(inotify_event) + event->len;
            }
        }
        EXPECT_EQ(opens, 1) << arguments.join(' ').toStdString();
    }
    ::close(watch);
}

// --check fails when any section fails, not only the last; --write refuses a server that
// opens without the database; a password piped with a CR LF line end (as Windows pipes send
// it) is the password.
TEST(CommandLine, CheckFailsOnAnySectionWriteNeedsTheDatabaseAndCrLfPasswordsWork) {
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    const QString password = fact("DBWIZARD_TEST_PASSWORD");
    const std::vector<Saved> both = connections();
    const Saved& mariadb = both[0];
    const Saved& postgres = both[1];

    const Outcome crlf = dbwizard(writeArguments(mariadb, settings), password + "\r\n");
    EXPECT_EQ(crlf.status, 0) << describe(crlf);
    const std::string before = test::readBytes(folder / "settings.ini");

    Saved missing = mariadb;
    missing.database = "no_such_database";
    const Outcome noDatabase = write(missing, settings, password);
    EXPECT_EQ(noDatabase.status, 1) << describe(noDatabase);
    EXPECT_TRUE(noDatabase.err.contains("nothing was written")) << describe(noDatabase);
    EXPECT_EQ(test::readBytes(folder / "settings.ini"), before);

    // ERP (checked first) fails, the web store passes.
    ASSERT_EQ(dbwizard(writeArguments(postgres, settings) << "--no-test", "Wrong-Pass-7\n").status,
              0);
    const Outcome check = dbwizard({"--check", "--settings", settings});
    EXPECT_EQ(check.status, 1) << describe(check);
    const QStringList lines = check.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << describe(check);
    EXPECT_TRUE(lines[0].startsWith("[ERPConnection]") && lines[0].contains(": Failed: "));
    EXPECT_TRUE(lines[1].startsWith("[WSConnection]") && lines[1].contains(": OK"));
    EXPECT_FALSE(json(dbwizard({"--check", "--json", "--settings", settings}))["ok"].toBool());
}
