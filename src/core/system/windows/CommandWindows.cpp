// Console commands on Windows: "cmd.exe /C TEXT", hidden, with one inheritable anonymous pipe
// as its standard output and error.
#include "system/CodePage.h"
#include "system/Command.h"

#include <cstring>
#include <string>
#include <windows.h>

namespace dbw {

namespace {

std::wstring wide(TextView text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace

CommandResult runCommand(TextView command) {
    CommandResult result;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &attributes, 0)) {
        return result;
    }
    // Only the write end is for the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;

    std::wstring commandLine = L"cmd.exe /C " + wide(command);
    const std::wstring folder = wide(windowsCommandWorkingFolder(command));
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, folder.c_str(), &startup, &process);
    // Reading ends when every holder of the write end has closed it: close ours at once.
    CloseHandle(writeEnd);
    if (created) {
        result.started = true;
        std::string bytes;
        char buffer[256];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, 255, &read, nullptr) && read > 0) {
            buffer[read] = '\0';
            bytes.append(buffer, std::strlen(buffer));
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process.hProcess, &exitCode)) {
            result.exitCode = static_cast<int>(exitCode);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        result.output = textFromAnsi(bytes);
    }
    CloseHandle(readEnd);
    return result;
}

bool programOnPath(TextView program) {
    if (program.empty()) {
        return false;
    }
    const std::wstring name = wide(program);
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, name.c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

} // namespace dbw
