// The account signed in to the system, where a Windows sign-in to SQL Server is the system's
// own (Windows' SSPI signs in as that account; no Kerberos ticket cache is involved).
#pragma once

#include <optional>
#include <string>

namespace dbw {

struct SignedInAccount {
    std::string name; // "DOMAIN\\user" (UTF-8), or the user's name alone; empty: not known
    std::string authentication; // "Kerberos (...)", "NTLM (...)" or "not known (...)"
};

// On Windows: the signed-in account's name (GetUserNameExW, else GetUserNameW) and whether a
// sign-in to the service principal (MSSQLSvc/host:port) would go by Kerberos or by NTLM: the
// package Windows' Negotiate picks for it, else what the machine's membership of a domain
// tells. Elsewhere nothing: a Windows sign-in there is the Kerberos ticket's.
std::optional<SignedInAccount> signedInAccount(const std::string& servicePrincipal);

} // namespace dbw
