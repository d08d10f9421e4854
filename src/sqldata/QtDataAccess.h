// The data-access library over Qt SQL: one real driver per provider name (its ProviderTraits
// row), a bounded connect time-out everywhere, values typed by the operator quoted wherever
// they meet a connection string, and no password in any message.
#pragma once

#include "FirebirdService.h"
#include "FreeTdsConfiguration.h"
#include "ProviderTraits.h"
#include "db/DataAccess.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <atomic>
#include <memory>
#include <optional>

namespace dbw::sqldata {

// Watches connection attempts from outside the driver, for a driver that does not keep to its
// time-out: watch() is called as an attempt starts, and the attempt is over when the token it
// returns goes. The command line's watchdog implements it; the window sets none.
class ConnectWatch {
public:
    virtual ~ConnectWatch() = default;
    virtual std::shared_ptr<void> watch(const ConnectionProperties& properties,
                                        int timeoutSeconds) = 0;
};

class QtConnection : public Connection {
public:
    // The time-out (seconds) is read at every attempt: its library may change it.
    explicit QtConnection(std::shared_ptr<const std::atomic<int>> connectTimeoutSeconds,
                          const EncryptionChoice& encryption = {}, ConnectWatch* watch = nullptr);
    ~QtConnection() override;

    void Connect() override;
    void Disconnect() override;
    bool Connected() const override;
    void GetDatabaseNames(TextList& names) override;

    // The open Qt database (invalid for a server-level Firebird connection).
    QSqlDatabase database() const { return m_db; }

private:
    QSqlDatabase prepare(const QString& driver);
    void open(const ProviderTraits* provider); // throws DataAccessError
    // Closes the session for good (a parked one too).
    void closeSession();
    // Whether the parked session can serve the current properties by a database switch.
    bool canSwitchInSession(const ProviderTraits* provider) const;
    // "USE database" in the parked session. False when the session itself is gone (the
    // caller then logs in afresh); throws DataAccessError with the server's message, the
    // session closed, when the server refuses the database.
    bool switchInSession(const ProviderTraits& provider);
    void connectFirebirdServer();
    void checkReachable(const QString& host, int port);
    DataAccessError error(const QString& message) const;
    FreeTdsSection freeTdsSectionValues() const; // throws DataAccessError
    // The cause the program's own probe finds for a failed SQL Server connection (the server
    // cannot encrypt, wants strict, shows a certificate that fails the check); empty when none.
    Text encryptionCause(TextView driverMessage) const;

    int timeout() const { return m_timeout->load(); }
    std::shared_ptr<const std::atomic<int>> m_timeout;
    ConnectWatch* m_watch;
    QString m_name;
    QSqlDatabase m_db;
    // Servers that switch databases within a session (ProviderTraits::keepsSession: MySQL/
    // MariaDB, SQL Server) keep their session over a Disconnect: it is parked, reported
    // closed, and a following Connect that changes nothing but the database reuses it with the
    // server's switch statement, so a database switch costs no second login.
    bool m_parked = false;
    ConnectionProperties m_openedAs; // the properties the session was opened or switched with
    const ProviderTraits* m_openedWith = nullptr; // and their provider's row
    FirebirdService m_firebird;
};

class QtQuery : public Query {
public:
    void setConnection(Connection& connection) override;
    void Open() override;
    void Close() override;
    bool Active() const override { return m_active; }
    void Execute() override;
    Field field(int index) const override;
    Field fieldByName(TextView name) const override;

private:
    QtConnection* m_connection = nullptr;
    std::optional<QSqlQuery> m_query;
    bool m_active = false;
};

class QtDataAccess : public DataAccess {
public:
    // Connections made with the time-out and the operator's encryption choice (SQL Server).
    explicit QtDataAccess(int connectTimeoutSeconds = kConnectTimeoutSeconds,
                          EncryptionChoice encryption = {}, ConnectWatch* watch = nullptr)
        : m_timeout(std::make_shared<std::atomic<int>>(connectTimeoutSeconds)),
          m_encryption(std::move(encryption)), m_watch(watch) {
        // FreeTDS reads FREETDSCONF at every connect: it is set before connections run.
        reserveFreeTdsConfiguration();
    }
    std::unique_ptr<Connection> createConnection() override {
        return std::make_unique<QtConnection>(m_timeout, m_encryption, m_watch);
    }
    std::unique_ptr<Query> createQuery() override { return std::make_unique<QtQuery>(); }
    // Builds what Connect would hand the driver (the ODBC connection string), refusing what
    // Connect would refuse; resolves no instance and writes no freetds.conf section.
    void checkConnectionValues(const ConnectionProperties& properties) override;
    // Kerberos' facts (kerberosFacts): the ticket, the service principal and whether the KDC
    // knows it, the clock skew.
    std::optional<WindowsSignInFacts> windowsSignInFacts(const std::string& host,
                                                         int port) override;
    // SQL Server: what the driver chooseSqlServerDriver picks among the installed ones refuses
    // (encryptionRefusal).
    Text encryptionRefusal(const ConnectionProperties& properties) override;
    int connectTimeout() const override { return m_timeout->load(); }
    void setConnectTimeout(int seconds) override { m_timeout->store(seconds); }

private:
    std::shared_ptr<std::atomic<int>> m_timeout; // shared with the connections it made
    EncryptionChoice m_encryption;
    ConnectWatch* m_watch;
};

} // namespace dbw::sqldata
