// The command line as one table: every option (its group, value and help text) and every
// command (the options it needs and allows, its help text, its handler). The parser, --help,
// the manual page and the bash completion are all made from it, so they cannot disagree.
// Adding a command is one row of commands() and its handler.
#pragma once

#include <string>
#include <vector>

namespace dbw::app {

class Runner; // a command line being run (CommandLine.cpp)
using Handler = int (*)(Runner&);

// The headings options are listed under, in this order.
enum class Group { Commands, Connection, Files, Output, Other };

// What the bash completion offers for an option's value.
enum class Completion { None, File, Folder, System, Provider };

struct Option {
    std::string name;   // without "--"
    char shortName = 0; // "-h" for 'h'; 0: none
    std::string value;  // the value's placeholder ("HOST[:PORT]"); empty: takes no value
    Group group = Group::Other;
    std::string help; // one paragraph, wrapped where it is printed
    Completion completion = Completion::None;
};

struct Command {
    std::string name; // an option of Group::Commands
    // Options the command needs; "erp|ws" means one of them.
    std::vector<std::string> required;
    // Options it also accepts (--json is accepted by every command).
    std::vector<std::string> allowed;
    Handler handler = nullptr;
};

const std::vector<Option>& options();
const std::vector<Command>& commands();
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
