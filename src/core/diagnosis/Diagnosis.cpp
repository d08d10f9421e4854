#include "diagnosis/Diagnosis.h"

#include "db/TSQL.h"
#include "diagnosis/EncryptionCause.h"
#include "discovery/SqlBrowser.h"
#include "system/TcpStream.h"
#include "system/UdpSocket.h"
#include "text/TextRules.h"
#include "wire/Greetings.h"
#include "wire/ServerProbe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace dbw::diagnosis {

namespace {

using Clock = std::chrono::steady_clock;

std::string ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

std::string seconds(std::chrono::milliseconds d) {
    const auto whole = d.count() / 1000;
    return whole * 1000 == d.count() ? std::to_string(whole) + " s"
                                     : std::to_string(d.count()) + " ms";
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Names in T-SQL brackets, MySQL quotes, PostgreSQL double quotes.
std::string bracketed(const std::string& s) {
    std::string out = "[";
    for (const char c : s) {
        out += c == ']' ? std::string("]]") : std::string(1, c);
    }
    return out + "]";
}
std::string singleQuoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}
std::string doubleQuoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}
std::string backQuoted(const std::string& s) {
    std::string out = "`";
    for (const char c : s) {
        out += c == '`' ? std::string("``") : std::string(1, c);
    }
    return out + "`";
}

// ASCII letter case ignored.
bool contains(const std::string& text, const char* words) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const std::string_view w(words);
    return std::search(text.begin(), text.end(), w.begin(), w.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The probe's cause as cause and what to do: its first sentence, then the rest.
void splitCause(const std::string& text, Step& step) {
    for (std::size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 1)) {
        if (at + 2 < text.size() && text[at + 2] >= 'A' && text[at + 2] <= 'Z') {
            step.cause = text.substr(0, at + 1);
            step.fix = text.substr(at + 2);
            return;
        }
    }
    step.cause = text;
}

class Run {
public:
    Run(DataAccess* library, const Target& target, const Environment& environment)
        : m_library(library), m_target(target), m_environment(environment),
          m_provider(findProvider(target.provider)), m_deadline(Clock::now() + target.timeout) {
        const std::string server = utf8FromText(target.server);
        const std::size_t slash = server.find('\\');
        m_host = trimmed(server.substr(0, slash));
        if (slash != std::string::npos) {
            m_instance = server.substr(slash + 1);
        }
        m_port = target.port;
        m_user = utf8FromText(target.user);
        m_database = utf8FromText(target.database);
        m_windows = signInFor(m_provider, target.user) == SignIn::WindowsAccount;
    }

    Diagnosis run() {
        bool reached = false;
        {
            const auto watched = m_environment.watchNetworkSteps
                                     ? m_environment.watchNetworkSteps(m_target.timeout)
                                     : nullptr;
            reached = networkSteps();
        }
        if (reached) {
            signInSteps();
        }
        return std::move(m_result);
    }

    // The short cause of a sign-in the caller tried itself and saw fail with `message`: the
    // network steps within `budget`, then the message read as the sign-in step reads it (no
    // sign-in of its own). Empty when that tells no more than the message. When the caller
    // waited its whole time-out for an answer, the server's greeting is not waited for again:
    // a connection that TCP still completes is a server that does not answer.
    std::string explain(const std::string& message, std::chrono::milliseconds budget) {
        // The connector refused the values itself ("The password cannot be passed to the ODBC
        // driver: ...", "... cannot be given to the FreeTDS driver ..."): nothing was sent,
        // its words say why, and the server is not asked anything now either.
        if (contains(message, " cannot be passed to the ") ||
            contains(message, " cannot be given to the ")) {
            return {};
        }
        m_deadline = Clock::now() + budget;
        const bool waited = contains(message, "Timeout expired") || contains(message, "timed out");
        std::string why;
        if (!networkSteps(!waited)) {
            why = m_result.summary();
        } else if (waited && networkReached()) {
            silent(step("greeting"), m_target.timeout);
            why = m_result.summary();
        } else if (!networkFailure(message)) {
            Step& in = step("sign-in");
            in.verdict = Verdict::Failed;
            signInCause(message, in);
            why = m_genericSignIn ? std::string() : m_result.summary();
        }
        // The driver's own words (or a cause the connection added to them) are not repeated.
        const std::string said = oneLine(message);
        const std::size_t quote = why.find(": " + said);
        if (!said.empty() && quote != std::string::npos) {
            why = why.substr(0, quote) + ".";
        }
        const std::size_t colon = why.find(": ");
        if (colon != std::string::npos && said.find(why.substr(colon + 2)) != std::string::npos) {
            why.clear();
        }
        return why;
    }

private:
    // The name, a named instance, TCP, the greeting and TLS (or only the first three); false
    // when one fails. A provider whose driver finds the server itself skips them.
    bool networkSteps(bool greeting = true) {
        for (const char* name :
             {"name", "instance", "tcp", "greeting", "tls", "sign-in", "database", "rights"}) {
            Step s;
            s.name = name;
            m_result.steps.push_back(std::move(s));
        }
        if (networkReached()) {
            return nameStep() && instanceStep() && tcpStep() &&
                   (!greeting || (greetingStep() && tlsStep()));
        }
        for (int i = 0; i < 5; ++i) {
            m_result.steps[i].verdict = Verdict::Skipped;
            m_result.steps[i].fact("reason", "the provider's driver finds the server itself");
        }
        return true;
    }

    bool is(ProviderId id) const { return m_provider != nullptr && m_provider->id == id; }
    // The wizard reaches the server itself: a provider whose server is a host and a port.
    bool networkReached() const {
        return m_provider != nullptr && m_provider->serverIsHost && !m_host.empty();
    }
    bool window() const { return m_environment.frontEnd == FrontEnd::Window; }
    // Where the advice has the operator give a port.
    std::string givenPort() const { return window() ? "in the Port field" : m_host + ":PORT"; }
    // The advice's other way in: a SQL login instead of the Windows account.
    std::string sqlLogin() const {
        return window() ? "enter a SQL login's user name and password" : "use a SQL login";
    }
    // The server in messages.
    std::string serverWord() const {
        return m_provider != nullptr ? m_provider->serverWord : "the database server";
    }

    static std::string trimmed(const std::string& s) {
        const auto b = s.find_first_not_of(" \t");
        const auto e = s.find_last_not_of(" \t");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    }
    Step& step(const char* name) {
        for (Step& s : m_result.steps) {
            if (s.name == name) {
                return s;
            }
        }
        return m_result.steps.back();
    }
    std::chrono::milliseconds left() const {
        return std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()));
    }
    std::string endpoint() const {
        const bool v6 = m_host.find(':') != std::string::npos;
        return (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port);
    }
    std::string firewallCommand() const {
        return "netsh advfirewall firewall add rule name=\"" + serverWord() + " " +
               std::to_string(m_port) +
               "\" dir=in action=allow protocol=TCP localport=" + std::to_string(m_port);
    }

    static bool reservedInvalid(std::string host) {
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        while (!host.empty() && host.back() == '.') {
            host.pop_back();
        }
        return host == "invalid" ||
               (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0);
    }

    bool nameStep() {
        Step& s = step("name");
        const auto start = Clock::now();
        NetError error;
        if (reservedInvalid(m_host)) {
            // Never asked of DNS: such names are reserved never to resolve (RFC 6761).
            error.text = "names under .invalid never resolve";
        } else {
            m_addresses = resolveHost(m_host, error);
        }
        s.fact("host", m_host);
        s.fact("time", ms(Clock::now() - start));
        if (m_addresses.empty()) {
            s.verdict = Verdict::Failed;
            s.cause = "The name " + quoted(m_host) + " does not resolve (" + error.text + ").";
            s.fix = "Check the server's name for typing errors, give its IP address, or ask for "
                    "the name to be added to DNS.";
            s.command = "nslookup " + m_host;
            return false;
        }
        std::string list;
        for (const std::string& a : m_addresses) {
            list += (list.empty() ? "" : ", ") + a;
        }
        s.fact("addresses", list);
        s.verdict = Verdict::Passed;
        return true;
    }

    bool instanceStep() {
        Step& s = step("instance");
        // The network steps run for a provider whose row names a host.
        const ProviderRow& provider = *m_provider;
        if (!provider.namedInstances || m_instance.empty()) {
            s.verdict = Verdict::Skipped;
            s.fact("reason", provider.namedInstances ? "the default instance"
                                                     : "named instances are SQL Server's");
            if (m_port == 0) {
                m_port = provider.defaultPort;
            }
            return true;
        }
        s.fact("instance", m_instance);
        if (m_port != 0) {
            s.verdict = Verdict::Skipped;
            s.fact("reason", "the port is given");
            return true;
        }
        // The Browser at the host's first IPv4 address; a browse target with a port for that
        // address (the tests' fake Browser) is asked instead of 1434.
        std::optional<std::uint32_t> address;
        for (const std::string& a : m_addresses) {
            if ((address = parseIpv4(textFromUtf8(a)))) {
                break;
            }
        }
        if (!address) {
            s.verdict = Verdict::Failed;
            s.cause = "The SQL Server Browser answers over IPv4 only, and " + quoted(m_host) +
                      " has no IPv4 address.";
            s.fix = "Give the instance's port (" + givenPort() + ").";
            return false;
        }
        Ipv4Endpoint to{*address, discovery::kBrowserPort};
        for (const auto& r : discovery::browsePlan(discovery::browseTargetsSetting(),
                                                   [] { return std::vector<std::uint32_t>{}; })) {
            if (r.to.address == *address) {
                to.port = r.to.port;
                break;
            }
        }
        s.fact("browser",
               utf8FromText(ipv4Text(to.address)) + ":" + std::to_string(to.port) + " (UDP)");
        discovery::BrowseTiming timing;
        timing.total = std::min(m_environment.browserTimeout, left());
        timing.quiet = timing.total;
        const auto start = Clock::now();
        std::vector<discovery::BrowserInstance> instances;
        browse(to, timing.total, instances);
        s.fact("time", ms(Clock::now() - start));
        if (instances.empty()) {
            s.verdict = Verdict::Failed;
            s.cause = "The SQL Server Browser on " + m_host + " does not answer (UDP port " +
                      std::to_string(to.port) + ", " + seconds(timing.total) +
                      "), so the port of the instance " + m_instance + " is not known.";
            s.fix = "Start the SQL Server Browser service on the server and let UDP port 1434 "
                    "through its firewall, or give the instance's port (" +
                    givenPort() + ").";
            s.command = "net start SQLBrowser";
            return false;
        }
        std::string listed;
        for (const auto& i : instances) {
            const std::string name = utf8FromText(i.instanceName);
            listed += (listed.empty() ? "" : ", ") + name;
            if (sameText(i.instanceName, textFromUtf8(m_instance))) {
                if (i.tcpPort.empty()) {
                    s.verdict = Verdict::Failed;
                    s.cause = "The instance " + m_instance + " does not accept TCP connections.";
                    s.fix = "Enable TCP/IP for it in SQL Server Configuration Manager (Protocols "
                            "for " +
                            m_instance + ") and restart its service.";
                    s.command =
                        "net stop MSSQL$" + m_instance + " && net start MSSQL$" + m_instance;
                    return false;
                }
                m_port = std::atoi(utf8FromText(i.tcpPort).c_str());
                s.fact("port", std::to_string(m_port));
                s.verdict = Verdict::Passed;
                return true;
            }
        }
        s.fact("listed", listed);
        s.verdict = Verdict::Failed;
        s.cause = "The SQL Server Browser on " + m_host + " does not list the instance " +
                  m_instance + ": it is stopped, hidden or named otherwise.";
        s.fix =
            "Start the instance's service; if it is hidden, give its port (" + givenPort() + ").";
        s.command = "net start MSSQL$" + m_instance;
        return false;
    }

    static void browse(Ipv4Endpoint to, std::chrono::milliseconds total,
                       std::vector<discovery::BrowserInstance>& out) {
        const auto socket = UdpSocket::open();
        if (!socket || !socket->bind({0, 0})) {
            return;
        }
        const char request = static_cast<char>(discovery::kClntUcastEx);
        const auto end = Clock::now() + total;
        socket->sendTo(to, std::string_view(&request, 1));
        bool resent = false;
        while (Clock::now() < end) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (!resent) {
                wait = std::min(wait, std::chrono::milliseconds(250));
            }
            const auto d = socket->receive(wait + std::chrono::milliseconds(1));
            if (d && d->from.address == to.address) {
                out = discovery::parseBrowserReply(d->bytes);
                if (!out.empty()) {
                    return;
                }
            } else if (!d && !resent) {
                socket->sendTo(to, std::string_view(&request, 1));
                resent = true;
            }
        }
    }

    bool tcpStep() {
        Step& s = step("tcp");
        s.fact("port", std::to_string(m_port));
        bool refusedOnly = true;
        for (const std::string& a : m_addresses) {
            const auto start = Clock::now();
            NetError error;
            auto stream = TcpStream::connect(a, m_port, m_deadline, error);
            const std::string took = ms(Clock::now() - start);
            if (stream) {
                s.fact(a, "connected in " + took);
                m_connected = a;
                m_stream = std::move(stream);
                s.verdict = Verdict::Passed;
                return true;
            }
            refusedOnly = refusedOnly && error.kind == NetError::Kind::Refused;
            s.fact(a, (error.kind == NetError::Kind::Refused ? "refused"
                       : error.kind == NetError::Kind::TimedOut
                           ? "no answer within " + seconds(m_target.timeout)
                           : error.text) +
                          " after " + took);
            if (left().count() == 0) {
                break;
            }
        }
        s.verdict = Verdict::Failed;
        if (refusedOnly) {
            s.cause = "Nothing listens on port " + std::to_string(m_port) + " of " + m_host +
                      ": the connection was refused.";
            s.fix =
                is(ProviderId::SqlServer)
                    ? "Start the SQL Server service, check the port, and enable TCP/IP in "
                      "SQL Server Configuration Manager."
                    : "Start the " + serverWord() + " service and check the port it listens on.";
        } else {
            s.cause = m_host + " does not answer on port " + std::to_string(m_port) + " within " +
                      seconds(m_target.timeout) +
                      ": a firewall drops the connection, or the machine is down.";
            s.fix = "Let TCP port " + std::to_string(m_port) +
                    " through the firewall of the server (and any between), or check that the "
                    "machine is up.";
            s.command = firewallCommand();
        }
        return false;
    }

    bool greetingStep() {
        Step& s = step("greeting");
        const auto start = Clock::now();
        if (is(ProviderId::SqlServer)) {
            return sqlServerGreeting(s);
        }
        if (is(ProviderId::MySql) || is(ProviderId::PostgreSql)) {
            const bool ok = is(ProviderId::MySql) ? mysqlGreeting(s) : postgresGreeting(s);
            s.fact("time", ms(Clock::now() - start));
            return ok;
        }
        m_stream.reset();
        s.verdict = Verdict::Skipped;
        s.fact("reason", "the wizard does not speak this server's protocol itself");
        return true;
    }

    void notThisServer(Step& s, const std::string& seen) {
        s.verdict = Verdict::Failed;
        s.fact("answer", seen);
        s.cause = "Port " + std::to_string(m_port) + " of " + m_host + " answers, but not as " +
                  serverWord() + ".";
        s.fix = "Check the port: another program listens on it. Give the port " + serverWord() +
                " listens on.";
    }
    void silent(Step& s, std::chrono::milliseconds took) {
        s.verdict = Verdict::Failed;
        if (!m_probe.unfinished.empty()) {
            // It began an answer as SQL Server: say what came, not that nothing did.
            s.fact("answer", m_probe.unfinished);
            s.cause = "Port " + std::to_string(m_port) + " of " + m_host +
                      " began an answer as SQL Server, but did not finish it within " +
                      seconds(m_target.timeout) + " (" + m_probe.unfinished +
                      "): the server is not ready, or something between (a proxy, a tunnel, a "
                      "slow link) holds the rest.";
            s.fix = "Check the server's state (its error log) and the network between; a "
                    "program such as a proxy may hold the port.";
            return;
        }
        const bool closed = took + std::chrono::milliseconds(200) < m_target.timeout;
        s.cause = "Port " + std::to_string(m_port) + " of " + m_host +
                  " accepts connections, but " +
                  (closed ? "closes them without a word"
                          : "nothing answers within " + seconds(m_target.timeout)) +
                  ": it is not " + serverWord() + ", or the server is not ready.";
        s.fix = "Check the port and the server's state (its error log); a program such as a "
                "proxy or another service may hold the port.";
    }

    bool sqlServerGreeting(Step& s) {
        m_stream.reset(); // the probe makes its own connections
        m_probe = wire::probeSqlServer(m_connected, m_port,
                                       probeOptionsFor(m_target.encryption, m_host), left());
        const auto& p = m_probe;
        s.fact("time", ms(p.connectTime + p.preloginTime + p.strictTime));
        if (p.strictTime.count() > 0) {
            // Nothing answered the PRELOGIN in clear, so TLS first was tried: the time-out
            // was spent on both.
            s.fact("waited", ms(p.preloginTime) + " for an answer to PRELOGIN, " +
                                 ms(p.strictTime) + " for one to TLS first (TDS 8.0)");
        }
        if (p.reach != wire::ServerProbeResult::Reach::Reached) {
            s.verdict = Verdict::Failed;
            s.cause = "The connection for the greeting failed: " + p.reachError + ".";
            return false;
        }
        if (p.answer == wire::ServerProbeResult::Answer::Other) {
            notThisServer(s, p.otherAnswer);
            return false;
        }
        if (p.answer == wire::ServerProbeResult::Answer::Silent) {
            silent(s, p.totalTime);
            return false;
        }
        s.verdict = Verdict::Passed;
        if (p.prelogin) {
            s.fact("version", p.prelogin->version());
            s.fact("encryption", p.prelogin->encryption
                                     ? wire::encryptionName(*p.prelogin->encryption)
                                     : "not said");
        }
        s.fact("strict", p.strict ? "yes (TDS 8.0)" : "no");
        return true;
    }

    // The TCP step's connection (one connection less for the server), or a new one.
    std::unique_ptr<TcpStream> open(Step& s) {
        if (m_stream) {
            return std::move(m_stream);
        }
        NetError error;
        auto stream = TcpStream::connect(m_connected, m_port, m_deadline, error);
        if (!stream) {
            s.verdict = Verdict::Failed;
            s.cause = "The connection for the greeting failed: " + error.text + ".";
        }
        return stream;
    }

    bool mysqlGreeting(Step& s) {
        const auto start = Clock::now();
        auto stream = open(s);
        if (!stream) {
            return false;
        }
        std::string bytes;
        std::optional<wire::MysqlGreeting> g;
        while (!g) {
            if (const NetError e = stream->receiveSome(bytes, m_deadline); e) {
                if (!bytes.empty()) {
                    notThisServer(s, wire::printableBytes(bytes));
                } else {
                    silent(s, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                    start));
                }
                return false;
            }
            g = wire::parseMysqlGreeting(bytes);
        }
        if (g->errorCode != 0) {
            s.verdict = Verdict::Failed;
            s.fact("error", std::to_string(g->errorCode));
            s.cause = "The server refuses connections from this machine: " + g->errorText;
            s.fix = g->errorCode == 1130
                        ? "Let the user connect from this machine (a user 'name'@'this host' or "
                          "'name'@'%')."
                        : "See the server's message.";
            return false;
        }
        if (!g->handshake) {
            notThisServer(s, g->other);
            return false;
        }
        s.verdict = Verdict::Passed;
        s.fact("version", g->version);
        s.fact("tls offered", g->tlsOffered ? "yes" : "no");
        m_tlsOffered = g->tlsOffered;
        return true;
    }

    bool postgresGreeting(Step& s) {
        const auto start = Clock::now();
        auto stream = open(s);
        if (!stream) {
            return false;
        }
        std::string bytes;
        NetError e = stream->sendAll(wire::postgresSslRequest(), m_deadline);
        if (!e) {
            e = stream->receiveSome(bytes, m_deadline);
        }
        if (e && bytes.empty()) {
            silent(s, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
            return false;
        }
        const wire::PostgresSslAnswer answer = wire::parsePostgresSslAnswer(bytes);
        if (answer == wire::PostgresSslAnswer::Other) {
            notThisServer(s, wire::printableBytes(bytes));
            return false;
        }
        m_tlsOffered = answer == wire::PostgresSslAnswer::Offered;
        s.verdict = Verdict::Passed;
        s.fact("ssl request", m_tlsOffered ? "S (TLS offered)" : "N (no TLS)");
        return true;
    }

    bool tlsStep() {
        Step& s = step("tls");
        // The step reads the probe of SQL Server's greeting.
        if (!is(ProviderId::SqlServer)) {
            s.verdict = Verdict::Skipped;
            s.fact("offered", m_tlsOffered ? "yes" : "no");
            s.fact("reason", "the wizard chooses encryption for SQL Server only");
            return true;
        }
        const auto& p = m_probe;
        const EncryptionChoice& choice = m_target.encryption;
        s.fact("chosen", utf8FromText(describeEncryption(choice)));
        if (p.tlsRan) {
            s.fact("time", ms(p.tlsTime));
        }
        if (p.tlsDone) {
            const TlsFacts& t = p.tls;
            const CertificateFacts& c = t.certificate;
            s.fact("protocol", t.protocol);
            if (t.hasCertificate) {
                std::string names;
                for (const auto* list : {&c.dnsNames, &c.ipAddresses}) {
                    for (const std::string& n : *list) {
                        names += (names.empty() ? "" : ", ") + n;
                    }
                }
                s.fact("subject", c.subject);
                s.fact("names", names.empty() ? "none" : names);
                s.fact("issuer", c.issuer);
                s.fact("valid", c.notBefore + " to " + c.notAfter);
                s.fact("self-signed", c.selfSigned ? "yes" : "no");
                const std::string expected = probeOptionsFor(choice, m_host).serverName;
                s.fact("expected name", expected);
                const bool mismatch = std::find(t.problems.begin(), t.problems.end(),
                                                TrustProblem::NameMismatch) != t.problems.end();
                s.fact("name matches", mismatch ? "no" : "yes");
                s.fact("trusted", t.trusted
                                      ? "yes"
                                      : std::string("no (") + trustProblemName(t.problem()) + ")");
            }
        } else if (p.tlsRan) {
            s.fact("handshake", "failed: " + p.tlsError);
        }
        const std::string cause =
            utf8FromText(encryptionFailureCause(p, choice, m_host, m_environment.frontEnd));
        if (!cause.empty()) {
            s.verdict = Verdict::Failed;
            splitCause(cause, s);
            return false;
        }
        if (!p.tlsRan && !p.strict) {
            s.verdict = Verdict::Skipped;
            s.fact("reason", "the server does not encrypt");
            return true;
        }
        s.verdict = Verdict::Passed;
        if (!choice.checksCertificate()) {
            s.fact("certificate", "not checked (as chosen)");
        }
        return true;
    }

    // --- sign-in, database, rights

    void signInSteps() {
        Step& in = step("sign-in");
        Step& db = step("database");
        Step& rights = step("rights");
        const std::optional<WindowsSignIn> told = m_windows && m_environment.windowsSignIn
                                                      ? m_environment.windowsSignIn(m_host, m_port)
                                                      : std::nullopt;
        if (told && told->systemSignIn) {
            // Windows signs in as its signed-in account (SSPI): there is no ticket cache to read.
            in.fact("windows account", told->account.empty() ? "not known" : told->account);
            in.fact("authentication",
                    told->authentication.empty() ? "not known" : told->authentication);
            in.fact("service principal", told->servicePrincipal);
        }
        if (told && !told->systemSignIn) {
            const WindowsSignIn& w = *told;
            in.fact("kerberos principal", w.principal.empty() ? "no ticket" : w.principal);
            if (!w.expires.empty()) {
                in.fact("ticket expires", w.expires);
            }
            in.fact("service principal", w.servicePrincipal);
            if (!w.principal.empty()) {
                // Refused for the clocks, the KDC never looked the principal up.
                in.fact("service principal known", w.clockSkew               ? "not known"
                                                   : w.servicePrincipalKnown ? "yes"
                                                                             : "no");
            }
            if (!w.problem.empty()) {
                in.verdict = Verdict::Failed;
                in.cause = w.problem;
                if (w.principal.empty()) {
                    in.fix = "Sign in to Kerberos with the Windows account (kinit), or " +
                             sqlLogin() + ".";
                    in.command = "kinit";
                } else if (w.clockSkew) {
                    // A cache got while the clock was off keeps that offset: kinit again.
                    in.fix = "Set this machine's clock to the domain's time: turn on its time "
                             "synchronisation (NTP, with a domain controller as its time server), "
                             "then sign in to Kerberos again (kinit).";
                    in.command = "timedatectl set-ntp true";
                } else {
                    in.fix = "Register the service principal for the account SQL Server runs as "
                             "(a domain administrator), or " +
                             sqlLogin() + ".";
                    in.command = "setspn -S " + w.servicePrincipal + " <service account>";
                }
                return;
            }
        }
        in.fact("as", m_windows ? "the Windows account" : m_user);

        auto connection = m_library->createConnection();
        ConnectionProperties& p = connection->properties;
        p.ProviderName = m_target.provider;
        p.Server = m_target.server;
        p.Port = m_target.port; // 0: the provider's default, or the instance's from the Browser
        p.Username = m_target.user;
        p.Password = m_target.password;
        p.Database = m_target.database;
        p.Authentication =
            authenticationOption(m_provider, m_windows ? SignIn::WindowsAccount : SignIn::Login);
        p.Encryption = m_target.encryption;

        std::string first;
        const auto start = Clock::now();
        try {
            connection->Connect();
        } catch (const DataAccessError& e) {
            first = e.what();
        }
        in.fact("time", ms(Clock::now() - start));
        if (first.empty()) {
            in.verdict = Verdict::Passed;
            db.verdict = m_target.database.empty() ? Verdict::Skipped : Verdict::Passed;
            if (!m_target.database.empty()) {
                db.fact("database", m_database);
            } else {
                db.fact("reason", "no database given");
            }
            rightsStep(*connection, rights);
            m_result.session = sessionFacts(*m_library, *connection, m_provider);
            connection->Disconnect();
            return;
        }
        // Without the database: does the sign-in itself pass?
        bool signsIn = false;
        std::string second = first;
        TextList names;
        if (!m_target.database.empty() && !networkFailure(first)) {
            p.Database.clear();
            try {
                connection->Connect();
                signsIn = true;
                try {
                    connection->GetDatabaseNames(names);
                } catch (const DataAccessError&) {
                }
                connection->Disconnect();
            } catch (const DataAccessError& e) {
                second = e.what();
            }
        }
        if (!signsIn) {
            in.verdict = Verdict::Failed;
            in.fact("server's message", oneLine(second));
            signInCause(second, in);
            return;
        }
        in.verdict = Verdict::Passed;
        in.fact("without the database", "signed in");
        db.verdict = Verdict::Failed;
        db.fact("database", m_database);
        db.fact("server's message", oneLine(first));
        const bool listed = names.indexOf(m_target.database) >= 0;
        const bool exists = names.count() > 0 ? listed : !missingDatabase(first);
        db.fact("exists",
                names.count() > 0 ? (listed ? "yes" : "no") : (exists ? "not known" : "no"));
        if (!exists) {
            db.cause = "The database " + quoted(m_database) + " does not exist on the server.";
            db.fix = "Check the database's name, or choose one of the server's databases.";
            return;
        }
        db.cause = "The login " + quoted(m_user) + " may sign in, but may not open the database " +
                   quoted(m_database) + ".";
        db.fix = "Give the login access to the database (a user for it in the database).";
        if (is(ProviderId::SqlServer)) {
            db.command = "USE " + bracketed(m_database) + "; CREATE USER " + bracketed(m_user) +
                         " FOR LOGIN " + bracketed(m_user) + ";";
        } else if (is(ProviderId::MySql)) {
            db.command = "GRANT ALL PRIVILEGES ON " + backQuoted(m_database) + ".* TO " +
                         singleQuoted(m_user) + "@'%';";
        } else if (is(ProviderId::PostgreSql)) {
            db.command = "GRANT CONNECT ON DATABASE " + doubleQuoted(m_database) + " TO " +
                         doubleQuoted(m_user) + ";";
        }
    }

    static std::string oneLine(const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '\n' || c == '\r') {
                if (!out.empty() && out.back() != ' ') {
                    out += ' ';
                }
            } else {
                out += c;
            }
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        return out;
    }

    static bool networkFailure(const std::string& message) {
        return contains(message, "Unable to connect") && !contains(message, "denied") &&
               !contains(message, "Login failed") && !contains(message, "authentication") &&
               !contains(message, "database");
    }

    static bool missingDatabase(const std::string& message) {
        return contains(message, "does not exist") || contains(message, "Unknown database") ||
               contains(message, "(911)");
    }

    void signInCause(const std::string& message, Step& in) {
        if (contains(message, "disabled")) {
            in.cause = "The login " + quoted(m_user) + " is disabled.";
            in.fix = "Enable the login on the server.";
            in.command = "ALTER LOGIN " + bracketed(m_user) + " ENABLE;";
            return;
        }
        if (contains(message, "Windows authentication only")) {
            in.cause = "The server accepts Windows logins only: SQL logins such as " +
                       quoted(m_user) + " are refused.";
            in.fix = "Let the server take SQL logins (SQL Server Management Studio, the "
                     "server's Properties, Security, \"SQL Server and Windows Authentication "
                     "mode\") and restart the SQL Server service, or " +
                     std::string(window() ? "leave the User name field empty to sign in with "
                                            "Windows"
                                          : "sign in with Windows") +
                     ".";
            in.command = "EXEC xp_instance_regwrite N'HKEY_LOCAL_MACHINE', "
                         "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'LoginMode', "
                         "REG_DWORD, 2;";
            return;
        }
        if (m_windows &&
            (contains(message, "untrusted domain") || contains(message, "Login failed"))) {
            in.cause = "The server refused the Windows sign-in: " + oneLine(message);
            in.fix = "Give the Windows account a login on the server, or " + sqlLogin() + ".";
            in.command = "CREATE LOGIN [DOMAIN\\user] FROM WINDOWS;";
            return;
        }
        if (contains(message, "Login failed") || contains(message, "Access denied") ||
            contains(message, "password authentication failed") ||
            contains(message, "authentication failed") || contains(message, "password")) {
            in.cause = "The server refused the sign-in of " + quoted(m_user) +
                       ": the user name or the password is wrong.";
            in.fix = "Check the user name and the password (letter case, keyboard layout), or "
                     "have the password set again.";
            if (is(ProviderId::SqlServer)) {
                in.command =
                    "ALTER LOGIN " + bracketed(m_user) + " WITH PASSWORD = N'<new password>';";
            } else if (is(ProviderId::MySql)) {
                in.command =
                    "ALTER USER " + singleQuoted(m_user) + "@'%' IDENTIFIED BY '<new password>';";
            } else if (is(ProviderId::PostgreSql)) {
                in.command = "ALTER ROLE " + doubleQuoted(m_user) + " PASSWORD '<new password>';";
            }
            return;
        }
        if (contains(message, "Cannot open user default database")) {
            in.cause = "The login's default database cannot be opened.";
            in.fix = "Give the login a default database it may open.";
            in.command = "ALTER LOGIN " + bracketed(m_user) + " WITH DEFAULT_DATABASE = [master];";
            return;
        }
        in.cause = "The sign-in failed: " + oneLine(message);
        m_genericSignIn = true;
    }

    void rightsStep(Connection& connection, Step& rights) {
        if (!is(ProviderId::SqlServer) || m_target.database.empty() || !m_target.needsOwner) {
            rights.verdict = Verdict::Skipped;
            rights.fact("reason", !is(ProviderId::SqlServer) || !m_target.needsOwner
                                      ? "no rights are required beyond opening the database"
                                      : "no database given");
            return;
        }
        std::optional<int> owner;
        try {
            auto query = m_library->createQuery();
            query->setConnection(connection);
            query->setSQL(u"SELECT IS_ROLEMEMBER('db_owner')");
            query->Open();
            if (!query->field(0).isNull()) {
                owner = query->field(0).AsInteger();
            }
            query->Close();
        } catch (const std::exception&) {
        }
        if (!owner) {
            rights.verdict = Verdict::Skipped;
            rights.fact("reason", "the server does not tell this login its roles");
            return;
        }
        rights.fact("db_owner", *owner == 1 ? "yes" : "no");
        if (*owner == 1) {
            rights.verdict = Verdict::Passed;
            return;
        }
        rights.verdict = Verdict::Failed;
        rights.cause = "The login " + quoted(m_user) + " is not an owner (db_owner) of " +
                       quoted(m_database) + ", which the ERP's user must be.";
        rights.fix = "Make the login's user a member of db_owner in that database.";
        rights.command = "USE " + bracketed(m_database) + "; ALTER ROLE db_owner ADD MEMBER " +
                         bracketed(m_user) + ";";
    }

    DataAccess* m_library; // none: explain() signs in nowhere
    const Target& m_target;
    const Environment& m_environment;
    const ProviderRow* m_provider; // null: a provider the catalogue does not know
    Clock::time_point m_deadline;
    std::string m_host, m_instance, m_user, m_database;
    int m_port = 0;
    bool m_windows = false;
    std::vector<std::string> m_addresses;
    std::string m_connected;
    std::unique_ptr<TcpStream> m_stream; // the TCP step's, until the greeting takes it
    bool m_tlsOffered = false;
    bool m_genericSignIn = false; // the sign-in's cause is only the server's message
    wire::ServerProbeResult m_probe;
    Diagnosis m_result;
};

} // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed:
        return "passed";
    case Verdict::Failed:
        return "failed";
    case Verdict::NotReached:
        return "not reached";
    case Verdict::Skipped:
        return "skipped";
    }
    return "";
}

bool Diagnosis::ok() const {
    return failure() == nullptr;
}

const Step* Diagnosis::failure() const {
    for (const Step& s : steps) {
        if (s.verdict == Verdict::Failed) {
            return &s;
        }
    }
    return nullptr;
}

std::string Diagnosis::summary() const {
    const Step* f = failure();
    return f == nullptr ? std::string() : f->name + ": " + f->cause;
}

Diagnosis diagnose(DataAccess& library, const Target& target, const Environment& environment) {
    return Run(&library, target, environment).run();
}

std::string explainFailure(const Target& target, const std::string& message,
                           std::chrono::milliseconds budget, const Environment& environment) {
    return Run(nullptr, target, environment).explain(message, budget);
}

std::string failureCause(const Target& target, const std::string& message) {
    const auto budget =
        std::min<std::chrono::milliseconds>(target.timeout / 2, std::chrono::seconds(3));
    return explainFailure(target, message, budget);
}

discovery::FailureExplainer walkExplainer(Text provider, Text user, EncryptionChoice encryption,
                                          std::chrono::milliseconds connectTimeout) {
    return
        [provider = std::move(provider), user = std::move(user), encryption = std::move(encryption),
         connectTimeout](const discovery::ServerAndPort& entry, TextView message) {
            Target t;
            t.provider = provider;
            t.server = entry.server;
            try {
                t.port = trim(entry.port).empty() ? 0 : portFromText(entry.port);
            } catch (const PortConversionError&) {
                return Text(); // the driver's words say it
            }
            t.user = user;
            t.encryption = encryption;
            t.timeout = connectTimeout;
            return textFromUtf8(failureCause(t, utf8FromText(message)));
        };
}

} // namespace dbw::diagnosis
