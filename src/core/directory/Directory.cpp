#include "directory/Directory.h"

#include "text/HostPort.h"
#include "text/TextRules.h"

#include <algorithm>
#include <exception>
#include <string>

namespace dbw::directory {

namespace {

constexpr TextView kServiceClass = u"MSSQLSvc";
constexpr TextView kLdapScheme = u"ldap://";
constexpr TextView kLdapsScheme = u"ldaps://";

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool allDigits(TextView t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), isDigit);
}

// A DNS name's characters (letters, digits, "-", "_" and "."), not beginning or ending with a
// dot or holding two in a row.
bool isDnsName(TextView t) {
    if (t.empty() || t.front() == u'.' || t.back() == u'.' || t.find(u"..") != TextView::npos) {
        return false;
    }
    return std::all_of(t.begin(), t.end(), [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || isDigit(c) || c == u'-' ||
               c == u'_' || c == u'.';
    });
}

// An IPv4 address in dotted digits (a DNS name cannot end in a label of digits alone).
bool looksLikeAddress(TextView host) {
    const auto dot = host.rfind(u'.');
    return allDigits(dot == TextView::npos ? host : host.substr(dot + 1));
}

Text lowerCase(TextView t) {
    Text out(t);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return out;
}

Text number(long long n) {
    return textFromUtf8(std::to_string(n));
}

// The host part of a server entry ("host", "host:port", "host\INSTANCE").
TextView hostOf(TextView entry) {
    return entry.substr(0, entry.find_first_of(u":\\"));
}

// What one failure means and what to do about it, after the library's own words.
Text explanation(Outcome outcome) {
    switch (outcome) {
    case Outcome::NotLoaded:
        return u"The directory search needs that library: install it, or search without the "
               u"directory.";
    case Outcome::Unreachable:
        return u"The directory server did not answer: check its name and port, or name another "
               u"one (ldap://host[:port]).";
    case Outcome::NoTicket:
        return u"There is no Kerberos ticket to sign in with: sign in to the domain (kinit, or "
               u"the Windows sign-in) and search again.";
    case Outcome::Refused:
        return u"The directory refused the Kerberos sign-in: ask the domain's administrator "
               u"whether this account may read the directory, or name another directory "
               u"server.";
    case Outcome::Failed:
    case Outcome::Found:
        break;
    }
    return u"The search failed after the sign-in: ask the domain's administrator whether this "
           u"account may search the directory.";
}

// One line: which directory, the library's words, what they mean.
Text failureNote(const DirectoryServer& server, const SpnSearch& search) {
    Text detail = trim(textFromUtf8(search.detail));
    while (!detail.empty() && (detail.back() == u'.' || detail.back() == u';')) {
        detail.pop_back();
    }
    // The library's text stays on the note's one line.
    std::replace_if(
        detail.begin(), detail.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
    return u"The domain's directory at " + server.url() + u" was not searched: " +
           (detail.empty() ? Text(u"no reason given") : detail) + u". " +
           explanation(search.outcome);
}

} // namespace

Text DirectoryServer::url() const {
    const bool ipv6 = host.find(u':') != Text::npos;
    return Text(kLdapScheme) + (ipv6 ? u"[" + host + u"]" : host) + u":" + number(port);
}

Text whereAsked(const DirectoryRequest& request) {
    if (request.server) {
        return u"at " + request.server->url();
    }
    return (request.domain.empty() ? Text(u"of this machine's domain") : u"of " + request.domain) +
           u", found by DNS";
}

std::optional<Text> serverEntryFromSpn(TextView spn) {
    const auto slash = spn.find(u'/');
    if (slash == TextView::npos || !sameText(spn.substr(0, slash), kServiceClass)) {
        return std::nullopt;
    }
    const TextView rest = spn.substr(slash + 1);
    const auto colon = rest.find(u':');
    const TextView host = rest.substr(0, colon);
    if (!isDnsName(host)) {
        return std::nullopt;
    }
    Text entry(host);
    if (colon != TextView::npos) {
        const TextView tail = rest.substr(colon + 1);
        if (allDigits(tail)) {
            if (!portTextProblem(tail).empty()) {
                return std::nullopt;
            }
            entry += u":" + Text(tail);
        } else if (!tail.empty() && tail.find_first_of(u"/\\: ") == TextView::npos) {
            entry += u"\\" + Text(tail);
        } else {
            return std::nullopt;
        }
    }
    if (!isShowableName(entry)) {
        return std::nullopt;
    }
    return entry;
}

TextList serverEntriesFromSpns(const TextList& spns) {
    std::vector<Text> entries;
    SameTextSet hostsWithMore;
    for (const Text& spn : spns) {
        if (auto entry = serverEntryFromSpn(spn)) {
            const TextView host = hostOf(*entry);
            if (host.size() != entry->size()) {
                hostsWithMore.insert(Text(host));
            }
            entries.push_back(std::move(*entry));
        }
    }
    TextList out;
    SameTextSet seen;
    for (Text& entry : entries) {
        const bool bare = hostOf(entry).size() == entry.size();
        if (bare && hostsWithMore.count(entry) != 0) {
            continue;
        }
        if (seen.insert(entry).second) {
            out.add(std::move(entry));
        }
    }
    return out;
}

std::vector<DirectoryServer> serversFromSrv(std::vector<SrvRecord> records) {
    std::stable_sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    std::vector<DirectoryServer> servers;
    for (SrvRecord& record : records) {
        Text host = std::move(record.target);
        if (!host.empty() && host.back() == u'.') {
            host.pop_back();
        }
        if (host.empty() || record.port <= 0 || record.port > 65535) {
            continue;
        }
        const bool seen = std::any_of(servers.begin(), servers.end(), [&](const auto& s) {
            return s.port == record.port && sameText(s.host, host);
        });
        if (!seen) {
            servers.push_back({std::move(host), record.port});
        }
    }
    return servers;
}

std::optional<DirectoryRequest> parseDirectoryRequest(TextView text, std::string& problem) {
    const Text value = trim(text);
    if (value.empty()) {
        problem = "is empty: give ldap://host[:port], a domain, or auto";
        return std::nullopt;
    }
    if (sameText(value, u"auto")) {
        return DirectoryRequest{};
    }
    if (value.size() >= kLdapsScheme.size() &&
        sameText(TextView(value).substr(0, kLdapsScheme.size()), kLdapsScheme)) {
        problem = "is an ldaps address: the Kerberos sign-in protects the session itself; give "
                  "ldap://host[:port]";
        return std::nullopt;
    }
    if (value.size() < kLdapScheme.size() ||
        !sameText(TextView(value).substr(0, kLdapScheme.size()), kLdapScheme)) {
        if (value.find(u"://") != Text::npos) {
            problem = "is not an ldap:// address: give ldap://host[:port], a domain, or auto";
            return std::nullopt;
        }
        if (!isDnsName(value) || looksLikeAddress(value)) {
            problem = "is not a domain name: give ldap://host[:port], a domain, or auto";
            return std::nullopt;
        }
        return DirectoryRequest{std::nullopt, lowerCase(value)};
    }
    TextView rest = TextView(value).substr(kLdapScheme.size());
    if (!rest.empty() && rest.back() == u'/') {
        rest.remove_suffix(1);
    }
    if (rest.find_first_of(u"/?") != TextView::npos) {
        problem = "names a path or a search: give ldap://host[:port] alone";
        return std::nullopt;
    }
    const HostPort split = splitHostPort(rest);
    DirectoryServer server{split.host, kLdapPort};
    if (server.host.find(u':') != Text::npos || looksLikeAddress(server.host)) {
        problem = "names an address: the Kerberos sign-in needs the directory server's host name "
                  "(ldap://dc01.example.com)";
        return std::nullopt;
    }
    if (!isDnsName(server.host)) {
        problem = "does not name a host: give ldap://host[:port]";
        return std::nullopt;
    }
    if (split.split) {
        if (const std::string portProblem = portTextProblem(split.port); !portProblem.empty()) {
            problem = "has a port that " + portProblem;
            return std::nullopt;
        }
        server.port = std::stoi(utf8FromText(split.port));
    }
    return DirectoryRequest{std::move(server), {}};
}

DirectoryAnswer searchDirectory(const DirectoryRequest& request, DirectoryAccess& access,
                                std::chrono::milliseconds timeout) {
    DirectoryAnswer answer;
    std::vector<DirectoryServer> servers;
    if (request.server) {
        servers.push_back(*request.server);
    } else {
        Text domain = request.domain;
        if (domain.empty()) {
            domain = lowerCase(access.kerberosRealm());
        }
        if (domain.empty()) {
            domain = lowerCase(access.machineDomain());
        }
        if (domain.empty()) {
            answer.notes.add(u"The domain's directory was not searched: this machine has no "
                             u"Kerberos realm and no DNS domain. Name the directory server "
                             u"(ldap://host[:port]) or the domain to search.");
            return answer;
        }
        const Text name = u"_ldap._tcp." + domain;
        std::string problem;
        servers = serversFromSrv(access.lookUpSrv(name, problem));
        if (servers.empty()) {
            answer.notes.add(
                u"The domain's directory was not searched: DNS names no directory "
                u"server for " +
                domain + u" (" + name + u": " +
                (problem.empty() ? Text(u"no usable record") : trim(textFromUtf8(problem))) +
                u"). Name the directory server (ldap://host[:port]).");
            return answer;
        }
        if (servers.size() > kMostServersTried) {
            servers.resize(kMostServersTried);
        }
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        SpnSearch search = access.searchServicePrincipals(servers[i], timeout);
        if (search.outcome == Outcome::Found) {
            answer.entries = serverEntriesFromSpns(search.spns);
            if (search.truncated) {
                answer.notes.add(u"The domain's directory at " + servers[i].url() +
                                 u" returned only part of its objects (its size limit): "
                                 u"servers beyond it are not listed.");
            }
            return answer;
        }
        // Another server of the domain may answer where one is down; a missing library, a
        // missing ticket or a refusal would be the same at every one.
        if (search.outcome != Outcome::Unreachable || i + 1 == servers.size()) {
            answer.notes.add(failureNote(servers[i], search));
            return answer;
        }
    }
    return answer;
}

DirectoryAnswer searchDirectory(const DirectorySource& source) {
    const std::shared_ptr<DirectoryAccess> access =
        source.access ? source.access : systemDirectoryAccess();
    try {
        return searchDirectory(source.request, *access, source.timeout);
    } catch (const std::exception& e) {
        DirectoryAnswer answer;
        answer.notes.add(u"The domain's directory was not searched: " + textFromUtf8(e.what()) +
                         u".");
        return answer;
    }
}

} // namespace dbw::directory
