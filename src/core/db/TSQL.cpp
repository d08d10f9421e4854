#include "db/TSQL.h"

#include "text/HostPort.h"
#include "text/TextRules.h"

#include <string>

namespace dbw {

PortConversionError::PortConversionError(TextView portText)
    : std::invalid_argument("Port \"" + utf8FromText(portText) + "\" " + portTextProblem(portText) +
                            ".") {}

std::int32_t portFromText(TextView portText) {
    if (!portTextProblem(portText).empty()) {
        throw PortConversionError(portText);
    }
    return static_cast<std::int32_t>(std::stoi(utf8FromText(portText)));
}

namespace {

// Opens the connection and puts the outcome into c_out in the connector's words.
bool openReporting(Connection& connection, TextView success, TextView failurePrefix, Text& c_out) {
    try {
        connection.Connect();
    } catch (const std::exception& e) {
        c_out = Text(failurePrefix) + textFromUtf8(e.what());
        return false;
    }
    c_out = Text(success);
    return true;
}

} // namespace

TSQL::TSQL(DataAccess& library) : UniQuery(library.createQuery()) {}

bool TSQL::fDBConnectToServer(Connection& UniConnection, TextView c_provider, TextView c_server,
                              TextView c_port, TextView c_windows_auth, TextView c_user,
                              TextView c_password, Text& c_out) {
    auto& p = UniConnection.properties;
    UniConnection.Disconnect();
    p.ProviderName = Text(c_provider);
    p.Server = Text(c_server);
    if (!c_port.empty()) {
        p.Port = portFromText(c_port);
    }
    const ProviderRow* provider = findProvider(c_provider);
    const SignIn signIn = equals(c_windows_auth, u"T") ? SignIn::WindowsAccount : SignIn::Login;
    const Text authentication = authenticationOption(provider, signIn);
    if (signIn == SignIn::WindowsAccount) {
        if (authentication.empty()) {
            c_out = u"Windows authentication is possible only with Microsoft SQL Server.";
            return false;
        }
        p.Username.clear();
        p.Password.clear();
    } else {
        p.Username = Text(c_user);
        p.Password = Text(c_password);
    }
    // A provider without the option keeps what the connection had.
    if (!authentication.empty()) {
        p.Authentication = authentication;
    }
    p.Database.clear();
    return openReporting(UniConnection, u"SQL Server connected",
                         u"Error connecting to sql server: ", c_out);
}

bool TSQL::fDBConnectToDB(Connection& UniConnection, TextView c_db, Text& c_out) {
    if (!UniConnection.Connected()) {
        c_out = u"Connection to database not established.";
        return false;
    }
    UniConnection.Disconnect();
    UniConnection.properties.Database = Text(c_db);
    return openReporting(UniConnection, u"Database connected", u"Error connecting to database: ",
                         c_out);
}

ConnectionTest TSQL::fDBConnectToServerAndDB(Connection& UniConnection,
                                             const ConnectionTarget& target) {
    ConnectionTest test;
    try {
        test.server = fDBConnectToServer(UniConnection, target.provider, target.server, target.port,
                                         target.windowsAuth, target.user, target.password,
                                         test.serverMessage);
    } catch (const PortConversionError& e) {
        test.serverMessage = textFromUtf8(e.what());
        test.portError = std::current_exception();
    }
    test.database = fDBConnectToDB(UniConnection, target.database, test.databaseMessage);
    return test;
}

template <typename T, typename Read>
T TSQL::readFirstValue(Connection& connection, TextView sql, Read read) {
    if (!connection.Connected()) {
        return T{};
    }
    try {
        UniQuery->Close();
        UniQuery->setConnection(connection);
        UniQuery->setSQL(Text(sql));
        UniQuery->Open();
        return read(UniQuery->field(0));
    } catch (const std::exception&) {
        return T{};
    }
}

Text TSQL::fDBGetStringValue(Connection& UniConnection, TextView c_sql) {
    return readFirstValue<Text>(UniConnection, c_sql, [](const Field& f) { return f.AsString(); });
}

std::int32_t TSQL::fDBGetIntegerValue(Connection& UniConnection, TextView c_sql) {
    return readFirstValue<std::int32_t>(UniConnection, c_sql,
                                        [](const Field& f) { return f.AsInteger(); });
}

double TSQL::fDBGetDoubleValue(Connection& UniConnection, TextView c_sql) {
    return readFirstValue<double>(UniConnection, c_sql, [](const Field& f) { return f.AsFloat(); });
}

} // namespace dbw
