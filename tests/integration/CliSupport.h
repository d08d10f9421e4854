// Shared by the command-line tests (cli_*_test.cpp, one file per command): the built program
// run from the command line without a display (QT_QPA_PLATFORM unset, DISPLAY empty) against
// the real test servers and the SQL Server stand-in, the connections they save and the
// stand-in's catalogues.
#pragma once

#include "ProgramRun.h"
#include "QtText.h"
#include "ServerEnvironment.h"
#include "TdsServer.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace dbw::test::cli {

using dbw::test::dbwizard;
using dbw::test::describe;
using dbw::test::json;
using dbw::test::Outcome;
using dbw::test::programEnvironment;
using dbw::test::RunAs;

inline QString fact(const char* name) {
    return toQString(serverFact(name));
}

struct Saved {
    const char* label;
    QString section; // --erp or --ws
    int systemType;
    QString system;
    QString caption;
    QString server; // as given on the command line
    QString port;   // --port, when given
    QString portUsed;
    QString database;
    bool passwordOnStdin; // else in DBWIZARD_PASSWORD
};

inline std::vector<Saved> connections() {
    const QString mysqlPort = fact("DBWIZARD_MYSQL_PORT");
    const QString pgPort = fact("DBWIZARD_PG_PORT");
    return {
        {"MariaDB", "--ws", 1, "Magento", "MySQL", "127.0.0.1:" + mysqlPort, "", mysqlPort,
         "magento", true},
        {"PostgreSQL", "--erp", 0, "Other", "PostgreSQL", "127.0.0.1", pgPort, pgPort, "erp_demo",
         false},
    };
}

inline QStringList writeArguments(const Saved& c, const QString& settings) {
    QStringList a{"--write",    c.section,  "--system",   c.system, "--provider",
                  c.caption,    "--server", c.server,     "--user", "wizard",
                  "--database", c.database, "--settings", settings};
    if (!c.port.isEmpty()) {
        a << "--port" << c.port;
    }
    return a;
}

inline Outcome write(const Saved& c, const QString& settings, const QString& password) {
    if (c.passwordOnStdin) {
        return dbwizard(writeArguments(c, settings), password + "\n");
    }
    return dbwizard(writeArguments(c, settings), {}, {{"DBWIZARD_PASSWORD", password}});
}

// Nobody else is asked (no Browser, no sqlservr runs): for listing tools that misbehave.
inline const QList<std::pair<QString, QString>> kListingOnly = {
    {"DBWIZARD_BROWSE_TARGETS", "none"}};

inline const char kSqlServerVersion[] =
    "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 "
    "2022 00:00:00 \n\tDeveloper Edition (64-bit) on Linux";

struct Login {
    const char* label;
    QString user;
    QString password;
};

// A stand-in whose SQL logins are the given ones, besides the operator's Windows login; it
// records passwords in clear.
inline std::string sqlServerCatalogue(const std::vector<Login>& logins,
                                      const QStringList& databases) {
    QJsonArray list;
    for (const Login& l : logins) {
        list.append(QJsonObject{{"name", l.user}, {"password", l.password}});
    }
    list.append(QJsonObject{{"name", "DBWIZARD\\operator"},
                            {"windows", dbw::test::TdsServer::operatorPrincipal()}});
    QJsonArray names;
    for (const QString& name : databases) {
        names.append(QJsonObject{{"name", name}});
    }
    const QJsonObject catalogue{{"record_passwords", true},
                                {"version", kSqlServerVersion},
                                {"logins", list},
                                {"databases", names}};
    return QJsonDocument(catalogue).toJson().toStdString();
}

// The events the stand-in recorded after the first `from`.
inline std::vector<QJsonObject> since(const dbw::test::TdsServer& server, std::size_t from,
                                      const QString& name) {
    std::vector<QJsonObject> all = server.events();
    std::vector<QJsonObject> out;
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i]["event"].toString() == name) {
            out.push_back(all[i]);
        }
    }
    return out;
}

} // namespace dbw::test::cli
