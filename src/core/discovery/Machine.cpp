#include "discovery/Machine.h"

#include "discovery/SqlBrowser.h"

namespace dbw::discovery {

namespace {

class SystemMachine : public Machine {
public:
    CommandResult runCommand(TextView command, const CommandLimits& limits) override {
        return dbw::runCommand(command, limits);
    }
    bool programOnPath(TextView program) override { return dbw::programOnPath(program); }
    TextList browseSqlServers(TextList& notes) override {
        return discovery::browseSqlServers(
            browsePlan(browseTargetsSetting(), [] { return ipv4BroadcastAddresses(); }), {},
            &notes);
    }
    void findProcesses(TextView name, TextList& pairs) override { pFindProcesses(name, pairs); }
    std::unique_ptr<ListeningTable> listeningTable() override { return readListeningTable(); }
};

} // namespace

std::shared_ptr<Machine> systemMachine() {
    return std::make_shared<SystemMachine>();
}

} // namespace dbw::discovery
