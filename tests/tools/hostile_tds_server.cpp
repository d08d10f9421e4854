// A SQL Server that misbehaves on purpose, on a loopback port, for the tests of the program's
// own server probe (and for measuring the commands against it by hand):
//
//     hostile_tds_server MODE [--host 127.0.0.x] [--port N] [--seconds S]
//
// It prints its port, then answers every connection that starts with a PRELOGIN packet as
// MODE says:
//   endless-packets    empty TDS packets (8 bytes, the header), none marked end of message
//   endless-04         0x04 bytes and nothing else
//   endless-handshake  PRELOGIN answer "encryption on", then PRELOGIN packets without end of
//                      message instead of the TLS handshake
//   garbage-handshake  PRELOGIN answer "encryption on", then a PRELOGIN message of bytes that
//                      are not TLS instead of the handshake
//   split-answer       a PRELOGIN answer (encryption not supported) in two writes: the packet
//                      header, then 50 ms later its payload
//   partial-answer     a packet header announcing 200 bytes and 12 bytes of payload (20 of the
//                      200), then silence
// A connection that starts otherwise (TLS first) is closed. It stops by itself: a connection
// is kept at most S seconds (default 20) and sent at most 256 MiB; the server ends when its
// parent does, when it is stopped, or after ten minutes.
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostBytes = 256u << 20;
constexpr auto kLifetime = std::chrono::minutes(10);

std::string g_mode;
std::chrono::seconds g_connectionTime{20};

std::string header(std::uint8_t type, std::uint8_t status, std::size_t length) {
    return {static_cast<char>(type),
            static_cast<char>(status),
            static_cast<char>((length >> 8) & 0xFF),
            static_cast<char>(length & 0xFF),
            0,
            0,
            1,
            0};
}

// A PRELOGIN answer's payload: VERSION 15.0.2000.0 and ENCRYPTION.
std::string preloginAnswer(std::uint8_t encryption) {
    const char payload[] = {0x00,
                            0x00,
                            0x0B,
                            0x00,
                            0x06,
                            0x01,
                            0x00,
                            0x11,
                            0x00,
                            0x01,
                            static_cast<char>(0xFF),
                            15,
                            0,
                            0x07,
                            static_cast<char>(0xD0),
                            0,
                            0,
                            static_cast<char>(encryption)};
    return std::string(payload, sizeof payload);
}

// Waits for bytes until the time left; false when the peer closed or nothing came.
bool readSome(int c, Clock::time_point until, std::string* into = nullptr) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{c, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = ::recv(c, buffer, sizeof buffer, 0);
    if (got <= 0) {
        return false;
    }
    if (into != nullptr) {
        into->append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool sendAll(int c, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = ::send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

// Sends `piece` again and again until the peer goes, the bytes or the time run out.
void sendEndlessly(int c, const std::string& piece, Clock::time_point until) {
    std::string block;
    while (block.size() < 64 * 1024) {
        block += piece;
    }
    for (std::size_t sent = 0; sent < kMostBytes && Clock::now() < until; sent += block.size()) {
        if (!sendAll(c, block)) {
            return;
        }
    }
}

// Keeps the connection open, reading what comes, until the peer closes or the time runs out.
void holdOpen(int c, Clock::time_point until) {
    while (Clock::now() < until) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            if (::recv(c, buffer, sizeof buffer, 0) <= 0) {
                return;
            }
        }
    }
}

void serve(int c) {
    const auto until = Clock::now() + g_connectionTime;
    std::string first;
    if (!readSome(c, until, &first) || static_cast<unsigned char>(first[0]) != 0x12) {
        ::close(c);
        return;
    }
    const std::string answerOn = preloginAnswer(1);
    if (g_mode == "endless-packets") {
        sendEndlessly(c, header(0x04, 0, 8), until);
    } else if (g_mode == "endless-04") {
        sendEndlessly(c, std::string(4096, '\x04'), until);
    } else if (g_mode == "endless-handshake" || g_mode == "garbage-handshake") {
        sendAll(c, header(0x04, 1, 8 + answerOn.size()) + answerOn);
        if (readSome(c, until)) {
            if (g_mode == "endless-handshake") {
                sendEndlessly(c, header(0x12, 0, 9) + "\x16", until);
            } else {
                const std::string garbage = "this is not a TLS handshake at all";
                sendAll(c, header(0x12, 1, 8 + garbage.size()) + garbage);
                holdOpen(c, until);
            }
        }
    } else if (g_mode == "split-answer") {
        const std::string answer = preloginAnswer(2);
        sendAll(c, header(0x04, 1, 8 + answer.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendAll(c, answer);
        holdOpen(c, until);
    } else if (g_mode == "partial-answer") {
        sendAll(c, header(0x04, 1, 200) + std::string(12, 'x'));
        holdOpen(c, until);
    }
    ::close(c);
}

} // namespace

int main(int argc, char** argv) {
    const pid_t parent = ::getppid();
    std::signal(SIGPIPE, SIG_IGN);
    const char* host = "127.0.0.1";
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--seconds" && i + 1 < argc) {
            g_connectionTime = std::chrono::seconds(std::atoi(argv[++i]));
        } else {
            g_mode = a;
        }
    }
    const char* modes[] = {"endless-packets",   "endless-04",   "endless-handshake",
                           "garbage-handshake", "split-answer", "partial-answer"};
    bool known = false;
    for (const char* m : modes) {
        known = known || g_mode == m;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // Loopback only: 127.0.0.0/8.
    if (!known || ::inet_pton(AF_INET, host, &a.sin_addr) != 1 ||
        (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "usage: hostile_tds_server MODE [--host 127.0.0.x] [--port N] "
                             "[--seconds S]\n");
        return 2;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t size = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s, 16) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        std::perror("hostile_tds_server");
        return 1;
    }
    std::printf("%u\n", ntohs(a.sin_port));
    std::fflush(stdout);
    const auto end = Clock::now() + kLifetime;
    while (::getppid() == parent && Clock::now() < end) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::thread(serve, c).detach();
            }
        }
    }
    return 0;
}
