// What "Auto create user" asks the server before its batch runs. Each check is one read-only
// query on the operator's Windows-authenticated connection and tells a reason why the batch
// would make a login that cannot sign in, or would fail halfway: a server that takes Windows
// sign-in only, missing rights, a principal of that name that is no SQL login or is disabled, a
// database user of that name bound to another login, a user name or password the batch's
// variables would change. The values enter the queries as the batch's do (quoted literals and
// a bracketed identifier, through query macros).
#pragma once

#include "db/DataAccess.h"
#include "text/Text.h"

#include <cstddef>
#include <vector>

namespace dbw::provisioning {

// The type the batch gives its user-name and password variables: the conversion the values go
// through before the login is made (provisioning_test pins it to the batch's declarations).
inline constexpr char16_t kScriptValueType[] = u"nvarchar(255)";

// The login name "Auto create user" fills in when the user field is empty (the window's /USER
// replaces it).
inline constexpr char16_t kDefaultLoginName[] = u"Korvex";

// The most a SQL Server name (sysname: a login, a database user, a database) holds, counted as
// SQL Server counts it, in UTF-16 code units.
inline constexpr std::size_t kMaxNameLength = 128;

// The user name and database name beyond kMaxNameLength, each with the limit and what to do;
// empty when both fit. No server is asked.
Text nameLengthMessage(TextView user, TextView database);

// What the values of the new login must be before any server is asked or any login changed,
// each problem with what to do (separated by blank lines; empty when none): the names within
// kMaxNameLength, and every value of the connection the new login will sign in with
// (`newLogin`: provider, server, port, user name, password, database, encryption) one that
// `library` can hand its driver (DataAccess::checkConnectionValues) and that the settings file
// can store in the connection section of `systemType` for `system`
// (checkConnectionSectionStorable): a login whose password the program could not use or keep
// would be changed on the server and then be of no use.
Text refusedLoginValues(DataAccess& library, const ConnectionProperties& newLogin, int systemType,
                        TextView system);

enum class CheckOutcome { Passed, Failed, Unknown };

struct LoginCheck {
    Text name; // what was checked, for a listing ("authentication mode", ...)
    CheckOutcome outcome = CheckOutcome::Passed;
    Text message; // Failed: the problem and what to do; Unknown: why the server did not tell
};

struct LoginCheckValues {
    Text database;
    Text user;
    Text password;
};

// Every check, in this order: authentication mode, rights, server principal, database user,
// values kept. A check whose query the server does not let the operator run, or that it
// answers with NULL, is Unknown (and stops nothing). The connection must be open.
std::vector<LoginCheck> fCheckLogin(DataAccess& library, Connection& connection,
                                    const LoginCheckValues& values);

// The messages of the failed checks, separated by blank lines; empty when none failed.
Text failedChecksMessage(const std::vector<LoginCheck>& checks);

} // namespace dbw::provisioning
