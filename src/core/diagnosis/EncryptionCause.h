// Why a SQL Server connection failed in its encryption, found from what the program saw itself
// (the server's PRELOGIN answer, its certificate) rather than from the driver's words, which
// say little ("Adaptive Server connection failed"): the cause and what to do, for the operator.
#pragma once

#include "db/Encryption.h"
#include "wire/ServerProbe.h"

namespace dbw::diagnosis {

// Who reads the advice: the command line's names its options, the window's its fields and
// buttons. The commands to run are the same for both.
enum class FrontEnd { CommandLine, Window };

// The probe options that check the certificate as `choice` does, for a server reached as
// `host` (the name the certificate must hold unless the choice names another).
wire::ServerProbeOptions probeOptionsFor(const EncryptionChoice& choice, const std::string& host);

// The cause, when the probe explains a failed connection made with `choice`: the server cannot
// encrypt, wants strict encryption, or shows a certificate that fails the check (not trusted,
// self-signed, expired, not yet valid, for another name), or the TLS handshake failed. Empty
// when the probe finds nothing of the kind (the failure lies elsewhere). The advice names the
// options or the window's fields as `frontEnd` says.
Text encryptionFailureCause(const wire::ServerProbeResult& probe, const EncryptionChoice& choice,
                            const std::string& host, FrontEnd frontEnd = FrontEnd::CommandLine);

} // namespace dbw::diagnosis
