#include "Options.h"

#include "catalogue/Catalogue.h"
#include "provisioning/LoginChecks.h"
#include "system/Platform.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace dbw::app {

// The commands' handlers (CommandLine.cpp).
int runCheck(Runner& runner);
int runWrite(Runner& runner);
int runShow(Runner& runner);
int runListDatabases(Runner& runner);
int runListServers(Runner& runner);
int runFindDatabases(Runner& runner);
int runCreateLogin(Runner& runner);
int runDiagnose(Runner& runner);

namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kHelpColumn = 24;

std::string groupTitle(Group group) {
    switch (group) {
    case Group::Commands:
        return *kDisplayVariables != 0 ? "Commands (one a run; they need no display)"
                                       : "Commands (one a run)";
    case Group::Connection:
        return "Connection";
    case Group::Files:
        return "Files";
    case Group::Output:
        return "Output";
    case Group::Other:
        return "Other";
    }
    return "";
}

std::string description() {
    return std::string("Prepares the database connection settings (settings.ini, user name and "
                       "password encrypted) of the integration application. Without a command "
                       "it opens the wizard's window") +
           (*kDisplayVariables != 0 ? ", which needs a display; the commands work without one."
                                    : "; with a command it works in the console.");
}

const char kPassword[] =
    "The password is read from standard input (one line; not shown when typed at a terminal; "
    "from a pipe or a file as UTF-8, or as UTF-16 where it begins with that byte-order mark) "
    "or from DBWIZARD_PASSWORD, never from the command line. It is asked for after every "
    "other argument has been checked, and never printed.";

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
    std::string s;
    for (const std::string& w : words) {
        s += (s.empty() ? "" : separator) + w;
    }
    return s;
}

// "a", "a and b", "a, b and c".
std::string listed(std::vector<std::string> words) {
    if (words.empty()) {
        return {};
    }
    const std::string last = words.back();
    words.pop_back();
    return words.empty() ? last : joined(words, ", ") + " and " + last;
}

std::vector<std::string> utf8List(const TextList& list) {
    std::vector<std::string> names;
    for (const Text& name : list) {
        names.push_back(utf8FromText(name));
    }
    return names;
}

// The option as written on the command line: "--server HOST[:PORT]".
std::string spelled(const Option& o) {
    return "--" + o.name + (o.value.empty() ? "" : " " + o.value);
}

// "--erp|--ws", or "--server HOST[:PORT]".
std::string spelledChoice(const Choice& choice) {
    std::vector<std::string> alternatives;
    for (Opt a : choice.alternatives) {
        alternatives.push_back(spelled(option(a)));
    }
    return joined(alternatives, "|");
}

// The words of a command's synopsis: the command, what it needs, then what it allows in
// brackets, --json last.
std::vector<std::string> synopsisWords(const Command& c) {
    std::vector<std::string> words{"--" + option(c.option).name};
    for (const Choice& r : c.required) {
        words.push_back(spelledChoice(r));
    }
    for (const Choice& a : c.allowed) {
        words.push_back("[" + spelledChoice(a) + "]");
    }
    words.push_back("[--json]");
    return words;
}

// Words filled into lines of at most kWidth columns; the first line starts after `first`
// characters already written, the others with `indent` blanks.
std::string wrapWords(const std::vector<std::string>& words, std::size_t first,
                      std::size_t indent) {
    std::string out;
    std::size_t column = first;
    bool lineStart = true;
    for (const std::string& w : words) {
        if (!lineStart && column + 1 + w.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
        lineStart = false;
    }
    return out;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// "  --name VALUE         help text wrapped at column 24"
std::string entry(const std::string& name, const std::string& text) {
    std::string out = "  " + name;
    std::size_t column = out.size();
    if (column + 2 > kHelpColumn) {
        out += "\n";
        column = 0;
    }
    out += std::string(kHelpColumn - column, ' ');
    return out + wrapWords(splitWords(text), kHelpColumn, kHelpColumn) + "\n";
}

std::string paragraph(const std::string& text) {
    return wrapWords(splitWords(text), 0, 0) + "\n";
}

// An option's help with the values it accepts, where the wizard's lists say them.
std::string fullHelp(const Option& o) {
    if (o.completion == Completion::System) {
        return o.help + " ERP systems: " + joined(erpSystemNames(), ", ") +
               ". Web stores: " + joined(webStoreNames(), ", ") + ".";
    }
    if (o.completion == Completion::Provider) {
        return o.help + " Providers: " + joined(providerCaptions(), ", ") + ".";
    }
    return o.help;
}

// The captions of the providers whose server text is no host, from the catalogue: "ODBC,
// Oracle and SQLite".
std::string providersNotOnAHost() {
    std::vector<std::string> captions;
    for (const ProviderRow& row : providerRows()) {
        if (!row.serverIsHost) {
            captions.push_back(utf8FromText(row.caption));
        }
    }
    return listed(std::move(captions));
}

std::string spelledWithShort(const Option& o) {
    return (o.shortName != 0 ? std::string("-") + o.shortName + ", " : std::string()) + spelled(o);
}

const Command* commandOf(const Option& o) {
    for (const Command& c : commands()) {
        if (c.option == o.id) {
            return &c;
        }
    }
    return nullptr;
}

// --- roff -----------------------------------------------------------------------------------

// Text for roff: backslashes and dashes escaped, and a word that holds an option's name
// ("--name", "[-h", "FILE|--settings-folder") marked with "\\%" where it begins, so that it is
// never hyphenated across lines.
std::string roff(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) != 0) {
            const std::size_t end = std::min(text.find_first_of(" \t\n", i), text.size());
            const std::string_view word = std::string_view(text).substr(i, end - i);
            if (word.find("--") != std::string_view::npos || word.starts_with("-") ||
                word.find("[-") != std::string_view::npos) {
                out += "\\%";
            }
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

std::string roffOption(const Option& o) {
    std::string s = o.shortName != 0 ? std::string("\\fB\\-") + o.shortName + "\\fR, " : "";
    s += "\\fB" + roff("--" + o.name) + "\\fR";
    if (!o.value.empty()) {
        s += " \\fI" + roff(o.value) + "\\fR";
    }
    return s;
}

// --- bash -----------------------------------------------------------------------------------

// A word in single quotes for bash.
std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string shellLines(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + shellQuoted(w);
    }
    return out;
}

} // namespace

const std::vector<Option>& options() {
    static const std::vector<Option> list{
        {Opt::Check, "check", 0, "", Group::Commands,
         "Tests the saved connections as the wizard's review page does: one line per section, "
         "\"OK\" and the server's version or \"Failed\" and the reason."},
        {Opt::Write, "write", 0, "", Group::Commands,
         "Tests a connection and saves it in the settings file, only when the test passes (or "
         "with --no-test)."},
        {Opt::Show, "show", 0, "", Group::Commands,
         "Prints the saved connections (user name decrypted, password as ***)."},
        {Opt::ListDatabases, "list-databases", 0, "", Group::Commands,
         "Prints the databases of a server."},
        {Opt::ListServers, "list-servers", 0, "", Group::Commands,
         "Searches for SQL Servers (the listing tool, the SQL Server Browser, local instances) "
         "and prints one a line. Exit status 1 when none was found (standard error says what "
         "was asked)."},
        {Opt::FindDatabases, "find-databases", 0, "", Group::Commands,
         "Searches for SQL Servers as --list-servers does, opens every database on them as the "
         "wizard's automatic search does (signed in with " +
             std::string(kWindowsAccountSignIn) +
             ", or with --user) and prints one a line: company, server, port, database and "
             "information, separated by tabs. What failed goes to standard error. Exit status 1 "
             "when no database was found (standard error says how many servers and databases were "
             "tried)."},
        {Opt::CreateLogin, "create-login", 0, "", Group::Commands,
         "Creates the SQL Server login of the ERP connection, or gives an existing one a new "
         "password, and makes it owner of the database, signed in with " +
             std::string(kWindowsAccountSignIn) +
             ", as the wizard's \"Auto create user\" does. It first asks the server "
             "whether the login could sign in afterwards (authentication mode, rights, a principal "
             "or database user of that name, values the server would change) and stops, changing "
             "nothing, when it could not. Once the new login has signed in, the section is saved "
             "as --write saves it. Without --user: the login " +
             utf8FromText(provisioning::kDefaultLoginName) +
             " with a random password, which is never shown and is kept only in the settings "
             "file."},
        {Opt::Diagnose, "diagnose", 0, "", Group::Commands,
         "Says why a connection fails: a verdict (passed, failed, not reached, skipped) for "
         "each step (name, instance, tcp, greeting, tls, sign-in, database, rights), what was "
         "seen, and for a failure its cause, what to do and a command for the administrator. "
         "The connection is a saved one (--erp or --ws) or given as to --write (--provider, "
         "--server, ...). Exit status 1 when a step fails. Nothing on the server is changed."},
        {Opt::Erp, "erp", 0, "", Group::Connection,
         "The ERP connection (section [ERPConnection])."},
        {Opt::Ws, "ws", 0, "", Group::Connection,
         "The web-store connection (section [WSConnection])."},
        {Opt::System, "system", 0, "NAME", Group::Connection,
         "The ERP system or web store, a name of the wizard's list (letter case ignored).",
         Completion::System},
        {Opt::Provider, "provider", 0, "CAPTION", Group::Connection,
         "The provider by its caption or name (letter case ignored); --write defaults to the "
         "one the system implies.",
         Completion::Provider},
        {Opt::Server, "server", 0, "HOST[:PORT]", Group::Connection,
         "The server: host, host\\instance, host:port, host,port or host\\instance,port (as SQL "
         "Server's tools write it), an IPv6 address, or [IPv6 address] with :port. For " +
             providersNotOnAHost() +
             " the text as their driver takes it (a connection string, a net service name, a "
             "file), never split."},
        {Opt::Port, "port", 0, "N", Group::Connection,
         "The port, 1 to 65535 in decimal digits alone (default: the one in --server, else the "
         "provider's)."},
        {Opt::User, "user", 0, "U", Group::Connection,
         "The SQL user name. --list-databases and --find-databases without it sign in to "
         "SQL Server with " +
             std::string(kWindowsAccountSignIn) + "; --create-login without it creates the login " +
             utf8FromText(provisioning::kDefaultLoginName) + " with a random password."},
        {Opt::Database, "database", 0, "D", Group::Connection, "The database."},
        {Opt::ConnectTimeout, "connect-timeout", 0, "SECONDS", Group::Connection,
         "How long one connection attempt may take, in seconds (default 15)."},
        {Opt::Directory, "directory", 0, "ldap://HOST[:PORT]|DOMAIN|auto", Group::Connection,
         "--list-servers and --find-databases also ask the domain's directory for the SQL "
         "Servers registered there (their service principal names), signed in with " +
             std::string(kWindowsAccountSignIn) +
             " (never a password): the directory server ldap://host[:port], named by its host "
             "name; or the directory servers that DNS names for DOMAIN (_ldap._tcp SRV records); "
             "or, with auto, those of the domain of this machine or of the signed-in account. A "
             "directory that cannot be searched is told in one line on standard error; the "
             "other sources still answer."},
        {Opt::Encrypt, "encrypt", 0, "optional|mandatory|strict", Group::Connection,
         "How SQL Server connections are encrypted. Without it (or optional): as the server "
         "asks or offers, the certificate not checked. mandatory: encrypted or no connection, "
         "the server's certificate checked against this machine's trusted authorities (or "
         "--server-certificate) and the server's name. strict: TDS 8.0, TLS before anything "
         "else (Microsoft's ODBC Driver 18). Only the wizard's own connections: the settings "
         "file does not hold it."},
        {Opt::TrustServerCertificate, "trust-server-certificate", 0, "", Group::Connection,
         "With --encrypt mandatory: encrypted, the certificate not checked."},
        {Opt::ServerCertificate, "server-certificate", 0, "FILE", Group::Connection,
         "With --encrypt mandatory or strict: the certificate is checked against this PEM file "
         "(the server's own certificate, or the authority that issued it).",
         Completion::File},
        {Opt::HostNameInCertificate, "host-name-in-certificate", 0, "NAME", Group::Connection,
         "With --encrypt mandatory or strict: the name the certificate must hold, when it is "
         "not the server's name as given."},
        {Opt::DryRun, "dry-run", 0, "", Group::Connection,
         "--create-login asks its checks and prints the batch it would run (the password as "
         "***), and changes nothing."},
        {Opt::NoTest, "no-test", 0, "", Group::Connection,
         "--write saves without testing the connection first."},
        {Opt::From, "from", 0, "SOURCES", Group::Connection,
         "Where --list-servers and --find-databases look for servers, separated by commas: "
         "listing (the listing tool), browser (the SQL Server Browser), local (the instances "
         "running on this machine), directory (the domain's directory: --directory's, or "
         "without it as --directory auto asks it) and scan (the --scan range). Default: "
         "listing,browser,local, and directory with --directory, scan with --scan."},
        {Opt::Scan, "scan", 0, "RANGE", Group::Connection,
         "Also asks every address of the range (10.1.2.0/24, 10.1.2.10-10.1.2.60, 10.1.2.7, "
         "several separated by commas) at the same time: its SQL Server Browser (UDP 1434) and "
         "TCP port 1433 (and --scan-port), where what answers is confirmed by its PRELOGIN "
         "greeting (no sign-in), which gives its version and encryption. At most --scan-limit "
         "addresses; a /24 where nothing answers takes at most twice --connect-timeout."},
        {Opt::ScanPort, "scan-port", 0, "N[,N...]", Group::Connection,
         "TCP ports --scan asks besides 1433."},
        {Opt::ScanLimit, "scan-limit", 0, "N", Group::Connection,
         "The most addresses --scan asks (default 1024, a /22; at most 65536)."},
        {Opt::Settings, "settings", 0, "FILE", Group::Files,
         "The settings file. Default: settings.ini in the program's folder, unless that is " +
             std::string(kProgramFolderNotForSettings) +
             ": then --settings or --settings-folder is needed.",
         Completion::File},
        {Opt::SettingsFolder, "settings-folder", 0, "DIR", Group::Files,
         "The folder of settings.ini. Alone, it opens the wizard with that folder chosen.",
         Completion::Folder},
        {Opt::Json, "json", 0, "", Group::Output,
         "Prints one JSON document on standard output; messages stay on standard error."},
        {Opt::Help, "help", 'h', "", Group::Other, "Prints this help (also -? and /?)."},
        {Opt::Version, "version", 'v', "", Group::Other, "Prints the program's version."},
    };
    return list;
}

const std::vector<Command>& commands() {
    static const std::vector<Command> list = [] {
        // What every command that connects to a server also takes.
        const std::vector<Choice> connecting{Opt::ConnectTimeout, Opt::Encrypt,
                                             Opt::TrustServerCertificate, Opt::ServerCertificate,
                                             Opt::HostNameInCertificate};
        const auto with = [&connecting](std::vector<Choice> choices) {
            choices.insert(choices.end(), connecting.begin(), connecting.end());
            return choices;
        };
        const Choice section{Opt::Erp, Opt::Ws};
        const Choice settingsFile{Opt::Settings, Opt::SettingsFolder};
        return std::vector<Command>{
            {Opt::Check, {}, with({section, settingsFile}), runCheck},
            {Opt::Write,
             {section, Opt::System, Opt::Server, Opt::User, Opt::Database},
             with({Opt::Provider, Opt::Port, settingsFile, Opt::NoTest}),
             runWrite,
             ""},
            {Opt::Show, {}, {section, settingsFile}, runShow},
            {Opt::ListDatabases,
             {Opt::Provider, Opt::Server},
             with({Opt::Port, Opt::User}),
             runListDatabases,
             "with --user"},
            {Opt::ListServers,
             {},
             {Opt::From, Opt::Directory, Opt::Scan, Opt::ScanPort, Opt::ScanLimit,
              Opt::ConnectTimeout},
             runListServers},
            {Opt::CreateLogin,
             {Opt::Erp, Opt::System, Opt::Server, Opt::Database},
             with({Opt::User, settingsFile, Opt::DryRun}),
             runCreateLogin,
             "with --user"},
            {Opt::FindDatabases,
             {Opt::Erp, Opt::System},
             with({Opt::User, Opt::From, Opt::Directory, Opt::Scan, Opt::ScanPort, Opt::ScanLimit}),
             runFindDatabases,
             "with --user"},
            {Opt::Diagnose,
             {},
             with({section, settingsFile, Opt::Provider, Opt::Server, Opt::Port, Opt::User,
                   Opt::Database}),
             runDiagnose,
             "with --server and --user"},
        };
    }();
    return list;
}

bool Command::takes(Opt o) const {
    if (o == option || o == Opt::Json) {
        return true;
    }
    for (const auto* list : {&required, &allowed}) {
        for (const Choice& choice : *list) {
            for (Opt a : choice.alternatives) {
                if (a == o) {
                    return true;
                }
            }
        }
    }
    return false;
}

const Option& option(Opt id) {
    static const std::vector<const Option*> byId = [] {
        std::vector<const Option*> rows(kOptionCount, nullptr);
        for (const Option& o : options()) {
            rows.at(static_cast<std::size_t>(o.id)) = &o;
        }
        return rows;
    }();
    const Option* o = byId.at(static_cast<std::size_t>(id));
    if (o == nullptr) {
        throw std::logic_error("An option without a row in the option table.");
    }
    return *o;
}

const Option* findOption(const std::string& name) {
    for (const Option& o : options()) {
        if (o.name == name) {
            return &o;
        }
    }
    return nullptr;
}

namespace {

// The commands that read a password, from their rows: "--write, --list-databases (with
// --user) and ...".
std::string passwordCommands() {
    std::vector<std::string> names;
    for (const Command& c : commands()) {
        if (c.password != nullptr) {
            names.push_back("--" + option(c.option).name +
                            (*c.password != 0 ? std::string(" (") + c.password + ")" : ""));
        }
    }
    return listed(std::move(names));
}

} // namespace

const std::vector<Documented>& exitStatuses() {
    static const std::vector<Documented> list{
        {"0", "Success."},
        {"1", "A connection, a check or writing the output failed, --list-servers found no "
              "server, --find-databases found no database, or --create-login was refused by one "
              "of its checks or by the server."},
        {"2", std::string("Wrong usage") +
                  (*kDisplayVariables != 0 ? " (also: no display for the window)" : "") +
                  ", or a settings file that cannot be read or holds an invalid section."},
    };
    return list;
}

const std::vector<Documented>& environmentVariables() {
    static const std::vector<Documented> list = [] {
        std::vector<Documented> variables{
            {"DBWIZARD_PASSWORD",
             "The password for " + passwordCommands() + ", instead of standard input."},
            {"DBWIZARD_INI_KEY",
             "The key that encrypts user names and passwords in the settings file, when set and "
             "not empty (the application that reads the file must use the same key)."},
            {"DBWIZARD_BROWSE_TARGETS",
             "Where the server search asks the SQL Server Browser: unset, every network's "
             "broadcast address and this machine; \"none\", nowhere; else IPv4 addresses or "
             "localhost with an optional :port, separated by commas."},
        };
        if (*kDisplayVariables != 0) {
            variables.push_back({kDisplayVariables, "The display the wizard's window opens on."});
        }
        return variables;
    }();
    return list;
}

std::vector<std::string> erpSystemNames() {
    return utf8List(Catalogue::build().ListERP);
}
std::vector<std::string> webStoreNames() {
    return utf8List(Catalogue::build().ListWebStore);
}
std::vector<std::string> providerCaptions() {
    return utf8List(Catalogue::build().providerCaptions());
}

std::string helpText() {
    const std::string window = kWindowProgramName;
    const std::string command = kCommandProgramName;
    std::string out = "Usage: " + window + " [/USER NAME] [/ERP|/WS] [--settings-folder DIR]\n" +
                      "       " + command + " COMMAND [OPTIONS]\n\n";
    out += paragraph(description());
    for (Group group :
         {Group::Commands, Group::Connection, Group::Files, Group::Output, Group::Other}) {
        out += "\n" + groupTitle(group) + ":\n";
        for (const Option& o : options()) {
            if (o.group != group) {
                continue;
            }
            std::string text = fullHelp(o);
            out += entry(spelledWithShort(o), text);
            if (const Command* c = commandOf(o)) {
                std::vector<std::string> words = synopsisWords(*c);
                words.erase(words.begin());
                out += std::string(kHelpColumn, ' ') +
                       wrapWords(words, kHelpColumn, kHelpColumn + 2) + "\n";
            }
        }
    }
    out += "\n" + paragraph(kPassword);
    out += "\nEnvironment:\n";
    for (const Documented& d : environmentVariables()) {
        out += entry(d.name, d.text);
    }
    out += "\nExit status:\n";
    for (const Documented& d : exitStatuses()) {
        out += entry(d.name, d.text);
    }
    return out;
}

std::string manPage(const std::string& version) {
    std::string out;
    out += ".\\\" The manual page of dbwizard, made from the program's option table.\n";
    out += ".TH DBWIZARD 1 \"\" \"dbwizard " + roff(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\ndbwizard \\- prepare and test the database connection settings of an "
           "integration application\n";
    out += ".SH SYNOPSIS\n.B dbwizard\n[\\fB/USER\\fR \\fINAME\\fR] [\\fB/ERP\\fR|\\fB/WS\\fR] "
           "[\\fB\\-\\-settings\\-folder\\fR \\fIDIR\\fR]\n";
    for (const Command& c : commands()) {
        out += ".br\n.B dbwizard\n" + roff(joined(synopsisWords(c), " ")) + "\n";
    }
    out += ".SH DESCRIPTION\n" + roff(description()) + "\n.PP\n" + roff(kPassword) + "\n";
    for (Group group :
         {Group::Commands, Group::Connection, Group::Files, Group::Output, Group::Other}) {
        if (group == Group::Commands) {
            out += ".SH COMMANDS\n";
        } else {
            out += std::string(group == Group::Connection ? ".SH OPTIONS\n" : "") + ".SS " +
                   groupTitle(group) + "\n";
        }
        for (const Option& o : options()) {
            if (o.group != group) {
                continue;
            }
            out += ".TP\n" + roffOption(o) + "\n" + roff(fullHelp(o)) + "\n";
            if (const Command* c = commandOf(o)) {
                std::vector<std::string> words = synopsisWords(*c);
                words.erase(words.begin());
                out += ".br\n" + roff(joined(words, " ")) + "\n";
            }
        }
    }
    out += ".SH ENVIRONMENT\n";
    for (const Documented& d : environmentVariables()) {
        out += ".TP\n.B " + roff(d.name) + "\n" + roff(d.text) + "\n";
    }
    out += ".SH EXIT STATUS\n";
    for (const Documented& d : exitStatuses()) {
        out += ".TP\n.B " + roff(d.name) + "\n" + roff(d.text) + "\n";
    }
    out += ".SH EXAMPLES\n.nf\n" +
           roff("printf '%s\\n' \"$PASSWORD\" | dbwizard --write --ws --system Magento \\\n"
                "    --server db.example:3306 --user shop --database magento \\\n"
                "    --settings /opt/app/settings.ini\n"
                "dbwizard --check --settings /opt/app/settings.ini\n"
                "dbwizard --show --erp --settings-folder /opt/app --json\n"
                "dbwizard --create-login --erp --system Pantheon --server sql.example \\\n"
                "    --database PANTHEON --settings-folder /opt/app --dry-run\n") +
           ".fi\n";
    return out;
}

std::string bashCompletion() {
    std::vector<std::string> names;
    for (const Option& o : options()) {
        names.push_back("--" + o.name);
    }
    std::vector<std::string> systems = erpSystemNames();
    for (const std::string& w : webStoreNames()) {
        systems.push_back(w);
    }
    std::string out = "# bash completion for dbwizard (made from the program's option table)\n";
    out += "_dbwizard_values() {\n"
           "    local word=${cur//\\\\/} value quoted=\n"
           "    [[ $cur == [\\\"\\']* ]] && quoted=1\n"
           "    word=${word#[\\\"\\']}\n"
           "    COMPREPLY=()\n"
           "    for value in \"$@\"; do\n"
           "        [[ ${value,,} == \"${word,,}\"* ]] || continue\n"
           "        # Inside an opened quote the value goes as it is; else escaped for bash.\n"
           "        if [[ $quoted ]]; then COMPREPLY+=(\"$value\")\n"
           "        else COMPREPLY+=(\"$(printf '%q' \"$value\")\"); fi\n"
           "    done\n"
           "}\n";
    out += "_dbwizard() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    case $prev in\n";
    for (const Option& o : options()) {
        if (o.value.empty()) {
            continue;
        }
        out += "    --" + o.name + ")\n        ";
        switch (o.completion) {
        case Completion::System:
            out += "_dbwizard_values " + shellLines(systems);
            break;
        case Completion::Provider:
            out += "_dbwizard_values " + shellLines(providerCaptions());
            break;
        case Completion::File:
            out += "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "
                   "\"$cur\")";
            break;
        case Completion::Folder:
            out += "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "
                   "\"$cur\")";
            break;
        case Completion::None:
            out += "COMPREPLY=()";
            break;
        }
        out += "\n        return ;;\n";
    }
    out += "    esac\n"
           "    COMPREPLY=($(compgen -W " +
           shellQuoted(joined(names, " ")) +
           " -- \"$cur\"))\n"
           "}\n"
           "complete -F _dbwizard dbwizard\n";
    return out;
}

} // namespace dbw::app
