/*
 * Decides whether the program's arguments ask for a run without a window, and carries out such a
 * run. The raw words are first screened and parsed in runCommandLine, which answers help and
 * version itself; runCommand then settles on one command, holds the given options against that
 * command's row in the option table and calls its handler. A handler draws its values through a
 * Runner, which converts and checks them, fills a request for the batch functions, prints the
 * result and returns the exit status. Mistakes found on the way are thrown as batch::UsageError
 * and become the usage status in runCommand. A password from the environment waits in a shared
 * static object, so takePasswordFromEnvironment has to run before a handler asks for the password.
 */
#include "CommandLine.h"

#include "ConnectWatchdog.h"
#include "Options.h"
#include "Printers.h"
#include "QtDataAccess.h"
#include "QtText.h"
#include "Terminal.h"
#include "batch/Batch.h"
#include "batch/CreateLogin.h"
#include "catalogue/Catalogue.h"
#include "discovery/Machine.h"
#include "discovery/ServerSearch.h"
#include "discovery/SqlBrowser.h"
#include "system/Files.h"
#include "system/Platform.h"
#include "system/Secrets.h"
#include "text/HostPort.h"
#include "text/TextRules.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace dbw::app {

namespace {

using dbw::wipe;

constexpr char kPasswordVariable[] = "DBWIZARD_PASSWORD";

// The password taken from the environment at start, until a command uses it.
struct EnvironmentPassword {
    // Empty when the environment gave no password, and again once Runner::password has handed it
    // out.
    std::optional<Text> value;
    // Engaged together with the value. Runner::password engages its own guard before it resets
    // this one, so the two overlap.
    std::optional<NoCoreDump> noCoreDump;
    // Covers the runs in which no command takes the password, such as --help: the static object is
    // destroyed at normal program end and wipes what is still there.
    ~EnvironmentPassword() {
        if (value) {
            wipe(*value);
        }
    }
};

// The object is built at the first call, so the function that stores the password and the one that
// consumes it share one instance without depending on the order in which statics are initialised.
EnvironmentPassword& environmentPassword() {
    static EnvironmentPassword password;
    return password;
}

// The word after this switch is a login name, so the loops over the arguments use this test to
// step over that word instead of judging it.
bool isUserSwitch(const QString& argument) {
    return argument.compare(QLatin1String("/USER"), Qt::CaseInsensitive) == 0;
}

// The window's switches /USER, /ERP and /WS, in any letter case (as the form reads them).
bool isWindowSwitch(const QString& argument) {
    return isUserSwitch(argument) ||
           argument.compare(QLatin1String("/ERP"), Qt::CaseInsensitive) == 0 ||
           argument.compare(QLatin1String("/WS"), Qt::CaseInsensitive) == 0;
}

// A word written as Windows' programs take their options ("/?", "/check"): "/" and a word
// without a further "/", so that a path such as /opt/app/settings.ini is none.
bool isSlashWord(const QString& argument) {
    // The length test leaves out a lone "/". "/?" and "/check" pass; "/opt/app" fails because a
    // second slash follows the first.
    return argument.size() > 1 && argument.startsWith(QLatin1Char('/')) &&
           !argument.mid(1).contains(QLatin1Char('/'));
}

// Both ways of giving a value are caught: as the next word, and joined with "=".
bool isPasswordOption(const QString& argument) {
    return argument == QLatin1String("--password") || argument.startsWith("--password=");
}

// The options that print and end without a window: -h, -v (and -? for --help).
bool isShortHelpOrVersion(const QString& argument) {
    return argument == QLatin1String("-h") || argument == QLatin1String("-v") ||
           argument == QLatin1String("-?");
}

QString q(TextView text) {
    return toQString(text);
}

// The option's name as Qt's parser knows it (without "--").
QString parserName(Opt id) {
    return QString::fromStdString(option(id).name);
}

// "--server"
QString optionName(Opt id) {
    return QStringLiteral("--") + parserName(id);
}

// Works before a command is chosen. Runner::isSet asks the same of the parser but also insists
// that the command's row names the option.
bool isSet(const QCommandLineParser& parser, Opt id) {
    return parser.isSet(parserName(id));
}

// "--erp or --ws" for the choice of --erp and --ws.
QString choiceText(const Choice& choice) {
    QStringList names;
    for (Opt a : choice.alternatives) {
        names << optionName(a);
    }
    return names.join(QStringLiteral(" or "));
}

// A progress line on standard error while a connection is tried, when it is a terminal.
class ProgressLine {
public:
    // When disabled, show returns before it draws, the width stays 0 and clear has nothing to do,
    // so callers need no test of their own.
    explicit ProgressLine(bool enabled) : m_enabled(enabled) {}
    // Matters when a handler throws: the line is blanked during unwinding, before runCommand
    // writes its error message.
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The returned function points to this object and must not be called after the object is gone.
    batch::Progress callback() {
        return [this](TextView line) { show(plainMessage(q(line))); };
    }
    // Goes back to the line's start, writes as many blanks as the last text had characters, and
    // goes back again. After "Diagnosing db1..." that is 17 blanks. The width then becomes 0, so a
    // second call writes nothing.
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
        // Without this, a shorter line drawn over a longer one would leave the longer one's tail
        // on the screen.
        clear();
        err(QLatin1Char('\r') + line);
        m_width = line.size();
    }

    bool m_enabled;
    qsizetype m_width = 0;
};

} // namespace

// A parsed command line being run: the values of its options and what the handlers share.
// A handler reads only the options its command's row names.
class Runner {
public:
    // The parser and the command are held by reference and must outlive the Runner. Progress is
    // off for JSON output and when standard error is not a terminal, so that redirected output
    // gets no carriage returns.
    Runner(const QCommandLineParser& parser, const Command& command, bool json)
        : m_parser(parser), m_command(command), json(json), progress(stderrIsTerminal() && !json) {}

    // An option that was not given reads as empty text, the same as one given with an empty value;
    // where the difference matters, the code asks isSet as well.
    QString value(Opt id) const { return m_parser.value(takenName(id)); }
    Text text(Opt id) const { return fromQString(value(id)); }
    bool isSet(Opt id) const { return m_parser.isSet(takenName(id)); }
    batch::SectionChoice sectionChoice() const;
    Text port() const;
    QString settingsPath() const;
    // Meant for one call in a run: the environment's password is gone after the first, and a
    // second call would wait for a line on standard input.
    Text password() const;
    int connectTimeout() const;
    EncryptionChoice encryption() const;
    // --directory's source, or none when it is not given.
    std::optional<directory::DirectorySource> directory() const;
    discovery::SearchChoice searchChoice() const;
    // Made at the first call, which reads the time-out and the encryption options and so can throw
    // a UsageError. Handlers that ask for a password call this, or those two checks, beforehand,
    // so that a wrong value is reported before the user has typed anything.
    sqldata::QtDataAccess& library() {
        if (!m_library) {
            m_library = std::make_unique<sqldata::QtDataAccess>(connectTimeout(), encryption(),
                                                                &watchdog());
        }
        return *m_library;
    }
    // Ends the command when a driver holds a connection attempt past its time-out.
    ConnectWatchdog& watchdog() {
        // One watchdog serves the whole run: the library, the libraries that runFindDatabases
        // makes and the network steps of a diagnosis share it.
        if (!m_watchdog) {
            // The flag is copied into the function, so reporting does not reach back into the
            // Runner.
            m_watchdog = std::make_unique<ConnectWatchdog>([json = json](const QString& message) {
                Reporter{json}.end(batch::kExitFailed, message);
                // std::_Exit need not flush the standard streams, so buffered output, the message
                // just reported included, is pushed out first.
                std::fflush(nullptr);
                // No destructor runs: the private FreeTDS folder goes here.
                sqldata::removeFreeTdsConfigurationNow();
                // Ends the process at once, although the driver's call has not returned. The
                // status is the one that was given to the reporter.
                std::_Exit(batch::kExitFailed);
            });
        }
        return *m_watchdog;
    }

private:
    QString takenName(Opt id) const {
        // Guards against a handler and the option table drifting apart. The logic_error is not a
        // usage mistake: runCommand reports it with the failure status, and the cure is to name
        // the option in the command's row.
        if (!m_command.takes(id)) {
            throw std::logic_error(optionName(id).toStdString() + " is read by " +
                                   optionName(m_command.option).toStdString() +
                                   ", whose row in the option table does not name it.");
        }
        return parserName(id);
    }

    const QCommandLineParser& m_parser;
    const Command& m_command;
    std::unique_ptr<ConnectWatchdog> m_watchdog;
    // Held from the moment a password is read to the end of the run.
    mutable std::optional<NoCoreDump> m_noCoreDump;
    // Declared after the watchdog because it keeps a pointer to it: members are destroyed in
    // reverse order, so the library goes first.
    std::unique_ptr<sqldata::QtDataAccess> m_library;

public:
    const bool json;
    ProgressLine progress;
};

// Neither option gives an empty choice, which the handlers for reading pass on as it is; runWrite
// needs a value.
batch::SectionChoice Runner::sectionChoice() const {
    if (isSet(Opt::Erp)) {
        return kSystemTypeERP;
    }
    if (isSet(Opt::Ws)) {
        return kSystemTypeWebStore;
    }
    return std::nullopt;
}

// --port as given: a port number by the one rule (an empty --port too is refused; without
// --port the server text's port, else the provider's default).
Text Runner::port() const {
    Text given = text(Opt::Port);
    if (isSet(Opt::Port) && given.empty()) {
        throw batch::UsageError("--port is empty: give a port number (1 to 65535), or leave "
                                "--port out for the provider's default.");
    }
    if (isSet(Opt::Port)) {
        // The rule returns an empty string for a good port, else the end of a sentence, which is
        // why the message is put together around it.
        if (const std::string problem = portTextProblem(given); !problem.empty()) {
            throw batch::UsageError("The port \"" + utf8FromText(given) + "\" " + problem + ".");
        }
    }
    return given;
}

// --settings wins and is returned as given. Otherwise the file is settings.ini in
// --settings-folder, or in the program's own folder when that option is absent. Only that default
// is put to programFolderRefusal; a folder the user named is taken at their word here.
QString Runner::settingsPath() const {
    if (isSet(Opt::Settings)) {
        if (value(Opt::Settings).isEmpty()) {
            throw batch::UsageError("--settings needs a file name.");
        }
        return value(Opt::Settings);
    }
    QString folder = value(Opt::SettingsFolder);
    if (!isSet(Opt::SettingsFolder)) {
        folder = QCoreApplication::applicationDirPath();
        if (const QString reason = programFolderRefusal(folder); !reason.isEmpty()) {
            throw batch::UsageError(reason.toStdString());
        }
    }
    // Without this test an empty --settings-folder would be joined to "/settings.ini", a file in
    // the root folder.
    if (folder.isEmpty()) {
        throw batch::UsageError("--settings-folder needs a folder.");
    }
    // Joined as text: the folder's name may hold kept bytes that Qt's file names cannot.
    const bool separated = folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator());
    // A separator is added only where the folder lacks one: "/srv/app" and "/srv/app/" both give
    // "/srv/app/settings.ini".
    return QDir::toNativeSeparators(folder + (separated ? QString() : QStringLiteral("/")) +
                                    QStringLiteral("settings.ini"));
}

// The environment's password goes before standard input. An empty password is returned like
// another one; a handler that cannot use it has to refuse it, as runCreateLogin does.
Text Runner::password() const {
    if (m_command.password == nullptr) {
        throw std::logic_error(optionName(m_command.option).toStdString() +
                               " reads a password, which its row in the option table does not "
                               "say.");
    }
    // Comes before the password is moved or read, so that no copy exists without the guard.
    m_noCoreDump.emplace();
    EnvironmentPassword& fromEnvironment = environmentPassword();
    if (fromEnvironment.value) {
        Text password = std::move(*fromEnvironment.value);
        wipe(*fromEnvironment.value); // what a short text leaves behind when moved
        fromEnvironment.value.reset();
        fromEnvironment.noCoreDump.reset();
        return password;
    }
    // The prompt appears only when someone is typing, not for piped input, and on standard error,
    // so that standard output keeps to the command's result.
    if (stdinIsTerminal()) {
        err(QStringLiteral("Password: "));
    }
    auto line = readHiddenLine();
    if (!line) {
        throw batch::UsageError("No password: give it on standard input (one line) or in the "
                                "environment variable DBWIZARD_PASSWORD.");
    }
    Text password = std::move(*line);
    wipe(*line); // what a short text leaves behind when moved
    return password;
}

// The parser's problem text completes the sentence begun with the option and its value. The
// connection time-out is also the limit for the directory, so a wrong --connect-timeout can
// surface here.
std::optional<directory::DirectorySource> Runner::directory() const {
    if (!isSet(Opt::Directory)) {
        return std::nullopt;
    }
    std::string problem;
    std::optional<directory::DirectoryRequest> request =
        directory::parseDirectoryRequest(text(Opt::Directory), problem);
    if (!request) {
        throw batch::UsageError("--directory \"" + value(Opt::Directory).toStdString() + "\" " +
                                problem + ".");
    }
    return directory::DirectorySource{std::move(*request), nullptr,
                                      std::chrono::seconds(connectTimeout())};
}

// Reads the text anew at each call, so a wrong value is refused wherever it is first needed.
int Runner::connectTimeout() const {
    if (!isSet(Opt::ConnectTimeout)) {
        return kConnectTimeoutSeconds;
    }
    const auto seconds = connectTimeoutFromText(text(Opt::ConnectTimeout));
    if (!seconds) {
        throw batch::UsageError(std::string("--connect-timeout takes ") + kConnectTimeoutRule +
                                ", not \"" + value(Opt::ConnectTimeout).toStdString() + "\".");
    }
    return *seconds;
}

// --from, --directory, --scan, --scan-port and --scan-limit as one choice of the search.
discovery::SearchChoice Runner::searchChoice() const {
    // The choice starts with its default sources. --from replaces them and must then agree with
    // the other options; without --from, --scan and --directory add their source to the defaults.
    discovery::SearchChoice choice;
    const bool scan = isSet(Opt::Scan);
    choice.directory = directory();
    if (isSet(Opt::From)) {
        const discovery::SourcesParse from = discovery::parseSources(text(Opt::From));
        if (!from.error.empty()) {
            throw batch::UsageError("--from: " + from.error + ".");
        }
        choice.sources = from.sources;
        // One comparison finds both mismatches: a range without the scan source, and the scan
        // source without a range. The directory source differs, as it can be used without
        // --directory and is filled in below.
        if (scan != discovery::has(choice.sources, discovery::Source::Scan)) {
            throw batch::UsageError(scan ? "--scan needs scan among the sources of --from."
                                         : "--from names scan: give the range with --scan.");
        }
        if (choice.directory && !discovery::has(choice.sources, discovery::Source::Directory)) {
            throw batch::UsageError("--directory needs directory among the sources of --from.");
        }
        if (!choice.directory && discovery::has(choice.sources, discovery::Source::Directory)) {
            // Chosen without a server named: the directory of this machine's domain, or of the
            // signed-in account's realm, as --directory auto asks it.
            choice.directory =
                directory::DirectorySource{{}, nullptr, std::chrono::seconds(connectTimeout())};
        }
    } else {
        // Or-ing keeps the default sources: --scan alone searches the range in addition to them,
        // not instead of them.
        if (scan) {
            choice.sources |= static_cast<unsigned>(discovery::Source::Scan);
        }
        if (choice.directory) {
            choice.sources |= static_cast<unsigned>(discovery::Source::Directory);
        }
    }
    // Tested outside the --from branches because it holds for both: without a range these two
    // options would be dropped in silence.
    if (!scan && (isSet(Opt::ScanPort) || isSet(Opt::ScanLimit))) {
        throw batch::UsageError("--scan-port and --scan-limit take effect with --scan.");
    }
    if (!scan) {
        return choice;
    }
    std::uint64_t limit = discovery::kScanAddressLimit;
    if (isSet(Opt::ScanLimit)) {
        bool ok = false;
        // toInt clears ok both for text that is no number and for one too large for an int, so
        // only 1 to 65536 reaches the cast to an unsigned type.
        const int n = value(Opt::ScanLimit).trimmed().toInt(&ok);
        if (!ok || n < 1 || n > 65536) {
            throw batch::UsageError("--scan-limit takes a number of addresses from 1 to 65536, "
                                    "not \"" +
                                    value(Opt::ScanLimit).toStdString() + "\".");
        }
        limit = static_cast<std::uint64_t>(n);
    }
    // The limit is given to the parser, so a range that is too large is refused before a scan is
    // set up.
    const discovery::AddressRangeParse range = discovery::parseAddressRange(text(Opt::Scan), limit);
    if (!range.range) {
        // The hint about --scan-limit hangs on the words "more than" in the parser's error text.
        // If that message is reworded, this search has to follow, or the hint is lost.
        throw batch::UsageError("--scan: " + range.error +
                                (range.error.find("more than") != std::string::npos
                                     ? std::string(" (--scan-limit allows more).")
                                     : std::string(".")));
    }
    choice.range = range.range;
    choice.rangeText = text(Opt::Scan);
    if (isSet(Opt::ScanPort)) {
        for (const QString& item : value(Opt::ScanPort).split(QLatin1Char(','))) {
            const Text port = fromQString(item.trimmed());
            if (const std::string problem = portTextProblem(port); !problem.empty()) {
                throw batch::UsageError("--scan-port: the port \"" + utf8FromText(port) + "\" " +
                                        problem + ".");
            }
            const auto n = static_cast<std::uint16_t>(item.trimmed().toInt());
            // A port that is already in the list, from the start or from an earlier item, is not
            // added again: "1433, 1434, 1433" adds 1433 and 1434 at most once each.
            if (std::find(choice.scan.ports.begin(), choice.scan.ports.end(), n) ==
                choice.scan.ports.end()) {
                choice.scan.ports.push_back(n);
            }
        }
    }
    // The scan's connections get the same limit as the others, so --connect-timeout governs both.
    choice.scan.connectTimeout = std::chrono::seconds(connectTimeout());
    choice.scan.browseTargets = discovery::browseTargetsSetting();
    choice.scan.neverAsked = ipv4BroadcastAddresses();
    return choice;
}

// Reads each option first and compares them afterwards. An option that would have no effect, or
// that contradicts another, is refused rather than ignored, so that nobody believes a certificate
// is checked when it is not.
EncryptionChoice Runner::encryption() const {
    EncryptionChoice e;
    if (isSet(Opt::Encrypt)) {
        // Without --encrypt the mode keeps the default of EncryptionChoice, and the test of
        // required() below is made against that default.
        const auto mode = encryptModeFromName(value(Opt::Encrypt).trimmed().toStdString());
        if (!mode) {
            throw batch::UsageError("--encrypt takes optional, mandatory or strict, not \"" +
                                    value(Opt::Encrypt).toStdString() + "\".");
        }
        e.mode = *mode;
    }
    e.trustServerCertificate = isSet(Opt::TrustServerCertificate);
    if (isSet(Opt::ServerCertificate)) {
        const QFileInfo file(value(Opt::ServerCertificate));
        // A missing path and a folder both fail isFile, so they get the same message as a file
        // without read permission.
        if (!file.isFile() || !file.isReadable()) {
            throw batch::UsageError("--server-certificate: \"" +
                                    value(Opt::ServerCertificate).toStdString() +
                                    "\" is not a readable file.");
        }
        // Made absolute against the current folder of this moment, so the stored name does not
        // depend on it later.
        e.serverCertificate = fromQString(file.absoluteFilePath());
    }
    e.hostNameInCertificate = text(Opt::HostNameInCertificate);
    // Trimmed for the test only: a name of blanks is refused, while a good one is passed on as
    // typed.
    if (isSet(Opt::HostNameInCertificate) && trim(e.hostNameInCertificate).empty()) {
        throw batch::UsageError("--host-name-in-certificate needs a name.");
    }
    const bool certificateOptions = e.trustServerCertificate || isSet(Opt::ServerCertificate) ||
                                    isSet(Opt::HostNameInCertificate);
    if (certificateOptions && !e.required()) {
        throw batch::UsageError("--trust-server-certificate, --server-certificate and "
                                "--host-name-in-certificate take effect with --encrypt mandatory "
                                "or strict.");
    }
    // Skipping the check and saying what to check against exclude each other, so neither is
    // silently given preference.
    if (e.trustServerCertificate &&
        (isSet(Opt::ServerCertificate) || isSet(Opt::HostNameInCertificate))) {
        throw batch::UsageError("--trust-server-certificate skips the certificate's check: it "
                                "does not go with --server-certificate or "
                                "--host-name-in-certificate.");
    }
    return e;
}

// Needs neither the library nor a password: the settings are read and printed.
int runShow(Runner& r) {
    const QString path = r.settingsPath();
    printShow(r.json, path, batch::fShowSettings(fromQString(path), r.sectionChoice()));
    return batch::kExitSuccess;
}

int runCheck(Runner& r) {
    const QString path = r.settingsPath();
    auto& library = r.library();
    const auto results =
        batch::fCheckSettings(library, fromQString(path), r.sectionChoice(), r.progress.callback(),
                              r.encryption(), batch::diagnosisCause(r.connectTimeout()));
    // Blanked before the results are printed, since standard output and standard error may share
    // one terminal. The other handlers do the same.
    r.progress.clear();
    // printCheck both prints the results and tells by its return value whether the check counts as
    // passed.
    return printCheck(r.json, path, results) ? batch::kExitSuccess : batch::kExitFailed;
}

int runWrite(Runner& r) {
    const QString path = r.settingsPath();
    batch::WriteRequest request;
    // The dereference relies on a choice being there: the command's row has to require --erp or
    // --ws, and runCommand refuses a missing required choice before a handler runs.
    request.systemType = *r.sectionChoice();
    request.system = r.text(Opt::System);
    request.provider = r.text(Opt::Provider);
    request.server = r.text(Opt::Server);
    request.port = r.port();
    request.user = r.text(Opt::User);
    request.database = r.text(Opt::Database);
    request.test = !r.isSet(Opt::NoTest);
    request.encryption = r.encryption();
    // Fetched ahead of the password because the first call can refuse --connect-timeout.
    auto& library = r.library();
    // Every other value is checked before the password is asked for.
    batch::checkWriteRequest(fromQString(path), request);
    request.password = r.password();
    const batch::WriteResult result =
        batch::fWriteSettings(library, fromQString(path), request, r.progress.callback(),
                              batch::diagnosisCause(r.connectTimeout()));
    wipe(request.password);
    r.progress.clear();
    printWrite(r.json, path, result);
    // The status follows whether the settings were written, the details having gone out through
    // printWrite.
    return result.written ? batch::kExitSuccess : batch::kExitFailed;
}

int runListDatabases(Runner& r) {
    batch::DatabaseListRequest request;
    request.provider = r.text(Opt::Provider);
    request.server = r.text(Opt::Server);
    request.port = r.port();
    request.user = r.text(Opt::User);
    request.encryption = r.encryption();
    auto& library = r.library();
    batch::checkDatabaseListRequest(request);
    // Without a user there is nothing to ask a password for: standard input is left alone and the
    // request's password stays empty.
    if (!request.user.empty()) {
        request.password = r.password();
    }
    const batch::DatabaseListResult result = batch::fListDatabases(
        library, request, r.progress.callback(), batch::diagnosisCause(r.connectTimeout()));
    wipe(request.password);
    r.progress.clear();
    printDatabases(r.json, result);
    return result.ok ? batch::kExitSuccess : batch::kExitFailed;
}

int runListServers(Runner& r) {
    TextList notes;
    const discovery::SearchChoice choice = r.searchChoice();
    const std::vector<discovery::ServerEntry> servers =
        batch::fSearchServers(discovery::systemMachine(), choice, r.progress.callback(), &notes);
    r.progress.clear();
    // Notes go to standard error, where they cannot mix with the list, which may be JSON, on
    // standard output.
    for (const Text& note : notes) {
        err(QStringLiteral("dbwizard: ") + plainMessage(q(note)) + QLatin1Char('\n'));
    }
    // Called for an empty list too, so a reader of the JSON output gets a result in that case as
    // well; the explanation and the failure status follow.
    printServers(r.json, servers);
    if (servers.empty()) {
        err(QStringLiteral("dbwizard: ") +
            plainMessage(q(discovery::noServerFoundText(*discovery::systemMachine(), choice))) +
            QLatin1Char('\n'));
        return batch::kExitFailed;
    }
    return batch::kExitSuccess;
}

int runCreateLogin(Runner& r) {
    const QString path = r.settingsPath();
    batch::CreateLoginRequest request;
    request.system = r.text(Opt::System);
    request.server = r.text(Opt::Server);
    request.database = r.text(Opt::Database);
    request.user = r.text(Opt::User);
    request.dryRun = r.isSet(Opt::DryRun);
    request.encryption = r.encryption();
    auto& library = r.library();
    // Every other value is checked before the password is asked for; without --user the
    // password is made, never read.
    if (r.isSet(Opt::User) && request.user.empty()) {
        throw batch::UsageError("--user needs a name (without --user: the default login).");
    }
    batch::checkCreateLoginRequest(fromQString(path), request);
    if (r.isSet(Opt::User)) {
        request.password = r.password();
        // Tested here because password() lets an empty line through.
        if (request.password.empty()) {
            throw batch::UsageError("The password is empty: a new login needs one.");
        }
    }
    batch::CreateLoginResult result;
    try {
        result = batch::fCreateLogin(library, fromQString(path), request, r.progress.callback(),
                                     batch::diagnosisCause(r.connectTimeout()));
    } catch (...) {
        // The password is wiped on the failing path as well, then the exception goes on unchanged,
        // so that runCommand can choose message and status by its type.
        wipe(request.password);
        throw;
    }
    wipe(request.password);
    r.progress.clear();
    printCreateLogin(r.json, path, result);
    // Unlike the other handlers, this one leaves the status to the batch function.
    return result.exitStatus;
}

namespace {

// The walk's report: log lines on standard error as they are committed, rows kept for the end.
class FindReport : public discovery::ProbeReport {
public:
    explicit FindReport(ProgressLine& progress) : m_progress(progress) {}
    // Does nothing because the lines have already gone to standard error and cannot be taken back.
    void clearLog() override {}
    void logLine(TextView line) override {
        // Removes the progress line first, so the log line starts on an empty one; the next
        // progress call draws again below it.
        m_progress.clear();
        err(plainMessage(q(line)) + QLatin1Char('\n'));
    }
    void addRow(const discovery::DatabaseRow& row) override { rows.push_back(row); }
    // Adds up over the walk: two servers that answer with 3 and 0 databases give 2 answered and 3
    // databases.
    void serverAnswered(std::size_t databases) override {
        ++counts.answered;
        counts.databases += databases;
    }

    std::vector<discovery::DatabaseRow> rows;
    // The servers count is not set by this class: runFindDatabases fills it from the value that
    // the walk returns.
    discovery::WalkCounts counts;

private:
    ProgressLine& m_progress;
};

} // namespace

int runFindDatabases(Runner& r) {
    batch::FindDatabasesRequest request;
    request.system = r.text(Opt::System);
    request.user = r.text(Opt::User);
    // Kept in locals so that the function handed to the walk can copy them instead of reading the
    // Runner again.
    const int timeout = r.connectTimeout();
    const EncryptionChoice encryption = r.encryption();
    request.encryption = encryption;
    request.timeoutSeconds = timeout;
    request.search = r.searchChoice();
    // Comes before the password is read, so a wrong request ends without a prompt.
    batch::checkFindDatabasesRequest(request);
    if (!request.user.empty()) {
        request.password = r.password();
    }
    FindReport report(r.progress);
    TextList notes;
    try {
        // The walk is given a function that makes libraries instead of the Runner's shared one.
        // The watchdog is created here, when the function is built, and not during the walk.
        report.counts.servers = batch::fFindDatabases(
            discovery::systemMachine(),
            [timeout, encryption, watchdog = &r.watchdog()] {
                // Each call makes a separate library with its own connections settings, all
                // watched by the same watchdog.
                return std::make_unique<sqldata::QtDataAccess>(timeout, encryption, watchdog);
            },
            request, report, r.progress.callback(), &notes);
    } catch (...) {
        wipe(request.password);
        throw;
    }
    wipe(request.password);
    r.progress.clear();
    for (const Text& note : notes) {
        err(QStringLiteral("dbwizard: ") + plainMessage(q(note)) + QLatin1Char('\n'));
    }
    printFoundDatabases(r.json, report.rows);
    // An empty result counts as a failure, so scripts can tell it by the status without reading
    // the output.
    if (report.rows.empty()) {
        // Nothing found is said, with what was asked: the search's sources when it found no
        // server, else the walk's counts.
        const Text said =
            report.counts.servers == 0
                ? discovery::noServerFoundText(*discovery::systemMachine(), request.search)
                : discovery::noDatabaseFoundText(report.counts);
        err(QStringLiteral("dbwizard: ") + plainMessage(q(said)) + QLatin1Char('\n'));
        return batch::kExitFailed;
    }
    return batch::kExitSuccess;
}

int runDiagnose(Runner& r) {
    batch::DiagnoseRequest request;
    request.section = r.sectionChoice();
    request.provider = r.text(Opt::Provider);
    request.server = r.text(Opt::Server);
    request.port = r.port();
    request.user = r.text(Opt::User);
    request.database = r.text(Opt::Database);
    request.encryption = r.encryption();
    request.timeoutSeconds = r.connectTimeout();
    // Without --server these options would describe a connection that is not used, the saved one
    // being diagnosed instead.
    if (request.server.empty() && (r.isSet(Opt::Provider) || r.isSet(Opt::Port) ||
                                   r.isSet(Opt::User) || r.isSet(Opt::Database))) {
        throw batch::UsageError("--diagnose takes a saved connection (--erp or --ws) or one given "
                                "with --server: --provider, --port, --user and --database go with "
                                "--server.");
    }
    // The settings path is worked out only for a saved connection. With --server, a program folder
    // that programFolderRefusal would turn down does not stand in the way.
    const QString path = request.server.empty() ? r.settingsPath() : QString();
    Text readingNote;
    diagnosis::Target target = batch::diagnosisTarget(fromQString(path), request, &readingNote);
    if (!readingNote.empty()) {
        err(QStringLiteral("dbwizard: ") + plainMessage(q(readingNote)) + QLatin1Char('\n'));
    }
    // The batch function decides from the request whether a password is wanted; when it is not,
    // nothing is read and the target stays as diagnosisTarget made it.
    if (batch::diagnosisNeedsPassword(request)) {
        target.password = r.password();
    }
    // Coming after the password does no harm here: the time-out and the encryption options were
    // already checked while the request was filled.
    auto& library = r.library();
    // The window diagnoses with the same environment, its advice worded for its fields.
    diagnosis::Environment environment =
        diagnosis::environmentOf(library, diagnosis::FrontEnd::CommandLine);
    // Holds the Runner by reference, so the environment must not be kept beyond this handler.
    // Steps on the network thereby fall under the same watchdog as the connection attempts.
    environment.watchNetworkSteps = [&r](std::chrono::milliseconds timeout) {
        return r.watchdog().watchNetworkSteps(timeout);
    };
    r.progress.callback()(u"Diagnosing " + target.server + u"...");
    const diagnosis::Diagnosis result = diagnosis::diagnose(library, target, environment);
    // The target is not needed after the diagnosis, so its password is wiped before anything is
    // printed.
    wipe(target.password);
    r.progress.clear();
    printDiagnosis(r.json, result);
    return result.ok() ? batch::kExitSuccess : batch::kExitFailed;
}

namespace {

// Expects a parser that has parsed successfully. The checks run from the general to the
// particular: loose words, one command, conflicting alternatives, options the command does not
// take, repeats, and last what is missing. A wrong option is thus named before a missing one.
int runCommand(const QCommandLineParser& parser, const Reporter& reporter, const QString& tryHelp) {
    // The window's switches have no dash, so the parser files them under the positional arguments.
    if (!parser.positionalArguments().isEmpty()) {
        return reporter.end(batch::kExitUsage,
                            "Arguments without \"--\" (such as /USER, /ERP and /WS, which open "
                            "the window) cannot be combined with options." +
                                tryHelp);
    }
    const Command* command = nullptr;
    QStringList commandNames;
    // The whole table is walked even after a match, because a second command has to be noticed;
    // the names gathered on the way serve the message for no command at all.
    for (const Command& c : commands()) {
        commandNames << optionName(c.option);
        if (isSet(parser, c.option)) {
            if (command != nullptr) {
                return reporter.end(batch::kExitUsage,
                                    QStringLiteral("Give only one of %1 and %2.")
                                        .arg(optionName(command->option), optionName(c.option)));
            }
            command = &c;
        }
    }
    if (command == nullptr) {
        // Takes the last name off the list to set it after "or": commands --a, --b and --c read
        // "Give one of --a, --b or --c." It needs at least one command in the table.
        const QString last = commandNames.takeLast();
        return reporter.end(
            batch::kExitUsage,
            QStringLiteral("Give one of %1 or %2.").arg(commandNames.join(", "), last) + tryHelp);
    }

    // Options the command does not use are mistakes, as is an option given twice or both of
    // two alternatives.
    QStringList missing;
    // Both lists are searched for alternatives given together, but only a choice from the required
    // list can be missing; the comparison of addresses further down tells the lists apart.
    for (const auto* list : {&command->required, &command->allowed}) {
        for (const Choice& choice : *list) {
            QStringList given;
            for (Opt a : choice.alternatives) {
                if (isSet(parser, a)) {
                    given << optionName(a);
                }
            }
            // With --erp and --ws both given, the message reads "Give --erp or --ws, not both."
            if (given.size() > 1) {
                return reporter.end(
                    batch::kExitUsage,
                    QStringLiteral("Give %1, not both.").arg(given.join(QStringLiteral(" or "))));
            }
            if (list == &command->required && given.isEmpty()) {
                missing << choiceText(choice);
            }
        }
    }
    QStringList seen;
    // The parser lists a name once for each time it was given, so a repeat shows up as a second
    // entry. The command's own option is in the list too, so takes() has to accept it.
    for (const QString& name : parser.optionNames()) {
        const Option* o = findOption(name.toStdString());
        const QString spelled = o != nullptr ? optionName(o->id) : QStringLiteral("--") + name;
        if (o == nullptr || !command->takes(o->id)) {
            return reporter.end(batch::kExitUsage, QStringLiteral("%1 cannot be used with %2.")
                                                       .arg(spelled, optionName(command->option)));
        }
        if (seen.contains(spelled)) {
            return reporter.end(batch::kExitUsage,
                                QStringLiteral("%1 is given twice.").arg(spelled));
        }
        seen << spelled;
    }
    // Held back until here so that all missing choices are named in one message.
    if (!missing.isEmpty()) {
        return reporter.end(batch::kExitUsage, QStringLiteral("%1 needs %2.")
                                                   .arg(optionName(command->option),
                                                        missing.join(QStringLiteral(", "))));
    }

    try {
        // Built inside the try block on purpose: when a handler throws, the Runner is destroyed
        // before the catch block runs, so the progress line is gone when the message is written.
        Runner runner(parser, *command, reporter.json);
        return command->handler(runner);
    } catch (const batch::UsageError& e) {
        return reporter.end(batch::kExitUsage, coreMessage(e.what()));
    } catch (const std::exception& e) {
        return reporter.end(batch::kExitFailed, coreMessage(e.what()));
    }
}

} // namespace

QStringList programArguments(int argc, char** argv) {
    QStringList arguments;
#ifdef _WIN32
    // Qt can supply the arguments only once the application object exists. Before that they are
    // converted from the local code page, which cannot hold every character.
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::arguments(); // from the UTF-16 command line
    }
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
#else
    for (int i = 0; i < argc; ++i) {
        // Arguments are plain bytes here and need not be valid UTF-8. The conversion keeps the
        // bytes that are not, so a file name containing them can still be used.
        arguments << toQString(textFromUtf8KeepingBytes(argv[i]));
    }
#endif
    return arguments;
}

// Has to run before a handler calls Runner::password, which otherwise turns to standard input.
void takePasswordFromEnvironment() {
    EnvironmentPassword& password = environmentPassword();
    password.value = takeEnvironmentVariable(kPasswordVariable);
    // The guard against core dumps is engaged only when there is a password to protect.
    if (password.value) {
        password.noCoreDump.emplace();
    }
}

// Stops at the first word that belongs to the command line. "/ERP" or "--settings-folder=/srv"
// alone leaves the window; "/USER -x" does too, since "-x" is stepped over as the login name;
// "--help" and "/?" do not. Counting from 1 leaves out the program's name.
bool runsWithoutWindow(const QStringList& arguments) {
    const QString settingsFolder = optionName(Opt::SettingsFolder);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (isUserSwitch(a) || a == settingsFolder) {
            ++i; // the login name, or the folder
        } else if ((a.startsWith(QLatin1Char('-')) &&
                    !a.startsWith(settingsFolder + QLatin1Char('='))) ||
                   (isSlashWord(a) && !isWindowSwitch(a))) {
            return true; // an option, /?, or a mistake the command line names
        }
    }
    return false;
}

// Takes --settings-folder out and passes the other words on in their order, the program's name
// included. With more than one folder given, the last one stands. On an error the function returns
// at once, with the arguments gathered up to there.
WindowCommandLine windowCommandLine(const QStringList& arguments) {
    const QString settingsFolder = optionName(Opt::SettingsFolder);
    WindowCommandLine w;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        QString folder;
        // The switch and its name are copied as a pair, so a login name spelled like
        // --settings-folder is not taken for the option. A /USER at the very end has no name and
        // is copied alone further down.
        if (i > 0 && isUserSwitch(a) && i + 1 < arguments.size()) {
            w.arguments << a << arguments[i + 1];
            ++i;
            continue;
        }
        if (i > 0 && a == settingsFolder) {
            if (i + 1 >= arguments.size()) {
                w.error = QStringLiteral("--settings-folder needs a folder.");
                return w;
            }
            folder = arguments[++i];
        } else if (i > 0 && a.startsWith(settingsFolder + QLatin1Char('='))) {
            folder = a.mid(settingsFolder.size() + 1);
        } else {
            w.arguments << a;
            continue;
        }
        // Checked through the core's names, which keep bytes that are not UTF-8.
        std::error_code ec;
        std::filesystem::path dir;
        // A name that cannot become a path leaves dir empty and so ends in the same message as a
        // folder that does not exist.
        try {
            dir = pathFromText(fromQString(folder));
        } catch (const FileError&) {
        }
        // The form with an error code does not throw: a folder that cannot be examined counts as
        // none.
        if (folder.isEmpty() || dir.empty() || !std::filesystem::is_directory(dir, ec)) {
            w.error = QStringLiteral("--settings-folder: \"%1\" is not a folder.").arg(folder);
            return w;
        }
        // Made absolute so that the result no longer depends on the current folder. The tidying
        // works on the text alone: "/srv/app/../data" becomes "/srv/data", and symbolic links are
        // not followed. If the absolute path cannot be had, the folder is used as given.
        const auto absolute = std::filesystem::absolute(dir, ec);
        w.settingsFolder = QDir::toNativeSeparators(
            toQString(textFromPath(ec ? dir : absolute.lexically_normal())));
    }
    return w;
}

// Returns the reason as a finished message, or an empty string when the folder can hold the
// settings file.
QString programFolderRefusal(const QString& folder) {
    // Empty when the folder does not exist; the message then shows the folder as it was passed in.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString shown = QDir::toNativeSeparators(canonical.isEmpty() ? folder : canonical);
#ifndef _WIN32
    for (const char* system :
         {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/usr/local/sbin", "/sbin"}) {
        // Each system folder is compared by its resolved name too, because it can be a link: where
        // /bin points to /usr/bin, a program started from either has /usr/bin as its canonical
        // folder.
        const QString systemFolder = QFileInfo(QString::fromLatin1(system)).canonicalFilePath();
        // A system folder that does not exist resolves to an empty name, so an empty canonical
        // name must not be compared, or the two would match.
        if (!canonical.isEmpty() &&
            (canonical == QLatin1String(system) || canonical == systemFolder)) {
            return QStringLiteral("The program's folder \"%1\" is a system folder, not the place "
                                  "of a settings file: give --settings FILE or "
                                  "--settings-folder DIR.")
                .arg(shown);
        }
    }
#endif
    // Asked of the system by making a file there: on Windows the folder's attributes say
    // nothing of its access list (C:\\Program Files is read-only to a standard user).
    if (!folderTakesNewFiles(fromQString(folder))) {
        return QStringLiteral("The program's folder \"%1\" may not be written, so it cannot "
                              "hold the settings file: give --settings FILE or "
                              "--settings-folder DIR.")
            .arg(shown);
    }
    return {};
}

int runCommandLine(const QStringList& givenArguments) {
    QCoreApplication::setApplicationVersion(QStringLiteral(DBWIZARD_VERSION));
    QStringList arguments = givenArguments;
    // Found in the raw words, before parsing, so that mistakes in the arguments themselves are
    // already reported in the form asked for.
    const Reporter reporter{arguments.mid(1).contains(optionName(Opt::Json))};
    // Runs before the other checks, so a password on the command line gets this answer whatever
    // else is wrong with the arguments.
    for (const QString& a : arguments.mid(1)) {
        if (isPasswordOption(a)) {
            return reporter.end(batch::kExitUsage,
                                "A password is never taken from the command line (other users "
                                "can read a program's arguments). Give it on standard input (one "
                                "line) or in the environment variable DBWIZARD_PASSWORD.");
        }
    }

    // A word with one dash is no option of the wizard but -h and -v (Qt would read "-check" as
    // the short options -c -h -e -c -k); an option's value may begin with one. Of the words
    // with a slash, /? is --help, and /USER (with its name), /ERP and /WS open the window.
    const QString tryHelp =
        QStringLiteral(" See %1 --help.").arg(QString::fromUtf8(kCommandProgramName));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("/?")) {
            // The parser knows "?" as a further name of --help, added where the options are
            // registered below.
            arguments[i] = QStringLiteral("-?");
        } else if (isUserSwitch(a)) {
            ++i; // the login name
        } else if (isSlashWord(a) && !isWindowSwitch(a)) {
            // Looked up in lower case without its slash, so "/CHECK" is answered with a pointer to
            // --check when the table has that option.
            const Option* o = findOption(a.mid(1).toLower().toStdString());
            return reporter.end(batch::kExitUsage,
                                QStringLiteral("Unknown option \"%1\"").arg(a) +
                                    (o != nullptr ? QStringLiteral(": options begin with "
                                                                   "\"--\" (%1).")
                                                        .arg(optionName(o->id))
                                                  : QStringLiteral(".")) +
                                    tryHelp);
        } else if (a.startsWith(QLatin1String("--"))) {
            // Only the part before "=" is looked up. An unknown name is passed over here, because
            // the parser reports it itself.
            const Option* o = findOption(a.mid(2).section(QLatin1Char('='), 0, 0).toStdString());
            // An option that takes a value and has no "=" uses up the next word, which is
            // therefore not judged: in "--server -x", "-x" is a value.
            if (o != nullptr && !o->value.empty() && !a.contains(QLatin1Char('='))) {
                ++i; // its value
            }
        } else if (a.startsWith(QLatin1Char('-')) && !isShortHelpOrVersion(a)) {
            return reporter.end(batch::kExitUsage,
                                QStringLiteral("Unknown option \"%1\".").arg(a) + tryHelp);
        }
    }

    QCommandLineParser parser;
    // Options that follow a word such as /ERP are still read as options, so the mixture reaches
    // the check in runCommand instead of being swallowed as plain words.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const Option& o : options()) {
        QStringList names{QString::fromStdString(o.name)};
        if (o.shortName != 0) {
            names.prepend(QString(QLatin1Char(o.shortName)));
        }
        if (o.id == Opt::Help) {
            names << QStringLiteral("?");
        }
        // A non-empty value name makes Qt expect a value, an empty one makes the option a plain
        // switch. The description stays empty because the help is printed from helpText.
        parser.addOption(QCommandLineOption(names, QString(), QString::fromStdString(o.value)));
    }
    // parse reports a failure by its return value, while Qt's process would print and end the
    // program itself, past the reporter.
    if (!parser.parse(arguments)) {
        return reporter.end(batch::kExitUsage, parser.errorText() + tryHelp);
    }
    // --help and --version are commands too: one command a run.
    QStringList given;
    for (Opt id : {Opt::Help, Opt::Version}) {
        if (isSet(parser, id)) {
            given << optionName(id);
        }
    }
    for (const Command& c : commands()) {
        if (isSet(parser, c.option)) {
            given << optionName(c.option);
        }
    }
    // Help and version were gathered first, so the pair named contains at least one of them. Two
    // ordinary commands without either are left to runCommand, which has the same message.
    if (given.size() > 1 && (isSet(parser, Opt::Help) || isSet(parser, Opt::Version))) {
        return reporter.end(batch::kExitUsage,
                            QStringLiteral("Give only one of %1 and %2.").arg(given[0], given[1]));
    }
    // --help and --version take no option but --json, as every command refuses the options
    // it does not take.
    for (Opt id : {Opt::Help, Opt::Version}) {
        if (!isSet(parser, id)) {
            continue;
        }
        for (const QString& name : parser.optionNames()) {
            // The parser returns names as they were typed, so -h comes back as "h". Single
            // characters are matched with the table's short names, and "?" with --help, before the
            // option can be judged.
            const Option* o = name.size() == 1 ? nullptr : findOption(name.toStdString());
            if (o == nullptr) {
                for (const Option& candidate : options()) {
                    if (name == QString(QLatin1Char(candidate.shortName)) ||
                        (candidate.id == Opt::Help && name == QLatin1String("?"))) {
                        o = &candidate;
                    }
                }
            }
            // The same option under another name, as in "-h --help", passes because both names
            // lead to one id.
            if (o != nullptr && o->id != id && o->id != Opt::Json) {
                return reporter.end(batch::kExitUsage, QStringLiteral("%1 cannot be used with %2.")
                                                           .arg(optionName(o->id), optionName(id)));
            }
        }
    }
    if (isSet(parser, Opt::Help)) {
        out(QString::fromStdString(helpText()));
    } else if (isSet(parser, Opt::Version)) {
        if (reporter.json) {
            outJson({{"version", QCoreApplication::applicationVersion()}});
        } else {
            out(QStringLiteral("dbwizard %1\n").arg(QCoreApplication::applicationVersion()));
        }
    } else {
        const int status = runCommand(parser, reporter, tryHelp);
        // The command's own status counts only if its output could be written. Otherwise control
        // falls through to the message below, and even a successful command ends as failed.
        if (outputFailure().isEmpty()) {
            return status;
        }
    }
    // Applies to --help and --version too, so a full disk behind a redirection does not pass for
    // success.
    if (const QString failure = outputFailure(); !failure.isEmpty()) {
        err(QStringLiteral("dbwizard: cannot write to standard output: %1\n").arg(failure));
        return batch::kExitFailed;
    }
    return batch::kExitSuccess;
}

} // namespace dbw::app
