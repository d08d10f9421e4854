// A server-level connection to Firebird: an attachment to the server's Services Manager with
// the given credentials (the client library's service API), which proves that the server is
// there and accepts the login without opening a database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbw::sqldata {

class FirebirdService {
public:
    FirebirdService() = default;
    ~FirebirdService();
    FirebirdService(const FirebirdService&) = delete;
    FirebirdService& operator=(const FirebirdService&) = delete;

    // Attaches to host[/port]:service_mgr. Throws DataAccessError with the server's message.
    void attach(const std::string& host, std::int32_t port, const std::string& user,
                const std::string& password, int timeoutSeconds);
    void detach();
    bool attached() const { return m_handle != 0; }

    // The databases the server has open right now (what it can tell without more rights).
    std::vector<std::string> databasesInUse();

private:
    unsigned int m_handle = 0;
};

} // namespace dbw::sqldata
