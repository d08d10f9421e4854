// The signed-in Windows account and how Windows would authenticate it to a server: SSPI's
// Negotiate package is started for the server's service principal (no byte goes to the
// server; on a domain member Kerberos may ask the domain controller for the ticket, as the
// sign-in itself does) and asked which package it chose.
#include "system/SignedInAccount.h"
#include "text/Text.h"

#include <string>
#include <windows.h>
#define SECURITY_WIN32
#include <lm.h>
#include <security.h>
#include <sspi.h>

namespace dbw {

namespace {

std::string utf8(const wchar_t* text) {
    return utf8FromText(Text(reinterpret_cast<const char16_t*>(text)));
}

std::string accountName() {
    wchar_t buffer[512];
    ULONG size = 512;
    if (GetUserNameExW(NameSamCompatible, buffer, &size) != 0 && size > 0) {
        return utf8(buffer);
    }
    DWORD length = 512;
    if (GetUserNameW(buffer, &length) != 0 && length > 0) {
        return utf8(buffer);
    }
    return {};
}

// "Kerberos" or "NTLM": the package Negotiate picked for the first token to the service
// principal; empty when SSPI did not say.
std::string negotiatedPackage(const std::string& servicePrincipal) {
    CredHandle credentials;
    TimeStamp expiry;
    wchar_t negotiate[] = L"Negotiate";
    if (AcquireCredentialsHandleW(nullptr, negotiate, SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                  nullptr, nullptr, &credentials, &expiry) != SEC_E_OK) {
        return {};
    }
    const Text wide = textFromUtf8(servicePrincipal);
    std::wstring target(wide.begin(), wide.end());
    CtxtHandle context;
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    const SECURITY_STATUS started = InitializeSecurityContextW(
        &credentials, nullptr, target.data(), ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0,
        SECURITY_NATIVE_DREP, nullptr, 0, &context, &output, &attributes, &expiry);
    std::string package;
    if (started == SEC_E_OK || started == SEC_I_CONTINUE_NEEDED ||
        started == SEC_I_COMPLETE_NEEDED || started == SEC_I_COMPLETE_AND_CONTINUE) {
        SecPkgContext_NegotiationInfoW info{};
        if (QueryContextAttributesW(&context, SECPKG_ATTR_NEGOTIATION_INFO, &info) == SEC_E_OK &&
            info.PackageInfo != nullptr) {
            package = utf8(info.PackageInfo->Name);
            FreeContextBuffer(info.PackageInfo);
        }
        DeleteSecurityContext(&context);
    }
    if (token.pvBuffer != nullptr) {
        FreeContextBuffer(token.pvBuffer);
    }
    FreeCredentialsHandle(&credentials);
    return package;
}

// The domain this machine is a member of; empty in a workgroup. Unknown: the system did not say.
std::string joinedDomain(bool& known) {
    LPWSTR name = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    known = NetGetJoinInformation(nullptr, &name, &status) == NERR_Success;
    std::string domain;
    if (known && status == NetSetupDomainName && name != nullptr) {
        domain = utf8(name);
    }
    if (name != nullptr) {
        NetApiBufferFree(name);
    }
    known = known && status != NetSetupUnknownStatus;
    return domain;
}

} // namespace

std::optional<SignedInAccount> signedInAccount(const std::string& servicePrincipal) {
    SignedInAccount account;
    account.name = accountName();
    const std::string package = negotiatedPackage(servicePrincipal);
    bool known = false;
    const std::string domain = joinedDomain(known);
    if (package == "Kerberos" || package == "NTLM") {
        account.authentication =
            package + " (as Windows negotiates it for " + servicePrincipal + ")";
    } else if (known && domain.empty()) {
        account.authentication = "NTLM (this machine is in no domain)";
    } else if (!domain.empty()) {
        account.authentication = "not known (this machine is in the domain " + domain +
                                 ": Kerberos where the server's service principal is "
                                 "registered, else NTLM)";
    } else {
        account.authentication = "not known";
    }
    return account;
}

} // namespace dbw
