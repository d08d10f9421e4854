#include "KerberosCheck.h"

#include "text/TextRules.h"

#ifdef _WIN32
#include "system/SignedInAccount.h"

#include <optional>
#else
#include "ClientLibrary.h"
#include "db/DataAccess.h"

#include <gssapi/gssapi.h>
#include <krb5.h>
#include <memory>
#include <netdb.h>
#include <string>
#include <type_traits>
#endif

namespace dbw::sqldata {

bool driverReachedServer(TextView driverMessage) {
    const Text upper = upperCase(driverMessage);
    return !contains(upper, u"UNAVAILABLE OR DOES NOT EXIST") &&
           !contains(upper, u"TCP PROVIDER") && !contains(upper, u"TIMEOUT EXPIRED");
}

#ifdef _WIN32

Text kerberosSignInProblem(TextView, int, bool) {
    return {};
}

KerberosFacts kerberosFacts(const std::string& host, int port) {
    KerberosFacts f;
    f.servicePrincipal = "MSSQLSvc/" + host + ":" + std::to_string(port);
    f.servicePrincipalKnown = true;
    if (const std::optional<SignedInAccount> account = signedInAccount(f.servicePrincipal)) {
        f.systemSignIn = true;
        f.account = account->name;
        f.authentication = account->authentication;
    }
    return f;
}

Text kerberosCacheProblem() {
    return {};
}

#else

namespace {

// Owners of what GSSAPI and Kerberos hand out: each is released once when its owner goes,
// also when a later client call throws (every call is looked up in the library first and
// throws when it is missing). A release that itself cannot be made leaves the handle to the
// process: a destructor does not throw.
template <typename Release> void releaseQuietly(Release release) noexcept {
    try {
        release();
    } catch (...) {
    }
}

struct GssCredentialsRelease {
    void operator()(gss_cred_id_t credentials) const noexcept {
        releaseQuietly([&credentials] {
            OM_uint32 minor = 0;
            CLIENT_CALL(Gssapi, gss_release_cred)(&minor, &credentials);
        });
    }
};
using GssCredentials = std::unique_ptr<std::remove_pointer_t<gss_cred_id_t>, GssCredentialsRelease>;

struct GssNameRelease {
    void operator()(gss_name_t name) const noexcept {
        releaseQuietly([&name] {
            OM_uint32 minor = 0;
            CLIENT_CALL(Gssapi, gss_release_name)(&minor, &name);
        });
    }
};
using GssName = std::unique_ptr<std::remove_pointer_t<gss_name_t>, GssNameRelease>;

struct GssContextDelete {
    void operator()(gss_ctx_id_t context) const noexcept {
        releaseQuietly([&context] {
            OM_uint32 minor = 0;
            CLIENT_CALL(Gssapi, gss_delete_sec_context)(&minor, &context, GSS_C_NO_BUFFER);
        });
    }
};
using GssContext = std::unique_ptr<std::remove_pointer_t<gss_ctx_id_t>, GssContextDelete>;

// A buffer that GSSAPI fills.
struct GssBuffer {
    gss_buffer_desc value = GSS_C_EMPTY_BUFFER;

    GssBuffer() = default;
    GssBuffer(const GssBuffer&) = delete;
    GssBuffer& operator=(const GssBuffer&) = delete;
    ~GssBuffer() {
        if (value.value != nullptr) {
            releaseQuietly([this] {
                OM_uint32 minor = 0;
                CLIENT_CALL(Gssapi, gss_release_buffer)(&minor, &value);
            });
        }
    }
    std::string text() const { return {static_cast<const char*>(value.value), value.length}; }
};

struct KrbContextFree {
    void operator()(krb5_context context) const noexcept {
        releaseQuietly([context] { CLIENT_CALL(Kerberos, krb5_free_context)(context); });
    }
};
using KrbContext = std::unique_ptr<std::remove_pointer_t<krb5_context>, KrbContextFree>;

// What a Kerberos context gave is freed through that context (which its owner must outlive).
struct KrbCacheClose {
    krb5_context context;
    void operator()(krb5_ccache cache) const noexcept {
        releaseQuietly([this, cache] { CLIENT_CALL(Kerberos, krb5_cc_close)(context, cache); });
    }
};
using KrbCache = std::unique_ptr<std::remove_pointer_t<krb5_ccache>, KrbCacheClose>;

struct KrbPrincipalFree {
    krb5_context context;
    void operator()(krb5_principal principal) const noexcept {
        releaseQuietly([this, principal] {
            CLIENT_CALL(Kerberos, krb5_free_principal)(context, principal);
        });
    }
};
using KrbPrincipal = std::unique_ptr<std::remove_pointer_t<krb5_principal>, KrbPrincipalFree>;

struct KrbMessageFree {
    krb5_context context;
    void operator()(const char* message) const noexcept {
        releaseQuietly([this, message] {
            CLIENT_CALL(Kerberos, krb5_free_error_message)(context, message);
        });
    }
};
using KrbMessage = std::unique_ptr<const char, KrbMessageFree>;

// Kerberos' words for a status, minor (mechanism) codes first: "No Kerberos credentials
// available (default cache: FILE:/tmp/krb5cc_0)", "Server not found in Kerberos database".
std::string statusText(OM_uint32 major, OM_uint32 minor) {
    std::string text;
    for (const auto& [code, type] : {std::pair{minor, GSS_C_MECH_CODE}, {major, GSS_C_GSS_CODE}}) {
        if (code == 0 || (type == GSS_C_GSS_CODE && !text.empty())) {
            continue;
        }
        OM_uint32 context = 0;
        do {
            OM_uint32 ignored = 0;
            GssBuffer message;
            if (GSS_ERROR(CLIENT_CALL(Gssapi, gss_display_status)(
                    &ignored, code, type, GSS_C_NO_OID, &context, &message.value))) {
                break;
            }
            if (!text.empty()) {
                text += ", ";
            }
            text += message.text();
        } while (context != 0);
    }
    return text;
}

// The operator's Kerberos credentials for starting a sign-in; empty when there are none, with
// the status in major and minor.
GssCredentials initiatorCredentials(OM_uint32& major, OM_uint32& minor) {
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    major = CLIENT_CALL(Gssapi, gss_acquire_cred)(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE,
                                                  GSS_C_NO_OID_SET, GSS_C_INITIATE, &credentials,
                                                  nullptr, nullptr);
    return GssCredentials(credentials);
}

// The host as the drivers name it to Kerberos: a name without a dot by its canonical name
// when that has one (as FreeTDS does).
std::string canonicalHost(const std::string& host) {
    if (host.find('.') != std::string::npos) {
        return host;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    std::string name = host;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        if (found->ai_canonname != nullptr &&
            std::string(found->ai_canonname).find('.') != std::string::npos) {
            name = found->ai_canonname;
        }
        freeaddrinfo(found);
    }
    return name;
}

// Whether the KDC refused for the clocks: this machine's and the KDC's differ by more than the
// allowed skew (5 minutes by default), or the ticket starts later than the KDC's clock says. The
// krb5 mechanism gives the Kerberos error code as the minor status (the mechanism glue keeps a
// code unless another mechanism has taken it first).
bool clockRefused(OM_uint32 minor) {
    return minor == static_cast<OM_uint32>(KRB5KRB_AP_ERR_SKEW) ||
           minor == static_cast<OM_uint32>(KRB5KRB_AP_ERR_TKT_NYV);
}

// Why a Windows sign-in cannot start, in Kerberos' words and what to do; empty text when it can.
struct Problem {
    std::string text;
    bool clockSkew = false; // the KDC refused for the clocks' difference
};

// port 0: an instance whose port the driver looks up; only the ticket can be checked.
Problem problem(const std::string& host, int port, bool reached) {
    OM_uint32 major = 0;
    OM_uint32 minor = 0;
    const GssCredentials credentials = initiatorCredentials(major, minor);
    if (GSS_ERROR(major)) {
        return {"No Kerberos ticket for Windows sign-in (" + statusText(major, minor) +
                "): sign in with kinit, or use a SQL login."};
    }
    if (port == 0 || !reached) {
        return {};
    }
    // The name FreeTDS and Microsoft's driver ask for, as a Kerberos principal name.
    const std::string service = "MSSQLSvc/" + canonicalHost(host) + ":" + std::to_string(port);
    static gss_OID_desc principalType = {
        10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01")};
    gss_buffer_desc nameText{service.size(), const_cast<char*>(service.data())};
    gss_name_t importedName = GSS_C_NO_NAME;
    major = CLIENT_CALL(Gssapi, gss_import_name)(&minor, &nameText, &principalType, &importedName);
    const GssName target(importedName);
    if (GSS_ERROR(major)) {
        return {"Kerberos cannot name the server " + service + " (" + statusText(major, minor) +
                ")."};
    }
    gss_ctx_id_t startedContext = GSS_C_NO_CONTEXT;
    GssBuffer token;
    major = CLIENT_CALL(Gssapi, gss_init_sec_context)(
        &minor, credentials.get(), &startedContext, target.get(), GSS_C_NO_OID, 0, 0,
        GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token.value, nullptr, nullptr);
    const GssContext context(startedContext);
    if (GSS_ERROR(major)) {
        const std::string refused =
            "Kerberos gives no ticket for the server " + service + " (" + statusText(major, minor);
        if (clockRefused(minor)) {
            // A ticket cache got while the clock was wrong keeps the KDC's offset of that time
            // (kdc_timesync): after the clock is set, only a new kinit drops it.
            return {refused + "): this machine's clock and the domain controller's differ by more "
                              "than Kerberos allows (5 minutes by default); set this machine's "
                              "clock to the domain's time, then sign in with kinit again.",
                    true};
        }
        return {refused + "): its service principal name must be registered, or use a SQL login."};
    }
    return {};
}

// The default cache's principal, read through Kerberos itself (the path "klist" takes).
std::string cacheProblem() {
    krb5_context opened = nullptr;
    if (CLIENT_CALL(Kerberos, krb5_init_context)(&opened) != 0) {
        return {};
    }
    const KrbContext context(opened);
    krb5_error_code code = 0;
    {
        krb5_ccache defaultCache = nullptr;
        code = CLIENT_CALL(Kerberos, krb5_cc_default)(context.get(), &defaultCache);
        const KrbCache cache(defaultCache, KrbCacheClose{context.get()});
        if (code == 0) {
            krb5_principal found = nullptr;
            code = CLIENT_CALL(Kerberos, krb5_cc_get_principal)(context.get(), cache.get(), &found);
            const KrbPrincipal principal(found, KrbPrincipalFree{context.get()});
        }
    }
    if (code != 0 && code != KRB5_FCC_NOFILE) {
        const KrbMessage message(CLIENT_CALL(Kerberos, krb5_get_error_message)(context.get(), code),
                                 KrbMessageFree{context.get()});
        return "No Kerberos ticket for Windows sign-in (" + std::string(message.get()) +
               "): sign in with kinit, or use a SQL login.";
    }
    return {};
}

} // namespace

Text kerberosCacheProblem() {
    try {
        return textFromUtf8(cacheProblem());
    } catch (const DataAccessError&) {
        return {}; // no Kerberos library here: nothing to tell
    }
}

Text kerberosSignInProblem(TextView server, int port, bool reached) {
    // "host\instance": Kerberos names the host; without a port the driver asks the instance's.
    const std::size_t instance = server.find(u'\\');
    const TextView host = server.substr(0, instance);
    if (port == 0 && instance == TextView::npos) {
        port = 1433;
    }
    try {
        return textFromUtf8(problem(utf8FromText(host), port, reached).text);
    } catch (const DataAccessError&) {
        return {}; // no GSSAPI here: nothing to tell
    }
}

KerberosFacts kerberosFacts(const std::string& host, int port) {
    KerberosFacts f;
    try {
        f.servicePrincipal = "MSSQLSvc/" + canonicalHost(host) + ":" + std::to_string(port);
        if (const Text cache = kerberosCacheProblem(); !cache.empty()) {
            f.problem = cache;
            return f;
        }
        OM_uint32 major = 0;
        OM_uint32 minor = 0;
        if (const GssCredentials credentials = initiatorCredentials(major, minor);
            !GSS_ERROR(major)) {
            gss_name_t inquired = GSS_C_NO_NAME;
            OM_uint32 lifetime = 0;
            major = CLIENT_CALL(Gssapi, gss_inquire_cred)(&minor, credentials.get(), &inquired,
                                                          &lifetime, nullptr, nullptr);
            const GssName name(inquired);
            if (!GSS_ERROR(major)) {
                GssBuffer text;
                if (!GSS_ERROR(CLIENT_CALL(Gssapi, gss_display_name)(&minor, name.get(),
                                                                     &text.value, nullptr))) {
                    f.principal = text.text();
                }
                f.expires = "in " + std::to_string(lifetime / 60) + " min";
            }
        }
        const Problem p = problem(host, port, true);
        f.problem = textFromUtf8(p.text);
        f.clockSkew = p.clockSkew;
        f.servicePrincipalKnown = !f.principal.empty() && f.problem.empty();
    } catch (const DataAccessError&) {
        // no GSSAPI here: nothing to tell
    }
    return f;
}

#endif

} // namespace dbw::sqldata
