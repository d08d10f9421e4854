// The server probe on ports that are not SQL Server, on real loopback sockets (here, and under
// Wine for the Windows side): closed, silent, speaking something else, answering TDS that is no
// PRELOGIN answer. The stand-in's encryption modes are tested in
// tests/integration/server_probe_integration_test.cpp.
#include "wire/ServerProbe.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) {
    ::closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) {
    ::close(s);
}
#endif

using namespace dbw::wire;
using std::chrono::milliseconds;
using Answer = ServerProbeResult::Answer;
using Reach = ServerProbeResult::Reach;

namespace {

// A loopback listener: silent (the system accepts, nobody reads), or one that answers every
// connection with the given bytes and closes it.
class Listener {
public:
    explicit Listener(std::string answer = {}) : m_answer(std::move(answer)) {
#ifdef _WIN32
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket == kNoSocket ||
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 8) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        if (!m_answer.empty()) {
            m_thread = std::thread([this] { answerAll(); });
        }
    }
    ~Listener() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        closeListening();
#ifdef _WIN32
        ::WSACleanup();
#endif
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const {
        return m_port;
    }
    void closeListening() {
        const Socket s = m_socket.exchange(kNoSocket);
        if (s != kNoSocket) {
            closeSocket(s);
        }
    }

private:
    void answerAll() {
        while (!m_stop) {
            // Closing a socket does not end an accept() waiting on it everywhere: look briefly.
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(m_socket.load(), &ready);
            timeval wait{0, 50000};
            if (::select(static_cast<int>(m_socket.load()) + 1, &ready, nullptr, nullptr, &wait) !=
                1) {
                continue;
            }
            const Socket client = ::accept(m_socket, nullptr, nullptr);
            if (client == kNoSocket) {
                continue;
            }
            // Read what the probe sent first, so that closing does not reset the connection
            // before the answer is read.
            char request[512];
            (void)::recv(client, request, sizeof request, 0);
            (void)::send(client, m_answer.data(), static_cast<int>(m_answer.size()), 0);
            closeSocket(client);
        }
    }

    std::string m_answer;
    std::atomic<Socket> m_socket{kNoSocket};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

constexpr milliseconds kTimeout{10000};

} // namespace

TEST(ServerProbe, ClosedPortIsRefused) {
    Listener closed;
    ASSERT_NE(closed.port(), 0);
    const int port = closed.port();
    closed.closeListening();
    const ServerProbeResult r = probeSqlServer("127.0.0.1", port, {}, kTimeout);
    EXPECT_EQ(r.reach, Reach::Refused) << r.reachError;
    EXPECT_FALSE(r.reachError.empty());
    EXPECT_LT(r.totalTime, kTimeout);
}

TEST(ServerProbe, SomethingElseAnswers) {
    struct Case {
        const char* name;
        std::string answer;
        std::string shown; // a part of what the result says came back
    };
    const Case cases[] = {
        {"HTTP", "HTTP/1.1 400 Bad Request\r\n\r\n", "HTTP/1.1 400"},
        {"a banner with control bytes", "SSH-2.0-OpenSSH_9.2\r\n", "SSH-2.0-OpenSSH_9.2\\x0d\\x0a"},
        {"TDS, but no PRELOGIN answer", framePackets(kPacketTabularResult, "\xff"), "no VERSION"},
        {"a TDS header with a length under 8", std::string("\x04\x01\x00\x02\x00\x00\x01\x00", 8),
         "under 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener other(c.answer);
        ASSERT_NE(other.port(), 0);
        const ServerProbeResult r = probeSqlServer("localhost", other.port(), {}, kTimeout);
        EXPECT_EQ(r.reach, Reach::Reached) << r.reachError;
        EXPECT_EQ(r.answer, Answer::Other);
        EXPECT_NE(r.otherAnswer.find(c.shown), std::string::npos) << r.otherAnswer;
        EXPECT_FALSE(r.prelogin);
        EXPECT_FALSE(r.tlsRan);
    }
}

TEST(ServerProbe, SilentPortCostsOneTimeoutWithTheStrictAttempt) {
    Listener silent;
    ASSERT_NE(silent.port(), 0);
    const milliseconds timeout{1500};
    const ServerProbeResult r = probeSqlServer("127.0.0.1", silent.port(), {}, timeout);
    EXPECT_EQ(r.reach, Reach::Reached) << r.reachError;
    EXPECT_EQ(r.answer, Answer::Silent);
    EXPECT_FALSE(r.prelogin);
    EXPECT_FALSE(r.strict);
    EXPECT_LT(r.totalTime, 2 * timeout);
}
