// Program entry. With an option that starts with "--" (or -h, -v, /?, or a word after "/" that
// is not one of the window's switches /USER, /ERP and /WS) the program runs without its
// window (QCoreApplication, no display needed) and prints what the option asks for; otherwise it
// wires the data access, the wizard form and its window and runs the event loop until the
// wizard closes.
#include "CommandLine.h"
#include "Options.h"
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "QtText.h"
#include "WizardWindow.h"
#include "tasks/BackgroundTask.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <cstdio>
#include <cstdlib>

namespace {

// Whether Qt can open a window: on X11 and Wayland desktops a display must be named (Qt
// aborts without one); a platform chosen with QT_QPA_PLATFORM or -platform is trusted.
bool hasDisplay(const QStringList& arguments) {
#if defined(_WIN32) || defined(__APPLE__)
    Q_UNUSED(arguments);
    return true;
#else
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           arguments.contains(QStringLiteral("-platform"));
#endif
}

} // namespace

#ifdef _WIN32
#include <windows.h>

namespace {

// Ends the command line's process once its work is done and its output is out, without the
// code that runs as the DLLs unload. After the database walk (--find-databases), whose
// threads Qt adopted, Qt Core's unload code waited for ever on a lock of the MinGW thread
// library (every other thread had ended; seen under Wine): the program had printed
// everything and never ended. Nothing is left to do by then: the settings file is written
// and closed, the FreeTDS file removed, and the streams are flushed here.
[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status); // not reached: TerminateProcess does not return for its own process
}

} // namespace
#endif

#ifdef DBWIZARD_ATTACH_CONSOLE

namespace {

// A window program starts without a console. Its command line prints into the console of the
// program that started it, when there is one; a stream the starter redirected stays as it is.
void attachParentConsole() {
    const auto redirected = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
    };
    const bool outRedirected = redirected(STD_OUTPUT_HANDLE);
    const bool errRedirected = redirected(STD_ERROR_HANDLE);
    if ((outRedirected && errRedirected) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    if (!outRedirected) {
        std::freopen("CONOUT$", "w", stdout);
    }
    if (!errRedirected) {
        std::freopen("CONOUT$", "w", stderr);
    }
}

} // namespace
#endif

int main(int argc, char* argv[]) {
    dbw::app::takePasswordFromEnvironment();
    // FreeTDS reads FREETDSCONF at each connect: the program's own file is named before any
    // thread starts, and its folder (made only when needed) goes at the end.
    dbw::sqldata::reserveFreeTdsConfiguration();
    struct RemoveFreeTdsConfiguration {
        ~RemoveFreeTdsConfiguration() { dbw::sqldata::removeFreeTdsConfiguration(); }
    } removeFreeTdsConfiguration;
    const QStringList rawArguments = dbw::app::programArguments(argc, argv);
    if (dbw::app::runsWithoutWindow(rawArguments)) {
#ifdef DBWIZARD_ATTACH_CONSOLE
        attachParentConsole();
#endif
        int status = 0;
        {
            QCoreApplication app(argc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("dbwizard"));
            status = dbw::app::runCommandLine(dbw::app::programArguments(argc, argv));
        }
#ifdef _WIN32
        dbw::sqldata::removeFreeTdsConfiguration();
        endProcess(status);
#endif
        return status;
    }

    // A wrong settings folder is reported before the window needs a display.
    if (const QString error = dbw::app::windowCommandLine(rawArguments).error; !error.isEmpty()) {
#ifdef DBWIZARD_ATTACH_CONSOLE
        attachParentConsole();
#endif
        std::fprintf(stderr, "dbwizard: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    if (!hasDisplay(rawArguments)) {
        std::string commands = "--help, --version";
        for (const dbw::app::Command& command : dbw::app::commands()) {
            commands += ", --" + dbw::app::option(command.option).name;
        }
        std::fprintf(stderr,
                     "dbwizard: the wizard's window needs a display (DISPLAY or "
                     "WAYLAND_DISPLAY); without one use the options %s.\n",
                     commands.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Database Connection wizard"));
    const dbw::app::WindowCommandLine commandLine =
        dbw::app::windowCommandLine(dbw::app::programArguments(argc, argv));
    std::vector<dbw::Text> args;
    for (const QString& arg : commandLine.arguments) {
        args.push_back(dbw::fromQString(arg));
    }
    args.at(0) = dbw::fromQString(QApplication::applicationFilePath());
    // The settings folder: the program's own, or the one the command line chose (for
    // installations where the program's folder is read-only).
    // Where that folder is a system folder or may not be written, the operator chooses one.
    QString settingsFolder = commandLine.settingsFolder;
    if (settingsFolder.isEmpty()) {
        settingsFolder = QDir::toNativeSeparators(QApplication::applicationDirPath());
        if (!dbw::app::programFolderRefusal(settingsFolder).isEmpty()) {
            settingsFolder = QDir::toNativeSeparators(QFileDialog::getExistingDirectory(
                nullptr, QStringLiteral("Choose the folder of the application's settings.ini"),
                QDir::homePath()));
            if (settingsFolder.isEmpty()) {
                return 0;
            }
        }
    }

    dbw::sqldata::QtDataAccess library;
    dbw::gui::QtDialogs dialogs;
    dbw::wizard::DBConnectForm form(library, dialogs, dbw::fromQString(settingsFolder));
    // The database walk's workers each make their own (a Qt SQL connection is its thread's).
    form.WorkerLibrary = [] { return std::make_unique<dbw::sqldata::QtDataAccess>(); };
    form.ExplainWalkFailures = true;
    dbw::gui::WizardWindow window(form);
    dialogs.setWindow(&window);
    window.handle([&] { form.FormCreate(args); });
    if (form.closed()) {
        return 0;
    }
    window.show();
    const int status = QApplication::exec();
    if (dbw::tasks::unfinishedJobs() > 0) {
        // A network action left in a driver call is not waited for: the program ends now,
        // before anything that call may still use is torn down.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
