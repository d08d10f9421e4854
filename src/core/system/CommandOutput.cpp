#include "system/CommandOutput.h"

#include <algorithm>

namespace dbw {

std::chrono::steady_clock::time_point commandDeadline(const CommandLimits& limits) {
    if (limits.timeLimit >= std::chrono::hours(24 * 365)) {
        return std::chrono::steady_clock::time_point::max();
    }
    return std::chrono::steady_clock::now() + limits.timeLimit;
}

bool CommandOutput::readAvailable(std::size_t maxBytes, const ReadPiece& read) {
    char buffer[kPieceSize];
    std::size_t taken = 0;
    while (taken < maxBytes) {
        const Read got = read(buffer, std::min(kPieceSize, maxBytes - taken));
        if (got.kind == Read::Kind::NothingNow) {
            return true;
        }
        if (got.kind == Read::Kind::End || got.size == 0) {
            return false;
        }
        taken += got.size;
        m_total += got.size;
        const std::string_view piece(buffer, got.size);
        keep(piece.substr(0, piece.find('\0')));
    }
    return true;
}

void CommandOutput::keep(std::string_view piece) {
    const std::size_t room = m_limit - m_bytes.size();
    if (piece.size() > room) {
        m_truncated = true;
        piece = piece.substr(0, room);
    }
    m_bytes.append(piece);
}

} // namespace dbw
