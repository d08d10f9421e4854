// The directory search on POSIX systems: OpenLDAP's libldap, bound with SASL GSSAPI (Cyrus
// SASL's Kerberos module and the operator's ticket cache), SRV records through the resolver
// library, the realm from libkrb5. libldap and libkrb5 are loaded when a directory search
// first asks them, not linked: a machine without them still runs every other search, and a
// program run that never searches a directory never maps them.
#include "directory/Directory.h"

#include <arpa/nameser.h>
#include <chrono>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <krb5.h>
#include <ldap.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sasl/sasl.h>
#include <sstream>
#include <string>
#include <type_traits>
#include <unistd.h>

namespace dbw::directory {

namespace {

#define DBW_LDAP_FUNCTIONS(F)                                                                      \
    F(ldap_initialize)                                                                             \
    F(ldap_set_option)                                                                             \
    F(ldap_get_option)                                                                             \
    F(ldap_sasl_interactive_bind_s)                                                                \
    F(ldap_search_ext_s)                                                                           \
    F(ldap_first_entry)                                                                            \
    F(ldap_next_entry)                                                                             \
    F(ldap_get_values_len)                                                                         \
    F(ldap_value_free_len)                                                                         \
    F(ldap_msgfree)                                                                                \
    F(ldap_parse_result)                                                                           \
    F(ldap_create_page_control)                                                                    \
    F(ldap_parse_pageresponse_control)                                                             \
    F(ldap_control_find)                                                                           \
    F(ldap_control_free)                                                                           \
    F(ldap_controls_free)                                                                          \
    F(ldap_unbind_ext_s)                                                                           \
    F(ldap_err2string)                                                                             \
    F(ldap_memfree)                                                                                \
    F(ber_memfree)

struct LdapApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a member's name
#define DBW_LDAP_POINTER(name) decltype(&::name) name = nullptr;
    DBW_LDAP_FUNCTIONS(DBW_LDAP_POINTER)
#undef DBW_LDAP_POINTER
};

#define DBW_KRB5_FUNCTIONS(F)                                                                      \
    F(krb5_init_context)                                                                           \
    F(krb5_get_default_realm)                                                                      \
    F(krb5_free_default_realm)                                                                     \
    F(krb5_free_context)

struct Krb5Api {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a member's name
#define DBW_KRB5_POINTER(name) decltype(&::name) name = nullptr;
    DBW_KRB5_FUNCTIONS(DBW_KRB5_POINTER)
#undef DBW_KRB5_POINTER
};

template <class Api> struct Loaded {
    Api api;
    std::string error; // empty when every function was found
};

// The first of the names that loads; every function resolved through its handle (which finds
// the functions of its dependencies too: liblber's for libldap). Never closed. When none loads,
// the error names them, the first one's reason and where the library comes from.
template <class Api, class Resolve>
Loaded<Api> loadLibrary(const char* what, std::initializer_list<const char*> names,
                        const char* package, Resolve resolveAll) {
    Loaded<Api> loaded;
    void* library = nullptr;
    std::string tried;
    std::string why;
    for (const char* name : names) {
        library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) {
            break;
        }
        const char* error = dlerror();
        tried += (tried.empty() ? "" : " or ") + std::string(name);
        if (why.empty() && error != nullptr) {
            why = error;
        }
    }
    if (library == nullptr) {
        loaded.error = std::string(what) + " (" + tried +
                       ") is not installed or cannot be loaded (" + why + "); " + package;
        return loaded;
    }
    resolveAll(loaded.api, [&](auto& pointer, const char* name) {
        pointer =
            reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(library, name));
        if (pointer == nullptr && loaded.error.empty()) {
            loaded.error = std::string(what) + " has no function " + name;
        }
    });
    return loaded;
}

const Loaded<LdapApi>& ldapLibrary() {
    // Debian 12 ships libldap 2.5; 2.6 and later name the library libldap.so.2.
    static const Loaded<LdapApi> once = loadLibrary<LdapApi>(
        "OpenLDAP's library", {"libldap-2.5.so.0", "libldap.so.2"},
        "Debian's package of it is libldap-2.5-0", [](LdapApi& api, auto resolve) {
#define DBW_LDAP_RESOLVE(name) resolve(api.name, #name);
            DBW_LDAP_FUNCTIONS(DBW_LDAP_RESOLVE)
#undef DBW_LDAP_RESOLVE
        });
    return once;
}

const Loaded<Krb5Api>& krb5Library() {
    static const Loaded<Krb5Api> once =
        loadLibrary<Krb5Api>("The Kerberos library", {"libkrb5.so.3"},
                             "Debian's package of it is libkrb5-3", [](Krb5Api& api, auto resolve) {
#define DBW_KRB5_RESOLVE(name) resolve(api.name, #name);
                                 DBW_KRB5_FUNCTIONS(DBW_KRB5_RESOLVE)
#undef DBW_KRB5_RESOLVE
                             });
    return once;
}

using Clock = std::chrono::steady_clock;

// The time left until the deadline, at least a millisecond, as the library takes it.
timeval timeLeft(Clock::time_point deadline) {
    const auto left =
        std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
                 std::chrono::microseconds(1000));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    return tv;
}

// The answers of SASL's questions during a GSSAPI bind: the identity to act as (none: the
// ticket's own) and nothing else; a password is never given.
int answerSasl(LDAP*, unsigned, void*, void* questions) {
    for (auto* q = static_cast<sasl_interact_t*>(questions); q->id != SASL_CB_LIST_END; ++q) {
        q->result = q->defresult != nullptr ? q->defresult : "";
        q->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(q->result)));
    }
    return LDAP_SUCCESS;
}

class Session {
public:
    explicit Session(const LdapApi& api) : m_api(api) {}
    ~Session() {
        if (m_ld != nullptr) {
            m_api.ldap_unbind_ext_s(m_ld, nullptr, nullptr);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    LDAP*& handle() { return m_ld; }

    // "Invalid credentials (SASL(-13): ...)": the library's name of the code and the
    // server's or SASL's own words, when it has them.
    std::string describe(int rc) const {
        std::string text = m_api.ldap_err2string(rc);
        char* diagnostic = nullptr;
        if (m_ld != nullptr &&
            m_api.ldap_get_option(m_ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) ==
                LDAP_OPT_SUCCESS &&
            diagnostic != nullptr) {
            if (*diagnostic != '\0') {
                text += std::string(" (") + diagnostic + ")";
            }
            m_api.ldap_memfree(diagnostic);
        }
        return text;
    }

private:
    const LdapApi& m_api;
    LDAP* m_ld = nullptr;
};

bool mentions(const std::string& text, const char* words) {
    return text.find(words) != std::string::npos;
}

// What a failed bind means: no usable ticket in the cache is the operator's to fix; the
// server's refusal, or the KDC's, the administrator's.
Outcome bindOutcome(int rc, const std::string& detail) {
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT) {
        return Outcome::Unreachable;
    }
    if (mentions(detail, "No Kerberos credentials") || mentions(detail, "No credentials were") ||
        mentions(detail, "expired") || mentions(detail, "credentials cache")) {
        return Outcome::NoTicket;
    }
    if (mentions(detail, "no mechanism available") || mentions(detail, "No worthy mechs")) {
        return Outcome::NotLoaded;
    }
    return Outcome::Refused;
}

// The values of one attribute of an entry, as text.
void addValues(const LdapApi& api, LDAP* ld, LDAPMessage* entry, const char* attribute,
               TextList& out) {
    berval** values = api.ldap_get_values_len(ld, entry, attribute);
    if (values == nullptr) {
        return;
    }
    for (berval** v = values; *v != nullptr; ++v) {
        out.add(textFromUtf8(std::string_view((*v)->bv_val, (*v)->bv_len)));
    }
    api.ldap_value_free_len(values);
}

// The naming context to search: the root entry's defaultNamingContext (what a Windows domain
// controller announces), else its first namingContexts.
std::string namingContext(const LdapApi& api, LDAP* ld, Clock::time_point deadline, int& rc) {
    char defaultContext[] = "defaultNamingContext";
    char contexts[] = "namingContexts";
    char* attributes[] = {defaultContext, contexts, nullptr};
    LDAPMessage* result = nullptr;
    timeval tv = timeLeft(deadline);
    rc = api.ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr,
                               nullptr, &tv, 1, &result);
    std::string base;
    if (rc == LDAP_SUCCESS) {
        if (LDAPMessage* root = api.ldap_first_entry(ld, result)) {
            TextList values;
            addValues(api, ld, root, defaultContext, values);
            addValues(api, ld, root, contexts, values);
            if (!values.empty()) {
                base = utf8FromText(values[0]);
            }
        }
    }
    if (result != nullptr) {
        api.ldap_msgfree(result);
    }
    return base;
}

constexpr int kPageSize = 500;
constexpr int kMostPages = 400; // 200 000 objects: past that the answer is reported cut

class SystemDirectoryAccess final : public DirectoryAccess {
public:
    SpnSearch searchServicePrincipals(const DirectoryServer& server,
                                      std::chrono::milliseconds timeout) override {
        SpnSearch search;
        const Loaded<LdapApi>& loaded = ldapLibrary();
        if (!loaded.error.empty()) {
            search.outcome = Outcome::NotLoaded;
            search.detail = loaded.error;
            return search;
        }
        const LdapApi& api = loaded.api;
        const Clock::time_point deadline = Clock::now() + timeout;
        Session session(api);
        const std::string url = utf8FromText(server.url());
        int rc = api.ldap_initialize(&session.handle(), url.c_str());
        if (rc != LDAP_SUCCESS) {
            search.outcome = Outcome::Unreachable;
            search.detail = session.describe(rc);
            return search;
        }
        LDAP* ld = session.handle();
        const int version = LDAP_VERSION3;
        api.ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        // Referrals would be followed with an anonymous bind; the domain's own naming context
        // holds its servers.
        api.ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        // The service ticket is for ldap/<the host as named>, not for what a reverse look-up
        // of its address says.
        // (A boolean option is on for any pointer but LDAP_OPT_OFF; LDAP_OPT_ON would name a
        // variable of liblber, which is not linked.)
        static int on = 1;
        api.ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, &on);
        // The answer is signed at least (SASL's security layer), so nobody on the way can add
        // or hide a server.
        char secprops[] = "minssf=1";
        api.ldap_set_option(ld, LDAP_OPT_X_SASL_SECPROPS, secprops);
        timeval connectTime = timeLeft(deadline);
        api.ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connectTime);
        timeval operationTime = timeLeft(deadline);
        api.ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operationTime);

        rc = api.ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr,
                                              LDAP_SASL_QUIET, answerSasl, nullptr);
        if (rc != LDAP_SUCCESS) {
            search.detail = session.describe(rc);
            search.outcome = bindOutcome(rc, search.detail);
            if (search.outcome == Outcome::NotLoaded) {
                search.detail += "; Cyrus SASL's Kerberos module (Debian: "
                                 "libsasl2-modules-gssapi-mit) is not installed";
            }
            return search;
        }
        const std::string base = namingContext(api, ld, deadline, rc);
        if (rc != LDAP_SUCCESS || base.empty()) {
            search.outcome = rc == LDAP_SERVER_DOWN || rc == LDAP_TIMEOUT ? Outcome::Unreachable
                                                                          : Outcome::Failed;
            search.detail = rc != LDAP_SUCCESS ? session.describe(rc)
                                               : "the directory announces no naming context";
            return search;
        }
        if (!searchPages(api, session, base, deadline, search)) {
            return search;
        }
        search.outcome = Outcome::Found;
        return search;
    }

    std::vector<SrvRecord> lookUpSrv(TextView name, std::string& problem) override {
        std::vector<SrvRecord> records;
        struct __res_state state {};
        if (res_ninit(&state) != 0) {
            problem = "the resolver could not start";
            return records;
        }
        std::vector<unsigned char> answer(NS_MAXMSG);
        const std::string query = utf8FromText(name);
        const int length = res_nquery(&state, query.c_str(), ns_c_in, ns_t_srv, answer.data(),
                                      static_cast<int>(answer.size()));
        if (length < 0) {
            problem = state.res_h_errno == HOST_NOT_FOUND ? "no such name"
                      : state.res_h_errno == NO_DATA      ? "no SRV record"
                                                          : "DNS did not answer";
            res_nclose(&state);
            return records;
        }
        ns_msg message{};
        if (ns_initparse(answer.data(), std::min(length, static_cast<int>(answer.size())),
                         &message) == 0) {
            for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
                ns_rr rr{};
                if (ns_parserr(&message, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv ||
                    ns_rr_rdlen(rr) < 7) {
                    continue;
                }
                const unsigned char* data = ns_rr_rdata(rr);
                char target[NS_MAXDNAME];
                if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target,
                              sizeof target) < 0) {
                    continue;
                }
                records.push_back({static_cast<int>(ns_get16(data)),
                                   static_cast<int>(ns_get16(data + 2)),
                                   static_cast<int>(ns_get16(data + 4)), textFromUtf8(target)});
            }
        }
        res_nclose(&state);
        if (records.empty() && problem.empty()) {
            problem = "no SRV record";
        }
        return records;
    }

    Text kerberosRealm() override {
        const Loaded<Krb5Api>& loaded = krb5Library();
        if (!loaded.error.empty()) {
            return {};
        }
        const Krb5Api& api = loaded.api;
        krb5_context context = nullptr;
        if (api.krb5_init_context(&context) != 0) {
            return {};
        }
        Text realm;
        char* name = nullptr;
        if (api.krb5_get_default_realm(context, &name) == 0 && name != nullptr) {
            realm = textFromUtf8(name);
            api.krb5_free_default_realm(context, name);
        }
        api.krb5_free_context(context);
        return realm;
    }

    Text machineDomain() override {
        // The machine's own name when it is a full one, else the resolver's domain or first
        // search domain (what a domain-joined machine's DHCP or join tool writes there).
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0) {
            const char* dot = std::strchr(host, '.');
            if (dot != nullptr && dot[1] != '\0') {
                return textFromUtf8(dot + 1);
            }
        }
        std::ifstream conf("/etc/resolv.conf");
        std::string line;
        std::string found;
        while (std::getline(conf, line)) {
            std::istringstream words(line);
            std::string key;
            std::string value;
            words >> key >> value;
            if ((key == "domain" || (key == "search" && found.empty())) && !value.empty()) {
                found = value;
            }
        }
        return textFromUtf8(found);
    }

private:
    // The search in pages (a Windows domain controller answers at most 1000 objects to one
    // search without them). False, with the outcome set, when it failed.
    static bool searchPages(const LdapApi& api, Session& session, const std::string& base,
                            Clock::time_point deadline, SpnSearch& search) {
        LDAP* ld = session.handle();
        char spnAttribute[] = "servicePrincipalName";
        char* attributes[] = {spnAttribute, nullptr};
        berval cookie{0, nullptr};
        for (int page = 0;; ++page) {
            if (page == kMostPages) {
                search.truncated = true;
                break;
            }
            LDAPControl* pageControl = nullptr;
            int rc = api.ldap_create_page_control(ld, kPageSize, &cookie, 0, &pageControl);
            if (cookie.bv_val != nullptr) {
                api.ber_memfree(cookie.bv_val);
                cookie = {0, nullptr};
            }
            if (rc != LDAP_SUCCESS) {
                search.outcome = Outcome::Failed;
                search.detail = session.describe(rc);
                return false;
            }
            LDAPControl* controls[] = {pageControl, nullptr};
            LDAPMessage* result = nullptr;
            timeval tv = timeLeft(deadline);
            rc = api.ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE,
                                       "(servicePrincipalName=MSSQLSvc/*)", attributes, 0, controls,
                                       nullptr, &tv, 0, &result);
            api.ldap_control_free(pageControl);
            const bool partial = rc == LDAP_SIZELIMIT_EXCEEDED || rc == LDAP_ADMINLIMIT_EXCEEDED ||
                                 rc == LDAP_TIMELIMIT_EXCEEDED;
            if (rc != LDAP_SUCCESS && !partial) {
                if (result != nullptr) {
                    api.ldap_msgfree(result);
                }
                search.outcome = rc == LDAP_SERVER_DOWN || rc == LDAP_TIMEOUT ? Outcome::Unreachable
                                                                              : Outcome::Failed;
                search.detail = session.describe(rc);
                return false;
            }
            for (LDAPMessage* e = api.ldap_first_entry(ld, result); e != nullptr;
                 e = api.ldap_next_entry(ld, e)) {
                TextList values;
                addValues(api, ld, e, spnAttribute, values);
                for (const Text& value : values) {
                    if (serverEntryFromSpn(value)) {
                        search.spns.add(value);
                    }
                }
            }
            LDAPControl** returned = nullptr;
            int code = LDAP_SUCCESS;
            if (result != nullptr) {
                api.ldap_parse_result(ld, result, &code, nullptr, nullptr, nullptr, &returned, 1);
            }
            bool more = false;
            if (returned != nullptr) {
                if (LDAPControl* response =
                        api.ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
                    ber_int_t estimate = 0;
                    if (api.ldap_parse_pageresponse_control(ld, response, &estimate, &cookie) ==
                        LDAP_SUCCESS) {
                        more = cookie.bv_len > 0;
                    }
                }
                api.ldap_controls_free(returned);
            }
            if (partial) {
                search.truncated = true;
                more = false;
            }
            if (!more) {
                break;
            }
        }
        if (cookie.bv_val != nullptr) {
            api.ber_memfree(cookie.bv_val);
        }
        return true;
    }
};

} // namespace

std::shared_ptr<DirectoryAccess> systemDirectoryAccess() {
    static const auto access = std::make_shared<SystemDirectoryAccess>();
    return access;
}

} // namespace dbw::directory
