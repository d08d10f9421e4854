#include "CommandLine.h"

#include "QtDataAccess.h"
#include "QtText.h"
#include "Terminal.h"
#include "batch/Batch.h"
#include "catalogue/Catalogue.h"
#include "discovery/Machine.h"
#include "system/Files.h"
#include "system/Secrets.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace dbw::app {

namespace {

using dbw::wipe;

constexpr char kPasswordVariable[] = "DBWIZARD_PASSWORD";

// The password taken from the environment at start, until a command uses it.
struct EnvironmentPassword {
    std::optional<Text> value;
    std::optional<NoCoreDump> noCoreDump;
    ~EnvironmentPassword() {
        if (value) {
            wipe(*value);
        }
    }
};

EnvironmentPassword& environmentPassword() {
    static EnvironmentPassword password;
    return password;
}

void wipe(QString& secret) {
    std::fill(secret.begin(), secret.end(), QChar(0));
    secret.clear();
}

const QString kSettingsFolderOption = QStringLiteral("--settings-folder");

bool isUserSwitch(const QString& argument) {
    return argument.compare(QLatin1String("/USER"), Qt::CaseInsensitive) == 0;
}

bool isPasswordOption(const QString& argument) {
    return argument == QLatin1String("--password") || argument.startsWith("--password=");
}

void writeBytes(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}
// Text in the terminal's encoding. Outside Windows the kept bytes of a file name that is not
// UTF-8 are written as those bytes, so a message names the file as the system does.
QByteArray localBytes(const QString& text) {
#ifdef _WIN32
    return text.toLocal8Bit();
#else
    return QByteArray::fromStdString(utf8KeepingBytesFromText(fromQString(text)));
#endif
}
void out(const QString& text) {
    writeBytes(stdout, localBytes(text));
}
void err(const QString& text) {
    writeBytes(stderr, localBytes(text));
}

// An error text of the core (UTF-8 in which a lone surrogate has its three-byte form).
QString coreMessage(const char* what) {
    return toQString(textFromUtf8(what));
}
void outJson(const QJsonObject& object) {
    writeBytes(stdout, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString q(TextView text) {
    return toQString(text);
}

// Messages and the JSON document of a run that ends early.
struct Reporter {
    bool json = false;

    int end(int status, const QString& message, const QString& usage = {}) const {
        err(QStringLiteral("dbwizard: ") + message + QLatin1Char('\n'));
        if (!usage.isEmpty()) {
            err(QLatin1Char('\n') + usage);
        }
        if (json) {
            outJson({{"error", message}, {"exitStatus", status}});
        }
        return status;
    }
};

// A progress line on standard error while a connection is tried, when it is a terminal.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : m_enabled(enabled) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    batch::Progress callback() {
        return [this](TextView line) { show(q(line)); };
    }
    void clear() {
        if (m_width > 0) {
            err(QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r'));
            m_width = 0;
        }
    }

private:
    void show(const QString& line) {
        if (!m_enabled) {
            return;
        }
        clear();
        err(QLatin1Char('\r') + line);
        m_width = line.size();
    }

    bool m_enabled;
    qsizetype m_width = 0;
};

struct Options {
    QCommandLineOption check{"check", "Tests the saved connections as the wizard's review page "
                                      "does and prints one line per section."};
    QCommandLineOption write{"write", "Tests a connection and saves it in the settings file "
                                      "(only when the test passes, or with --no-test)."};
    QCommandLineOption show{"show", "Prints the saved connections (user name decrypted, "
                                    "password shown as ***)."};
    QCommandLineOption listServers{"list-servers",
                                   "Searches for SQL Servers (the listing tool, the SQL "
                                   "Server Browser, local instances) and prints "
                                   "one a line."};
    QCommandLineOption listDatabases{"list-databases", "Prints the databases of a server."};
    QCommandLineOption erp{"erp", "The ERP connection (section ERPConnection)."};
    QCommandLineOption ws{"ws", "The web-store connection (section WSConnection)."};
    QCommandLineOption system{"system",
                              "The ERP system or web store, a name of the wizard's "
                              "list.",
                              "NAME"};
    QCommandLineOption provider{"provider",
                                "The provider as the wizard shows it (\"Microsoft "
                                "SQL Server\", \"MySQL\", ...); --write defaults to "
                                "the system's.",
                                "CAPTION"};
    QCommandLineOption server{"server", "The server: host, host\\instance or host:port.",
                              "HOST[:PORT]"};
    QCommandLineOption port{"port", "The port (0 or none: the provider's default).", "N"};
    QCommandLineOption user{"user", "The SQL user name.", "U"};
    QCommandLineOption database{"database", "The database.", "D"};
    QCommandLineOption settings{"settings",
                                "The settings file (default: settings.ini in the "
                                "program's folder).",
                                "FILE"};
    QCommandLineOption settingsFolder{"settings-folder",
                                      "The folder of settings.ini; without "
                                      "other options, opens the wizard with "
                                      "this folder selected.",
                                      "DIR"};
    QCommandLineOption noTest{"no-test", "--write saves without testing the connection."};
    QCommandLineOption json{"json", "Prints one JSON document on standard output."};
};

const char kDescription[] =
    "Database Connection wizard.\n"
    "Without options (or with /USER name, /ERP or /WS) it opens the wizard's window; the options\n"
    "below work without a display.\n"
    "\n"
    "  dbwizard --check\n"
    "  dbwizard --write --ws --system Magento --provider MySQL --server db.example:3306 \\\n"
    "           --user shop --database magento < password.txt\n"
    "  dbwizard --show --erp --settings /opt/app/settings.ini --json\n"
    "  DBWIZARD_PASSWORD=... dbwizard --list-databases --provider PostgreSQL --server db --user "
    "erp\n"
    "\n"
    "The password is read from standard input (one line) or from the environment variable\n"
    "DBWIZARD_PASSWORD, never from the command line.\n"
    "Exit status: 0 success, 1 a connection or check failed, 2 wrong usage or an unreadable or\n"
    "invalid settings file.";

class Runner {
public:
    Runner(QCommandLineParser& parser, const Options& o, Reporter reporter)
        : m_parser(parser), o(o), m_reporter(reporter),
          m_progress(stderrIsTerminal() && !reporter.json) {}

    int run(const QCommandLineOption& command);

private:
    int runShow();
    int runCheck();
    int runWrite();
    int runListDatabases();
    int runListServers();

    QString value(const QCommandLineOption& option) const { return m_parser.value(option); }
    Text text(const QCommandLineOption& option) const { return fromQString(value(option)); }
    bool isSet(const QCommandLineOption& option) const { return m_parser.isSet(option); }
    void require(const QCommandLineOption& command,
                 std::initializer_list<const QCommandLineOption*> options) const;
    batch::SectionChoice sectionChoice() const;
    QString settingsPath() const;
    Text password() const;

    QCommandLineParser& m_parser;
    const Options& o;
    Reporter m_reporter;
    // Held from the moment a password is read to the end of the run.
    mutable std::optional<NoCoreDump> m_noCoreDump;
    ProgressLine m_progress;
    dbw::sqldata::QtDataAccess m_library;
};

QString optionName(const QCommandLineOption& option) {
    return QStringLiteral("--") + option.names().constFirst();
}

void Runner::require(const QCommandLineOption& command,
                     std::initializer_list<const QCommandLineOption*> options) const {
    QStringList missing;
    for (const QCommandLineOption* option : options) {
        if (!isSet(*option)) {
            missing << optionName(*option);
        }
    }
    if (!missing.isEmpty()) {
        throw batch::UsageError(
            (optionName(command) + " needs " + missing.join(", ") + ".").toStdString());
    }
}

batch::SectionChoice Runner::sectionChoice() const {
    if (isSet(o.erp) && isSet(o.ws)) {
        throw batch::UsageError("Give --erp or --ws, not both.");
    }
    if (isSet(o.erp)) {
        return kSystemTypeERP;
    }
    if (isSet(o.ws)) {
        return kSystemTypeWebStore;
    }
    return std::nullopt;
}

QString Runner::settingsPath() const {
    if (isSet(o.settings)) {
        if (isSet(o.settingsFolder)) {
            throw batch::UsageError("Give --settings or --settings-folder, not both.");
        }
        if (value(o.settings).isEmpty()) {
            throw batch::UsageError("--settings needs a file name.");
        }
        return value(o.settings);
    }
    const QString folder =
        isSet(o.settingsFolder) ? value(o.settingsFolder) : QCoreApplication::applicationDirPath();
    if (folder.isEmpty()) {
        throw batch::UsageError("--settings-folder needs a folder.");
    }
    // Joined as text: the folder's name may hold kept bytes that Qt's file names cannot.
    const bool separated = folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator());
    return QDir::toNativeSeparators(folder + (separated ? QString() : QStringLiteral("/")) +
                                    QStringLiteral("settings.ini"));
}

Text Runner::password() const {
    m_noCoreDump.emplace();
    EnvironmentPassword& fromEnvironment = environmentPassword();
    if (fromEnvironment.value) {
        Text password = std::move(*fromEnvironment.value);
        wipe(*fromEnvironment.value); // what a short text leaves behind when moved
        fromEnvironment.value.reset();
        fromEnvironment.noCoreDump.reset();
        return password;
    }
    if (stdinIsTerminal()) {
        err(QStringLiteral("Password: "));
    }
    auto line = readHiddenLine();
    if (!line) {
        throw batch::UsageError("No password: give it on standard input (one line) or in the "
                                "environment variable DBWIZARD_PASSWORD.");
    }
    QString decoded = QString::fromLocal8Bit(*line);
    wipe(*line);
    Text password = fromQString(decoded);
    wipe(decoded);
    return password;
}

QJsonObject sectionJson(const batch::SectionValues& v) {
    return {{"section", q(v.section)},   {"system", q(v.system)},    {"provider", q(v.provider)},
            {"server", q(v.server)},     {"port", v.port},           {"user", q(v.user)},
            {"password", q(v.password)}, {"database", q(v.database)}};
}

// "[section] system "...", provider "...", ...", the connection's values on one line.
QString sectionLine(const batch::SectionValues& v) {
    const auto quoted = [](TextView t) { return QLatin1Char('"') + q(t) + QLatin1Char('"'); };
    return QStringLiteral("[%1] system %2, provider %3, server %4, port %5, database %6, user %7")
        .arg(q(v.section), quoted(v.system), quoted(v.provider), quoted(v.server),
             QString::number(v.port), quoted(v.database), quoted(v.user));
}

int Runner::run(const QCommandLineOption& command) {
    if (&command == &o.show) {
        return runShow();
    }
    if (&command == &o.check) {
        return runCheck();
    }
    if (&command == &o.write) {
        return runWrite();
    }
    if (&command == &o.listDatabases) {
        return runListDatabases();
    }
    return runListServers();
}

int Runner::runShow() {
    const QString path = settingsPath();
    const auto sections = batch::fShowSettings(fromQString(path), sectionChoice());
    if (m_reporter.json) {
        QJsonArray list;
        for (const auto& v : sections) {
            list.append(sectionJson(v));
        }
        outJson({{"settings", path}, {"sections", list}});
        return batch::kExitSuccess;
    }
    QString text;
    for (const auto& v : sections) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += QStringLiteral("[%1]\nSQLProvider=%2\n%3=%4\nSQLServer=%5\nSQLServerPort=%6\n"
                               "SQLUser=%7\nSQLPassw=%8\nSQLDB=%9\n")
                    .arg(q(v.section), q(v.provider), q(v.nameKey), q(v.system), q(v.server),
                         QString::number(v.port), q(v.user), q(v.password), q(v.database));
    }
    out(text);
    return batch::kExitSuccess;
}

int Runner::runCheck() {
    const QString path = settingsPath();
    const auto results =
        batch::fCheckSettings(m_library, fromQString(path), sectionChoice(), m_progress.callback());
    m_progress.clear();
    bool allOk = true;
    QJsonArray list;
    for (const auto& r : results) {
        allOk = allOk && r.ok;
        if (m_reporter.json) {
            QJsonObject entry = sectionJson(r.values);
            entry["ok"] = r.ok;
            entry["status"] = r.ok ? "OK" : "Failed";
            entry["message"] = q(r.message);
            entry["serverVersion"] = q(r.serverVersion);
            list.append(entry);
            continue;
        }
        QString line = sectionLine(r.values) + QStringLiteral(": ");
        if (r.ok) {
            line += QStringLiteral("OK");
            if (!r.serverVersion.empty()) {
                line += QStringLiteral(", server version ") + q(r.serverVersion);
            }
        } else {
            line += QStringLiteral("Failed: ") + q(r.message);
        }
        out(line + QLatin1Char('\n'));
    }
    if (m_reporter.json) {
        outJson({{"settings", path}, {"ok", allOk}, {"sections", list}});
    }
    return allOk ? batch::kExitSuccess : batch::kExitFailed;
}

int Runner::runWrite() {
    require(o.write, {&o.system, &o.server, &o.user, &o.database});
    const batch::SectionChoice choice = sectionChoice();
    if (!choice) {
        throw batch::UsageError("--write needs --erp or --ws.");
    }
    const QString path = settingsPath();
    batch::WriteRequest request;
    request.systemType = *choice;
    request.system = text(o.system);
    request.provider = text(o.provider);
    request.server = text(o.server);
    request.port = text(o.port);
    request.user = text(o.user);
    request.database = text(o.database);
    request.test = !isSet(o.noTest);
    request.password = password();
    const batch::WriteResult r =
        batch::fWriteSettings(m_library, fromQString(path), request, m_progress.callback());
    wipe(request.password);
    m_progress.clear();
    if (!r.ok) {
        err(QStringLiteral("dbwizard: the connection test failed: ") + q(r.message) +
            QStringLiteral("\ndbwizard: nothing was written.\n"));
    }
    if (m_reporter.json) {
        QJsonObject entry = sectionJson(r.values);
        entry["settings"] = path;
        entry["tested"] = r.tested;
        entry["ok"] = r.ok;
        entry["written"] = r.written;
        entry["message"] = q(r.message);
        outJson(entry);
    } else if (r.written) {
        out(QStringLiteral("Written to \"%1\": %2 (%3)\n")
                .arg(path, sectionLine(r.values),
                     r.tested ? QStringLiteral("connection tested: OK")
                              : QStringLiteral("connection not tested")));
    }
    return r.written ? batch::kExitSuccess : batch::kExitFailed;
}

int Runner::runListDatabases() {
    require(o.listDatabases, {&o.provider, &o.server});
    batch::DatabaseListRequest request;
    request.provider = text(o.provider);
    request.server = text(o.server);
    request.port = text(o.port);
    request.user = text(o.user);
    if (!request.user.empty()) {
        request.password = password();
    }
    const batch::DatabaseListResult r =
        batch::fListDatabases(m_library, request, m_progress.callback());
    wipe(request.password);
    m_progress.clear();
    if (!r.ok) {
        err(QStringLiteral("dbwizard: ") + q(r.message) + QLatin1Char('\n'));
    }
    if (m_reporter.json) {
        QJsonArray names;
        for (const Text& name : r.databases) {
            names.append(q(name));
        }
        outJson({{"provider", q(r.provider)},
                 {"server", q(r.server)},
                 {"port", r.port},
                 {"ok", r.ok},
                 {"message", q(r.message)},
                 {"databases", names}});
    } else {
        QString text;
        for (const Text& name : r.databases) {
            text += q(name) + QLatin1Char('\n');
        }
        out(text);
    }
    return r.ok ? batch::kExitSuccess : batch::kExitFailed;
}

int Runner::runListServers() {
    TextList notes;
    const std::vector<Text> servers =
        batch::fListServers(discovery::systemMachine(), m_progress.callback(), &notes);
    m_progress.clear();
    for (const Text& note : notes) {
        err(QStringLiteral("dbwizard: ") + q(note) + QLatin1Char('\n'));
    }
    if (m_reporter.json) {
        QJsonArray names;
        for (const Text& server : servers) {
            names.append(q(server));
        }
        outJson({{"servers", names}});
    } else {
        QString text;
        for (const Text& server : servers) {
            text += q(server) + QLatin1Char('\n');
        }
        out(text);
    }
    return batch::kExitSuccess;
}

} // namespace

QStringList programArguments(int argc, char** argv) {
    QStringList arguments;
#ifdef _WIN32
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::arguments(); // from the UTF-16 command line
    }
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
#else
    for (int i = 0; i < argc; ++i) {
        arguments << toQString(textFromUtf8KeepingBytes(argv[i]));
    }
#endif
    return arguments;
}

void takePasswordFromEnvironment() {
    EnvironmentPassword& password = environmentPassword();
    password.value = takeEnvironmentVariable(kPasswordVariable);
    if (password.value) {
        password.noCoreDump.emplace();
    }
}

bool runsWithoutWindow(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (isUserSwitch(a)) {
            ++i; // the login name
        } else if (a == kSettingsFolderOption) {
            ++i; // its folder
        } else if (a.startsWith(QLatin1String("--")) &&
                   !a.startsWith(kSettingsFolderOption + QLatin1Char('='))) {
            return true;
        }
    }
    return false;
}

WindowCommandLine windowCommandLine(const QStringList& arguments) {
    WindowCommandLine w;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        QString folder;
        if (i > 0 && isUserSwitch(a) && i + 1 < arguments.size()) {
            w.arguments << a << arguments[i + 1];
            ++i;
            continue;
        }
        if (i > 0 && a == kSettingsFolderOption) {
            if (i + 1 >= arguments.size()) {
                w.error = QStringLiteral("--settings-folder needs a folder.");
                return w;
            }
            folder = arguments[++i];
        } else if (i > 0 && a.startsWith(kSettingsFolderOption + QLatin1Char('='))) {
            folder = a.mid(kSettingsFolderOption.size() + 1);
        } else {
            w.arguments << a;
            continue;
        }
        // Checked through the core's names, which keep bytes that are not UTF-8.
        std::error_code ec;
        std::filesystem::path dir;
        try {
            dir = pathFromText(fromQString(folder));
        } catch (const FileError&) {
        }
        if (folder.isEmpty() || dir.empty() || !std::filesystem::is_directory(dir, ec)) {
            w.error = QStringLiteral("--settings-folder: \"%1\" is not a folder.").arg(folder);
            return w;
        }
        const auto absolute = std::filesystem::absolute(dir, ec);
        w.settingsFolder = QDir::toNativeSeparators(
            toQString(textFromPath(ec ? dir : absolute.lexically_normal())));
    }
    return w;
}

int runCommandLine(const QStringList& arguments) {
    QCoreApplication::setApplicationVersion(QStringLiteral(DBWIZARD_VERSION));
    const Reporter reporter{arguments.mid(1).contains(QStringLiteral("--json"))};
    for (const QString& a : arguments.mid(1)) {
        if (isPasswordOption(a)) {
            return reporter.end(batch::kExitUsage,
                                "A password is never taken from the command line (other users "
                                "can read a program's arguments). Give it on standard input (one "
                                "line) or in the environment variable DBWIZARD_PASSWORD.");
        }
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const Options o;
    const QCommandLineOption* commands[] = {&o.check, &o.write, &o.show, &o.listServers,
                                            &o.listDatabases};
    for (const QCommandLineOption* option :
         {&o.check, &o.write, &o.show, &o.listServers, &o.listDatabases, &o.erp, &o.ws, &o.system,
          &o.provider, &o.server, &o.port, &o.user, &o.database, &o.settings, &o.settingsFolder,
          &o.noTest, &o.json}) {
        parser.addOption(*option);
    }
    if (!parser.parse(arguments)) {
        return reporter.end(batch::kExitUsage, parser.errorText(), parser.helpText());
    }
    if (parser.isSet(help) || parser.optionNames().contains(QStringLiteral("help-all"))) {
        out(parser.helpText());
        return batch::kExitSuccess;
    }
    if (parser.isSet(version)) {
        if (reporter.json) {
            outJson({{"version", QCoreApplication::applicationVersion()}});
        } else {
            out(QStringLiteral("dbwizard %1\n").arg(QCoreApplication::applicationVersion()));
        }
        return batch::kExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return reporter.end(batch::kExitUsage,
                            "Arguments without \"--\" (such as /USER, /ERP and /WS, which open "
                            "the window) cannot be combined with options.",
                            parser.helpText());
    }

    const QCommandLineOption* command = nullptr;
    for (const QCommandLineOption* c : commands) {
        if (parser.isSet(*c)) {
            if (command != nullptr) {
                return reporter.end(batch::kExitUsage,
                                    QStringLiteral("Give only one of %1 and %2.")
                                        .arg(optionName(*command), optionName(*c)));
            }
            command = c;
        }
    }
    if (command == nullptr) {
        return reporter.end(batch::kExitUsage,
                            "Give one of --check, --write, --show, --list-servers or "
                            "--list-databases.",
                            parser.helpText());
    }

    // Options the command does not use are mistakes, as is an option given twice.
    QStringList allowed{"json"};
    if (command == &o.check || command == &o.show) {
        allowed << "erp"
                << "ws"
                << "settings"
                << "settings-folder";
    } else if (command == &o.write) {
        allowed << "erp"
                << "ws"
                << "system"
                << "provider"
                << "server"
                << "port"
                << "user"
                << "database"
                << "settings"
                << "settings-folder"
                << "no-test";
    } else if (command == &o.listDatabases) {
        allowed << "provider"
                << "server"
                << "port"
                << "user";
    }
    allowed << command->names().constFirst();
    QStringList seen;
    for (const QString& name : parser.optionNames()) {
        if (!allowed.contains(name)) {
            return reporter.end(
                batch::kExitUsage,
                QStringLiteral("--%1 cannot be used with %2.").arg(name, optionName(*command)));
        }
        if (seen.contains(name)) {
            return reporter.end(batch::kExitUsage,
                                QStringLiteral("--%1 is given twice.").arg(name));
        }
        seen << name;
    }

    try {
        Runner runner(parser, o, reporter);
        return runner.run(*command);
    } catch (const batch::UsageError& e) {
        return reporter.end(batch::kExitUsage, coreMessage(e.what()));
    } catch (const std::exception& e) {
        return reporter.end(batch::kExitFailed, coreMessage(e.what()));
    }
}

} // namespace dbw::app
