// Processes and listening ports on Windows: a Toolhelp process snapshot, and the output of
// "netstat -ano" read once per table.
#include "system/Command.h"
#include "system/ListeningPorts.h"
#include "system/Processes.h"

#include <string>
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

namespace dbw {

void pFindProcesses(TextView c_name, TextList& list) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        try {
            std::size_t length = 0;
            while (length < MAX_PATH && entry.szExeFile[length] != L'\0') {
                ++length;
            }
            const Text name(entry.szExeFile, entry.szExeFile + length);
            if (!c_name.empty() && name.find(c_name) != Text::npos) {
                list.setValue(textFromUtf8(std::to_string(entry.th32ProcessID)), name);
            }
        } catch (const std::exception&) {
            // One process that cannot be handled does not end the walk.
        }
    }
    CloseHandle(snapshot);
}

std::unique_ptr<ListeningTable> readListeningTable() {
    return listeningTableFromNetstat(fRunCommand(u"netstat -ano"));
}

void pGetListeningPorts(TextView c_pid, TextList& ports) {
    readListeningTable()->portsOf(c_pid, ports);
}

Text currentProcessId() {
    return textFromUtf8(std::to_string(GetCurrentProcessId()));
}

} // namespace dbw
