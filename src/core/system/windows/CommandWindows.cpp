// Console commands on Windows: "cmd.exe /C TEXT", hidden, with one inheritable anonymous pipe
// as its standard output and error, in a job object of its own: ending the job ends the
// command and everything it started, and the job ends with its last handle, so a program that
// ends or is killed takes the command with it.
#include "system/CodePage.h"
#include "system/Command.h"
#include "system/CommandOutput.h"
#include "system/Secrets.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <windows.h>

namespace dbw {

namespace {

std::wstring wide(TextView text) {
    return std::wstring(text.begin(), text.end());
}

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    void reset() {
        if (m_h != nullptr && m_h != INVALID_HANDLE_VALUE) {
            CloseHandle(m_h);
        }
        m_h = nullptr;
    }

private:
    HANDLE m_h;
};

// A job object whose processes end when its last handle is closed.
HANDLE killOnCloseJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// One read of the command's pipe: what it holds now, at most want bytes (anonymous pipes
// cannot be read without waiting, so what is there is asked first).
CommandOutput::Read readPiece(HANDLE pipe, char* into, std::size_t want) {
    using Kind = CommandOutput::Read::Kind;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        return {Kind::End, 0}; // broken: every writer has closed it
    }
    if (available == 0) {
        return {Kind::NothingNow, 0};
    }
    DWORD read = 0;
    if (!ReadFile(pipe, into, static_cast<DWORD>(std::min<std::size_t>(available, want)), &read,
                  nullptr) ||
        read == 0) {
        return {Kind::End, 0};
    }
    return {Kind::Bytes, read};
}

// This process's environment block without the secret variables.
std::wstring environmentForCommands() {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    if (strings == nullptr) {
        return block;
    }
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (!isSecretEnvironmentEntry(std::wstring_view(entry))) {
            block.append(entry);
            block.push_back(L'\0');
        }
    }
    FreeEnvironmentStringsW(strings);
    if (block.empty()) {
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

} // namespace

CommandResult runCommand(TextView command, const CommandLimits& limits) {
    CommandResult result;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = TRUE;
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &attributes, 0)) {
        return result;
    }
    Handle readEnd(readHandle);
    Handle writeEnd(writeHandle);
    // Only the write end is for the child.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    Handle job(killOnCloseJob());

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();

    std::wstring commandLine = L"cmd.exe /C " + wide(command);
    const std::wstring folder = wide(windowsCommandWorkingFolder(command));
    std::wstring environment = environmentForCommands();
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so nothing it starts escapes the job.
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                        environment.data(), folder.c_str(), &startup, &process);
    // Reading ends when every holder of the write end has closed it: close ours at once.
    writeEnd.reset();
    if (!created) {
        return result;
    }
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    const bool inJob =
        job.get() != nullptr && AssignProcessToJobObject(job.get(), process.hProcess);
    ResumeThread(process.hThread);
    result.started = true;

    using Clock = std::chrono::steady_clock;
    const auto deadline = commandDeadline(limits);
    const bool bounded = deadline != Clock::time_point::max();
    CommandOutput output(limits.outputLimit);
    const auto readOutput = [&](std::size_t maxBytes) {
        return output.readAvailable(maxBytes, [&](char* into, std::size_t want) {
            return readPiece(readEnd.get(), into, want);
        });
    };
    bool outputOpen = true;
    bool ended = false;
    for (;;) {
        const std::size_t before = output.total();
        if (outputOpen) {
            outputOpen = readOutput(64 * 1024);
        }
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            // What it wrote is in the pipe now; later writes come from what it left running.
            DWORD pending = 0;
            if (outputOpen &&
                PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &pending, nullptr)) {
                readOutput(pending);
            }
            ended = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            break;
        }
        if (output.total() != before) {
            continue; // more may be waiting
        }
        // Anonymous pipes cannot be waited on: look again after a short wait on the process.
        DWORD wait = 20;
        if (bounded) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            wait = static_cast<DWORD>(std::min<long long>(left, wait));
        }
        WaitForSingleObject(process.hProcess, wait);
    }
    // The command and whatever it left running.
    if (inJob) {
        TerminateJobObject(job.get(), 1);
    } else if (!ended) {
        TerminateProcess(process.hProcess, 1);
    }
    if (ended) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process.hProcess, &exitCode)) {
            result.exitCode = static_cast<int>(exitCode);
        }
    }
    result.outputTruncated = output.truncated();
    result.output = textFromAnsi(output.bytes());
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
