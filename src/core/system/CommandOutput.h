// How a console command's output is read, written once for both systems' runners
// (posix/CommandPosix.cpp and windows/CommandWindows.cpp, which only say how their pipe is
// read): pieces of at most 255 bytes, each ending at its first NUL byte, at most the output
// limit kept and the rest read and dropped, so the command is not held up writing it.
#pragma once

#include "system/Command.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace dbw {

// When a run with these limits is stopped: time_point::max() (never) for a time limit of a
// year or more.
std::chrono::steady_clock::time_point commandDeadline(const CommandLimits& limits);

class CommandOutput {
public:
    // The most that one read of the pipe takes.
    static constexpr std::size_t kPieceSize = 255;

    // What one read of the pipe gave.
    struct Read {
        enum class Kind {
            Bytes,      // size bytes
            NothingNow, // the pipe is empty but open
            End,        // every writer has closed it, or it failed
        };
        Kind kind = Kind::End;
        std::size_t size = 0;
    };
    // Reads at most want bytes into the buffer, without waiting.
    using ReadPiece = std::function<Read(char* into, std::size_t want)>;

    explicit CommandOutput(std::size_t limit) : m_limit(limit) {}

    // Reads what the pipe holds now, at most maxBytes, piece by piece. False once it has
    // ended.
    bool readAvailable(std::size_t maxBytes, const ReadPiece& read);

    // Bytes read so far, kept or not.
    std::size_t total() const { return m_total; }
    // True when bytes beyond the limit were dropped.
    bool truncated() const { return m_truncated; }
    // The kept bytes.
    const std::string& bytes() const { return m_bytes; }

private:
    void keep(std::string_view piece);

    std::size_t m_limit;
    std::string m_bytes;
    std::size_t m_total = 0;
    bool m_truncated = false;
};

} // namespace dbw
