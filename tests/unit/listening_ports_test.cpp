// The listening ports of a process: the connection table as netstat prints it (Windows) and
// as the kernel gives it (/proc/net/tcp and the process's socket links), and on the real
// machine (here, and under Wine for the Windows side).
#include "TestSupport.h"
#include "system/ListeningPorts.h"
#include "system/Processes.h"
#include "text/Text.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace dbw;

TEST(ListeningPorts, NetstatLinesOfTheProcess) {
    const Text output = textFromUtf8(dbw::test::fixture("discovery/netstat_ano.txt"));
    struct Case {
        const char* name;
        const char16_t* pid;
        TextList before;
        TextList after;
    };
    const Case cases[] = {
        // 0.0.0.0 and 127.0.0.1 on 1433 give it once; a network address counts too; the IPv6,
        // UDP and established lines do not.
        {"listening IPv4 lines", u"4321", {}, {u"1433", u"1434", u"1435"}},
        // The id is the last column, compared whole: 12 is not in 127.0.0.1.
        {"id column, not a substring", u"12", {}, {u"5000"}},
        {"ports already listed stay and count", u"4321", {u"1434"}, {u"1434", u"1433", u"1435"}},
        {"empty id", u"", {}, {}},
        {"unknown id", u"99", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextList ports = c.before;
        listeningPortsFromNetstat(output, c.pid, ports);
        EXPECT_EQ(ports, c.after);
    }
    // One reading answers for every process, with the same ports.
    const auto table = listeningTableFromNetstat(output);
    TextList both;
    table->portsOf(u"4321", both);
    table->portsOf(u"12", both);
    table->portsOf(u"4321", both);
    EXPECT_EQ(both, (TextList{u"1433", u"1434", u"1435", u"5000"}));

    // Two sample lines, and lines without a port to take: none, or one that is no port number
    // (a leading zero is read as the number).
    TextList ports;
    listeningPortsFromNetstat(u"TCP 0.0.0.0:1433 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP [::]:1433 [::]:0 LISTENING 4321\r\n"
                              u"LISTENING 0.0.0.0 TCP\r\n"
                              u"TCP 0.0.0.0 x LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:ms-sql 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:0 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:65536 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:-1 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:01434 0.0.0.0:0 LISTENING 4321\r\n"
                              u"TCP 0.0.0.0:\"1433\" 0.0.0.0:0 LISTENING 4321\r\n",
                              u"4321", ports);
    EXPECT_EQ(ports, (TextList{u"1433", u"1434"}));
}

TEST(ListeningPorts, KernelSocketTable) {
    const auto listeners =
        listenersFromProcNetTcp(dbw::test::fixture("discovery/proc_net_tcp.txt"));
    ASSERT_EQ(listeners.size(), 3u); // state 0A only; malformed and port-0 lines skipped
    EXPECT_EQ(listeners[0].port, 1433);
    EXPECT_EQ(listeners[0].inode, 41001u);
    EXPECT_EQ(listeners[1].port, 3306);
    EXPECT_EQ(listeners[2].port, 8080);

    EXPECT_EQ(socketInodeFromLink("socket:[41004]"), 41004u);
    for (const char* bad :
         {"pipe:[41004]", "socket:[]", "socket:[12x]", "socket:[1", "/dev/null"}) {
        EXPECT_EQ(socketInodeFromLink(bad), 0u) << bad;
    }

    TextList ports{u"8080"};
    listeningPortsFromInodes(listeners, {41004, 41001, 41003, 99}, ports);
    EXPECT_EQ(ports, (TextList{u"8080", u"1433"})); // table order, 8080 once
}

#ifndef _WIN32
TEST(ListeningPorts, ThisProcessesLoopbackListener) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(a);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
    const Text port = textFromUtf8(std::to_string(ntohs(a.sin_port)));

    TextList ports{u"1"};
    pGetListeningPorts(currentProcessId(), ports);
    EXPECT_EQ(ports[0], u"1");
    EXPECT_GE(ports.indexOf(port), 1);

    TextList others; // another process, and an id that is not a number
    pGetListeningPorts(u"1", others);
    pGetListeningPorts(u"../self", others);
    pGetListeningPorts(u"", others);
    EXPECT_EQ(others.indexOf(port), -1);
    ::close(s);

    TextList closed;
    pGetListeningPorts(currentProcessId(), closed);
    EXPECT_EQ(closed.indexOf(port), -1);
}
#endif
