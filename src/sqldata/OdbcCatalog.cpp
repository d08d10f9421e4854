#include "OdbcCatalog.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include "ClientLibrary.h"
#include "db/DataAccess.h"
#include "text/TextRules.h"

#include <sql.h>
#include <sqlext.h>
#include <string>

namespace dbw::sqldata {

namespace {

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    SQLCHAR state[6];
    SQLCHAR message[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1;
         CLIENT_CALL(Odbc, SQLGetDiagRecA)(type, handle, i, state, &native, message, sizeof message,
                                           &length) == SQL_SUCCESS;
         ++i) {
        if (!text.empty()) {
            text += ' ';
        }
        text += reinterpret_cast<const char*>(message);
    }
    return text.empty() ? "The ODBC driver reported an error." : text;
}

} // namespace

std::vector<Text> installedOdbcDrivers() {
    std::vector<Text> drivers;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLAllocHandle)(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        return drivers;
    }
    CLIENT_CALL(Odbc, SQLSetEnvAttr)
    (env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[512];
    SQLCHAR attributes[2048];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLDriversA)(env, direction, name, sizeof name,
                                                        &nameLength, attributes, sizeof attributes,
                                                        &attributesLength))) {
        drivers.push_back(textFromUtf8(reinterpret_cast<const char*>(name)));
        direction = SQL_FETCH_NEXT;
    }
    CLIENT_CALL(Odbc, SQLFreeHandle)(SQL_HANDLE_ENV, env);
    return drivers;
}

Text odbcDataSourceDriver(TextView dataSource) {
    Text driver;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLAllocHandle)(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        return driver;
    }
    CLIENT_CALL(Odbc, SQLSetEnvAttr)
    (env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[1024];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLDataSourcesA)(env, direction, name, sizeof name,
                                                            &nameLength, description,
                                                            sizeof description,
                                                            &descriptionLength))) {
        if (sameText(textFromUtf8(reinterpret_cast<const char*>(name)), dataSource)) {
            driver = textFromUtf8(reinterpret_cast<const char*>(description));
            break;
        }
        direction = SQL_FETCH_NEXT;
    }
    CLIENT_CALL(Odbc, SQLFreeHandle)(SQL_HANDLE_ENV, env);
    return driver;
}

std::vector<Text> odbcCatalogs(void* connectionHandle) {
    auto* dbc = static_cast<SQLHDBC>(connectionHandle);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLAllocHandle)(SQL_HANDLE_STMT, dbc, &stmt))) {
        throw DataAccessError(diagnostics(SQL_HANDLE_DBC, dbc));
    }
    std::vector<Text> catalogs;
    SQLCHAR all[] = SQL_ALL_CATALOGS;
    SQLCHAR empty[] = "";
    if (!SQL_SUCCEEDED(
            CLIENT_CALL(Odbc, SQLTablesA)(stmt, all, SQL_NTS, empty, 0, empty, 0, empty, 0))) {
        const std::string error = diagnostics(SQL_HANDLE_STMT, stmt);
        CLIENT_CALL(Odbc, SQLFreeHandle)(SQL_HANDLE_STMT, stmt);
        throw DataAccessError(error);
    }
    SQLCHAR value[1024];
    SQLLEN length = 0;
    while (SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLFetch)(stmt))) {
        if (SQL_SUCCEEDED(
                CLIENT_CALL(Odbc, SQLGetData)(stmt, 1, SQL_C_CHAR, value, sizeof value, &length)) &&
            length != SQL_NULL_DATA) {
            catalogs.push_back(textFromUtf8(reinterpret_cast<const char*>(value)));
        }
    }
    CLIENT_CALL(Odbc, SQLFreeHandle)(SQL_HANDLE_STMT, stmt);
    return catalogs;
}

} // namespace dbw::sqldata
