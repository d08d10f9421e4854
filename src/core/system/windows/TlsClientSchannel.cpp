// TlsClient on Windows. The Schannel client (SSPI) is not written yet: until it is, a client
// cannot be made, and the probe says that TLS is not available rather than guess.
#include "system/TlsClient.h"

namespace dbw {

std::unique_ptr<TlsClient> TlsClient::create(const TlsOptions&, std::string& error) {
    error = "TLS is not available in this build for Windows (the Schannel client is missing)";
    return nullptr;
}

} // namespace dbw
