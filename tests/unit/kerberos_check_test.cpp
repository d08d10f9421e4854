// Whether a driver's message says that the server was reached: only then does the Windows
// sign-in's failure ask Kerberos about the server's principal, and the encryption's failure
// probe the server. The messages are the drivers' own (FreeTDS's and Microsoft's ODBC drivers
// through Qt, several diagnostic records in one text).
#include "KerberosCheck.h"

#include <gtest/gtest.h>

using namespace dbw;

TEST(DriverReachedServer, ReadsTheDriversMessages) {
    struct Case {
        const char16_t* message;
        bool reached;
    };
    const Case cases[] = {
        // Nothing answered at the address: a closed port, an unknown host.
        {u"[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not "
         u"exist [FreeTDS][SQL Server]Unable to connect to data source",
         false},
        {u"[Microsoft][ODBC Driver 18 for SQL Server]TCP Provider: Error code 0x2749 "
         u"[Microsoft][ODBC Driver 18 for SQL Server]A network-related or instance-specific error "
         u"has occurred while establishing a connection to SQL Server.",
         false},
        // Something took the connection and never answered.
        {u"[FreeTDS][SQL Server]Unable to connect: Timeout expired", false},
        {u"[Microsoft][ODBC Driver 18 for SQL Server]Login timeout expired", false},
        // Letter case does not matter.
        {u"adaptive server is UNAVAILABLE OR DOES NOT EXIST", false},
        {u"tcp provider: error code 0x68", false},
        // The server answered: a refused sign-in, a missing database, a failed handshake.
        {u"[FreeTDS][SQL Server]Login failed for user 'sa'. [FreeTDS][SQL Server]Unable to "
         u"connect to data source",
         true},
        {u"[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Login failed for user 'sa'.",
         true},
        {u"[FreeTDS][SQL Server]Cannot open database \"erp\" requested by the login. The login "
         u"failed.",
         true},
        {u"[FreeTDS][SQL Server]Unable to connect: Adaptive Server connection failed", true},
        {u"[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: [error:0A000086:SSL "
         u"routines::certificate verify failed:unable to get local issuer certificate]",
         true},
        // A message that says nothing of the kind.
        {u"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sqldata::driverReachedServer(c.message), c.reached) << utf8FromText(c.message);
    }
}
