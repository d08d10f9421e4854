// A SQL Server Browser on loopback for tests: answers every CLNT_BCAST_EX / CLNT_UCAST_EX
// with one SVR_RESP listing its instances. The answer may come from another socket than the
// one asked, as a clustered instance's node answers from its own address.
#pragma once

#include "system/UdpSocket.h"
#include "text/TextList.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace dbw::test {

class FakeSqlBrowser {
public:
    // Records of "ServerName;H;InstanceName;I;...;;". Every name must resolve to this machine.
    static std::string defaultRecords() {
        return "ServerName;localhost;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;"
               "tcp;1433;;ServerName;localhost;InstanceName;INST;IsClustered;No;Version;"
               "16.0.1000.6;tcp;14330;;";
    }

    // address: the loopback address it listens on (127.0.0.1 unless another is given).
    explicit FakeSqlBrowser(std::string records = defaultRecords(), std::uint16_t port = 0,
                            bool answerFromAnotherSocket = false,
                            std::uint32_t address = kIpv4Loopback)
        : m_records(std::move(records)) {
        m_socket = UdpSocket::open();
        if (!m_socket || !m_socket->bind({address, port})) {
            throw std::runtime_error("the fake SQL Server Browser cannot bind on loopback");
        }
        if (answerFromAnotherSocket) {
            m_answerSocket = UdpSocket::open();
            if (!m_answerSocket || !m_answerSocket->bind({kIpv4Loopback, 0})) {
                throw std::runtime_error("the fake SQL Server Browser cannot bind on loopback");
            }
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeSqlBrowser() {
        m_stop = true;
        m_thread.join();
    }
    FakeSqlBrowser(const FakeSqlBrowser&) = delete;
    FakeSqlBrowser& operator=(const FakeSqlBrowser&) = delete;

    Ipv4Endpoint endpoint() const { return *m_socket->localEndpoint(); }
    // "127.0.0.1:PORT", for the browse targets setting.
    std::string target() const { return "127.0.0.1:" + std::to_string(endpoint().port); }
    int requests() const { return m_requests; }

    // The SVR_RESP datagram for the records.
    static std::string reply(const std::string& records) {
        std::string out = "\x05";
        out += static_cast<char>(records.size() & 0xFF);
        out += static_cast<char>((records.size() >> 8) & 0xFF);
        return out + records;
    }

private:
    void serve() {
        while (!m_stop) {
            const auto request = m_socket->receive(std::chrono::milliseconds(20));
            // Every instance for CLNT_BCAST_EX and CLNT_UCAST_EX; the same records for
            // CLNT_UCAST_INST (0x04, the instance's name, 0), whose asker picks its instance.
            const bool all = request && request->bytes.size() == 1 &&
                             (request->bytes[0] == '\x02' || request->bytes[0] == '\x03');
            const bool one = request && request->bytes.size() > 2 && request->bytes[0] == '\x04';
            if (!all && !one) {
                continue;
            }
            ++m_requests;
            UdpSocket& from = m_answerSocket ? *m_answerSocket : *m_socket;
            from.sendTo(request->from, reply(m_records));
        }
    }

    std::string m_records;
    std::unique_ptr<UdpSocket> m_socket;
    std::unique_ptr<UdpSocket> m_answerSocket;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// A hostile SQL Server Browser on loopback: once asked, it sends full-size replies, each naming
// instances never named before, to whoever asked last, one after another until it is
// destroyed.
class FloodingSqlBrowser {
public:
    FloodingSqlBrowser() {
        m_socket = UdpSocket::open();
        if (!m_socket || !m_socket->bind({kIpv4Loopback, 0})) {
            throw std::runtime_error("the flooding SQL Server Browser cannot bind on loopback");
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodingSqlBrowser() {
        m_stop = true;
        m_thread.join();
    }
    FloodingSqlBrowser(const FloodingSqlBrowser&) = delete;
    FloodingSqlBrowser& operator=(const FloodingSqlBrowser&) = delete;

    Ipv4Endpoint endpoint() const { return *m_socket->localEndpoint(); }
    std::string target() const { return "127.0.0.1:" + std::to_string(endpoint().port); }
    int sent() const { return m_sent; }

    // One SVR_RESP of as many records as its 16-bit length allows, named "FLOOD<n>\I", n
    // counting on from next.
    static std::string fullReply(long long& next) {
        std::string records;
        for (;;) {
            const std::string record = "ServerName;FLOOD" + std::to_string(next) +
                                       ";InstanceName;I;IsClustered;No;tcp;1433;;";
            if (records.size() + record.size() > 65000) {
                return FakeSqlBrowser::reply(records);
            }
            records += record;
            ++next;
        }
    }

private:
    void serve() {
        std::optional<Ipv4Endpoint> to;
        long long next = 0;
        while (!m_stop) {
            const auto request = m_socket->receive(std::chrono::milliseconds(to ? 0 : 20));
            if (request && request->bytes.size() == 1) {
                to = request->from;
            }
            if (to) {
                m_socket->sendTo(*to, fullReply(next));
                ++m_sent;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

    std::unique_ptr<UdpSocket> m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

} // namespace dbw::test
