#include "discovery/ServerSearch.h"

#include "discovery/ServerListing.h"
#include "discovery/SqlBrowser.h"
#include "system/Platform.h"
#include "text/TextRules.h"

#include <optional>
#include <string>
#include <thread>

namespace dbw::discovery {

namespace {

Text number(long long n) {
    return textFromUtf8(std::to_string(n));
}

// "30 s", "500 ms".
Text duration(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? number(d.count() / 1000) + u" s" : number(d.count()) + u" ms";
}

// "1 MiB", "4096 bytes".
Text size(std::size_t bytes) {
    return bytes % (1024 * 1024) == 0
               ? number(static_cast<long long>(bytes / (1024 * 1024))) + u" MiB"
               : number(static_cast<long long>(bytes)) + u" bytes";
}

} // namespace

Text runListing(Machine& machine, TextList* notes, const CommandLimits& limits) {
    // Where programOnPath tells what the interpreter will find, a missing tool is not run.
    if (!kCommandNamesIgnoreCase && !machine.programOnPath(u"sqlcmd")) {
        return {};
    }
    CommandResult result = machine.runCommand(listingCommand(), limits);
    if (notes != nullptr && result.timedOut) {
        notes->add(u"The listing tool (" + listingCommand() + u") did not end within " +
                   duration(limits.timeLimit) + u"; it was stopped and what it printed is used.");
    }
    if (notes != nullptr && result.outputTruncated) {
        notes->add(u"The listing tool printed more than " + size(limits.outputLimit) +
                   u"; the rest was dropped.");
    }
    if (!result.succeeded() && !result.timedOut) {
        return {};
    }
    // A line the output bound or the stop cut would pass for another name ("PROD" of
    // "PRODSQL01"): only whole lines are used.
    if (result.outputTruncated || result.timedOut) {
        const auto lineEnd = result.output.find_last_of(u"\r\n");
        result.output.resize(lineEnd == Text::npos ? 0 : lineEnd + 1);
    }
    return std::move(result.output);
}

Text searchOutput(const std::shared_ptr<Machine>& machine, TextList* notes,
                  const directory::DirectorySource* directory) {
    TextList browsed;
    TextList browserNotes;
    Text listing;
    TextList listingNotes;
    directory::DirectoryAnswer found;
    {
        std::optional<std::jthread> inDirectory;
        if (directory != nullptr) {
            inDirectory.emplace([&] { found = directory::searchDirectory(*directory); });
        }
        std::jthread browser([&] {
            try {
                browsed = machine->browseSqlServers(browserNotes);
            } catch (const std::exception&) {
                browsed.clear();
            }
        });
        try {
            listing = runListing(*machine, &listingNotes);
        } catch (const std::exception&) {
            listing.clear();
        }
    } // the browser's and the directory's threads have ended here
    SameTextSet seen(browsed.begin(), browsed.end());
    for (const Text& entry : found.entries) {
        if (seen.insert(entry).second) {
            browsed.add(entry);
        }
    }
    if (notes != nullptr) {
        for (const TextList* from : {&listingNotes, &browserNotes, &found.notes}) {
            for (const Text& note : *from) {
                notes->add(note);
            }
        }
    }
    return searchOutputText(listing, browsed);
}

TextList localInstances(Machine& machine, TextView processName) {
    TextList processes;
    machine.findProcesses(processName, processes);
    TextList ports;
    if (!processes.empty()) {
        const auto table = machine.listeningTable();
        for (int i = 0; i < processes.count(); ++i) {
            table->portsOf(processes.name(i), ports);
        }
    }
    TextList entries;
    for (const Text& port : ports) {
        Text entry = u"127.0.0.1:" + port;
        if (isShowableName(entry)) {
            entries.add(std::move(entry));
        }
    }
    return entries;
}

TextList findSqlServers(const std::shared_ptr<Machine>& machine, TextList* notes,
                        const directory::DirectorySource* directory) {
    TextList entries = serverEntriesFromListing(searchOutput(machine, notes, directory));
    for (const Text& local : localInstances(*machine, u"sqlser")) {
        entries.add(local);
    }
    return entries;
}

Text noServerFoundText(Machine& machine, bool localInstances,
                       const directory::DirectoryRequest* directory) {
    const bool listing = kCommandNamesIgnoreCase || machine.programOnPath(u"sqlcmd");
    const std::optional<Text> targets = browseTargetsSetting();
    Text browser = u"the SQL Server Browser (";
    if (!targets) {
        browser += u"every network's broadcast address and this machine)";
    } else if (sameText(trim(*targets), u"none")) {
        browser += u"asked nowhere: " + Text(textFromUtf8(kBrowseTargetsVariable)) + u" is none)";
    } else {
        browser += u"at " + trim(*targets) + u")";
    }
    return u"No SQL Server was found. Asked: " +
           (listing ? u"the listing tool (" + listingCommand() + u"), "
                    : Text(u"no listing tool (sqlcmd is not installed), ")) +
           browser +
           (directory != nullptr
                ? u", the domain's directory (" + directory::whereAsked(*directory) + u")"
                : Text()) +
           (localInstances ? Text(u", and the instances running on this machine") : Text()) +
           u"; none named a server.";
}

} // namespace dbw::discovery
