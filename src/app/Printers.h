// What the command line prints: the results of core/batch as text or as one JSON document,
// messages on standard error, and whether standard output took everything written to it.
#pragma once

#include "batch/Batch.h"
#include "batch/CreateLogin.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace dbw::app {

// Standard output and standard error: in the terminal's encoding; on Windows Unicode to a
// console and UTF-8 to a pipe or a file.
void out(const QString& text);
void err(const QString& text);
// One JSON document; a lone surrogate in any text (see addPath) is written as U+FFFD.
void outJson(const QJsonObject& object);
void outJsonArray(const QJsonArray& list);
// object[key] = the path; when the path is not UTF-8 (kept bytes), object[key] has U+FFFD for
// each such byte and object[key + "Bytes"] is the exact name, its bytes in Base64.
void addPath(QJsonObject& object, const QString& key, const QString& path);

// Empty while everything written to standard output arrived; else why it did not (for
// example a full disk or a closed standard output).
QString outputFailure();

// An error text of the core (UTF-8 in which a lone surrogate has its three-byte form).
QString coreMessage(const char* what);

// A message on one line: every line break, with the blanks around it, becomes one blank.
QString oneLine(const QString& text);

// A name on one line of plain output, the one rule of everything plain output shows: CR, LF
// and the other control characters are written as C escapes (\r, \n, \t, \xHH), and the
// bidirectional controls, line separators and invisible characters as \uHHHH
// (isControlOrHidden), so every line is one name and reads as what it holds. JSON keeps
// exact values.
QString escapedName(const QString& name);
// A message on one line of plain output: oneLine, then escapedName.
QString plainMessage(const QString& text);

// Messages and the JSON document of a run that ends early.
struct Reporter {
    bool json = false;
    // Prints "dbwizard: message" (and with --json {"error", "exitStatus"}); returns status.
    int end(int status, const QString& message) const;
};

void printShow(bool json, const QString& path, const std::vector<batch::SectionValues>& sections);
// Returns whether every section passed.
bool printCheck(bool json, const QString& path, const std::vector<batch::CheckResult>& results);
void printWrite(bool json, const QString& path, const batch::WriteResult& result);
// --create-login: each check on its line ("OK", "failed", "unknown" and why), then the batch
// of a dry run, the batch's status and the saved section; the refusal or failure on standard
// error.
void printCreateLogin(bool json, const QString& path, const batch::CreateLoginResult& result);
void printDatabases(bool json, const batch::DatabaseListResult& result);
// One server a line; JSON: "servers" (the names) and "entries" (each with its sources and, when
// the probe saw it, version and encryption).
void printServers(bool json, const std::vector<discovery::ServerEntry>& servers);
// --find-databases: a JSON array of {company, server, port, database, info}, or one line a
// database with those fields separated by tabs (each escaped as escapedName does).
void printFoundDatabases(bool json, const std::vector<discovery::DatabaseRow>& rows);

// --diagnose: diagnosis::reportText (one step a line, "tcp: failed; 127.0.0.1: refused after
// 0 ms; cause: ...; fix: ...; command: ...", then the session's facts), or
// diagnosis::reportJson ({"ok", "steps": [{"step", "verdict", "facts", "cause", "fix",
// "command"}], "session"}).
void printDiagnosis(bool json, const diagnosis::Diagnosis& result);

} // namespace dbw::app
