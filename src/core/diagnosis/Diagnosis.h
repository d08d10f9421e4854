// Why a connection fails, step by step: the name, a named instance's port from the SQL Server
// Browser, TCP, the server's greeting, TLS, the sign-in, the database and the login's rights,
// each with a verdict, what was seen, and for a failure its cause, what to do and the command
// an administrator can run. It never changes anything on the server.
#pragma once

#include "db/DataAccess.h"
#include "db/Encryption.h"
#include "discovery/DatabaseProbe.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbw::diagnosis {

enum class Verdict { Passed, Failed, NotReached, Skipped };
const char* verdictName(Verdict verdict); // "passed", "failed", "not reached", "skipped"

struct Fact {
    std::string name; // "addresses", "version", ...
    std::string value;
};

struct Step {
    std::string name; // "name", "instance", "tcp", "greeting", "tls", "sign-in", "database",
                      // "rights"
    Verdict verdict = Verdict::NotReached;
    std::vector<Fact> facts;
    std::string cause;   // a failure's cause in plain words
    std::string fix;     // what to do
    std::string command; // a command to hand on, where one fits
    void fact(std::string name, std::string value) {
        facts.push_back({std::move(name), std::move(value)});
    }
};

struct Diagnosis {
    std::vector<Step> steps;
    bool ok() const; // no step failed
    const Step* failure() const;
    // "step: cause" of the first failure (the short form of log lines and messages); empty
    // when nothing failed.
    std::string summary() const;
};

// What a Windows sign-in needs where it runs over Kerberos, as far as the machine can tell.
struct WindowsSignIn {
    // Windows' own sign-in (SSPI, the account signed in to Windows): no ticket cache is read;
    // account and authentication say what is known instead.
    bool systemSignIn = false;
    std::string account;          // "DOMAIN\\user"; empty: not known
    std::string authentication;   // "Kerberos (...)", "NTLM (...)", "not known (...)"
    std::string principal;        // the ticket's client ("operator@REALM"); empty without a ticket
    std::string expires;          // when the ticket ends, as the library tells it
    std::string servicePrincipal; // what the driver asks for, MSSQLSvc/host:port
    std::string problem;          // why it cannot start; empty when it can
    bool servicePrincipalKnown = false;
    bool clockSkew = false; // the KDC refused the server's ticket: this machine's clock is off
};

struct Target {
    Text provider; // provider name: "SQL Server", "MySQL", "PostgreSQL", "InterBase", ...
    Text server;   // host, or host\instance
    int port = 0;  // 0: the instance's, else the provider's default
    Text user;     // empty with SQL Server: Windows sign-in
    Text password;
    Text database;
    bool needsOwner = false; // the ERP's user: db_owner of its database
    EncryptionChoice encryption;
    std::chrono::milliseconds timeout{15000}; // one connect time-out, for the network steps
};

struct Environment {
    // Windows sign-in to SQL Server: what Kerberos says for the server (host, port); not set:
    // the step says nothing of it.
    std::function<WindowsSignIn(const std::string& host, int port)> windowsSignIn;
    // The Browser's deadline for a named instance.
    std::chrono::milliseconds browserTimeout{2000};
    // Called as the network steps start, with their time-out; they are over when the token it
    // gives goes. The command line bounds them so from outside, as it bounds every connection
    // attempt (not set: nothing watches).
    std::function<std::shared_ptr<void>(std::chrono::milliseconds timeout)> watchNetworkSteps;
};

// The diagnosis as the window shows it: a line per step ("[failed] sign-in"), its facts, and
// for a failure its cause, what to do and the command, each on a line of its own.
std::string diagnosisText(const Diagnosis& d);

// Runs every step against the target. A silent server costs one time-out in all; the sign-in
// goes through `library` (with the database; once more without it when that fails).
Diagnosis diagnose(DataAccess& library, const Target& target, const Environment& environment = {});

// The short form ("step: cause") of why a sign-in the caller tried (with target.timeout)
// failed with the driver's `message`: the network steps within `budget` (the greeting not
// waited for again when the driver's time-out expired), then the message read as the sign-in
// step reads it. It signs in nowhere. Empty when that tells no more than the message does.
std::string explainFailure(const Target& target, const std::string& message,
                           std::chrono::milliseconds budget, const Environment& environment = {});

// The short cause every command adds to a failed connection's message: explainFailure with
// the network steps bounded by half the target's connect time-out, 3 s at most (a silent
// server has cost the driver its whole time-out already).
std::string failureCause(const Target& target, const std::string& message);

// failureCause for the entries of a database walk with `provider` (its name), signed in to
// as `user` (empty: the Windows account), each with the walk's connect time-out; an entry
// whose time-out expired costs a TCP connect more.
discovery::FailureExplainer walkExplainer(Text provider, Text user, EncryptionChoice encryption,
                                          std::chrono::milliseconds connectTimeout);

} // namespace dbw::diagnosis
