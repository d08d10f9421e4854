#include "provisioning/Provisioning.h"

#include "db/DataAccess.h"
#include "system/Random.h"

#include <array>
#include <string>

namespace dbw::provisioning {

// One batch. The values arrive as a bracketed identifier (&db) and Unicode literals (&user,
// &password); the statements built at run time quote them again the same way with REPLACE
// (not QUOTENAME, which returns NULL for more than 128 characters). The variables are
// nvarchar, so no letter is lost to the server's code page; longer values are cut to 255.
// The status row is selected last, once every statement of the batch has run.
const char16_t kAddMSSQLUserScript[] = uR"sql(SET NOCOUNT ON;
USE &db;
DECLARE @user nvarchar(255);
DECLARE @password nvarchar(255);
DECLARE @sql nvarchar(max);
DECLARE @nStatus nvarchar(1);
DECLARE @cStatus nvarchar(max);
SET @user = &user;
SET @password = &password;
BEGIN TRY
    IF (SELECT COUNT(*) FROM master.sys.server_principals WHERE name = @user) = 0
    BEGIN
        SET @sql = N'CREATE LOGIN [' + REPLACE(@user, N']', N']]') +
                   N'] WITH PASSWORD = N''' + REPLACE(@password, N'''', N'''''') +
                   N''', CHECK_EXPIRATION = OFF, CHECK_POLICY = OFF';
        EXEC (@sql);
        BEGIN TRY
            SET @sql = N'CREATE USER [' + REPLACE(@user, N']', N']]') +
                       N'] FOR LOGIN [' + REPLACE(@user, N']', N']]') +
                       N'] WITH DEFAULT_SCHEMA = [dbo]';
            EXEC (@sql);
        END TRY
        BEGIN CATCH
        END CATCH;
        EXEC sp_addrolemember N'db_owner', @user;
        SET @nStatus = N'0';
        SET @cStatus = N'User ' + @user + N' created';
    END
    ELSE
    BEGIN
        SET @sql = N'ALTER LOGIN [' + REPLACE(@user, N']', N']]') +
                   N'] WITH PASSWORD = N''' + REPLACE(@password, N'''', N'''''') + N'''';
        EXEC (@sql);
        BEGIN TRY
            EXEC sp_grantdbaccess @user;
        END TRY
        BEGIN CATCH
        END CATCH;
        EXEC sp_addrolemember N'db_owner', @user;
        SET @nStatus = N'0';
        SET @cStatus = N'User ' + @user + N' updated';
    END
END TRY
BEGIN CATCH
    SET @nStatus = N'1';
    SET @cStatus = ERROR_MESSAGE() + N'ERROR_LINE = ' + CAST(ERROR_LINE() AS nvarchar(12));
    BEGIN TRY
        IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;
    END TRY
    BEGIN CATCH
    END CATCH;
END CATCH;
BEGIN TRY
    IF @@TRANCOUNT > 0 COMMIT TRANSACTION;
END TRY
BEGIN CATCH
END CATCH;
BEGIN TRY
    EXEC sp_change_users_login N'Update_One', @user, @user;
END TRY
BEGIN CATCH
    BEGIN TRY
        IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;
    END TRY
    BEGIN CATCH
    END CATCH;
END CATCH;
BEGIN TRY
    IF @@TRANCOUNT > 0 COMMIT TRANSACTION;
END TRY
BEGIN CATCH
END CATCH;
SELECT @nStatus AS nStatus, @cStatus AS cStatus;
)sql";

namespace {

Text quoted(TextView value, char16_t open, char16_t close, TextView prefix) {
    Text out(prefix);
    out.push_back(open);
    for (const char16_t c : value) {
        out.push_back(c);
        if (c == close) {
            out.push_back(c);
        }
    }
    out.push_back(close);
    return out;
}

constexpr char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr unsigned kLetterCount = 52;
// The largest multiple of 52 a byte can reach: bytes at or above it are drawn again, so every
// letter keeps the same chance (no modulo bias).
constexpr unsigned kAcceptBelow = 256 / kLetterCount * kLetterCount;

} // namespace

Text sqlBracketedIdentifier(TextView name) {
    return quoted(name, u'[', u']', u"");
}

Text sqlUnicodeLiteral(TextView value) {
    return quoted(value, u'\'', u'\'', u"N");
}

std::map<Text, Text> fAddMSSQLUserMacros(TextView db, TextView user, TextView password) {
    return {{u"db", sqlBracketedIdentifier(db)},
            {u"user", sqlUnicodeLiteral(user)},
            {u"password", sqlUnicodeLiteral(password)}};
}

Text fAddMSSQLUserScript(TextView db, TextView user, TextView password) {
    return expandMacros(kAddMSSQLUserScript, fAddMSSQLUserMacros(db, user, password));
}

Text provisioningPlanText(TextView server, TextView db, TextView user) {
    return u"On " + Text(server) + u" the SQL login " + Text(user) +
           u" is created, or its password set if it exists; in the database " + Text(db) +
           u" it gets the user " + Text(user) + u" with the role db_owner.";
}

Text provisioningScriptPreview(TextView db, TextView user) {
    return Text(kScriptPreviewHeading) + fAddMSSQLUserScript(db, user, u"***");
}

Text provisionedText(TextView db, TextView user) {
    return u"User created or updated successfully: the login " + Text(user) +
           u" with the role db_owner in the database " + Text(db) + u".";
}

Text fRandomPassword(std::int32_t n) {
    if (n < 1) {
        throw std::invalid_argument("fRandomPassword: the length must be at least 1, not " +
                                    std::to_string(n) + ".");
    }
    Text out;
    out.reserve(static_cast<std::size_t>(n));
    std::array<std::uint8_t, 64> bytes{};
    while (out.size() < static_cast<std::size_t>(n)) {
        fillRandomBytes(bytes.data(), bytes.size());
        for (const std::uint8_t b : bytes) {
            if (b < kAcceptBelow && out.size() < static_cast<std::size_t>(n)) {
                out.push_back(kLetters[b % kLetterCount]);
            }
        }
    }
    return out;
}

} // namespace dbw::provisioning
