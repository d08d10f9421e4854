// Where a Windows sign-in is the system's own (Windows' SSPI), the signed-in account is named
// and how Windows would authenticate it is said; elsewhere the Kerberos ticket tells instead.
#include "system/SignedInAccount.h"

#include <gtest/gtest.h>

using namespace dbw;

TEST(SignedInAccount, NamesTheAccountAndItsAuthentication) {
    const std::optional<SignedInAccount> account = signedInAccount("MSSQLSvc/127.0.0.1:1433");
    if (!account) {
        GTEST_SKIP() << "a Windows sign-in here goes by the Kerberos ticket";
    }
    EXPECT_FALSE(account->name.empty());
    const std::string& said = account->authentication;
    EXPECT_TRUE(said.starts_with("Kerberos (") || said.starts_with("NTLM (") ||
                said.starts_with("not known"))
        << said;
}
