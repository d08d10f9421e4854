#include "FreeTdsConfiguration.h"

#include "QtText.h"
#include "db/DataAccess.h"
#include "system/Files.h"
#include "system/PrivateFolder.h"
#include "system/Random.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace dbw::sqldata {

namespace {

constexpr char kFolderPrefix[] = "dbwizard-freetds-";

// freetds.conf reads lines of at most 255 bytes: a value (after "\tca file = ") of at most this.
constexpr qsizetype kMaxConfValue = 200;

struct State {
    std::mutex mutex;
    bool reserved = false;
    QString folder; // made on first use, mode 0700
    bool made = false;
    bool written = false;
    QByteArray operatorFile;     // the operator's own FREETDSCONF, read ahead of ours
    std::string operatorRefusal; // why it could not be read; empty: it could, or there is none
    std::map<QByteArray, QByteArray> sections; // name -> text, in the file
};

State& state() {
    static State s;
    return s;
}

QString randomName() {
    std::uint8_t bytes[8];
    fillRandomBytes(bytes, sizeof bytes);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

// The folder of temporary files: TMPDIR where it names a folder (Qt gives none for a TMPDIR
// that names nothing), else /tmp, as the system's programs do.
QString temporaryFolder() {
    QString qt = QDir::tempPath();
    if (!qt.isEmpty() && QFileInfo(qt).isDir()) {
        return qt;
    }
    return QStringLiteral("/tmp");
}

bool ownedByThisUser(const QFileInfo& info) {
#ifdef _WIN32
    // The temporary folder is the user's own.
    (void)info;
    return true;
#else
    return info.ownerId() == ::geteuid();
#endif
}

// Removes the private folders that processes which no longer run left in the temporary folder
// (ended by kill -9 or a crash): a folder's name holds its process's id. Folders named without
// one (older programs) go when a day old. Only the operator's own are touched.
void removeLeftFolders(const QString& parent) {
    const QDir dir(parent);
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    const QFileInfoList found =
        dir.entryInfoList({QString::fromLatin1(kFolderPrefix) + QLatin1Char('*')},
                          QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : found) {
        if (!ownedByThisUser(info)) {
            continue;
        }
        const QString rest = info.fileName().mid(sizeof kFolderPrefix - 1);
        const qsizetype dash = rest.indexOf(QLatin1Char('-'));
        bool numeric = false;
        const long long pid = dash > 0 ? rest.left(dash).toLongLong(&numeric) : 0;
        const bool left = numeric ? !processRuns(pid) : info.lastModified().toUTC() < dayAgo;
        if (left) {
            QDir(info.absoluteFilePath()).removeRecursively();
        }
    }
}

// freetds.conf reads a value up to "#", ";" or the line's end, folds blanks, and reads lines of
// at most 255 bytes: why a value cannot stand in it, or nothing.
std::string confRefusal(const QByteArray& value) {
    if (value.isEmpty()) {
        return "it is empty";
    }
    if (value.size() > kMaxConfValue) {
        return "it is " + std::to_string(value.size()) +
               " bytes long, and the driver's "
               "configuration takes at most " +
               std::to_string(kMaxConfValue);
    }
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F || c == '#' || c == ';' || c == '[' || c == ']' || c == '=') {
            return "it holds blanks or characters its configuration cannot carry (\"#\", \";\", "
                   "\"[\", \"]\", \"=\")";
        }
    }
    return {};
}

QByteArray confValue(const Text& value, const char* what) {
    QByteArray bytes = toQString(value).toUtf8();
    if (const std::string why = confRefusal(bytes); !why.empty()) {
        throw DataAccessError(std::string("The ") + what +
                              " cannot be given to the FreeTDS driver through its configuration "
                              "(for a checked certificate, or with the settings of FREETDSCONF): " +
                              why + ".");
    }
    return bytes;
}

void makeFolder(State& s) {
    if (s.made) {
        return;
    }
    QDir parent(QFileInfo(s.folder).path());
    if (!parent.mkdir(QFileInfo(s.folder).fileName(),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        throw DataAccessError("The program's private FreeTDS configuration folder " +
                              s.folder.toStdString() +
                              " cannot be made: set TMPDIR to a folder the program may write.");
    }
    setPrivateFolder(QFile::encodeName(s.folder).toStdString());
    s.made = true;
}

// Writes one file of the private folder whole: a new file beside it, renamed over it, so that a
// connect that reads it meanwhile sees the old file or the new one. Both names are known to the
// removal on termination before they exist.
void writePrivateFile(State& s, const QByteArray& name, const QByteArray& bytes) {
    addPrivateFolderFile(name.toStdString());
    addPrivateFolderFile((name + ".new").toStdString());
    const QString path = s.folder + QLatin1Char('/') + QString::fromLatin1(name);
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        throw DataAccessError("The program's private FreeTDS configuration cannot be written: " +
                              file.errorString().toStdString());
    }
    file.close();
    std::error_code error;
    std::filesystem::rename(pathFromText(fromQString(file.fileName())),
                            pathFromText(fromQString(path)), error);
    if (error) {
        throw DataAccessError("The program's private FreeTDS configuration cannot be written: " +
                              error.message());
    }
}

void writeFile(State& s) {
    QByteArray text = s.operatorFile;
    if (!text.isEmpty() && !text.endsWith('\n')) {
        text += '\n';
    }
    for (const auto& [name, body] : s.sections) {
        text += body;
    }
    writePrivateFile(s, "freetds.conf", text);
    s.written = true;
}

// The operator's FREETDSCONF is part of every FreeTDS connection: the program's file, which
// holds it, exists before the first one. One it could not read is reported then.
void prepare(State& s) {
    if (!s.operatorRefusal.empty()) {
        throw DataAccessError(s.operatorRefusal);
    }
    if (!s.operatorFile.isEmpty() && !s.written) {
        makeFolder(s);
        writeFile(s);
    }
}

// The PEM text of a certificate file, whole (the bounded reader's limit), or a refusal that
// says why: never a part of it.
QByteArray readCertificateFile(const Text& name) {
    try {
        return QByteArray::fromStdString(readWholeFile(name));
    } catch (const FileError& e) {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(pathFromText(name), ignored);
        if (!ignored && size > kMaxFileSize) {
            throw DataAccessError("The certificate file " + utf8FromText(name) + " is " +
                                  std::to_string(size) + " bytes, more than the " +
                                  std::to_string(kMaxFileSize >> 20) +
                                  " MiB the program reads: give a file with the certificates "
                                  "that issued the server's.");
        }
        throw DataAccessError("The certificate file cannot be read: " + std::string(e.what()));
    }
}

// The "ca file" of a checked section: "system", or a copy in the private folder of the given
// file or PEM text, so that its name cannot break the file's syntax.
QByteArray certificateFileFor(State& s, const FreeTdsSection& section) {
    if (section.caFile.empty() && section.caPem.empty()) {
        return "system";
    }
    const QByteArray pem = section.caPem.empty() ? readCertificateFile(section.caFile)
                                                 : QByteArray::fromStdString(section.caPem);
    const QByteArray copyName =
        "ca-" + QCryptographicHash::hash(pem, QCryptographicHash::Sha256).toHex().left(24) + ".pem";
    QByteArray copyPath = QFile::encodeName(s.folder) + '/' + copyName;
    if (const std::string why = confRefusal(copyPath); !why.empty()) {
        throw DataAccessError("The temporary folder (TMPDIR) cannot hold the FreeTDS driver's "
                              "copy of the certificate: its name " +
                              copyPath.toStdString() + ' ' + why +
                              ". Set TMPDIR to another folder.");
    }
    makeFolder(s);
    writePrivateFile(s, copyName, pem);
    return copyPath;
}

} // namespace

void reserveFreeTdsConfiguration() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.reserved) {
        return;
    }
    s.reserved = true;
    removePrivateFolderOnTermination();
    const QByteArray own = qgetenv("FREETDSCONF");
    if (!own.isEmpty()) {
        // Read as the settings file is: a FIFO or a device is refused without waiting for it. A
        // file that is not there FreeTDS skips too.
        const Text name = textFromUtf8KeepingBytes(own.toStdString());
        if (fileExists(name) || std::filesystem::exists(pathFromText(name))) {
            try {
                s.operatorFile = QByteArray::fromStdString(readWholeFile(name));
            } catch (const FileError& e) {
                s.operatorRefusal = "The FreeTDS configuration that FREETDSCONF names cannot be "
                                    "read: " +
                                    std::string(e.what()) +
                                    " Name a regular file in FREETDSCONF, or unset it.";
            }
        }
    }
    const QString parent = temporaryFolder();
    removeLeftFolders(parent);
    s.folder = parent + QLatin1Char('/') + QString::fromLatin1(kFolderPrefix) +
               QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
               randomName();
    qputenv("FREETDSCONF", QFile::encodeName(s.folder + QStringLiteral("/freetds.conf")));
}

bool operatorFreeTdsConfiguration() {
    reserveFreeTdsConfiguration();
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return !s.operatorFile.isEmpty();
}

void prepareFreeTdsConnection() {
    reserveFreeTdsConfiguration();
    State& s = state();
    const std::lock_guard lock(s.mutex);
    prepare(s);
}

Text freeTdsSectionFor(const FreeTdsSection& section) {
    reserveFreeTdsConfiguration();
    State& s = state();
    const std::lock_guard lock(s.mutex);
    prepare(s);

    QByteArray body;
    body += "\thost = " + confValue(section.host, "server name") + '\n';
    if (!section.instance.empty()) {
        body += "\tinstance = " + confValue(section.instance, "instance name") + '\n';
    }
    if (section.port != 0) {
        body += "\tport = " + QByteArray::number(section.port) + '\n';
    }
    body += "\ttds version = 7.4\n";
    // Unchecked, the section names the server alone: encrypted as the connection string asks.
    if (section.checkCertificate) {
        body += "\tencryption = require\n";
        body += "\tca file = " + certificateFileFor(s, section) + '\n';
        body += QByteArray("\tcheck certificate hostname = ") +
                (section.checkHostName ? "yes" : "no") + '\n';
    }

    const QByteArray name =
        "dbwizard-" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(16);
    if (s.sections.find(name) == s.sections.end()) {
        makeFolder(s);
        s.sections[name] = '[' + name + "]\n" + body;
        writeFile(s);
    }
    return fromQString(QString::fromLatin1(name));
}

void removeFreeTdsConfiguration() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.made) {
        setPrivateFolder({});
        QDir(s.folder).removeRecursively();
        s.made = false;
        s.written = false;
        s.sections.clear();
    }
}

void removeFreeTdsConfigurationNow() {
    removePrivateFolderNow();
}

} // namespace dbw::sqldata
