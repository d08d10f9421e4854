// The SQL login provisioning: the T-SQL batch that creates or updates an SQL Server login and
// makes it owner of a database, how the three values enter it, and the random password.
#pragma once

#include "text/Text.h"

#include <cstdint>
#include <map>
#include <stdexcept>

namespace dbw::provisioning {

// The batch, with the placeholders "&db", "&user" and "&password" (query macros). It returns
// one row: nStatus ("0" success, "1" failure) and cStatus (a message).
extern const char16_t kAddMSSQLUserScript[];

// A T-SQL identifier in square brackets, every "]" doubled.
Text sqlBracketedIdentifier(TextView name);

// A T-SQL Unicode string literal N'...', every "'" doubled.
Text sqlUnicodeLiteral(TextView value);

// The three macros of the batch, each value quoted for the place it takes: the database as a
// bracketed identifier, the user name and the password as Unicode string literals. No value
// can change the statements.
std::map<Text, Text> fAddMSSQLUserMacros(TextView db, TextView user, TextView password);

// The batch with the three values put in, as the server receives it.
Text fAddMSSQLUserScript(TextView db, TextView user, TextView password);

// What the batch will do, said before it runs: the login, the database and the role.
Text provisioningPlanText(TextView server, TextView db, TextView user);

// The line before a batch shown and not run (--create-login --dry-run, "Show script…").
inline constexpr TextView kScriptPreviewHeading =
    u"Would run, signed in with the Windows account:\n";
// The batch as --create-login --dry-run prints it: the password as "***".
Text provisioningScriptPreview(TextView db, TextView user);

// The success message, with the login and the database it is about.
Text provisionedText(TextView db, TextView user);

// n letters, each drawn uniformly from a-z and A-Z with the system's strong random source.
// Throws std::invalid_argument when n is below 1.
Text fRandomPassword(std::int32_t n);

} // namespace dbw::provisioning
