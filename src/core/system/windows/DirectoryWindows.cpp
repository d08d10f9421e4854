// The directory search on Windows: the system's LDAP library (Wldap32), bound with Negotiate
// as the signed-in user (Kerberos in a domain; never a password), the session signed and
// sealed; SRV records through DnsQuery; the domain from the user's and the computer's DNS
// domain.
#include "directory/Directory.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
// windows.h first: the others use its types.
// clang-format off
#include <windows.h>
#include <windns.h>
#include <winldap.h>
// clang-format on

namespace dbw::directory {

namespace {

using Clock = std::chrono::steady_clock;

// A null pointer becomes an empty Text, so optional strings from the library can be passed in
// unchecked. The cast works because wchar_t is 16 bits wide on Windows, like char16_t.
Text fromWide(const wchar_t* s) {
    return s == nullptr ? Text() : Text(reinterpret_cast<const char16_t*>(s));
}

// Copies by length, since a view need not end in a null; the returned string supplies the
// terminator that the Win32 and LDAP calls rely on.
std::wstring wide(TextView t) {
    return std::wstring(reinterpret_cast<const wchar_t*>(t.data()), t.size());
}

// The time left until the deadline, at least one second (Wldap32 counts whole seconds).
l_timeval timeLeft(Clock::time_point deadline) {
    // The cast drops fractions: 2900 ms left gives 2, while 400 ms or a deadline already passed
    // gives 0 or less and is raised to 1 below.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
    l_timeval tv{};
    tv.tv_sec = static_cast<LONG>(std::max<long long>(left.count(), 1));
    tv.tv_usec = 0;
    return tv;
}

// Owns one LDAP handle, so that every early return of a search unbinds it. Copying is deleted
// because two owners would unbind the same handle twice. A null handle is accepted, and describe()
// still works with it.
class Session {
public:
    explicit Session(LDAP* ld) : m_ld(ld) {}
    ~Session() {
        if (m_ld != nullptr) {
            ldap_unbind(m_ld);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    LDAP* get() const { return m_ld; }

    // The library's name of the code and the server's own words, when it has them.
    std::string describe(ULONG rc) const {
        std::string text = utf8FromText(fromWide(ldap_err2stringW(rc)));
        wchar_t* serverError = nullptr;
        if (m_ld != nullptr &&
            ldap_get_optionW(m_ld, LDAP_OPT_SERVER_ERROR, &serverError) == LDAP_SUCCESS &&
            serverError != nullptr) {
            if (*serverError != L'\0') {
                text += " (" + utf8FromText(fromWide(serverError)) + ")";
            }
            // The server's text is allocated by the library and is released here even when empty;
            // the text from ldap_err2stringW is not ours to free.
            ldap_memfreeW(serverError);
        }
        return text;
    }

private:
    LDAP* m_ld;
};

// Separates a server that cannot be reached from one that answered with an error. LDAP_SUCCESS
// gives false, so a successful call with unusable content is reported as Failed.
bool unreachable(ULONG rc) {
    return rc == LDAP_SERVER_DOWN || rc == LDAP_TIMEOUT || rc == LDAP_CONNECT_ERROR;
}

// Appends to out and leaves what is there, so calls for several attributes collect in call order.
// An attribute the entry lacks yields null and adds nothing.
void addValues(LDAP* ld, LDAPMessage* entry, const wchar_t* attribute, TextList& out) {
    std::wstring name(attribute);
    wchar_t** values = ldap_get_valuesW(ld, entry, name.data());
    if (values == nullptr) {
        return;
    }
    for (wchar_t** v = values; *v != nullptr; ++v) {
        out.add(fromWide(*v));
    }
    ldap_value_freeW(values);
}

// Together these bound a search to 400 pages of 500 entries, 200,000 entries; one entry may carry
// several names.
constexpr ULONG kPageSize = 500;
constexpr int kMostPages = 400;

// Holds no state between calls: each search opens, binds and closes its own session. Errors are
// returned as an outcome with a detail text, or as a problem text, with no exception thrown here
// for them.
class SystemDirectoryAccess final : public DirectoryAccess {
public:
    SpnSearch searchServicePrincipals(const DirectoryServer& server,
                                      std::chrono::milliseconds timeout) override {
        SpnSearch search;
        const Clock::time_point deadline = Clock::now() + timeout;
        std::wstring host = wide(server.host);
        Session session(ldap_initW(host.data(), static_cast<ULONG>(server.port)));
        LDAP* ld = session.get();
        if (ld == nullptr) {
            search.outcome = Outcome::Unreachable;
            search.detail = session.describe(LdapGetLastError());
            return search;
        }
        // The options come before the connect and the bind, because signing and sealing are
        // negotiated during the bind. Paged results need protocol version 3.
        ULONG version = LDAP_VERSION3;
        ldap_set_optionW(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        // Keeps the library from following referrals to other servers by itself; the search stays
        // with the server it was given.
        ldap_set_optionW(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        // Signed and sealed: nobody on the way can add or hide a server.
        ldap_set_optionW(ld, LDAP_OPT_SIGN, LDAP_OPT_ON);
        ldap_set_optionW(ld, LDAP_OPT_ENCRYPT, LDAP_OPT_ON);
        l_timeval connectTime = timeLeft(deadline);
        // ldap_initW has not contacted the server yet. Connecting explicitly puts a time limit on
        // this step and tells an unreachable server from a refused bind.
        ULONG rc = ldap_connect(ld, &connectTime);
        if (rc != LDAP_SUCCESS) {
            search.outcome = Outcome::Unreachable;
            search.detail = session.describe(rc);
            return search;
        }
        rc = ldap_bind_sW(ld, nullptr, nullptr, LDAP_AUTH_NEGOTIATE);
        if (rc != LDAP_SUCCESS) {
            search.outcome = unreachable(rc) ? Outcome::Unreachable : Outcome::Refused;
            search.detail = session.describe(rc);
            return search;
        }
        std::wstring base;
        {
            wchar_t defaultContext[] = L"defaultNamingContext";
            wchar_t contexts[] = L"namingContexts";
            wchar_t* attributes[] = {defaultContext, contexts, nullptr};
            wchar_t empty[] = L"";
            wchar_t everything[] = L"(objectClass=*)";
            LDAPMessage* result = nullptr;
            l_timeval tv = timeLeft(deadline);
            // An empty base with base scope reads the root entry, where a directory announces its
            // naming contexts.
            rc = ldap_search_ext_sW(ld, empty, LDAP_SCOPE_BASE, everything, attributes, 0, nullptr,
                                    nullptr, &tv, 1, &result);
            if (rc == LDAP_SUCCESS) {
                if (LDAPMessage* root = ldap_first_entry(ld, result)) {
                    TextList values;
                    // The default context is added first, so it becomes values[0] when announced;
                    // otherwise the first of namingContexts serves as the base.
                    addValues(ld, root, defaultContext, values);
                    addValues(ld, root, contexts, values);
                    if (!values.empty()) {
                        base = wide(values[0]);
                    }
                }
            }
            // A result can accompany an error code too, so it is freed whatever rc says.
            if (result != nullptr) {
                ldap_msgfree(result);
            }
        }
        if (rc != LDAP_SUCCESS || base.empty()) {
            search.outcome = unreachable(rc) ? Outcome::Unreachable : Outcome::Failed;
            search.detail = rc != LDAP_SUCCESS ? session.describe(rc)
                                               : "the directory announces no naming context";
            return search;
        }
        wchar_t spnAttribute[] = L"servicePrincipalName";
        wchar_t* attributes[] = {spnAttribute, nullptr};
        // The filter selects entries, not values: an account holding MSSQLSvc/db1:1433 and
        // HOST/db1 comes back with both, which is why each value is tested again below.
        wchar_t filter[] = L"(servicePrincipalName=MSSQLSvc/*)";
        const l_timeval limit = timeLeft(deadline);
        // From here on every way out must pass ldap_search_abandon_page, before the session is
        // unbound.
        PLDAPSearch pages =
            ldap_search_init_pageW(ld, base.data(), LDAP_SCOPE_SUBTREE, filter, attributes, 0,
                                   nullptr, nullptr, static_cast<ULONG>(limit.tv_sec), 0, nullptr);
        if (pages == nullptr) {
            search.outcome = Outcome::Failed;
            search.detail = session.describe(LdapGetLastError());
            return search;
        }
        for (int page = 0;; ++page) {
            // Pages 0 to 399 are fetched; at 400 the loop stops and the result is marked as cut
            // short.
            if (page == kMostPages) {
                search.truncated = true;
                break;
            }
            LDAPMessage* result = nullptr;
            ULONG total = 0;
            l_timeval tv = timeLeft(deadline);
            rc = ldap_get_next_page_s(ld, pages, &tv, kPageSize, &total, &result);
            // The normal end of a paged search, not an error.
            if (rc == LDAP_NO_RESULTS_RETURNED) {
                if (result != nullptr) {
                    ldap_msgfree(result);
                }
                break;
            }
            // Limits imposed by the server: the entries that came with the code are kept and the
            // search still counts as Found, but truncated. A client-side LDAP_TIMEOUT is not among
            // them and discards everything gathered.
            const bool partial = rc == LDAP_SIZELIMIT_EXCEEDED || rc == LDAP_ADMIN_LIMIT_EXCEEDED ||
                                 rc == LDAP_TIMELIMIT_EXCEEDED;
            if (rc != LDAP_SUCCESS && !partial) {
                if (result != nullptr) {
                    ldap_msgfree(result);
                }
                ldap_search_abandon_page(ld, pages);
                search.spns.clear();
                search.outcome = unreachable(rc) ? Outcome::Unreachable : Outcome::Failed;
                search.detail = session.describe(rc);
                return search;
            }
            for (LDAPMessage* e = ldap_first_entry(ld, result); e != nullptr;
                 e = ldap_next_entry(ld, e)) {
                TextList values;
                addValues(ld, e, spnAttribute, values);
                for (const Text& value : values) {
                    if (serverEntryFromSpn(value)) {
                        search.spns.add(value);
                    }
                }
            }
            if (result != nullptr) {
                ldap_msgfree(result);
            }
            if (partial) {
                search.truncated = true;
                break;
            }
        }
        ldap_search_abandon_page(ld, pages);
        search.outcome = Outcome::Found;
        return search;
    }

    // Leaves problem untouched when records are found. They keep the order of the answer; priority
    // and weight are passed on, not applied.
    std::vector<SrvRecord> lookUpSrv(TextView name, std::string& problem) override {
        std::vector<SrvRecord> records;
        const std::wstring query = wide(name);
        PDNS_RECORDW found = nullptr;
        const DNS_STATUS status =
            DnsQuery_W(query.c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD, nullptr,
                       reinterpret_cast<PDNS_RECORD*>(&found), nullptr);
        if (status != 0) {
            problem = status == DNS_ERROR_RCODE_NAME_ERROR ? "no such name"
                      : status == DNS_INFO_NO_RECORDS      ? "no SRV record"
                                                           : "DNS did not answer";
            return records;
        }
        for (PDNS_RECORDW r = found; r != nullptr; r = r->pNext) {
            // An answer may also carry other record types, such as the targets' addresses, whose
            // data must not be read as SRV.
            if (r->wType == DNS_TYPE_SRV && r->Data.SRV.pNameTarget != nullptr) {
                records.push_back({r->Data.SRV.wPriority, r->Data.SRV.wWeight, r->Data.SRV.wPort,
                                   fromWide(r->Data.SRV.pNameTarget)});
            }
        }
        DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(found), DnsFreeRecordList);
        if (records.empty()) {
            problem = "no SRV record";
        }
        return records;
    }

    Text kerberosRealm() override {
        // The signed-in user's domain, as Windows sets it for a domain account.
        wchar_t value[256] = {};
        const DWORD n = GetEnvironmentVariableW(L"USERDNSDOMAIN", value, 256);
        // 0 means unset or empty; a value too long for the buffer returns the size needed, 256 or
        // more. Both give an empty Text, never a cut name.
        return n > 0 && n < 256 ? fromWide(value) : Text();
    }

    Text machineDomain() override {
        wchar_t value[256] = {};
        // In characters, including the terminator; a longer name makes the call fail and gives an
        // empty Text.
        DWORD size = 256;
        return GetComputerNameExW(ComputerNameDnsDomain, value, &size) != 0 ? fromWide(value)
                                                                            : Text();
    }
};

} // namespace

std::shared_ptr<DirectoryAccess> systemDirectoryAccess() {
    // Created on the first call and shared by all callers; initialisation of a local static is
    // thread-safe.
    static const auto access = std::make_shared<SystemDirectoryAccess>();
    return access;
}

} // namespace dbw::directory
