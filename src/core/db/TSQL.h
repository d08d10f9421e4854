// The connector: the one place where the wizard opens database connections. Every outcome
// is a Boolean and a message; what each return path leaves on the connection is fixed, since
// the review page and the settings file read it back.
#pragma once

#include "db/DataAccess.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace dbw {

// A port text that is not a whole number. Not caught by the connector: its callers decide
// what the operator sees.
class PortConversionError : public std::invalid_argument {
public:
    explicit PortConversionError(TextView portText);
};

// A connection as the credentials page describes it.
struct ConnectionTarget {
    Text provider; // provider name
    Text server;
    Text port;               // may be empty: the connection keeps its port
    Text windowsAuth = u"F"; // the connector's flag: "T" signs in with the Windows account
    Text user;
    Text password;
    Text database;
};

// The outcome of fDBConnectToServerAndDB: each step's result and message.
struct ConnectionTest {
    bool server = false;
    bool database = false;
    Text serverMessage;
    Text databaseMessage;
    // The PortConversionError of a port text that is not a whole number (serverMessage holds
    // its text), for callers that let it go on rather than report it.
    std::exception_ptr portError;
};

class TSQL {
public:
    explicit TSQL(DataAccess& library);

    // Opens UniConnection on a server. c_windows_auth "T" selects the operator's Windows
    // account (a provider whose row takes Windows sign-in); anything else, c_user and
    // c_password. An empty c_port keeps the connection's port. Throws PortConversionError for
    // a port text that is not a whole number.
    bool fDBConnectToServer(Connection& UniConnection, TextView c_provider, TextView c_server,
                            TextView c_port, TextView c_windows_auth, TextView c_user,
                            TextView c_password, Text& c_out);

    // Reopens an open connection on the named database.
    bool fDBConnectToDB(Connection& UniConnection, TextView c_db, Text& c_out);

    // Tests a connection as the review page does: fDBConnectToServer, then fDBConnectToDB on
    // that connection (which fails, "not established", when the server step did). A port
    // text that is not a whole number fails the server step with PortConversionError's
    // message (and portError) instead of throwing.
    ConnectionTest fDBConnectToServerAndDB(Connection& UniConnection,
                                           const ConnectionTarget& target);

    // The first column of the statement's first row; the empty text / 0 on a closed connection
    // or on any failure.
    Text fDBGetStringValue(Connection& UniConnection, TextView c_sql);
    std::int32_t fDBGetIntegerValue(Connection& UniConnection, TextView c_sql);
    double fDBGetDoubleValue(Connection& UniConnection, TextView c_sql);

private:
    template <typename T, typename Read>
    T readFirstValue(Connection& connection, TextView sql, Read read);

    std::unique_ptr<Query> UniQuery;
};

// The port of a port text by portTextProblem's rule (1 to 65535 in decimal digits alone);
// PortConversionError, saying why, for any other text.
std::int32_t portFromText(TextView portText);

} // namespace dbw
