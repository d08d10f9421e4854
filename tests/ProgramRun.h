// Runs the built program (DBWIZARD_EXE) as an operator would from a shell, without a display:
// its arguments, standard input, extra environment variables, its exit status and output.
// For the command-line tests.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace dbw::test {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Where and how a run happens, beyond its arguments.
struct RunAs {
    QString program = QStringLiteral(DBWIZARD_EXE);
    QString standardOutputFile = {}; // standard output goes to this file
    bool asNobody = false;           // when run as root: the program runs as the user nobody
};

// Runs the program with the arguments, standard input (closed after the text) and extra
// environment variables; no display and no password variable unless given.
inline QProcessEnvironment
programEnvironment(const QList<std::pair<QString, QString>>& environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBWIZARD_PASSWORD"));
    env.insert(QStringLiteral("DISPLAY"), QString());
    for (const auto& [name, value] : environment) {
        env.insert(name, value);
    }
    return env;
}

inline Outcome dbwizard(const QStringList& arguments, const QString& input = {},
                        const QList<std::pair<QString, QString>>& environment = {},
                        const RunAs& run = {}) {
    QProcess p;
    p.setProcessEnvironment(programEnvironment(environment));
    if (!run.standardOutputFile.isEmpty()) {
        p.setStandardOutputFile(run.standardOutputFile);
    }
    if (run.asNobody && ::geteuid() == 0) {
        p.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(126);
            }
        });
    }
    p.start(run.program, arguments);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input.toUtf8());
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    Outcome r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline std::string describe(const Outcome& r) {
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out.toStdString() +
           "\nstderr: " + r.err.toStdString();
}

inline QJsonObject json(const Outcome& r) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << describe(r);
    return doc.object();
}

} // namespace dbw::test
