// Stands in for a local SQL Server process: copied under the name "sqlservr", it listens on a
// loopback TCP port (the port given, or any free one), prints the port, and closes every
// connection at once. It ends when its parent does, or when it is stopped.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const pid_t parent = getppid();
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
    socklen_t size = sizeof(a);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        std::perror("fake_sqlservr");
        return 1;
    }
    std::printf("%u\n", ntohs(a.sin_port));
    std::fflush(stdout);
    while (getppid() == parent) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            const int c = accept(s, nullptr, nullptr);
            if (c >= 0) {
                close(c);
            }
        }
    }
    return 0;
}
