// Why a Windows sign-in to SQL Server failed where it runs over Kerberos (the ODBC drivers
// elsewhere than Windows): no ticket, clocks too far apart, or no principal for the server.
#pragma once

#include "text/Text.h"

#include <string>

namespace dbw::sqldata {

// What the operator needs to know when a Windows sign-in to a server (host or host\instance;
// port 0: the default 1433, or the instance's) failed: that there is no Kerberos ticket (and
// to sign in with kinit), or, when the driver reached the server (`reached`), that Kerberos
// gives no ticket for it with Kerberos' reason: the clocks of this machine and the KDC differ
// too much (and to set the clock), or no principal is registered; empty when Kerberos
// would let the sign-in start, when GSSAPI is not installed, and on Windows (which signs in
// by SSPI).
Text kerberosSignInProblem(TextView server, int port, bool reached);

// Why the operator's Kerberos ticket cache cannot be used at all, when it exists but cannot be
// read (an empty or damaged cache file, on which the Kerberos library that the drivers use can
// crash): checked before a Windows sign-in is handed to a driver. Empty when there is no cache
// (the driver may still find credentials elsewhere), when it reads, and on Windows.
Text kerberosCacheProblem();

// What a Windows sign-in to host:port would use: the ticket's principal and its end, the
// service principal the drivers ask for (MSSQLSvc/host:port) and whether the KDC gives a ticket
// for it (what kvno finds out), with kerberosSignInProblem's words when it cannot start. On
// Windows (SSPI) instead the signed-in account and how Windows would authenticate it.
struct KerberosFacts {
    bool systemSignIn = false; // Windows' own sign-in (SSPI): account and authentication
    std::string account;
    std::string authentication;
    std::string principal;
    std::string expires;
    std::string servicePrincipal;
    bool servicePrincipalKnown = false;
    Text problem;
    bool clockSkew = false; // the KDC refused the server's ticket: the clocks differ too much
};
KerberosFacts kerberosFacts(const std::string& host, int port);

// False when a driver's message says that the server was not reached at all, or did not answer
// within the time-out (FreeTDS's "unavailable or does not exist" and "Timeout expired",
// Microsoft's "TCP Provider" and "Login timeout expired").
bool driverReachedServer(TextView driverMessage);

} // namespace dbw::sqldata
