#include "FreeTdsConfiguration.h"

#include "QtText.h"
#include "db/DataAccess.h"
#include "system/Random.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <map>
#include <mutex>

namespace dbw::sqldata {

namespace {

struct State {
    std::mutex mutex;
    bool reserved = false;
    QString folder; // made on first use, mode 0700
    bool made = false;
    QByteArray operatorFile;                   // the operator's own FREETDSCONF, read ahead of ours
    std::map<QByteArray, QByteArray> sections; // name -> text, in the file
};

State& state() {
    static State s;
    return s;
}

QString randomName() {
    std::uint8_t bytes[16];
    fillRandomBytes(bytes, sizeof bytes);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

// freetds.conf reads a value up to "#", ";" or the line's end, folds blanks, and reads lines of
// at most 255 bytes: a value must hold none of that.
bool fitsConf(const QByteArray& value) {
    if (value.isEmpty() || value.size() > 200) {
        return false;
    }
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F || c == '#' || c == ';' || c == '[' || c == ']' || c == '=') {
            return false;
        }
    }
    return true;
}

QByteArray confValue(const Text& value, const char* what) {
    QByteArray bytes = toQString(value).toUtf8();
    if (!fitsConf(bytes)) {
        throw DataAccessError(std::string("The ") + what +
                              " cannot be given to the FreeTDS driver for a checked certificate: "
                              "it holds blanks or characters its configuration cannot carry.");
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
                              s.folder.toStdString() + " cannot be made.");
    }
    s.made = true;
}

void writeFile(State& s) {
    QByteArray text = s.operatorFile;
    if (!text.isEmpty() && !text.endsWith('\n')) {
        text += '\n';
    }
    for (const auto& [name, body] : s.sections) {
        text += body;
    }
    QSaveFile file(s.folder + QStringLiteral("/freetds.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw DataAccessError("The program's private FreeTDS configuration cannot be written: " +
                              file.errorString().toStdString());
    }
}

} // namespace

void reserveFreeTdsConfiguration() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.reserved) {
        return;
    }
    s.reserved = true;
    const QByteArray own = qgetenv("FREETDSCONF");
    if (!own.isEmpty()) {
        QFile file(QString::fromLocal8Bit(own));
        if (file.open(QIODevice::ReadOnly)) {
            s.operatorFile = file.read(1 << 20);
        }
    }
    s.folder = QDir::tempPath() + QStringLiteral("/dbwizard-freetds-") + randomName();
    qputenv("FREETDSCONF", QFile::encodeName(s.folder + QStringLiteral("/freetds.conf")));
}

Text freeTdsSectionFor(const FreeTdsSection& section) {
    reserveFreeTdsConfiguration();
    State& s = state();
    const std::lock_guard lock(s.mutex);
    makeFolder(s);

    QByteArray body;
    body += "\thost = " + confValue(section.host, "server name") + '\n';
    if (!section.instance.empty()) {
        body += "\tinstance = " + confValue(section.instance, "instance name") + '\n';
    }
    if (section.port != 0) {
        body += "\tport = " + QByteArray::number(section.port) + '\n';
    }
    body += "\ttds version = 7.4\n\tencryption = require\n";
    if (section.caFile.empty() && section.caPem.empty()) {
        body += "\tca file = system\n";
    } else {
        QByteArray pem = QByteArray::fromStdString(section.caPem);
        if (pem.isEmpty()) {
            QFile given(toQString(section.caFile));
            if (!given.open(QIODevice::ReadOnly)) {
                throw DataAccessError("The certificate file " +
                                      toQString(section.caFile).toStdString() +
                                      " cannot be read: " + given.errorString().toStdString());
            }
            pem = given.read(1 << 20);
        }
        const QByteArray copyName =
            "ca-" + QCryptographicHash::hash(pem, QCryptographicHash::Sha256).toHex().left(24) +
            ".pem";
        QSaveFile copy(s.folder + QLatin1Char('/') + QString::fromLatin1(copyName));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(pem) != pem.size() || !copy.commit()) {
            throw DataAccessError("The certificate file cannot be copied for the FreeTDS driver: " +
                                  copy.errorString().toStdString());
        }
        body += "\tca file = " + QFile::encodeName(s.folder) + '/' + copyName + '\n';
        if (!fitsConf(QFile::encodeName(s.folder) + '/' + copyName)) {
            throw DataAccessError("The temporary folder's name cannot be given to the FreeTDS "
                                  "driver (it holds blanks, \"#\" or \";\"): set TMPDIR to "
                                  "another folder.");
        }
    }
    body += QByteArray("\tcheck certificate hostname = ") + (section.checkHostName ? "yes" : "no") +
            '\n';

    const QByteArray name =
        "dbwizard-" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(16);
    if (s.sections.find(name) == s.sections.end()) {
        s.sections[name] = '[' + name + "]\n" + body;
        writeFile(s);
    }
    return fromQString(QString::fromLatin1(name));
}

void removeFreeTdsConfiguration() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.made) {
        QDir(s.folder).removeRecursively();
        s.made = false;
        s.sections.clear();
    }
}

} // namespace dbw::sqldata
