#include "KerberosCheck.h"

#include "text/TextRules.h"

#ifndef _WIN32
#include "ClientLibrary.h"
#include "db/DataAccess.h"

#include <gssapi/gssapi.h>
#include <krb5.h>
#include <netdb.h>
#include <string>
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
    return f;
}

Text kerberosCacheProblem() {
    return {};
}

#else

namespace {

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
            gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
            if (GSS_ERROR(CLIENT_CALL(Gssapi, gss_display_status)(
                    &ignored, code, type, GSS_C_NO_OID, &context, &message))) {
                break;
            }
            if (!text.empty()) {
                text += ", ";
            }
            text.append(static_cast<const char*>(message.value), message.length);
            CLIENT_CALL(Gssapi, gss_release_buffer)(&ignored, &message);
        } while (context != 0);
    }
    return text;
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

// port 0: an instance whose port the driver looks up; only the ticket can be checked.
std::string problem(const std::string& host, int port, bool reached) {
    OM_uint32 minor = 0;
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    OM_uint32 major = CLIENT_CALL(Gssapi, gss_acquire_cred)(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE,
                                                            GSS_C_NO_OID_SET, GSS_C_INITIATE,
                                                            &credentials, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        return "No Kerberos ticket for Windows sign-in (" + statusText(major, minor) +
               "): sign in with kinit, or use a SQL login.";
    }
    if (port == 0 || !reached) {
        OM_uint32 ignored = 0;
        CLIENT_CALL(Gssapi, gss_release_cred)(&ignored, &credentials);
        return {};
    }
    // The name FreeTDS and Microsoft's driver ask for, as a Kerberos principal name.
    const std::string service = "MSSQLSvc/" + canonicalHost(host) + ":" + std::to_string(port);
    static gss_OID_desc principalType = {
        10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01")};
    gss_buffer_desc nameText{service.size(), const_cast<char*>(service.data())};
    gss_name_t target = GSS_C_NO_NAME;
    std::string reason;
    major = CLIENT_CALL(Gssapi, gss_import_name)(&minor, &nameText, &principalType, &target);
    if (GSS_ERROR(major)) {
        reason =
            "Kerberos cannot name the server " + service + " (" + statusText(major, minor) + ").";
    } else {
        gss_ctx_id_t context = GSS_C_NO_CONTEXT;
        gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
        major = CLIENT_CALL(Gssapi, gss_init_sec_context)(
            &minor, credentials, &context, target, GSS_C_NO_OID, 0, 0, GSS_C_NO_CHANNEL_BINDINGS,
            GSS_C_NO_BUFFER, nullptr, &token, nullptr, nullptr);
        if (GSS_ERROR(major)) {
            reason = "Kerberos gives no ticket for the server " + service + " (" +
                     statusText(major, minor) +
                     "): its service principal name must be registered, or use a SQL login.";
        }
        OM_uint32 ignored = 0;
        CLIENT_CALL(Gssapi, gss_release_buffer)(&ignored, &token);
        if (context != GSS_C_NO_CONTEXT) {
            CLIENT_CALL(Gssapi, gss_delete_sec_context)(&ignored, &context, GSS_C_NO_BUFFER);
        }
        CLIENT_CALL(Gssapi, gss_release_name)(&ignored, &target);
    }
    OM_uint32 ignored = 0;
    CLIENT_CALL(Gssapi, gss_release_cred)(&ignored, &credentials);
    return reason;
}

// The default cache's principal, read through Kerberos itself (the path "klist" takes).
std::string cacheProblem() {
    krb5_context context = nullptr;
    if (CLIENT_CALL(Kerberos, krb5_init_context)(&context) != 0) {
        return {};
    }
    std::string reason;
    krb5_ccache cache = nullptr;
    krb5_error_code code = CLIENT_CALL(Kerberos, krb5_cc_default)(context, &cache);
    if (code == 0) {
        krb5_principal principal = nullptr;
        code = CLIENT_CALL(Kerberos, krb5_cc_get_principal)(context, cache, &principal);
        if (code == 0) {
            CLIENT_CALL(Kerberos, krb5_free_principal)(context, principal);
        }
        CLIENT_CALL(Kerberos, krb5_cc_close)(context, cache);
    }
    if (code != 0 && code != KRB5_FCC_NOFILE) {
        const char* message = CLIENT_CALL(Kerberos, krb5_get_error_message)(context, code);
        reason = "No Kerberos ticket for Windows sign-in (" + std::string(message) +
                 "): sign in with kinit, or use a SQL login.";
        CLIENT_CALL(Kerberos, krb5_free_error_message)(context, message);
    }
    CLIENT_CALL(Kerberos, krb5_free_context)(context);
    return reason;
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
        return textFromUtf8(problem(utf8FromText(host), port, reached));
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
        OM_uint32 minor = 0;
        gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
        if (!GSS_ERROR(CLIENT_CALL(Gssapi, gss_acquire_cred)(
                &minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE,
                &credentials, nullptr, nullptr))) {
            gss_name_t name = GSS_C_NO_NAME;
            OM_uint32 lifetime = 0;
            if (!GSS_ERROR(CLIENT_CALL(Gssapi, gss_inquire_cred)(&minor, credentials, &name,
                                                                 &lifetime, nullptr, nullptr))) {
                gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
                if (!GSS_ERROR(
                        CLIENT_CALL(Gssapi, gss_display_name)(&minor, name, &text, nullptr))) {
                    f.principal.assign(static_cast<const char*>(text.value), text.length);
                    CLIENT_CALL(Gssapi, gss_release_buffer)(&minor, &text);
                }
                f.expires = "in " + std::to_string(lifetime / 60) + " min";
                CLIENT_CALL(Gssapi, gss_release_name)(&minor, &name);
            }
            CLIENT_CALL(Gssapi, gss_release_cred)(&minor, &credentials);
        }
        f.problem = textFromUtf8(problem(host, port, true));
        f.servicePrincipalKnown = !f.principal.empty() && f.problem.empty();
    } catch (const DataAccessError&) {
        // no GSSAPI here: nothing to tell
    }
    return f;
}

#endif

} // namespace dbw::sqldata
