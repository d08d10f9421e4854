// Console commands on Windows: "cmd.exe /C TEXT", hidden, with one inheritable anonymous pipe
// as its standard output and error, in a job object of its own: ending the job ends the
// command and everything it started, and the job ends with its last handle, so a program that
// ends or is killed takes the command with it.
#include "system/CodePage.h"
#include "system/Command.h"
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

// Collects the output by the reading rules: pieces of at most 255 bytes, each ending at its
// first NUL, at most limit bytes kept.
class Collector {
public:
    explicit Collector(std::size_t limit) : m_limit(limit) {}

    // Reads what the pipe holds now, at most maxBytes. False once the pipe has ended.
    bool readAvailable(HANDLE pipe, std::size_t maxBytes) {
        std::size_t taken = 0;
        while (taken < maxBytes) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
                return false; // broken: every writer has closed it
            }
            if (available == 0) {
                return true;
            }
            char buffer[256];
            const DWORD want =
                static_cast<DWORD>(std::min<std::size_t>({255, available, maxBytes - taken}));
            DWORD read = 0;
            if (!ReadFile(pipe, buffer, want, &read, nullptr) || read == 0) {
                return false;
            }
            taken += read;
            total += read;
            buffer[read] = '\0';
            keep(buffer, std::strlen(buffer));
        }
        return true;
    }

    std::string bytes;
    std::size_t total = 0; // bytes read, kept or not
    bool truncated = false;

private:
    void keep(const char* data, std::size_t size) {
        const std::size_t room = m_limit - bytes.size();
        if (size > room) {
            truncated = true;
            size = room;
        }
        bytes.append(data, size);
    }

    std::size_t m_limit;
};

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
    const bool bounded = limits.timeLimit < std::chrono::hours(24 * 365);
    const auto deadline = bounded ? Clock::now() + limits.timeLimit : Clock::time_point::max();
    Collector collector(limits.outputLimit);
    bool outputOpen = true;
    bool ended = false;
    for (;;) {
        const std::size_t before = collector.total;
        if (outputOpen) {
            outputOpen = collector.readAvailable(readEnd.get(), 64 * 1024);
        }
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            // What it wrote is in the pipe now; later writes come from what it left running.
            DWORD pending = 0;
            if (outputOpen &&
                PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &pending, nullptr)) {
                collector.readAvailable(readEnd.get(), pending);
            }
            ended = true;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            break;
        }
        if (collector.total != before) {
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
    result.outputTruncated = collector.truncated;
    result.output = textFromAnsi(collector.bytes);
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
