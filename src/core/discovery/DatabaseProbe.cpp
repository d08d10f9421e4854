#include "discovery/DatabaseProbe.h"

#include "text/HostPort.h"
#include "text/TextRules.h"

#include <string>
#include <utility>

namespace dbw::discovery {

ServerAndPort splitServerEntry(TextView entry) {
    HostPort parts = splitHostPort(entry, IPv6Literals::NotRecognised);
    if (parts.split && parts.host == u"127.0.0.1") {
        parts.host = u"localhost";
    }
    return {std::move(parts.host), std::move(parts.port)};
}

bool walkServer(ProbeContext& context, const Text& entry, TextView c_erp, TextView c_provider,
                const std::atomic<bool>* cancel) {
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    // Named copies, not a structured binding: lambdas below capture them.
    const ServerAndPort split = splitServerEntry(entry);
    const Text& server = split.server;
    const Text& port = split.port;
    const auto serverFailed = [&](TextView message) {
        Text line = u"Error connecting to server " + server + u":" + port + u" - " + Text(message);
        if (context.explain != nullptr && *context.explain && !cancelled()) {
            const Text why = (*context.explain)(split, message);
            if (!why.empty()) {
                line += u" (why: " + why + u")";
            }
        }
        context.report.logLine(line);
    };
    Text out;
    const auto signIn = [&] {
        try {
            // An entry without a port must not inherit the previous entry's.
            if (port.empty()) {
                context.connection.properties.Port = 0;
            }
            if (context.login != nullptr) {
                return context.sql.fDBConnectToServer(context.connection, c_provider, server, port,
                                                      u"F", context.login->user,
                                                      context.login->password, out);
            }
            return context.sql.fDBConnectToServer(context.connection, c_provider, server, port,
                                                  u"T", u"", u"", out);
        } catch (const std::exception& e) {
            out = textFromUtf8(e.what());
            return false;
        }
    };
    if (cancelled()) {
        return false;
    }
    const bool signedIn = signIn();
    if (cancelled()) {
        return false;
    }
    if (!signedIn) {
        serverFailed(out);
        return true;
    }
    TextList databases;
    try {
        databases = context.loadDatabaseList();
    } catch (const std::exception& e) {
        if (cancelled()) {
            return false;
        }
        serverFailed(textFromUtf8(e.what()));
        return true;
    }
    context.report.serverAnswered(static_cast<std::size_t>(databases.count()));
    for (const Text& name : databases) {
        if (cancelled()) {
            return false;
        }
        if (!context.connection.Connected()) {
            // A refused database closed the connection: sign in again, so that the
            // databases after it are still tried.
            const bool again = signIn();
            if (cancelled()) {
                return false;
            }
            if (!again) {
                serverFailed(out);
                break;
            }
        }
        Text message;
        const bool opened = context.sql.fDBConnectToDB(context.connection, name, message);
        if (cancelled()) {
            return false;
        }
        if (!opened) {
            context.report.logLine(u"Error connecting to database " + name + u":" + message);
            continue;
        }
        DatabaseRow row{{}, name, server, {}, port};
        if (equals(c_erp, u"Pantheon")) {
            try {
                context.query.Close();
                context.query.setSQL(kPantheonProbeQuery);
                context.query.Open();
                row.company = context.query.fieldByName(u"acRegUser").AsString();
                row.info = u"Last login = " + context.query.fieldByName(u"adLastLogin").AsString();
                // Ends the statement, so that the session can switch to the next database.
                context.query.Close();
            } catch (const std::exception&) {
                context.query.Close();
                continue; // not a Pantheon database
            }
            if (cancelled()) {
                return false;
            }
        }
        context.report.addRow(row);
    }
    return true;
}

namespace {

// "1 server", "3 databases".
Text counted(std::size_t n, TextView one, TextView many) {
    return textFromUtf8(std::to_string(n)) + u" " + Text(n == 1 ? one : many);
}

} // namespace

Text noDatabaseFoundText(const WalkCounts& counts) {
    if (counts.servers == 0) {
        return u"No database was found: the server search found no SQL Server to open "
               u"databases on.";
    }
    return u"No database was found: " + counted(counts.servers, u"server was", u"servers were") +
           u" tried, " + textFromUtf8(std::to_string(counts.answered)) + u" of them signed in, " +
           counted(counts.databases, u"database was", u"databases were") + u" tried" +
           (counts.answered < counts.servers ? Text(u" (each failure is listed above)") : Text()) +
           u".";
}

void pAutoFindERPDatabases(ProbeContext& context, const TextList& servers, TextView c_erp,
                           TextView c_provider) {
    context.report.clearLog();
    for (const Text& entry : servers) {
        walkServer(context, entry, c_erp, c_provider);
    }
}

} // namespace dbw::discovery
