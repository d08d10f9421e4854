// The command line as one table: every option (its group, value and help text) and every
// command (the options it needs and allows, its help text, its handler). The parser, --help,
// the manual page and the bash completion are all made from it, so they cannot disagree.
// Code names an option by its Opt constant, never by its spelling: a command's row lists its
// options so, and its handler reads them so (a handler that reads an option its row does not
// name is stopped). Adding an option is an Opt constant, its row in options(), and its
// place in the rows of the commands that take it; adding a command is that and a row of
// commands() with its handler.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace dbw::app {

class Runner; // a command line being run (CommandLine.cpp)
using Handler = int (*)(Runner&);

// The headings options are listed under, in this order.
enum class Group { Commands, Connection, Files, Output, Other };

// What the bash completion offers for an option's value.
enum class Completion { None, File, Folder, System, Provider };

// Every option, in the order --help lists them (options() has one row for each, in this order).
enum class Opt {
    // Group::Commands
    Check,
    Write,
    Show,
    ListDatabases,
    ListServers,
    FindDatabases,
    CreateLogin,
    Diagnose,
    // Group::Connection
    Erp,
    Ws,
    System,
    Provider,
    Server,
    Port,
    User,
    Database,
    ConnectTimeout,
    Directory,
    Encrypt,
    TrustServerCertificate,
    ServerCertificate,
    HostNameInCertificate,
    DryRun,
    NoTest,
    From,
    Scan,
    ScanPort,
    ScanLimit,
    // Group::Files
    Settings,
    SettingsFolder,
    // Group::Output
    Json,
    // Group::Other
    Help,
    Version,
};
inline constexpr std::size_t kOptionCount = static_cast<std::size_t>(Opt::Version) + 1;

struct Option {
    Opt id;
    std::string name;   // without "--"
    char shortName = 0; // "-h" for 'h'; 0: none
    std::string value;  // the value's placeholder ("HOST[:PORT]"); empty: takes no value
    Group group = Group::Other;
    std::string help; // one paragraph, wrapped where it is printed
    Completion completion = Completion::None;
};

// One option a command needs or allows, or one of several alternatives ("--erp or --ws":
// not both).
struct Choice {
    Choice(Opt option) : alternatives{option} {} // implicit: a row lists single options bare
    Choice(std::initializer_list<Opt> options) : alternatives(options) {}
    std::vector<Opt> alternatives;
};

struct Command {
    Opt option; // an option of Group::Commands
    // What the command needs: each choice once.
    std::vector<Choice> required;
    // What it also accepts (--json is accepted by every command).
    std::vector<Choice> allowed;
    Handler handler = nullptr;
    // When the command reads a password (standard input or DBWIZARD_PASSWORD): "" always, else
    // the condition ("with --user"); null: never. --help and the manual page list the commands
    // from it, and a handler that reads one while its row says never is stopped.
    const char* password = nullptr;

    // Whether the command takes the option: itself, --json, and what it needs or allows.
    bool takes(Opt o) const;
};

const std::vector<Option>& options();
const std::vector<Command>& commands();
// The option's row (every Opt has one).
const Option& option(Opt id);
// The option of that name (without "--"), as the operator spelled it; null for none.
const Option* findOption(const std::string& name);

// The exit statuses and environment variables the program documents.
struct Documented {
    std::string name;
    std::string text;
};
const std::vector<Documented>& exitStatuses();
const std::vector<Documented>& environmentVariables();

// The valid --system names and --provider captions (the wizard's lists).
std::vector<std::string> erpSystemNames();
std::vector<std::string> webStoreNames();
std::vector<std::string> providerCaptions();

// --help: grouped, at most 80 columns.
std::string helpText();
// The manual page dbwizard(1), in roff.
std::string manPage(const std::string& version);
// The bash completion script for dbwizard.
std::string bashCompletion();

} // namespace dbw::app
