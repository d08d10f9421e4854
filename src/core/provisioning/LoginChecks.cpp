#include "provisioning/LoginChecks.h"

#include "provisioning/Provisioning.h"
#include "settings/ConnectionSection.h"
#include "text/TextRules.h"

#include <functional>
#include <string>

namespace dbw::provisioning {

namespace {

// The queries. "&user", "&password" and "&db" are Unicode literals, "&dbid" the database as a
// bracketed identifier; nothing else of the values reaches the text.
constexpr char16_t kAuthenticationQuery[] =
    u"SELECT CONVERT(int, SERVERPROPERTY(N'IsIntegratedSecurityOnly')) AS integratedOnly";

constexpr char16_t kRightsQuery[] =
    u"SELECT HAS_PERMS_BY_NAME(NULL, NULL, N'ALTER ANY LOGIN') AS alterAnyLogin, "
    u"HAS_PERMS_BY_NAME(&db, N'DATABASE', N'CONTROL') AS controlDatabase";

constexpr char16_t kServerPrincipalQuery[] =
    u"SELECT type, type_desc, CONVERT(int, is_disabled) AS isDisabled "
    u"FROM sys.server_principals WHERE name = &user";

constexpr char16_t kDatabaseUserQuery[] =
    u"SELECT dp.type, dp.type_desc, SUSER_SNAME(dp.sid) AS boundLogin, "
    u"CONVERT(int, CASE WHEN dp.sid = SUSER_SID(&user) THEN 1 ELSE 0 END) AS boundToUser "
    u"FROM &dbid.sys.database_principals AS dp WHERE dp.name = &user";

// Whether a value comes through the batch's variables unchanged, compared as bytes (a
// comparison of texts would follow the collation: letter case, trailing blanks).
Text keptExpression(TextView macro, TextView alias) {
    const Text value = u"&" + Text(macro);
    return u"CONVERT(int, CASE WHEN CAST(CAST(" + value + u" AS " + Text(kScriptValueType) +
           u") AS varbinary(max)) = CAST(" + value + u" AS varbinary(max)) THEN 1 ELSE 0 END) AS " +
           Text(alias);
}

Text keptQuery() {
    return u"SELECT " + keptExpression(u"user", u"userKept") + u", " +
           keptExpression(u"password", u"passwordKept");
}

const Text kAgain = u" Then try again.";

// The first row of a query, read by `read`; a server error (no permission, an object it does
// not let the operator see) makes the check Unknown.
LoginCheck ask(DataAccess& library, Connection& connection, const LoginCheckValues& values,
               Text name, TextView sql, const std::function<void(Query&, LoginCheck&)>& read) {
    LoginCheck check{std::move(name), CheckOutcome::Passed, {}};
    const auto query = library.createQuery();
    try {
        query->setConnection(connection);
        query->setSQL(Text(sql));
        for (auto& [macro, value] :
             fAddMSSQLUserMacros(values.database, values.user, values.password)) {
            query->setMacro(macro == u"db" ? u"dbid" : macro, std::move(value));
        }
        query->setMacro(u"db", sqlUnicodeLiteral(values.database));
        query->Open();
        read(*query, check);
        query->Close();
    } catch (const DataAccessError& e) {
        check.outcome = CheckOutcome::Unknown;
        check.message = u"The server did not answer: " + textFromUtf8(e.what());
    }
    return check;
}

void unknown(LoginCheck& check, TextView why) {
    if (check.outcome == CheckOutcome::Passed) {
        check.outcome = CheckOutcome::Unknown;
        check.message = Text(why);
    }
}

void failed(LoginCheck& check, const Text& message) {
    if (check.outcome == CheckOutcome::Failed) {
        check.message += u"\n\n" + message;
    } else {
        check.outcome = CheckOutcome::Failed;
        check.message = message;
    }
}

// A principal's type code as the operator knows it; the server's own description otherwise.
Text serverPrincipalKind(TextView type, TextView description) {
    if (type == u"U") {
        return u"a Windows login";
    }
    if (type == u"G") {
        return u"a Windows group";
    }
    if (type == u"R") {
        return u"a server role";
    }
    if (type == u"C") {
        return u"a login mapped to a certificate";
    }
    if (type == u"K") {
        return u"a login mapped to an asymmetric key";
    }
    return u"a principal of type " + Text(description);
}

Text databasePrincipalKind(TextView type, TextView description) {
    if (type == u"U") {
        return u"a Windows user";
    }
    if (type == u"G") {
        return u"a Windows group";
    }
    if (type == u"R") {
        return u"a database role";
    }
    if (type == u"A") {
        return u"an application role";
    }
    return u"a principal of type " + Text(description);
}

} // namespace

std::vector<LoginCheck> fCheckLogin(DataAccess& library, Connection& connection,
                                    const LoginCheckValues& v) {
    const Text& user = v.user;
    const Text& db = v.database;
    std::vector<LoginCheck> checks;

    checks.push_back(ask(library, connection, v, u"authentication mode", kAuthenticationQuery,
                         [](Query& q, LoginCheck& c) {
                             const Field f = q.fieldByName(u"integratedOnly");
                             if (f.isNull()) {
                                 unknown(c, u"The server did not tell its authentication mode.");
                             } else if (f.AsInteger() == 1) {
                                 failed(c, u"The server accepts Windows sign-in only (Windows "
                                           u"Authentication mode), so no SQL login can sign in "
                                           u"to it. Switch the server to SQL Server and Windows "
                                           u"Authentication mode (in SQL Server Management "
                                           u"Studio: the server's Properties, Security) and "
                                           u"restart the SQL Server service." +
                                               kAgain);
                             }
                         }));

    checks.push_back(
        ask(library, connection, v, u"rights", kRightsQuery, [&](Query& q, LoginCheck& c) {
            const Field login = q.fieldByName(u"alterAnyLogin");
            const Field database = q.fieldByName(u"controlDatabase");
            if (!login.isNull() && login.AsInteger() == 0) {
                failed(c, u"Your Windows account may not create logins or change their "
                          u"passwords on this server: it lacks the server permission ALTER ANY "
                          u"LOGIN. Ask an administrator of the server to grant it (or to make "
                          u"the account a member of securityadmin), or to create the login "
                          u"for you." +
                              kAgain);
            }
            if (!database.isNull() && database.AsInteger() == 0) {
                failed(c, u"Your Windows account may not add users to the database " + db +
                              u": it lacks the permission CONTROL on that database (members "
                              u"of its role db_owner have it). Ask an administrator to make the "
                              u"account a member of db_owner in " +
                              db + u"." + kAgain);
            }
            if (login.isNull() || database.isNull()) {
                unknown(c, login.isNull() ? Text(u"The server did not tell whether your Windows "
                                                 u"account may create logins.")
                                          : u"The server did not tell whether your Windows "
                                            u"account may add users to the database " +
                                                db + u".");
            }
        }));

    checks.push_back(ask(
        library, connection, v, u"server principal", kServerPrincipalQuery,
        [&](Query& q, LoginCheck& c) {
            const Text type = trim(q.fieldByName(u"type").AsString());
            if (type.empty()) {
                return; // no principal of that name: the batch creates the login
            }
            if (type != u"S") {
                failed(c, u"The server already has " +
                              serverPrincipalKind(type, q.fieldByName(u"type_desc").AsString()) +
                              u" named " + user +
                              u", not an SQL login: it takes no password. Choose another user "
                              u"name." +
                              kAgain);
            } else if (q.fieldByName(u"isDisabled").AsInteger() == 1) {
                failed(c, u"The SQL login " + user +
                              u" is disabled, so it could not sign in with the new password. "
                              u"Enable it (ALTER LOGIN " +
                              sqlBracketedIdentifier(user) +
                              u" ENABLE) or choose another user name." + kAgain);
            }
        }));

    checks.push_back(ask(
        library, connection, v, u"database user", kDatabaseUserQuery, [&](Query& q, LoginCheck& c) {
            const Text type = trim(q.fieldByName(u"type").AsString());
            if (type.empty()) {
                return; // no user of that name: the batch creates it
            }
            if (type != u"S") {
                failed(c, u"The database " + db + u" already has " +
                              databasePrincipalKind(type, q.fieldByName(u"type_desc").AsString()) +
                              u" named " + user +
                              u", which the login cannot use as its database user. Choose "
                              u"another user name." +
                              kAgain);
                return;
            }
            const Text bound = q.fieldByName(u"boundLogin").AsString();
            if (q.fieldByName(u"boundToUser").AsInteger() == 0 && !bound.empty()) {
                failed(c, u"The user " + user + u" of the database " + db +
                              u" is bound to the login " + bound + u", not to the login " + user +
                              u" (as after a restore from another server). Remove that user "
                              u"from " +
                              db + u" (DROP USER " + sqlBracketedIdentifier(user) +
                              u"), or choose another user name." + kAgain);
            }
        }));

    checks.push_back(
        ask(library, connection, v, u"values kept", keptQuery(), [&](Query& q, LoginCheck& c) {
            const Field userKept = q.fieldByName(u"userKept");
            const Field passwordKept = q.fieldByName(u"passwordKept");
            if (userKept.isNull() || passwordKept.isNull()) {
                unknown(c, u"The server did not tell whether it keeps the values.");
                return;
            }
            if (userKept.AsInteger() == 0) {
                failed(c, u"The server would change the user name before making the login (it "
                          u"keeps at most 255 characters of it), so the login would not be "
                          u"the one saved in the settings file. Choose a shorter user name." +
                              kAgain);
            }
            if (passwordKept.AsInteger() == 0) {
                failed(c, u"The server would change the password before setting it (it keeps "
                          u"at most 255 characters of it), so the login would get another "
                          u"password than the one saved in the settings file. Choose a shorter "
                          u"password." +
                              kAgain);
            }
        }));
    return checks;
}

namespace {

void addProblem(Text& message, TextView problem) {
    message += (message.empty() ? u"" : u"\n\n") + Text(problem);
}

Text count(std::size_t n) {
    return textFromUtf8(std::to_string(n));
}

// A value the settings file refused, named as the window's fields name it.
Text valueName(TextView key) {
    for (const auto& [k, name] :
         {std::pair{u"SQLServer", u"The server"}, std::pair{u"SQLUser", u"The user name"},
          std::pair{u"SQLPassw", u"The password"}, std::pair{u"SQLDB", u"The database name"}}) {
        if (key == k) {
            return name;
        }
    }
    return u"The value of \"" + Text(key) + u"\"";
}

} // namespace

Text nameLengthMessage(TextView user, TextView database) {
    Text message;
    if (user.size() > kMaxNameLength) {
        addProblem(message, u"The user name has " + count(user.size()) +
                                u" characters, and SQL Server's login names have at most " +
                                count(kMaxNameLength) + u". Choose a shorter user name." + kAgain);
    }
    if (database.size() > kMaxNameLength) {
        addProblem(message, u"The database name has " + count(database.size()) +
                                u" characters, and SQL Server's database names have at most " +
                                count(kMaxNameLength) +
                                u", so no database has it. Give the database's name as the "
                                u"server lists it." +
                                kAgain);
    }
    return message;
}

Text refusedLoginValues(DataAccess& library, const ConnectionProperties& newLogin, int systemType,
                        TextView system) {
    Text message = nameLengthMessage(newLogin.Username, newLogin.Database);
    const Text nothingChanged = u" Nothing was changed on the server. Choose another one, then "
                                u"try again.";
    try {
        library.checkConnectionValues(newLogin);
    } catch (const DataAccessError& e) {
        // The library's words name the value and why (never its text).
        addProblem(message, textFromUtf8(e.what()) + u" The new login could not sign in with it." +
                                nothingChanged);
    }
    try {
        checkConnectionSectionStorable(systemType, newLogin, system);
    } catch (const SettingsValueError& e) {
        addProblem(message, valueName(e.key()) + u" " + textFromUtf8(e.reason()) + nothingChanged);
    }
    return message;
}

Text failedChecksMessage(const std::vector<LoginCheck>& checks) {
    Text message;
    for (const LoginCheck& c : checks) {
        if (c.outcome == CheckOutcome::Failed) {
            message += (message.empty() ? u"" : u"\n\n") + c.message;
        }
    }
    return message;
}

} // namespace dbw::provisioning
