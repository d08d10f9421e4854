// Why a SQL Server connection failed in its encryption, found from what the program saw itself
// (the server's PRELOGIN answer, its certificate) rather than from the driver's words, which
// say little ("Adaptive Server connection failed"): the cause and what to do, for the operator.
#pragma once

#include "db/Encryption.h"
#include "wire/ServerProbe.h"

namespace dbw::diagnosis {

// The probe options that check the certificate as `choice` does, for a server reached as
// `host` (the name the certificate must hold unless the choice names another).
wire::ServerProbeOptions probeOptionsFor(const EncryptionChoice& choice, const std::string& host);

// The cause, when the probe explains a failed connection made with `choice`: the server cannot
// encrypt, wants strict encryption, or shows a certificate that fails the check (not trusted,
// self-signed, expired, not yet valid, for another name), or the TLS handshake failed. Empty
// when the probe finds nothing of the kind (the failure lies elsewhere).
Text encryptionFailureCause(const wire::ServerProbeResult& probe, const EncryptionChoice& choice,
                            const std::string& host);

} // namespace dbw::diagnosis
