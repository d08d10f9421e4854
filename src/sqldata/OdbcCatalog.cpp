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

// The wide-character functions: Windows' driver manager has them (Wine's has no "A" forms), and
// unixODBC's SQLWCHAR is UTF-16 as well.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

template <std::size_t N> Text textOf(const SQLWCHAR (&buffer)[N]) {
    const auto* begin = reinterpret_cast<const char16_t*>(buffer);
    return Text(begin, std::char_traits<char16_t>::length(begin));
}

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Text text;
    SQLWCHAR state[6];
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1;
         CLIENT_CALL(Odbc, SQLGetDiagRecW)(type, handle, i, state, &native, message, 1024,
                                           &length) == SQL_SUCCESS;
         ++i) {
        if (!text.empty()) {
            text += u' ';
        }
        text += textOf(message);
    }
    return text.empty() ? "The ODBC driver reported an error." : utf8FromText(text);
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
    SQLWCHAR name[512];
    SQLWCHAR attributes[2048];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLDriversW)(env, direction, name, 512, &nameLength,
                                                        attributes, 2048, &attributesLength))) {
        drivers.push_back(textOf(name));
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
    SQLWCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLWCHAR description[1024];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(
        CLIENT_CALL(Odbc, SQLDataSourcesW)(env, direction, name, SQL_MAX_DSN_LENGTH + 1,
                                           &nameLength, description, 1024, &descriptionLength))) {
        if (sameText(textOf(name), dataSource)) {
            driver = textOf(description);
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
    SQLWCHAR all[] = {'%', 0};
    SQLWCHAR empty[] = {0};
    if (!SQL_SUCCEEDED(
            CLIENT_CALL(Odbc, SQLTablesW)(stmt, all, SQL_NTS, empty, 0, empty, 0, empty, 0))) {
        const std::string error = diagnostics(SQL_HANDLE_STMT, stmt);
        CLIENT_CALL(Odbc, SQLFreeHandle)(SQL_HANDLE_STMT, stmt);
        throw DataAccessError(error);
    }
    SQLWCHAR value[1024];
    SQLLEN length = 0;
    while (SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLFetch)(stmt))) {
        if (SQL_SUCCEEDED(CLIENT_CALL(Odbc, SQLGetData)(stmt, 1, SQL_C_WCHAR, value, sizeof value,
                                                        &length)) &&
            length != SQL_NULL_DATA) {
            catalogs.push_back(textOf(value));
        }
    }
    CLIENT_CALL(Odbc, SQLFreeHandle)(SQL_HANDLE_STMT, stmt);
    return catalogs;
}

} // namespace dbw::sqldata
