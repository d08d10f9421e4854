// The client libraries that the data access calls directly: Firebird's client (the
// server-level connect), the ODBC driver manager (driver list, catalogs) and, elsewhere than
// Windows, GSSAPI and Kerberos (whether a Windows sign-in over Kerberos can work, and why it
// failed). They are loaded
// on first use, not at program start, so a window that never connects never loads them.
#pragma once

namespace dbw::sqldata {

enum class ClientLibrary { Firebird, Odbc, Gssapi, Kerberos };

// The address of a function of the library, loading the library on first use. Throws
// DataAccessError naming the library when it or the function cannot be found.
void* clientFunction(ClientLibrary library, const char* name);

template <typename Function> Function* clientFunction(ClientLibrary library, const char* name) {
    return reinterpret_cast<Function*>(clientFunction(library, name));
}

} // namespace dbw::sqldata

// Calls a client-library function by its declared name: CLIENT_CALL(Firebird, isc_...)(...).
#define CLIENT_CALL(library, function)                                                             \
    (::dbw::sqldata::clientFunction<decltype(function)>(::dbw::sqldata::ClientLibrary::library,    \
                                                        #function))
