#include "Terminal.h"

#include "settings/IniDocument.h"
#include "system/Secrets.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace dbw::app {

namespace {

// Turns the terminal's echo off for its lifetime (when standard input is a terminal).
class EchoOff {
public:
    EchoOff() {
#ifdef _WIN32
        m_handle = GetStdHandle(STD_INPUT_HANDLE);
        m_active = GetConsoleMode(m_handle, &m_mode) &&
                   SetConsoleMode(m_handle, m_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
        m_active = tcgetattr(STDIN_FILENO, &m_mode) == 0;
        if (m_active) {
            termios quiet = m_mode;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~EchoOff() {
        if (!m_active) {
            return;
        }
#ifdef _WIN32
        SetConsoleMode(m_handle, m_mode);
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_mode);
#endif
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_active = false;
#ifdef _WIN32
    HANDLE m_handle = nullptr;
    DWORD m_mode = 0;
#else
    termios m_mode{};
#endif
};

} // namespace

bool stdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

namespace {

// Piped bytes of one line as text: UTF-16 where the input begins with its byte-order mark
// (little or big endian), else UTF-8 (its mark dropped), on every system and whatever the
// code page: another program's output or a file, written as the operator meant it.
std::optional<Text> readPipedLine() {
#ifdef _WIN32
    // Bytes as they are: in text mode a 0x1A byte (of a UTF-16 "Ě", say) would end the input.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::string bytes;
    int c = 0;
    while (bytes.size() < 2 && (c = std::cin.get()) != EOF && c != '\n') {
        bytes += static_cast<char>(c);
    }
    const bool little = bytes == "\xFF\xFE";
    if (little || bytes == "\xFE\xFF") {
        Text line;
        int low = 0;
        int high = 0;
        while ((low = std::cin.get()) != EOF && (high = std::cin.get()) != EOF) {
            const auto unit = static_cast<char16_t>(little ? (high << 8) | low : (low << 8) | high);
            if (unit == u'\n') {
                break;
            }
            line += unit;
        }
        if (!line.empty() && line.back() == u'\r') {
            line.pop_back();
        }
        return line;
    }
    if (c != '\n') {
        std::string rest;
        std::getline(std::cin, rest);
        bytes += rest;
        wipe(rest);
    }
    if (bytes.empty() && !std::cin) {
        return std::nullopt;
    }
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes.pop_back();
    }
    Text line = textFromUtf8(std::string_view(bytes).substr(bytes.starts_with(kUtf8Mark) ? 3 : 0));
    wipe(bytes);
    return line;
}

// A line typed at the terminal, not shown.
std::optional<Text> readTerminalLine() {
    EchoOff quiet;
#ifdef _WIN32
    // The console's own characters: its code page (852 on a Slovenian system) is not the
    // program's (1250), so bytes would be decoded as other letters.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    Text line;
    bool any = false;
    wchar_t c = 0;
    DWORD got = 0;
    while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1) {
        any = true;
        if (c == L'\n') {
            break;
        }
        if (c != L'\r') {
            line += static_cast<char16_t>(c);
        }
    }
    c = 0;
    std::fputs("\n", stderr);
    if (!any) {
        return std::nullopt;
    }
    return line;
#else
    std::string bytes;
    const bool got = static_cast<bool>(std::getline(std::cin, bytes));
    std::fputs("\n", stderr);
    if (!got && bytes.empty()) {
        return std::nullopt;
    }
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes.pop_back();
    }
    Text line = textFromUtf8(bytes);
    wipe(bytes);
    return line;
#endif
}

} // namespace

std::optional<Text> readHiddenLine() {
    return stdinIsTerminal() ? readTerminalLine() : readPipedLine();
}

} // namespace dbw::app
