// Questions for the ODBC driver manager: the installed drivers, and the catalogs
// (databases) a connection's driver reports.
#pragma once

#include "text/Text.h"

#include <vector>

namespace dbw::sqldata {

// The names of the installed ODBC drivers.
std::vector<Text> installedOdbcDrivers();

// The driver of a data source as the driver manager lists it (its name or library), or the
// empty text when there is no such data source.
Text odbcDataSourceDriver(TextView dataSource);

// The catalogs of an open ODBC connection (its SQLHDBC), in the driver's order.
// Throws DataAccessError with the driver's message on failure.
std::vector<Text> odbcCatalogs(void* connectionHandle);

} // namespace dbw::sqldata
