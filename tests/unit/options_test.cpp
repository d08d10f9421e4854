// The command line's table: every option a command needs or allows has its row and is
// documented in --help, the manual page and the bash completion; every command option has one
// command row with a handler, and each command's synopsis names what it takes.
#include "Options.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace dbw::app;

namespace {

std::string spelled(Opt id) {
    const Option& o = option(id);
    return "--" + o.name + (o.value.empty() ? "" : " " + o.value);
}

// The text with runs of blanks and line breaks as one blank (--help wraps its lines).
std::string flat(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

// The manual page's spelling of a name: dashes escaped.
std::string roffName(const std::string& name) {
    std::string out;
    for (char c : name) {
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return out;
}

} // namespace

TEST(OptionTable, EveryOptionHasOneDocumentedRowInItsPlace) {
    ASSERT_EQ(options().size(), kOptionCount);
    std::set<std::string> names;
    const std::string help = flat(helpText());
    const std::string man = manPage("1.0");
    const std::string completion = bashCompletion();
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        const Option& o = options()[i];
        SCOPED_TRACE(o.name);
        EXPECT_EQ(static_cast<std::size_t>(o.id), i) << "rows in the order of Opt";
        EXPECT_EQ(&option(o.id), &o);
        EXPECT_EQ(findOption(o.name), &o);
        EXPECT_TRUE(names.insert(o.name).second) << "a name given twice";
        EXPECT_FALSE(o.help.empty());
        EXPECT_NE(help.find(flat(o.help)), std::string::npos) << "its help in --help";
        EXPECT_NE(help.find(o.name), std::string::npos);
        EXPECT_NE(man.find("\\fB\\%" + roffName("--" + o.name) + "\\fR"), std::string::npos);
        EXPECT_NE(completion.find("--" + o.name), std::string::npos);
    }
    EXPECT_EQ(findOption("no-such-option"), nullptr);
}

TEST(OptionTable, EveryOptionACommandNeedsOrAllowsExistsAndIsDocumented) {
    const std::string help = flat(helpText());
    const std::string man = manPage("1.0");
    std::set<Opt> commandOptions;
    for (const Command& c : commands()) {
        const Option& self = option(c.option);
        SCOPED_TRACE(self.name);
        EXPECT_EQ(self.group, Group::Commands);
        EXPECT_NE(c.handler, nullptr);
        EXPECT_TRUE(commandOptions.insert(c.option).second) << "two rows for one command";
        EXPECT_TRUE(c.takes(c.option));
        EXPECT_TRUE(c.takes(Opt::Json));

        // Its synopsis in --help: what it needs, then in brackets what it allows.
        std::string synopsis;
        std::set<Opt> listed;
        for (const auto* list : {&c.required, &c.allowed}) {
            for (const Choice& choice : *list) {
                ASSERT_FALSE(choice.alternatives.empty());
                std::string word;
                for (Opt a : choice.alternatives) {
                    const Option& o = option(a); // its row exists
                    SCOPED_TRACE(o.name);
                    EXPECT_FALSE(o.help.empty());
                    EXPECT_NE(o.group, Group::Commands) << "a command takes no other command";
                    EXPECT_NE(a, Opt::Json) << "every command takes --json: it is not listed";
                    EXPECT_TRUE(listed.insert(a).second) << "listed twice";
                    EXPECT_TRUE(c.takes(a));
                    EXPECT_NE(man.find(roffName("--" + o.name)), std::string::npos);
                    word += (word.empty() ? "" : "|") + spelled(a);
                }
                synopsis += " " + (list == &c.allowed ? "[" + word + "]" : word);
            }
        }
        const std::string entry = flat(self.help) + synopsis + " [--json]";
        EXPECT_NE(help.find(entry), std::string::npos) << entry;
        EXPECT_NE(man.find(".B dbwizard\n\\%" + roffName("--" + self.name)), std::string::npos);

        for (std::size_t i = 0; i < kOptionCount; ++i) {
            const Opt o = static_cast<Opt>(i);
            if (o != c.option && o != Opt::Json && !listed.contains(o)) {
                EXPECT_FALSE(c.takes(o)) << option(o).name;
            }
        }
    }
    // Every command option but --help and --version (which the parser answers itself) is run
    // by a command row.
    for (const Option& o : options()) {
        if (o.group == Group::Commands) {
            EXPECT_TRUE(commandOptions.contains(o.id)) << o.name << " has no command row";
        }
    }
    EXPECT_EQ(option(Opt::Help).group, Group::Other);
    EXPECT_EQ(option(Opt::Version).group, Group::Other);
}

// The commands DBWIZARD_PASSWORD is for are the rows that read a password (a handler that
// reads one otherwise is stopped).
TEST(OptionTable, ThePasswordVariableNamesEveryCommandThatReadsAPassword) {
    std::string documented;
    for (const Documented& d : environmentVariables()) {
        if (d.name == "DBWIZARD_PASSWORD") {
            documented = d.text;
        }
    }
    EXPECT_NE(flat(helpText()).find(flat(documented)), std::string::npos);
    std::set<Opt> reading;
    for (const Command& c : commands()) {
        const std::string name = "--" + option(c.option).name;
        SCOPED_TRACE(name);
        EXPECT_EQ(documented.find(name + ",") != std::string::npos ||
                      documented.find(name + " ") != std::string::npos,
                  c.password != nullptr)
            << documented;
        if (c.password != nullptr) {
            reading.insert(c.option);
        }
    }
    EXPECT_EQ(reading, (std::set<Opt>{Opt::Write, Opt::ListDatabases, Opt::FindDatabases,
                                      Opt::CreateLogin, Opt::Diagnose}));
}
