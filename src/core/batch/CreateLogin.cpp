#include "batch/CreateLogin.h"

#include "catalogue/Catalogue.h"
#include "db/TSQL.h"
#include "provisioning/Provisioning.h"
#include "system/Secrets.h"
#include "text/HostPort.h"
#include "text/TextRules.h"

namespace dbw::batch {

namespace {

// The provider of an ERP system when its row takes login provisioning, else null.
const ProviderRow* provisionedProvider(TextView system) {
    // Null stands for two cases: a system that the ERP list lacks, and one whose provider row has
    // loginProvisioning off.
    const Catalogue catalogue = Catalogue::build();
    const int index = catalogue.ListERP.indexOf(system);
    if (index < 0) {
        return nullptr;
    }
    const ProviderRow* provider =
        findProviderByCaption(fGetSQLServerFromSystem(catalogue.ListERP[index], kSystemTypeERP));
    return provider != nullptr && provider->loginProvisioning ? provider : nullptr;
}

// The --write request that tests and saves the new login.
WriteRequest writeRequest(const CreateLoginRequest& r) {
    WriteRequest w;
    // The provider and port stay empty, so the system implies the provider and a port can only
    // come inside the server text. The test flag keeps its default of true, which makes the save
    // depend on a working sign-in.
    w.systemType = kSystemTypeERP;
    w.system = r.system;
    w.server = r.server;
    w.user = r.user.empty() ? Text(provisioning::kDefaultLoginName) : r.user;
    w.password = r.password;
    w.database = r.database;
    w.encryption = r.encryption;
    return w;
}

// The copies of the password this run made, wiped however it ends.
struct WipedOnReturn {
    WipedOnReturn(Text& request, Text& write) : request(request), write(write) {}
    WipedOnReturn(const WipedOnReturn&) = delete;
    WipedOnReturn& operator=(const WipedOnReturn&) = delete;
    ~WipedOnReturn() {
        wipe(request);
        wipe(write);
    }
    Text& request;
    Text& write;
};

void tell(const Progress& progress, TextView line) {
    // Progress may be an empty std::function, and calling one throws std::bad_function_call.
    if (progress) {
        progress(line);
    }
}

} // namespace

void checkCreateLoginRequest(TextView fileName, const CreateLoginRequest& request) {
    checkWriteRequest(fileName, writeRequest(request));
    if (provisionedProvider(request.system) == nullptr) {
        throw UsageError("Auto creating user is supported only with Microsoft SQL Server");
    }
    if (trim(request.database).empty()) {
        throw UsageError("The database is empty.");
    }
    if (const Text tooLong = provisioning::nameLengthMessage(request.user, request.database);
        !tooLong.empty()) {
        throw UsageError(utf8FromText(tooLong));
    }
}

CreateLoginResult fCreateLogin(DataAccess& library, TextView fileName, CreateLoginRequest request,
                               const Progress& progress, const FailureCause& cause) {
    checkCreateLoginRequest(fileName, request);
    const Text provider(provisionedProvider(request.system)->name);
    if (request.user.empty()) {
        request.user = provisioning::kDefaultLoginName;
        request.password = provisioning::fRandomPassword(15);
    }
    WriteRequest write = writeRequest(request);
    const WipedOnReturn wiped{request.password, write.password};
    checkWriteRequest(fileName, write); // the filled-in values too

    // Split as the server box splits it (checkCreateLoginRequest has checked both parts).
    const HostPort where = splitServerText(findProvider(provider), request.server);
    const Text server = where.split ? where.host : request.server;
    const Text port = where.split ? where.port : Text();
    {
        // What the new login will sign in with: refused here, before any connection, when the
        // driver could not be handed it or the settings file could not keep it.
        ConnectionProperties newLogin;
        newLogin.ProviderName = provider;
        newLogin.Server = server;
        newLogin.Port = trim(port).empty() ? 0 : portFromText(port);
        newLogin.Username = request.user;
        newLogin.Password = request.password;
        newLogin.Database = request.database;
        newLogin.Authentication = kAuthServer;
        newLogin.Encryption = request.encryption;
        const Text refused =
            provisioning::refusedLoginValues(library, newLogin, kSystemTypeERP, request.system);
        wipe(newLogin.Password);
        if (!refused.empty()) {
            throw UsageError(utf8FromText(refused));
        }
    }

    CreateLoginResult result;
    SectionValues& v = result.values;
    v.section = u"ERPConnection";
    v.nameKey = u"ERP";
    v.system = request.system;
    v.provider = provider;
    v.server = request.server;
    v.user = request.user;
    v.database = request.database;

    // The batch carries the password: its connection is encrypted whatever was chosen.
    const auto connection = library.createConnection();
    connection->properties.Encryption = encryptionForSecrets(request.encryption);
    TSQL SQL(library);
    Text out;
    tell(progress, u"Signing in to " + request.server + u" with the Windows account...");
    if (!SQL.fDBConnectToServer(*connection, provider, server, port, u"T", u"", u"", out)) {
        result.message = u"Database connection using windows credentials was not successful. "
                         u"User cannot be created automatically.\n\n" +
                         out;
        if (cause) {
            diagnosis::Target tried;
            tried.provider = provider;
            tried.server = server;
            tried.port = port.empty() ? 0 : portFromText(port);
            tried.encryption = connection->properties.Encryption;
            result.why = cause(tried, out);
        }
        return result;
    }
    result.signedIn = true;
    v.server = connection->properties.Server;
    v.port = connection->properties.Port;

    tell(progress, u"Checking what the server would do...");
    result.checks = provisioning::fCheckLogin(library, *connection,
                                              {request.database, request.user, request.password});
    if (const Text refused = provisioning::failedChecksMessage(result.checks); !refused.empty()) {
        connection->Disconnect();
        result.refused = true;
        result.message = refused;
        return result;
    }
    if (request.dryRun) {
        connection->Disconnect();
        result.script = provisioning::fAddMSSQLUserScript(request.database, request.user, u"***");
        result.exitStatus = kExitSuccess;
        return result;
    }

    tell(progress, u"Creating or updating the login " + request.user + u"...");
    try {
        const auto query = library.createQuery();
        query->setSQL(provisioning::kAddMSSQLUserScript);
        for (auto& [name, value] :
             provisioning::fAddMSSQLUserMacros(request.database, request.user, request.password)) {
            query->setMacro(name, std::move(value));
        }
        query->setConnection(*connection);
        query->Execute();
        result.status = query->fieldByName(u"nStatus").AsString();
        result.statusMessage = query->fieldByName(u"cStatus").AsString();
        query->Close();
    } catch (const DataAccessError& e) {
        result.status = u"1";
        result.statusMessage = textFromUtf8(e.what());
    }
    connection->Disconnect();
    if (result.status != u"0") {
        result.message = u"Error creating or updating user: " + result.statusMessage;
        return result;
    }

    // Saved only once the new login has signed in and opened the database.
    const WriteResult written = fWriteSettings(library, fileName, write, progress, cause);
    result.values = written.values;
    result.written = written.written;
    result.why = written.why;
    if (!written.written) {
        result.message = u"Unknown error while trying to connect as new user: " + written.message;
        return result;
    }
    result.message = provisioning::provisionedText(request.database, request.user);
    result.exitStatus = kExitSuccess;
    return result;
}

} // namespace dbw::batch
