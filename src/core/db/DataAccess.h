// What the wizard needs of a data-access library, and nothing more: a connection with its
// properties, a query with "&" macros and field reads, and the library that makes both.
// sqldata/ implements it over Qt SQL; the tests use a fake.
#pragma once

#include "catalogue/Catalogue.h"
#include "db/Encryption.h"
#include "text/TextList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace dbw {

// How long a connection attempt may take, unless the operator says otherwise.
inline constexpr int kConnectTimeoutSeconds = 15;

// The connect time-out a text gives (the command line's --connect-timeout, the window's field):
// whole seconds from 1 to 3600 in decimal digits, blanks around them allowed; nothing for any
// other text. kConnectTimeoutRule says so in words.
std::optional<int> connectTimeoutFromText(TextView text);
inline constexpr const char* kConnectTimeoutRule = "whole seconds from 1 to 3600";

// Every error of the data-access operations. what() is the library's message (UTF-8), which
// the callers show to the operator; it never holds a password.
class DataAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of a result row. A null value reads as the empty text or 0.
class Field {
public:
    Field() = default;
    static Field text(Text value);
    static Field integer(std::int64_t value);
    static Field floating(double value);

    bool isNull() const { return m_kind == Kind::Null; }
    Text AsString() const;
    // Throws DataAccessError when the value is not a whole number in the 32-bit range.
    std::int32_t AsInteger() const;
    // Throws DataAccessError when the value is not a number.
    double AsFloat() const;

private:
    enum class Kind { Null, Text, Integer, Float };
    Kind m_kind = Kind::Null;
    Text m_text;
    std::int64_t m_integer = 0;
    double m_float = 0;
};

// The provider option "Authentication" of a provider that takes Windows sign-in.
inline constexpr char16_t kAuthWindows[] = u"auWindows";
inline constexpr char16_t kAuthServer[] = u"auServer";

// The "Authentication" option of a connection to `provider` (null: none known) that signs in
// so: kAuthWindows or kAuthServer where the provider takes Windows sign-in, else empty (the
// provider has no such option).
Text authenticationOption(const ProviderRow* provider, SignIn signIn);

// The properties of a connection. They take effect at the next Connect and read back as set.
struct ConnectionProperties {
    Text ProviderName;
    Text Server;
    std::int32_t Port = 0; // 0: none given (the provider's default)
    Text Username;
    Text Password;
    Text Database;               // empty: the login's default database
    Text Authentication;         // "auWindows", "auServer" or empty
    EncryptionChoice Encryption; // SQL Server: how the connection encrypts
};

class Connection {
public:
    virtual ~Connection() = default;

    ConnectionProperties properties;

    // Opens with the current properties; on failure throws DataAccessError and stays closed.
    virtual void Connect() = 0;
    // Closes; does nothing when already closed.
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    // Appends the names of the connected server's databases, one per entry.
    virtual void GetDatabaseNames(TextList& names) = 0;
};

class Query {
public:
    virtual ~Query() = default;

    // Attaches the query to a connection (closing it first).
    virtual void setConnection(Connection& connection) = 0;
    void setSQL(Text sql) { m_sql = std::move(sql); }
    const Text& SQL() const { return m_sql; }
    // MacroByName(name).Value = value: each "&name" of the statement is replaced when it runs.
    void setMacro(const Text& name, Text value) { m_macros[name] = std::move(value); }
    const std::map<Text, Text>& macros() const { return m_macros; }

    // Runs the statement and stands on the first row of its first result set.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Active() const = 0;
    // Runs a multi-statement batch; when it returns rows, stands on the first row.
    virtual void Execute() = 0;

    // The current row's values (null when there is no current row).
    virtual Field field(int index) const = 0;
    virtual Field fieldByName(TextView name) const = 0;

protected:
    // The statement with its macros put in.
    Text expandedSQL() const;

private:
    Text m_sql;
    std::map<Text, Text> m_macros;
};

// What a Windows sign-in to SQL Server needs where it runs over Kerberos, as far as the machine
// can tell: the ticket, the service principal the driver asks for and whether the KDC knows it.
struct WindowsSignInFacts {
    // Windows' own sign-in (SSPI, the account signed in to Windows): no ticket cache is read;
    // account and authentication say what is known instead.
    bool systemSignIn = false;
    std::string account;          // "DOMAIN\\user"; empty: not known
    std::string authentication;   // "Kerberos (...)", "NTLM (...)", "not known (...)"
    std::string principal;        // the ticket's client ("operator@REALM"); empty without a ticket
    std::string expires;          // when the ticket ends, as the library tells it
    std::string servicePrincipal; // what the driver asks for, MSSQLSvc/host:port
    std::string problem;          // why it cannot start; empty when it can
    bool servicePrincipalKnown = false;
    bool clockSkew = false; // the KDC refused the server's ticket: this machine's clock is off
};

// The library: makes connections and queries of one kind.
class DataAccess {
public:
    virtual ~DataAccess() = default;
    virtual std::unique_ptr<Connection> createConnection() = 0;
    virtual std::unique_ptr<Query> createQuery() = 0;
    // Throws DataAccessError, with the message Connect would give, when one of these values
    // could not be handed to the driver that a connection with them would use (a text its
    // connection string cannot carry), so that a caller can refuse it before it changes
    // anything that depends on it. Contacts no server. A library whose drivers take every
    // value accepts them all.
    virtual void checkConnectionValues(const ConnectionProperties& /*properties*/) {}
    // What Kerberos says of a Windows sign-in to SQL Server at host:port with this library's
    // drivers; nothing when the library cannot tell (the diagnosis then says nothing of it).
    virtual std::optional<WindowsSignInFacts> windowsSignInFacts(const std::string& /*host*/,
                                                                 int /*port*/) {
        return std::nullopt;
    }
    // Why the driver a connection of this provider would use cannot encrypt as
    // `properties.Encryption` says (the words Connect would refuse it with); empty when it
    // can, when the provider has no such choice, or when no driver is installed (Connect says
    // so). Contacts no server.
    virtual Text encryptionRefusal(const ConnectionProperties& /*properties*/) { return {}; }
    // The time-out, in seconds, of every connection attempt of the connections it has made and
    // makes.
    virtual int connectTimeout() const { return kConnectTimeoutSeconds; }
    virtual void setConnectTimeout(int /*seconds*/) {}
};

// "&name" replaced by the macro's value, for every macro; names compare without case and end
// at the first character that is not a letter, digit or "_".
Text expandMacros(TextView sql, const std::map<Text, Text>& macros);

} // namespace dbw
