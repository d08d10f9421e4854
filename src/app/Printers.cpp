#include "Printers.h"

#include "QtText.h"
#include "provisioning/Provisioning.h"
#include "text/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace dbw::app {

namespace {

QString g_outputFailure;

bool writeBytes(std::FILE* stream, const QByteArray& bytes) {
    errno = 0;
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size;
    return std::fflush(stream) == 0 && written;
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

// Text to standard output or standard error. On Windows a console is given Unicode
// (WriteConsoleW), which it shows in its own code page (852 on a Slovenian system, not the
// program's 1250); a pipe or a file is given UTF-8, as PowerShell and JSON readers take it.
bool writeText(std::FILE* stream, const QString& text) {
#ifdef _WIN32
    auto* handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
        std::fflush(stream);
        const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
        auto left = static_cast<DWORD>(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (WriteConsoleW(handle, wide, std::min<DWORD>(left, 16384), &written, nullptr) == 0 ||
                written == 0) {
                errno = EIO;
                return false;
            }
            wide += written;
            left -= written;
        }
        return true;
    }
    return writeBytes(stream, text.toUtf8());
#else
    return writeBytes(stream, localBytes(text));
#endif
}

QString q(TextView text) {
    return toQString(text);
}

QString plain(TextView text) {
    return escapedName(toQString(text));
}

QJsonObject sectionJson(const batch::SectionValues& v) {
    QJsonObject object{
        {"section", q(v.section)},   {"system", q(v.system)},    {"provider", q(v.provider)},
        {"server", q(v.server)},     {"port", v.port},           {"user", q(v.user)},
        {"password", q(v.password)}, {"database", q(v.database)}};
    if (!v.readingNote.empty()) {
        object["readingNote"] = q(v.readingNote);
    }
    return object;
}

// The reading notes of the sections on standard error, each once: plain output stays the
// sections' values alone.
void printReadingNotes(const std::vector<Text>& notes) {
    std::vector<Text> told;
    for (const Text& note : notes) {
        if (!note.empty() && std::find(told.begin(), told.end(), note) == told.end()) {
            told.push_back(note);
            err(QStringLiteral("dbwizard: ") + plainMessage(q(note)) + QLatin1Char('\n'));
        }
    }
}

// "[section] system "...", provider "...", ...", the connection's values on one line.
QString sectionLine(const batch::SectionValues& v) {
    const auto quoted = [](TextView t) {
        return QLatin1Char('"') + escapedName(q(t)) + QLatin1Char('"');
    };
    return QStringLiteral("[%1] system %2, provider %3, server %4, port %5, database %6, user %7")
        .arg(q(v.section), quoted(v.system), quoted(v.provider), quoted(v.server),
             QString::number(v.port), quoted(v.database), quoted(v.user));
}

// A failed connection's message with its short cause, as the database walk's lines have it:
// "... (why: tcp: ...)"; the message alone when there is none.
QString withWhy(TextView message, TextView why) {
    return why.empty() ? q(message) : q(message) + QStringLiteral(" (why: ") + q(why) + u')';
}

QString nameLines(const std::vector<Text>& names) {
    QString text;
    for (const Text& name : names) {
        text += escapedName(q(name)) + QLatin1Char('\n');
    }
    return text;
}

QJsonArray nameArray(const std::vector<Text>& names) {
    QJsonArray list;
    for (const Text& name : names) {
        list.append(q(name));
    }
    return list;
}

} // namespace

void out(const QString& text) {
    if (!g_outputFailure.isEmpty()) {
        return;
    }
    errno = 0;
    if (!writeText(stdout, text)) {
        const int error = errno;
        g_outputFailure = error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                     : QStringLiteral("write error");
    }
}

void err(const QString& text) {
    writeText(stderr, text);
}

namespace {

// Lone surrogates (the kept bytes of a name that is not UTF-8, or text that was never
// UTF-16) become U+FFFD: a JSON document may not hold them, and strict readers replace them.
QString jsonText(const QString& text) {
    QString s = text;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            ++i;
        } else if (s[i].isSurrogate()) {
            s[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return s;
}

QJsonValue jsonValue(const QJsonValue& value) {
    if (value.isString()) {
        return jsonText(value.toString());
    }
    if (value.isArray()) {
        QJsonArray list;
        for (const auto& v : value.toArray()) {
            list.append(jsonValue(v));
        }
        return list;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject from = value.toObject();
        for (auto it = from.begin(); it != from.end(); ++it) {
            object.insert(it.key(), jsonValue(it.value()));
        }
        return object;
    }
    return value;
}

} // namespace

void outJson(const QJsonObject& object) {
    out(QString::fromUtf8(
        QJsonDocument(jsonValue(object).toObject()).toJson(QJsonDocument::Indented)));
}

void outJsonArray(const QJsonArray& list) {
    out(QString::fromUtf8(
        QJsonDocument(jsonValue(list).toArray()).toJson(QJsonDocument::Indented)));
}

void addPath(QJsonObject& object, const QString& key, const QString& path) {
    object.insert(key, jsonText(path));
    if (jsonText(path) != path) {
        object.insert(key + QStringLiteral("Bytes"),
                      QString::fromLatin1(localBytes(path).toBase64()));
    }
}

QString outputFailure() {
    return g_outputFailure;
}

QString coreMessage(const char* what) {
    return toQString(textFromUtf8(what));
}

QString oneLine(const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[ \\t]*[\\r\\n]+[ \\t\\r\\n]*"));
    return QString(text).replace(lineBreaks, QStringLiteral(" "));
}

QString escapedName(const QString& name) {
    QString s;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            s += QStringLiteral("\\n");
        } else if (u == u'\r') {
            s += QStringLiteral("\\r");
        } else if (u == u'\t') {
            s += QStringLiteral("\\t");
        } else if (isControlOrHidden(u) && u <= 0xFF) {
            s += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        } else if (isControlOrHidden(u)) {
            s += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            s += c;
        }
    }
    return s;
}

QString plainMessage(const QString& text) {
    return escapedName(oneLine(text));
}

int Reporter::end(int status, const QString& message) const {
    err(QStringLiteral("dbwizard: ") + message + QLatin1Char('\n'));
    if (json) {
        outJson({{"error", message}, {"exitStatus", status}});
    }
    return status;
}

void printShow(bool json, const QString& path, const std::vector<batch::SectionValues>& sections) {
    std::vector<Text> notes;
    notes.reserve(sections.size());
    for (const auto& v : sections) {
        notes.push_back(v.readingNote);
    }
    printReadingNotes(notes);
    if (json) {
        QJsonArray list;
        for (const auto& v : sections) {
            list.append(sectionJson(v));
        }
        QJsonObject document{{"sections", list}};
        addPath(document, QStringLiteral("settings"), path);
        outJson(document);
        return;
    }
    QString text;
    for (const auto& v : sections) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += QStringLiteral("[%1]\nSQLProvider=%2\n%3=%4\nSQLServer=%5\nSQLServerPort=%6\n"
                               "SQLUser=%7\nSQLPassw=%8\nSQLDB=%9\n")
                    .arg(q(v.section), plain(v.provider), q(v.nameKey), plain(v.system),
                         plain(v.server), QString::number(v.port), plain(v.user), q(v.password),
                         plain(v.database));
    }
    out(text);
}

bool printCheck(bool json, const QString& path, const std::vector<batch::CheckResult>& results) {
    std::vector<Text> notes;
    for (const auto& r : results) {
        if (r.cause.empty()) {
            notes.push_back(r.values.readingNote); // a failed section gives it as its cause
        }
    }
    printReadingNotes(notes);
    bool allOk = true;
    QJsonArray list;
    for (const auto& r : results) {
        allOk = allOk && r.ok;
        if (json) {
            QJsonObject entry = sectionJson(r.values);
            entry["ok"] = r.ok;
            entry["status"] = r.ok ? "OK" : "Failed";
            entry["message"] = q(r.message);
            entry["why"] = q(r.why);
            if (!r.cause.empty()) {
                entry["cause"] = q(r.cause);
            }
            entry["serverVersion"] = q(r.serverVersion);
            if (!r.session.empty()) {
                // The server's own account of the session, as --diagnose reports it.
                QJsonObject session;
                for (const diagnosis::Fact& f : r.session) {
                    session.insert(QString::fromStdString(f.name), QString::fromStdString(f.value));
                }
                entry["session"] = session;
            }
            list.append(entry);
            continue;
        }
        QString line = sectionLine(r.values) + QStringLiteral(": ");
        if (r.ok) {
            line += QStringLiteral("OK");
            if (!r.serverVersion.empty()) {
                line += QStringLiteral(", server version ") + plainMessage(q(r.serverVersion));
            }
        } else {
            line += QStringLiteral("Failed: ") + plainMessage(withWhy(r.message, r.why));
            if (!r.cause.empty()) {
                line += QStringLiteral("; cause: ") + plainMessage(q(r.cause));
            }
        }
        out(line + QLatin1Char('\n'));
    }
    if (json) {
        QJsonObject document{{"ok", allOk}, {"sections", list}};
        addPath(document, QStringLiteral("settings"), path);
        outJson(document);
    }
    return allOk;
}

void printWrite(bool json, const QString& path, const batch::WriteResult& r) {
    if (!r.ok) {
        err(QStringLiteral("dbwizard: the connection test failed: ") +
            plainMessage(withWhy(r.message, r.why)) +
            QStringLiteral("\ndbwizard: nothing was written.\n"));
    }
    if (json) {
        QJsonObject entry = sectionJson(r.values);
        addPath(entry, QStringLiteral("settings"), path);
        entry["tested"] = r.tested;
        entry["ok"] = r.ok;
        entry["written"] = r.written;
        entry["message"] = q(r.message);
        entry["why"] = q(r.why);
        outJson(entry);
    } else if (r.written) {
        out(QStringLiteral("Written to \"%1\": %2 (%3)\n")
                .arg(path, sectionLine(r.values),
                     r.tested ? QStringLiteral("connection tested: OK")
                              : QStringLiteral("connection not tested")));
    }
}

void printCreateLogin(bool json, const QString& path, const batch::CreateLoginResult& r) {
    const auto outcomeName = [](provisioning::CheckOutcome o) {
        switch (o) {
        case provisioning::CheckOutcome::Passed:
            return QStringLiteral("OK");
        case provisioning::CheckOutcome::Failed:
            return QStringLiteral("failed");
        case provisioning::CheckOutcome::Unknown:
            break;
        }
        return QStringLiteral("unknown");
    };
    if (r.refused) {
        for (const auto& c : r.checks) {
            if (c.outcome == provisioning::CheckOutcome::Failed) {
                err(QStringLiteral("dbwizard: ") + oneLine(q(c.message)) + QLatin1Char('\n'));
            }
        }
        err(QStringLiteral("dbwizard: nothing was changed.\n"));
    } else if (r.exitStatus != batch::kExitSuccess) {
        err(QStringLiteral("dbwizard: ") + oneLine(withWhy(r.message, r.why)) + QLatin1Char('\n'));
        if (!r.written) {
            err(QStringLiteral("dbwizard: nothing was written.\n"));
        }
    }
    if (json) {
        QJsonArray checks;
        for (const auto& c : r.checks) {
            checks.append(QJsonObject{{"check", q(c.name)},
                                      {"outcome", c.outcome == provisioning::CheckOutcome::Passed
                                                      ? QStringLiteral("passed")
                                                      : outcomeName(c.outcome)},
                                      {"message", q(c.message)}});
        }
        QJsonObject entry = sectionJson(r.values);
        entry["settings"] = path;
        entry["checks"] = checks;
        entry["refused"] = r.refused;
        entry["script"] = r.script.empty() ? QJsonValue() : QJsonValue(q(r.script));
        entry["status"] = q(r.status);
        entry["statusMessage"] = q(r.statusMessage);
        entry["written"] = r.written;
        entry["message"] = q(r.message);
        entry["why"] = q(r.why);
        outJson(entry);
        return;
    }
    QString text;
    for (const auto& c : r.checks) {
        text += QStringLiteral("Check %1: %2").arg(q(c.name), outcomeName(c.outcome));
        if (c.outcome == provisioning::CheckOutcome::Unknown) {
            text += QStringLiteral(" (") + oneLine(q(c.message)) + QLatin1Char(')');
        }
        text += QLatin1Char('\n');
    }
    if (!r.script.empty()) {
        text += q(provisioning::kScriptPreviewHeading) + q(r.script);
    }
    if (r.status == u"0") {
        text += oneLine(q(r.statusMessage)) + QLatin1Char('\n');
    }
    if (r.written) {
        text += q(r.message) + QLatin1Char('\n') +
                QStringLiteral("Written to \"%1\": %2 (connection tested: OK)\n")
                    .arg(path, sectionLine(r.values));
    }
    out(text);
}

void printDatabases(bool json, const batch::DatabaseListResult& r) {
    if (!r.ok) {
        err(QStringLiteral("dbwizard: ") + plainMessage(withWhy(r.message, r.why)) +
            QLatin1Char('\n'));
    }
    const std::vector<Text> names(r.databases.begin(), r.databases.end());
    if (json) {
        outJson({{"provider", q(r.provider)},
                 {"server", q(r.server)},
                 {"port", r.port},
                 {"ok", r.ok},
                 {"message", q(r.message)},
                 {"why", q(r.why)},
                 {"databases", nameArray(names)}});
    } else {
        out(nameLines(names));
    }
}

void printServers(bool json, const std::vector<discovery::ServerEntry>& servers) {
    std::vector<Text> names;
    names.reserve(servers.size());
    for (const discovery::ServerEntry& entry : servers) {
        names.push_back(entry.name);
    }
    if (!json) {
        out(nameLines(names));
        return;
    }
    QJsonArray entries;
    for (const discovery::ServerEntry& entry : servers) {
        QJsonArray sources;
        for (const std::string& source : discovery::sourceNames(entry.sources)) {
            sources.append(QString::fromStdString(source));
        }
        QJsonObject object{{"server", q(entry.name)}, {"sources", sources}};
        if (entry.instancePort) {
            object.insert("instancePort", *entry.instancePort);
        }
        if (!entry.version.empty()) {
            object.insert("version", q(entry.version));
        }
        if (!entry.encryption.empty()) {
            object.insert("encryption", q(entry.encryption));
        }
        entries.append(object);
    }
    outJson({{"servers", nameArray(names)}, {"entries", entries}});
}

void printFoundDatabases(bool json, const std::vector<discovery::DatabaseRow>& rows) {
    if (json) {
        QJsonArray list;
        for (const discovery::DatabaseRow& row : rows) {
            list.append(QJsonObject{{"company", q(row.company)},
                                    {"server", q(row.server)},
                                    {"port", q(row.port)},
                                    {"database", q(row.database)},
                                    {"info", q(row.info)}});
        }
        outJsonArray(list);
        return;
    }
    QString text;
    for (const discovery::DatabaseRow& row : rows) {
        QStringList fields;
        for (const Text* field : {&row.company, &row.server, &row.port, &row.database, &row.info}) {
            fields << escapedName(q(*field));
        }
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    out(text);
}

void printDiagnosis(bool json, const diagnosis::Diagnosis& result) {
    // The report is the core's, which the window copies and saves as it is.
    const std::string report = json ? diagnosis::reportJson(result) : diagnosis::reportText(result);
    out(QString::fromUtf8(report.data(), qsizetype(report.size())));
}

} // namespace dbw::app
