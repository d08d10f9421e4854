#include "discovery/ServerSearch.h"

#include "discovery/ServerListing.h"

#include <thread>

namespace dbw::discovery {

Text runListing(Machine& machine) {
#ifndef _WIN32
    if (!machine.programOnPath(u"sqlcmd")) {
        return {};
    }
#endif
    CommandResult result = machine.runCommand(listingCommand());
    return result.succeeded() ? std::move(result.output) : Text();
}

Text searchOutput(const std::shared_ptr<Machine>& machine) {
    TextList browsed;
    Text listing;
    {
        std::jthread browser([&] {
            try {
                browsed = machine->browseSqlServers();
            } catch (const std::exception&) {
                browsed.clear();
            }
        });
        try {
            listing = runListing(*machine);
        } catch (const std::exception&) {
            listing.clear();
        }
    } // the browser thread has ended here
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
        entries.add(u"127.0.0.1:" + port);
    }
    return entries;
}

TextList findSqlServers(const std::shared_ptr<Machine>& machine) {
    TextList entries = serverEntriesFromListing(searchOutput(machine));
    for (const Text& local : localInstances(*machine, u"sqlser")) {
        entries.add(local);
    }
    return entries;
}

} // namespace dbw::discovery
