// Dates read as text the way the database probe shows "Last login = ...": the operator's
// short date, with a time of day only when the value has one (PostgreSQL test server).
#include "QtDataAccess.h"
#include "QtText.h"
#include "ServerEnvironment.h"
#include "db/TSQL.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

using namespace dbw;

TEST(DateText, ShortDateWithoutMidnight) {
    sqldata::QtDataAccess library(5);
    auto connection = library.createConnection();
    TSQL sql(library);
    Text out;
    ASSERT_TRUE(sql.fDBConnectToServer(*connection, u"PostgreSQL", u"127.0.0.1",
                                       test::serverFact("DBWIZARD_PG_PORT"), u"F", test::testUser(),
                                       test::testPassword(), out))
        << utf8FromText(out);
    ASSERT_TRUE(sql.fDBConnectToDB(*connection, u"erp_demo", out)) << utf8FromText(out);
    auto query = library.createQuery();
    query->setConnection(*connection);
    query->setSQL(u"SELECT TIMESTAMP '2024-03-01 00:00:00' AS d, DATE '2024-03-02' AS e, "
                  u"TIMESTAMP '2024-03-03 14:30:00' AS f");
    query->Open();
    const QLocale locale;
    EXPECT_EQ(toQString(query->fieldByName(u"d").AsString()),
              locale.toString(QDate(2024, 3, 1), QLocale::ShortFormat));
    EXPECT_EQ(toQString(query->fieldByName(u"e").AsString()),
              locale.toString(QDate(2024, 3, 2), QLocale::ShortFormat));
    EXPECT_EQ(toQString(query->fieldByName(u"f").AsString()),
              locale.toString(QDate(2024, 3, 3), QLocale::ShortFormat) + ' ' +
                  locale.toString(QTime(14, 30), QLocale::ShortFormat));
}
