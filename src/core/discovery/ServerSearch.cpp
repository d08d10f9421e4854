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

namespace {

// Runs one source, turning what it throws into a line of notes.
template <typename F> void asking(const char16_t* what, TextList& notes, F&& source) {
    try {
        source();
    } catch (const std::exception& e) {
        notes.add(Text(u"The search of ") + what + u" failed: " + textFromUtf8(e.what()));
    }
}

} // namespace

Text searchOutput(const std::shared_ptr<Machine>& machine, TextList* notes) {
    SearchChoice choice;
    choice.sources =
        static_cast<unsigned>(Source::Listing) | static_cast<unsigned>(Source::Browser);
    Text handOver;
    searchNetwork(machine, choice, notes, &handOver);
    return handOver;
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

TextList findSqlServers(const std::shared_ptr<Machine>& machine, TextList* notes) {
    TextList entries;
    for (const ServerEntry& entry : searchServers(machine, SearchChoice{}, notes)) {
        entries.add(entry.name);
    }
    return entries;
}

ServerMerge searchNetwork(const std::shared_ptr<Machine>& machine, const SearchChoice& choice,
                          TextList* notes, Text* handOver) {
    TextList listingNotes;
    TextList browserNotes;
    TextList directoryNotes;
    TextList scanNotes;
    Text listingText;
    TextList listed;
    TextList browsed;
    TextList inDirectory;
    std::vector<ServerEntry> scanned;
    {
        std::vector<std::jthread> sources;
        if (has(choice.sources, Source::Browser)) {
            sources.emplace_back([&] {
                asking(u"the SQL Server Browser", browserNotes,
                       [&] { browsed = machine->browseSqlServers(browserNotes); });
            });
        }
        if (has(choice.sources, Source::Directory)) {
            sources.emplace_back([&] {
                asking(u"the domain's directory", directoryNotes, [&] {
                    // Without a directory named, the one of this machine's domain.
                    directory::DirectoryAnswer answer = directory::searchDirectory(
                        choice.directory.value_or(directory::DirectorySource{}));
                    inDirectory = std::move(answer.entries);
                    directoryNotes = std::move(answer.notes);
                });
            });
        }
        if (has(choice.sources, Source::Scan) && choice.range) {
            sources.emplace_back([&] {
                asking(u"the address range", scanNotes, [&] {
                    scanned = machine->scanRange(*choice.range, choice.scan, scanNotes);
                });
            });
        }
        if (has(choice.sources, Source::Listing)) {
            asking(u"the listing tool", listingNotes,
                   [&] { listingText = runListing(*machine, &listingNotes); });
            listed = serverEntriesFromListing(listingText);
        }
    } // every source has ended here
    if (notes != nullptr) {
        for (const TextList* from : {&listingNotes, &browserNotes, &directoryNotes, &scanNotes}) {
            for (const Text& note : *from) {
                notes->add(note);
            }
        }
    }
    std::vector<ServerEntry> directoryEntries;
    for (const Text& name : inDirectory) {
        directoryEntries.push_back(
            ServerEntry{name, static_cast<unsigned>(Source::Directory), std::nullopt, {}, {}});
    }
    ServerMerge merge([m = machine](TextView host) { return m->resolveHost(host); });
    merge.add(listed, Source::Listing);
    // The Browser's entries pass the listing's rule too (no "Servers" word, showable names).
    merge.add(serverEntriesFromListing(searchOutputText({}, browsed)), Source::Browser);
    for (std::vector<ServerEntry>* from : {&directoryEntries, &scanned}) {
        for (ServerEntry& entry : *from) {
            if (isShowableName(entry.name)) {
                browsed.add(entry.name);
                merge.add(std::move(entry));
            }
        }
    }
    if (handOver != nullptr) {
        *handOver = searchOutputText(listingText, browsed);
    }
    return merge;
}

void addLocalInstances(ServerMerge& merge, Machine& machine) {
    merge.add(localInstances(machine, u"sqlser"), Source::Local);
}

std::vector<ServerEntry> searchServers(const std::shared_ptr<Machine>& machine,
                                       const SearchChoice& choice, TextList* notes) {
    ServerMerge merge = searchNetwork(machine, choice, notes);
    if (has(choice.sources, Source::Local)) {
        addLocalInstances(merge, *machine);
    }
    return merge.entries();
}

Text noServerFoundText(Machine& machine, const SearchChoice& choice) {
    TextList asked;
    if (has(choice.sources, Source::Listing)) {
        asked.add(kCommandNamesIgnoreCase || machine.programOnPath(u"sqlcmd")
                      ? u"the listing tool (" + listingCommand() + u")"
                      : Text(u"no listing tool (sqlcmd is not installed)"));
    }
    if (has(choice.sources, Source::Browser)) {
        const std::optional<Text> targets = browseTargetsSetting();
        asked.add(!targets ? Text(u"the SQL Server Browser (every network's broadcast address "
                                  u"and this machine)")
                  : sameText(trim(*targets), u"none")
                      ? u"the SQL Server Browser (asked nowhere: " +
                            Text(textFromUtf8(kBrowseTargetsVariable)) + u" is none)"
                      : u"the SQL Server Browser (at " + trim(*targets) + u")");
    }
    if (has(choice.sources, Source::Directory)) {
        asked.add(u"the domain's directory (" +
                  directory::whereAsked(choice.directory ? choice.directory->request
                                                         : directory::DirectoryRequest{}) +
                  u")");
    }
    if (has(choice.sources, Source::Scan) && choice.range) {
        Text ports;
        for (const std::uint16_t port : choice.scan.ports) {
            ports += (ports.empty() ? Text() : Text(u", ")) + number(port);
        }
        asked.add(u"the " + number(static_cast<long long>(choice.range->count())) +
                  u" addresses of " + trim(choice.rangeText) + u" (SQL Server Browser and TCP " +
                  ports + u")");
    }
    if (has(choice.sources, Source::Local)) {
        asked.add(asked.empty() ? Text(u"the instances running on this machine")
                                : Text(u"and the instances running on this machine"));
    }
    Text list;
    for (const Text& item : asked) {
        list += (list.empty() ? Text() : Text(u", ")) + item;
    }
    return u"No SQL Server was found. Asked: " + list + u"; none named a server.";
}

} // namespace dbw::discovery
