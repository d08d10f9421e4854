// Outside Windows a Windows sign-in goes by the operator's Kerberos ticket (sqldata's
// KerberosCheck tells of it), not by the account signed in to the system.
#include "system/SignedInAccount.h"

namespace dbw {

std::optional<SignedInAccount> signedInAccount(const std::string&) {
    return std::nullopt;
}

} // namespace dbw
