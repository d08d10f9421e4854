#include "ClientLibrary.h"

#include "db/DataAccess.h"

#include <QLibrary>
#include <mutex>

namespace dbw::sqldata {

namespace {

struct Loaded {
    Loaded(const char* what, const QString& name, int version = -1)
        : description(what), library(name, version) {}
    const char* description;
    QLibrary library;
    bool tried = false;
    QString error;
};

Loaded& loaded(ClientLibrary which) {
#ifdef _WIN32
    static Loaded firebird("The Firebird client library (fbclient)", QStringLiteral("fbclient"));
    static Loaded odbc("The ODBC driver manager (odbc32)", QStringLiteral("odbc32"));
#else
    static Loaded firebird("The Firebird client library (libfbclient.so.2)",
                           QStringLiteral("fbclient"), 2);
    static Loaded odbc("The ODBC driver manager (libodbc.so.2)", QStringLiteral("odbc"), 2);
#endif
    static Loaded gssapi("The Kerberos GSSAPI library (libgssapi_krb5.so.2)",
                         QStringLiteral("gssapi_krb5"), 2);
    static Loaded kerberos("The Kerberos library (libkrb5.so.3)", QStringLiteral("krb5"), 3);
    switch (which) {
    case ClientLibrary::Firebird:
        return firebird;
    case ClientLibrary::Odbc:
        return odbc;
    case ClientLibrary::Gssapi:
        return gssapi;
    case ClientLibrary::Kerberos:
        break;
    }
    return kerberos;
}

std::mutex& loading() {
    static std::mutex m;
    return m;
}

} // namespace

void* clientFunction(ClientLibrary which, const char* name) {
    Loaded& l = loaded(which);
    std::lock_guard lock(loading());
    if (!l.tried) {
        l.tried = true;
        if (!l.library.load()) {
            l.error = l.library.errorString();
        }
    }
    if (!l.library.isLoaded()) {
        throw DataAccessError(std::string(l.description) +
                              " is not installed or cannot be loaded: " + l.error.toStdString());
    }
    if (auto f = l.library.resolve(name)) {
        return reinterpret_cast<void*>(f);
    }
    throw DataAccessError(std::string(l.description) + " has no function " + name + ".");
}

} // namespace dbw::sqldata
