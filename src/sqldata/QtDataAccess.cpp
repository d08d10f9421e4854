#include "QtDataAccess.h"

#include "FreeTdsConfiguration.h"
#include "KerberosCheck.h"
#include "OdbcCatalog.h"
#include "OdbcConnectionString.h"
#include "ProviderTraits.h"
#include "QtText.h"
#include "diagnosis/EncryptionCause.h"
#include "discovery/SqlBrowser.h"
#include "system/Platform.h"
#include "system/Secrets.h"
#include "system/TcpProbe.h"
#include "text/TextRules.h"
#include "wire/ServerProbe.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaType>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

namespace dbw::sqldata {

namespace {

// The Qt driver's connect options with the time-out in place of "%1".
QString connectOptions(const char* format, int timeoutSeconds) {
    return QString::fromLatin1(format).replace(QStringLiteral("%1"),
                                               QString::number(timeoutSeconds));
}

QString sqlErrorText(const QSqlError& e) {
    QString text = e.databaseText().trimmed();
    const QString driverText = e.driverText().trimmed();
    if (text.isEmpty()) {
        return driverText.isEmpty() ? QStringLiteral("Unknown error") : driverText;
    }
    return text;
}

Field fieldOf(const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        return {};
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Field::integer(v.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return v.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max())
                   ? Field::text(fromQString(v.toString()))
                   : Field::integer(v.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return Field::floating(v.toDouble());
    case QMetaType::QByteArray:
        return Field::text(fromQString(QString::fromUtf8(v.toByteArray())));
    case QMetaType::QDate:
        // Dates read as the operator's short date; a time of day only when there is one.
        return Field::text(fromQString(QLocale().toString(v.toDate(), QLocale::ShortFormat)));
    case QMetaType::QDateTime: {
        const QDateTime at = v.toDateTime();
        QString text = QLocale().toString(at.date(), QLocale::ShortFormat);
        if (at.time() != QTime(0, 0)) {
            text += QLatin1Char(' ') + QLocale().toString(at.time(), QLocale::ShortFormat);
        }
        return Field::text(fromQString(text));
    }
    default:
        return Field::text(fromQString(v.toString()));
    }
}

// How the driver behind the "ODBC" provider's server text reads values: the driver the
// string names, else the one its data source names.
OdbcValueRules odbcRulesFor(const Text& server) {
    const bool whole = server.find(u'=') != Text::npos;
    Text driver = whole ? odbcAttribute(server, u"DRIVER") : Text();
    if (driver.empty()) {
        const Text dataSource = whole ? odbcAttribute(server, u"DSN") : server;
        if (!dataSource.empty()) {
            driver = odbcDataSourceDriver(dataSource);
        }
    }
    return isFreeTdsDriver(driver) ? OdbcValueRules::FreeTds : OdbcValueRules::Standard;
}

// The host and port the program's own probe reaches a SQL Server at: the host of "host\\instance"
// and the given port, or 1433 for a default instance; no port for a named instance without one
// (its port is the SQL Server Browser's to tell).
std::optional<std::pair<std::string, int>> probeTarget(const ConnectionProperties& p) {
    const std::size_t slash = p.Server.find(u'\\');
    if (slash != Text::npos && p.Port == 0) {
        return std::nullopt;
    }
    return std::pair{utf8FromText(p.Server.substr(0, slash)), p.Port != 0 ? p.Port : 1433};
}

// The certificate as PEM text.
QByteArray pemOf(const std::string& der) {
    const QByteArray base64 = QByteArray::fromStdString(der).toBase64();
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    for (qsizetype i = 0; i < base64.size(); i += 64) {
        pem += base64.mid(i, 64) + '\n';
    }
    return pem + "-----END CERTIFICATE-----\n";
}

// The freetds.conf section that names the server alone.
FreeTdsSection freeTdsServerSection(const ConnectionProperties& p) {
    FreeTdsSection section;
    const std::size_t slash = p.Server.find(u'\\');
    section.host = p.Server.substr(0, slash);
    if (slash != Text::npos) {
        section.instance = p.Server.substr(slash + 1);
    }
    section.port = freeTdsPort(p.Server, p.Port);
    section.checkCertificate = false;
    return section;
}

} // namespace

// The freetds.conf section of a connection whose certificate FreeTDS checks. FreeTDS checks
// the name only against the host it connects to: for another name the program checks the
// certificate itself first (its probe: chain and name as chosen) and then gives FreeTDS that
// very certificate as the only one it may accept.
FreeTdsSection QtConnection::freeTdsSectionValues() const {
    const ConnectionProperties& p = properties;
    FreeTdsSection section = freeTdsServerSection(p);
    section.checkCertificate = true;
    section.caFile = p.Encryption.serverCertificate;
    section.checkHostName = true;
    if (!p.Encryption.hostNameInCertificate.empty()) {
        const auto target = probeTarget(p);
        if (!target) {
            throw error(QStringLiteral("Give the named instance's port: the certificate of a "
                                       "server is checked for another name only on a known "
                                       "port."));
        }
        const wire::ServerProbeResult probe = wire::probeSqlServer(
            target->first, target->second, diagnosis::probeOptionsFor(p.Encryption, target->first),
            std::chrono::seconds(timeout()));
        if (!probe.tlsDone || !probe.tls.hasCertificate || !probe.tls.trusted) {
            Text cause = diagnosis::encryptionFailureCause(probe, p.Encryption, target->first);
            if (cause.empty()) {
                cause = u"The server's certificate could not be checked: " +
                        textFromUtf8(probe.tlsError.empty() ? probe.reachError : probe.tlsError);
            }
            throw error(toQString(cause));
        }
        section.caFile.clear();
        section.caPem = pemOf(probe.tls.certificate.der).toStdString();
        section.checkHostName = false;
    }
    return section;
}

namespace {} // namespace

QtConnection::QtConnection(std::shared_ptr<const std::atomic<int>> connectTimeoutSeconds,
                           const EncryptionChoice& encryption, ConnectWatch* watch)
    : m_timeout(std::move(connectTimeoutSeconds)), m_watch(watch) {
    properties.Encryption = encryption;
    static std::atomic<int> counter{0};
    m_name = QStringLiteral("dbwizard-%1").arg(++counter);
}

QtConnection::~QtConnection() {
    closeSession();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

DataAccessError QtConnection::error(const QString& message) const {
    QString text = message;
    // Drivers do not echo passwords, but make sure none ever reaches a message.
    const QString password = toQString(properties.Password);
    if (password.size() >= 3) {
        text.replace(password, QStringLiteral("***"));
    }
    return DataAccessError(text.toStdString());
}

QSqlDatabase QtConnection::prepare(const QString& driver) {
    if (!m_db.isValid() || m_db.driverName() != driver) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        m_db = QSqlDatabase::addDatabase(driver, m_name);
    }
    m_db.setHostName({});
    m_db.setPort(-1);
    m_db.setUserName({});
    m_db.setPassword({});
    m_db.setDatabaseName({});
    m_db.setConnectOptions({});
    return m_db;
}

void QtConnection::checkReachable(const QString& host, int port) {
    const std::string reason = tcpConnectError(host.toStdString(), port, timeout() * 1000);
    if (!reason.empty()) {
        throw error(
            QStringLiteral("Unable to complete network request to host \"%1\" (port %2): %3")
                .arg(host)
                .arg(port)
                .arg(QString::fromLocal8Bit(reason)));
    }
}

void QtConnection::Connect() {
    const auto watched = m_watch != nullptr ? m_watch->watch(properties, timeout()) : nullptr;
    const ProviderTraits* provider = findProviderTraits(properties.ProviderName);
    if (m_parked && canSwitchInSession(provider) && switchInSession(*provider)) {
        return;
    }
    closeSession();
    open(provider);
    m_openedAs = properties;
    m_openedWith = provider;
}

bool QtConnection::canSwitchInSession(const ProviderTraits* provider) const {
    const auto& now = properties;
    const auto& then = m_openedAs;
    const bool switchable = provider != nullptr && provider->keepsSession();
    return switchable && !now.Database.empty() && now.ProviderName == then.ProviderName &&
           now.Server == then.Server && now.Port == then.Port && now.Username == then.Username &&
           now.Password == then.Password && now.Authentication == then.Authentication &&
           now.Encryption == then.Encryption && m_db.isValid() && m_db.isOpen();
}

bool QtConnection::switchInSession(const ProviderTraits& provider) {
    const QString statement = toQString(provider.switchStatement(properties.Database));
    // Forward-only: a statement run once needs no server cursor (FreeTDS would open one with
    // sp_cursoropen for a scrollable query).
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (query.exec(statement)) {
        m_parked = false;
        m_openedAs = properties;
        m_openedWith = &provider;
        return true;
    }
    const QString message = sqlErrorText(query.lastError());
    query.finish();
    // A refusal of a live session is the server's answer about the database; a dead session
    // (timed out while parked) is not, and a fresh login decides.
    QSqlQuery ping(m_db);
    ping.setForwardOnly(true);
    const bool alive = ping.exec(QStringLiteral("SELECT 1"));
    ping.finish();
    if (!alive) {
        return false;
    }
    closeSession();
    throw error(message);
}

namespace {

// The properties with a named instance's port in place of its name: the port is asked of the
// SQL Server Browser here, within the time-out (discovery::lookUpNamedInstance). The second
// value: the seconds left of the time-out. Where the drivers have ways of their own to reach
// an instance that the Browser did not name, the properties stay as they are and the driver
// gets what is left of the time-out (at least 1 s), so that the attempt ends within it as
// well. Nothing when there is nothing to look up.
struct InstanceResolved {
    ConnectionProperties properties;
    int secondsLeft = 0;
    ~InstanceResolved() { wipe(properties.Password); }
};

std::optional<InstanceResolved> resolvedInstance(const ConnectionProperties& p, int timeout) {
    const std::chrono::seconds time(timeout);
    const auto found = discovery::lookUpNamedInstance(p.Server, p.Port, time);
    if (!found) {
        return std::nullopt;
    }
    if (!found->port && !kSqlServerDriversFindInstancesThemselves) {
        throw DataAccessError(utf8FromText(discovery::namedInstanceNotFoundText(*found, time)));
    }
    const auto spent = std::chrono::duration<double>(found->spent);
    std::optional<InstanceResolved> r(std::in_place);
    r->properties = p;
    if (found->port) {
        r->properties.Server = found->host;
        r->properties.Port = *found->port;
    }
    r->secondsLeft = std::max(1, timeout - static_cast<int>(std::ceil(spent.count())));
    return r;
}

// The provider's ODBC driver where Qt has no driver of its own for it (the Windows program has
// only Qt's ODBC driver); empty when Qt's own driver serves. Throws DataAccessError when
// neither is installed.
Text standInDriver(const ProviderTraits& traits, const ConnectionProperties& p) {
    if (QSqlDatabase::isDriverAvailable(QString::fromLatin1(traits.qtDriver))) {
        return {};
    }
    ProviderOdbcDriver odbc = chooseProviderOdbcDriver(traits, {});
    if (odbc.needed != nullptr && QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC"))) {
        odbc = chooseProviderOdbcDriver(traits, installedOdbcDrivers());
    }
    if (odbc.name.empty()) {
        throw DataAccessError(missingDriverMessage(p.ProviderName, odbc.needed));
    }
    return odbc.name;
}

// What a connection through FreeTDS asks of the program's own freetds.conf before the
// connection string is made.
enum class FreeTdsNeed {
    Configuration,  // the private configuration, written (it holds the operator's FREETDSCONF)
    CheckedSection, // the name of the section that checks the server's certificate
    ServerSection,  // the name of a section for the server alone, or empty for none
};

// The database name that hands QODBC the connection string for these properties, built by the
// rules of OdbcConnectionString; nothing when the connection does not go through QODBC. Throws
// DataAccessError for a value the driver cannot receive. `freeTds` is asked only where the
// connection goes through FreeTDS: for the configuration first, then for a section's name.
std::optional<Text> odbcDatabaseName(const ProviderTraits& traits, const Text& standIn,
                                     const ConnectionProperties& p,
                                     const std::function<Text(FreeTdsNeed)>& freeTds) {
    std::optional<Text> odbcString;
    if (!standIn.empty()) {
        odbcString = providerOdbcConnectionString(traits, standIn, p);
    } else if (traits.reach == ProviderReach::SqlServerOdbc) {
        const SqlServerDriver odbc = chooseSqlServerDriver(installedOdbcDrivers());
        if (odbc.name.empty()) {
            throw DataAccessError(missingDriverMessage(p.ProviderName, kSqlServerDriverNeeded));
        }
        Text section;
        if (odbc.freeTds) {
            freeTds(FreeTdsNeed::Configuration);
            section = freeTds(freeTdsNeedsSection(p.Encryption) ? FreeTdsNeed::CheckedSection
                                                                : FreeTdsNeed::ServerSection);
        }
        odbcString =
            withApplicationName(sqlServerConnectionString(odbc, p, section),
                                odbc.freeTds ? OdbcValueRules::FreeTds : OdbcValueRules::Standard);
    } else if (traits.reach == ProviderReach::OdbcSource) {
        const OdbcValueRules rules = odbcRulesFor(p.Server);
        if (rules == OdbcValueRules::FreeTds) {
            freeTds(FreeTdsNeed::Configuration);
        }
        odbcString = odbcConnectionString(p, rules);
    }
    if (!odbcString) {
        return std::nullopt;
    }
    Text name = qtOdbcDatabaseNameFor(*odbcString);
    if (name.empty()) {
        throw DataAccessError("The connection values cannot be passed to the ODBC driver safely.");
    }
    return name;
}

} // namespace

void QtDataAccess::checkConnectionValues(const ConnectionProperties& p) {
    const ProviderTraits* traits = findProviderTraits(p.ProviderName);
    if (traits == nullptr || (traits->servicesManagerAttach && p.Database.empty())) {
        return; // Connect says what is wrong with the provider; the services manager takes any
    }
    // The section's name is the program's own: any name stands for it here.
    // Nothing is written here: a section's name stands in for the one a connection would get.
    odbcDatabaseName(*traits, standInDriver(*traits, p), p, [](FreeTdsNeed need) {
        return need == FreeTdsNeed::Configuration ? Text() : Text(u"check");
    });
}

Text QtDataAccess::encryptionRefusal(const ConnectionProperties& p) {
    const ProviderTraits* traits = findProviderTraits(p.ProviderName);
    if (traits == nullptr || traits->reach != ProviderReach::SqlServerOdbc) {
        return {};
    }
    const SqlServerDriver odbc = chooseSqlServerDriver(installedOdbcDrivers());
    return odbc.name.empty() ? Text()
                             : textFromUtf8(sqldata::encryptionRefusal(odbc, p.Encryption));
}

void QtConnection::open(const ProviderTraits* provider) {
    if (provider == nullptr) {
        throw error(QStringLiteral("No data access provider is available for \"%1\".")
                        .arg(toQString(properties.ProviderName)));
    }
    const ProviderTraits& traits = *provider;
    std::optional<InstanceResolved> instance;
    if (traits.reach == ProviderReach::SqlServerOdbc) {
        instance = resolvedInstance(properties, timeout());
    }
    const auto& p = instance ? instance->properties : properties;
    const int timeout = instance ? instance->secondsLeft : this->timeout();
    const char* driver = traits.qtDriver;
    const QString host = toQString(p.Server);

    if (traits.servicesManagerAttach && p.Database.empty()) {
        connectFirebirdServer();
        return;
    }

    const Text standIn = standInDriver(traits, p);
    if (!standIn.empty()) {
        driver = "QODBC";
    }

    QSqlDatabase db = prepare(QString::fromLatin1(driver));
    if (traits.probeReachability && !host.isEmpty()) {
        checkReachable(host, p.Port != 0 ? p.Port : providerRow(traits.id).defaultPort);
    }
    if (traits.reach == ProviderReach::SqlServerOdbc && p.Authentication == kAuthWindows) {
        // Elsewhere than Windows the sign-in is Kerberos, whose library can crash on a cache
        // file it cannot read: say so instead of handing it over.
        if (const Text why = kerberosCacheProblem(); !why.empty()) {
            throw error(toQString(why));
        }
    }
    const auto freeTds = [&](FreeTdsNeed need) -> Text {
        switch (need) {
        case FreeTdsNeed::Configuration:
            prepareFreeTdsConnection();
            return {};
        case FreeTdsNeed::CheckedSection:
            return freeTdsSectionFor(freeTdsSectionValues());
        case FreeTdsNeed::ServerSection:
            // The operator's own FREETDSCONF applies through a section naming the server.
            return operatorFreeTdsConfiguration() ? freeTdsSectionFor(freeTdsServerSection(p))
                                                  : Text();
        }
        return {};
    };
    if (const auto name = odbcDatabaseName(traits, standIn, p, freeTds)) {
        db.setDatabaseName(toQString(*name));
    } else {
        db.setHostName(host);
        // No port means the provider's own, whatever the client library's environment says
        // (PGPORT, MYSQL_TCP_PORT): the port the diagnosis reaches too.
        const ProviderRow& row = providerRow(traits.id);
        if (p.Port != 0) {
            db.setPort(p.Port);
        } else if (row.serverIsHost && row.defaultPort != 0 && !host.isEmpty()) {
            db.setPort(row.defaultPort);
        }
        db.setUserName(toQString(p.Username));
        db.setPassword(toQString(p.Password));
        // A server-level connect opens the maintenance database, if the server has one; the
        // property stays empty.
        db.setDatabaseName(p.Database.empty() && traits.maintenanceDatabase != nullptr
                               ? toQString(traits.maintenanceDatabase)
                               : toQString(p.Database));
    }
    // The options of the Qt driver that connects.
    if (const char* options = standIn.empty() ? traits.connectOptions : kOdbcConnectOptions) {
        db.setConnectOptions(connectOptions(options, timeout));
    }
    if (!db.open()) {
        QString message = sqlErrorText(db.lastError());
        db.close();
        Text cause;
        if (traits.reach == ProviderReach::SqlServerOdbc) {
            cause = encryptionCause(fromQString(message));
        }
        if (!cause.empty()) {
            message += QLatin1Char(' ') + toQString(cause);
        } else if (QLatin1String(driver) == QLatin1String("QODBC")) {
            message = toQString(withCertificateExplanation(fromQString(message)));
        }
        if (traits.reach == ProviderReach::SqlServerOdbc && p.Authentication == kAuthWindows) {
            // Elsewhere than Windows the sign-in is Kerberos: say what it lacks.
            const Text why =
                kerberosSignInProblem(p.Server, p.Port, driverReachedServer(fromQString(message)));
            if (!why.empty()) {
                message += QLatin1Char(' ') + toQString(why);
            }
        }
        throw error(message);
    }
}

Text QtConnection::encryptionCause(TextView driverMessage) const {
    const ConnectionProperties& p = properties;
    // Only where the driver reached the server: a silent one has cost its time-out already.
    const auto target = probeTarget(p);
    if (!target || !driverReachedServer(driverMessage) ||
        contains(upperCase(driverMessage), u"LOGIN FAILED")) {
        return {};
    }
    const wire::ServerProbeResult probe = wire::probeSqlServer(
        target->first, target->second, diagnosis::probeOptionsFor(p.Encryption, target->first),
        std::chrono::seconds(timeout()));
    return diagnosis::encryptionFailureCause(probe, p.Encryption, target->first);
}

void QtConnection::connectFirebirdServer() {
    const auto& p = properties;
    m_firebird.attach(utf8FromText(p.Server), p.Port, utf8FromText(p.Username),
                      utf8FromText(p.Password), timeout());
}

void QtConnection::Disconnect() {
    const bool open = m_db.isValid() && m_db.isOpen();
    if (open && m_openedWith != nullptr && m_openedWith->keepsSession()) {
        m_parked = true;
        return;
    }
    closeSession();
}

void QtConnection::closeSession() {
    if (m_db.isValid() && m_db.isOpen()) {
        m_db.close();
    }
    m_firebird.detach();
    m_parked = false;
}

bool QtConnection::Connected() const {
    return (!m_parked && m_db.isValid() && m_db.isOpen()) || m_firebird.attached();
}

void QtConnection::GetDatabaseNames(TextList& names) {
    if (!Connected()) {
        throw error(QStringLiteral("Connection is not open."));
    }
    if (m_firebird.attached()) {
        // What the server can tell: the databases in use, for an administrator; nothing for
        // other logins.
        try {
            for (const auto& name : m_firebird.databasesInUse()) {
                names.add(textFromUtf8(name));
            }
        } catch (const DataAccessError&) {
        }
        return;
    }
    const ProviderTraits* provider = findProviderTraits(properties.ProviderName);
    const DatabaseList list =
        provider != nullptr ? provider->databaseList : DatabaseList::OpenDatabase;
    if (list == DatabaseList::OdbcCatalogs) {
        const QVariant handle = m_db.driver()->handle();
        void* dbc = handle.isValid() ? *static_cast<void* const*>(handle.data()) : nullptr;
        if (dbc == nullptr) {
            throw error(QStringLiteral("The ODBC connection handle is not available."));
        }
        for (const auto& name : odbcCatalogs(dbc)) {
            names.add(name);
        }
        return;
    }
    if (list == DatabaseList::OpenDatabase) { // a database is open: it is what the server tells
        names.add(properties.Database);
        return;
    }
    const QString sql = toQString(provider->databaseListStatement);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        throw error(sqlErrorText(query.lastError()));
    }
    while (query.next()) {
        names.add(fromQString(query.value(0).toString()));
    }
}

void QtQuery::setConnection(Connection& connection) {
    Close();
    m_connection = dynamic_cast<QtConnection*>(&connection);
    if (m_connection == nullptr) {
        throw DataAccessError("The query and the connection belong to different libraries.");
    }
}

void QtQuery::Open() {
    Close();
    if (m_connection == nullptr || !m_connection->Connected() ||
        !m_connection->database().isOpen()) {
        throw DataAccessError("Connection is not open or has no database.");
    }
    m_query.emplace(m_connection->database());
    m_query->setForwardOnly(true);
    if (!m_query->exec(toQString(expandedSQL()))) {
        const QString message = sqlErrorText(m_query->lastError());
        m_query.reset();
        throw DataAccessError(message.toStdString());
    }
    // A batch may start with statements that return no rows: stand on the first result set.
    while (!m_query->isSelect() && m_query->nextResult()) {
    }
    m_query->next();
    m_active = true;
}

void QtQuery::Execute() {
    Open();
}

void QtQuery::Close() {
    m_query.reset();
    m_active = false;
}

Field QtQuery::field(int index) const {
    if (!m_active) {
        throw DataAccessError("The query is not open.");
    }
    if (index < 0 || index >= m_query->record().count()) {
        throw DataAccessError("Field index " + std::to_string(index) + " out of range.");
    }
    return m_query->isValid() ? fieldOf(m_query->value(index)) : Field();
}

Field QtQuery::fieldByName(TextView name) const {
    if (!m_active) {
        throw DataAccessError("The query is not open.");
    }
    const int index = m_query->record().indexOf(toQString(name));
    if (index < 0) {
        throw DataAccessError("Field '" + utf8FromText(name) + "' not found.");
    }
    return field(index);
}

std::optional<WindowsSignInFacts> QtDataAccess::windowsSignInFacts(const std::string& host,
                                                                   int port) {
    const KerberosFacts k = kerberosFacts(host, port);
    WindowsSignInFacts w;
    w.systemSignIn = k.systemSignIn;
    w.account = k.account;
    w.authentication = k.authentication;
    w.principal = k.principal;
    w.expires = k.expires;
    w.servicePrincipal = k.servicePrincipal;
    w.problem = utf8FromText(k.problem);
    w.servicePrincipalKnown = k.servicePrincipalKnown;
    w.clockSkew = k.clockSkew;
    return w;
}

} // namespace dbw::sqldata
