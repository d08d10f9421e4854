// --create-login: the window's "Auto create user" without the window. Signed in with the
// operator's Windows account, it asks the server the checks of provisioning/LoginChecks, runs
// the login batch (inside an encrypted connection), and saves the ERP section as --write does
// once the new login has signed in and opened the database.
#pragma once

#include "batch/Batch.h"
#include "provisioning/LoginChecks.h"

#include <vector>

namespace dbw::batch {

struct CreateLoginRequest {
    Text system;                 // an ERP system whose provider is SQL Server (letter case ignored)
    Text server;                 // host, host:port, an IPv6 address, or [IPv6 address]:port
    Text database;               // not empty
    Text user;                   // empty: provisioning::kDefaultLoginName with a random password
    Text password;               // with a user: the password; else filled in here and never shown
    bool dryRun = false;         // the checks, and the batch shown; nothing changed or saved
    EncryptionChoice encryption; // of the new login's test; the batch's own connection is
                                 // always encrypted (encryptionForSecrets)
};

struct CreateLoginResult {
    SectionValues values; // the section as written (or as it would be written)
    std::vector<provisioning::LoginCheck> checks;
    bool signedIn = false; // the Windows-account connection was made
    bool refused = false;  // a check found a problem: nothing was sent that changes the server
    Text script;           // dry run: the batch as it would be sent, the password as "***"
    Text status;           // the batch's status row: nStatus and cStatus
    Text statusMessage;
    bool written = false;
    Text message; // the failure, in the window's words; on success "User created or updated
                  // successfully"
    Text why;     // when a connection did not connect: the short cause (FailureCause)
    int exitStatus = kExitFailed;
};

// The checks that need no connection and no password (the system and its provider, server,
// port, database, the names' length, the settings file). Throws UsageError.
void checkCreateLoginRequest(TextView fileName, const CreateLoginRequest& request);

// Throws UsageError, before any connection, for what checkCreateLoginRequest refuses and for
// values the new login could not sign in with or be saved with (provisioning::
// refusedLoginValues), --dry-run too.
// A connection that does not connect (the Windows account's, the new login's test) is
// explained by `cause`.
CreateLoginResult fCreateLogin(DataAccess& library, TextView fileName, CreateLoginRequest request,
                               const Progress& progress = {}, const FailureCause& cause = {});

} // namespace dbw::batch
