// MySQL's connection attribute program_name for Qt's MySQL driver.
//
// Qt's QMYSQL driver takes no option for connection attributes (its connect options are
// time-outs, TLS files, a socket and client flags), and an attribute can only be added between
// mysql_init and mysql_real_connect, both called inside the driver's open(). So the program
// defines mysql_real_connect itself: the driver plugin's reference to it binds to this
// definition (the executable's dynamic symbols come first in every lookup; CMakeLists.txt exports
// it), which adds program_name=dbwizard to the handle and calls the client library's own
// function. It does so only for MariaDB Connector/C (libmariadb.so.3, what Debian's driver is
// built with), whose option numbers it knows; any other client library connects unchanged.
#include "OdbcConnectionString.h"
#include "text/Text.h"

#include <dlfcn.h>
#include <string>

namespace {

struct Mysql; // the client library's MYSQL handle, used only through its pointer

using RealConnect = Mysql* (*)(Mysql*, const char*, const char*, const char*, const char*,
                               unsigned int, const char*, unsigned long);
using Options4 = int (*)(Mysql*, int, const void*, const void*);

// MariaDB Connector/C's enum mysql_option: MYSQL_OPT_CONNECT_ATTR_ADD.
constexpr int kMariaDbConnectAttrAdd = 33;

struct ClientLibrary {
    RealConnect connect = nullptr;
    Options4 options4 = nullptr;
};

// The client library the driver plugin loaded (with RTLD_LOCAL, so RTLD_NEXT would not find it).
ClientLibrary loadedClientLibrary() {
    ClientLibrary found;
    if (void* mariadb = dlopen("libmariadb.so.3", RTLD_LAZY | RTLD_NOLOAD)) {
        found.connect = reinterpret_cast<RealConnect>(dlsym(mariadb, "mysql_real_connect"));
        found.options4 = reinterpret_cast<Options4>(dlsym(mariadb, "mysql_options4"));
        dlclose(mariadb); // the driver keeps it loaded
    }
    if (found.connect == nullptr) {
        found.options4 = nullptr;
        found.connect = reinterpret_cast<RealConnect>(dlsym(RTLD_NEXT, "mysql_real_connect"));
    }
    return found;
}

} // namespace

extern "C" __attribute__((visibility("default"))) Mysql*
mysql_real_connect(Mysql* mysql, const char* host, const char* user, const char* password,
                   const char* database, unsigned int port, const char* unixSocket,
                   unsigned long clientFlags) {
    static const ClientLibrary library = loadedClientLibrary();
    if (library.connect == nullptr) {
        return nullptr; // the driver reports the failed connection with the library's error
    }
    if (library.options4 != nullptr && mysql != nullptr) {
        static const std::string name = dbw::utf8FromText(dbw::sqldata::kApplicationName);
        library.options4(mysql, kMariaDbConnectAttrAdd, "program_name", name.c_str());
    }
    return library.connect(mysql, host, user, password, database, port, unixSocket, clientFlags);
}
