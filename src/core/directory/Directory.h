// The server search's source in the domain's directory: every SQL Server whose service
// registered its service principal names (MSSQLSvc/host.domain:1433, MSSQLSvc/host.domain:NAME,
// MSSQLSvc/host.domain) is found by one LDAP search of the domain, bound with the operator's
// own Kerberos sign-in (never a stored password). The directory server is the one the operator
// names (ldap://host[:port]) or one the domain's DNS names (_ldap._tcp.<domain> SRV records,
// the domain given, or that of the Kerberos realm or of this machine).
//
// The rules (which names become which entries, which server is asked, what a failure says)
// are here; the LDAP client, the DNS look-up and the machine's facts are behind
// DirectoryAccess, whose system implementation lives in system/posix (OpenLDAP's libldap with
// Cyrus SASL, loaded when a search first asks it) and system/windows (Wldap32, Negotiate).
#pragma once

#include "text/TextList.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dbw::directory {

// The name of this source in a merged server list.
inline constexpr char16_t kSourceName[] = u"directory";

inline constexpr int kLdapPort = 389;

// A directory server as an LDAP client names it: by host name (a Kerberos bind asks for the
// service ticket ldap/<host>, so an address would not do).
struct DirectoryServer {
    Text host;
    int port = kLdapPort;
    Text url() const; // "ldap://host:port"
};

// The server entry a service principal name stands for: "host:port" for MSSQLSvc/host:port,
// "host\INSTANCE" for MSSQLSvc/host:INSTANCE, "host" for MSSQLSvc/host (the service class is
// matched with case ignored); nothing for another service's name, an empty host, a port out
// of range, or an entry that may not be shown (isShowableName).
std::optional<Text> serverEntryFromSpn(TextView spn);

// The entries of a directory's service principal names, in their order, each once (case
// ignored); a host's bare name only when none of its other names gave an entry (SQL Server
// registers MSSQLSvc/host beside MSSQLSvc/host:1433 for the same default instance).
TextList serverEntriesFromSpns(const TextList& spns);

// One SRV record of a DNS answer.
struct SrvRecord {
    int priority = 0;
    int weight = 0;
    int port = 0;
    Text target;
};

// The directory servers of SRV records: by priority (lowest first), within one by weight
// (highest first), each host and port once; a target of "." (the domain says it has no such
// service) or empty is left out.
std::vector<DirectoryServer> serversFromSrv(std::vector<SrvRecord> records);

// What the operator asked for: where the directory is. Parsed from "ldap://host[:port]" (a
// server named), "auto" (the domain of the Kerberos realm or of this machine, through DNS), or
// a domain name (through DNS).
struct DirectoryRequest {
    std::optional<DirectoryServer> server; // named; else the domain's SRV records
    Text domain;                           // the domain to look up; empty: the machine's
};

// Where a request asks, for a line of what a search asked: "at ldap://host:port", "of DOMAIN,
// found by DNS", "of this machine's domain, found by DNS".
Text whereAsked(const DirectoryRequest& request);

// The request a setting's text stands for, or why it cannot be one (in words that follow the
// quoted text, as the command line's and the window's messages put them).
std::optional<DirectoryRequest> parseDirectoryRequest(TextView text, std::string& problem);

// How a search of one directory server ended.
enum class Outcome {
    Found,       // bound and searched (entries may be empty)
    NotLoaded,   // the LDAP library (or its Kerberos module) is missing on this machine
    Unreachable, // no connection, or it ended before an answer
    NoTicket,    // no Kerberos ticket to sign in with
    Refused,     // the directory refused the sign-in
    Failed,      // the search itself failed after the sign-in
};

struct SpnSearch {
    Outcome outcome = Outcome::Failed;
    TextList spns;          // the MSSQLSvc/ values of every object the operator may read
    std::string detail;     // the library's own text, when it did not find
    bool truncated = false; // the directory returned only part (its size limit)
};

// The machine's side of the directory search. Every call comes from the search's thread.
class DirectoryAccess {
public:
    virtual ~DirectoryAccess() = default;
    // Binds to the server with the operator's Kerberos sign-in (SASL GSSAPI, Windows
    // Negotiate) and searches the naming context the server announces for
    // (servicePrincipalName=MSSQLSvc/*), all within the time-out.
    virtual SpnSearch searchServicePrincipals(const DirectoryServer& server,
                                              std::chrono::milliseconds timeout) = 0;
    // The SRV records of a DNS name; empty with the reason in problem when there are none.
    virtual std::vector<SrvRecord> lookUpSrv(TextView name, std::string& problem) = 0;
    // The default Kerberos realm; empty when there is none.
    virtual Text kerberosRealm() = 0;
    // This machine's DNS domain (from its own name or its resolver's configuration, without
    // asking DNS); empty when it has none.
    virtual Text machineDomain() = 0;
};

// This machine's (system/posix or system/windows).
std::shared_ptr<DirectoryAccess> systemDirectoryAccess();

// What the directory source gives the search: its entries and, when it could not search, one
// line saying what failed, the library's words, and what to do.
struct DirectoryAnswer {
    TextList entries;
    TextList notes;
};

// The most directory servers of a domain that are tried before the source gives up.
inline constexpr std::size_t kMostServersTried = 3;

// The directory source as a server search takes it: what to ask, through which machine, within
// which time-out.
struct DirectorySource {
    DirectoryRequest request;
    std::shared_ptr<DirectoryAccess> access; // null: systemDirectoryAccess()
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

// Searches the directory the request names: a named server, or the domain's servers from DNS
// in SRV order until one answers (at most kMostServersTried), each within the time-out.
DirectoryAnswer searchDirectory(const DirectoryRequest& request, DirectoryAccess& access,
                                std::chrono::milliseconds timeout);
DirectoryAnswer searchDirectory(const DirectorySource& source);

} // namespace dbw::directory
