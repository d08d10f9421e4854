// The command line: whether the program runs without its window, the options that check,
// show and write the settings file and list databases (run through core/batch and printed as
// text or JSON), and the settings folder the window may be opened with.
#pragma once

#include <QString>
#include <QStringList>

namespace dbw::app {

// The program's arguments as text. Outside Windows arguments are bytes: those that are not
// UTF-8 become kept bytes (textFromUtf8KeepingBytes), so that a file name given on the command
// line reaches the system unchanged (Qt's own list replaces them). On Windows, once the
// application object exists, Qt's list from the UTF-16 command line. After QApplication has
// taken its own options out of argv, argv holds the rest.
QStringList programArguments(int argc, char** argv);

// Takes the password out of the environment variable DBWIZARD_PASSWORD, before anything is
// started, so that no child process inherits it; while it is held the process is not dumpable.
// Called first in main().
void takePasswordFromEnvironment();

// True when an argument starts with "-" (other than --settings-folder and its folder, which
// only choose the window's settings folder) or is a word after "/" other than the window's
// (on every system): an option, "/?" (the help), or a word with one dash or a slash that the
// command line names as unknown ("/check"). "/USER name", "/ERP" and "/WS" open the window;
// the name after "/USER" is a name, whatever it starts with.
bool runsWithoutWindow(const QStringList& arguments);

// Runs the options (QCoreApplication must exist) and returns the exit status: 0 success, 1 a
// connection or check failed, 2 wrong usage or an unreadable or invalid settings file.
int runCommandLine(const QStringList& arguments);

// Why the program's own folder cannot be the default place of settings.ini, or empty when it
// can: a system folder (/usr/bin, /usr/local/bin, /bin, /usr/sbin, ...) or one that may not
// be written. A program unpacked from the archive or put beside the application keeps its
// folder as the default.
QString programFolderRefusal(const QString& folder);

// The window's command line: the arguments without --settings-folder and its folder, and that
// folder (absolute, native separators; empty when not given). error is set when the option
// lacks its folder or the folder does not exist.
struct WindowCommandLine {
    QStringList arguments;
    QString settingsFolder;
    QString error;
};
WindowCommandLine windowCommandLine(const QStringList& arguments);

} // namespace dbw::app
