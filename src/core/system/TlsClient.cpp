#include "system/TlsClient.h"

namespace dbw {

const char* trustProblemName(TrustProblem problem) {
    switch (problem) {
    case TrustProblem::None:
        return "none";
    case TrustProblem::UnknownIssuer:
        return "unknown issuer";
    case TrustProblem::SelfSigned:
        return "self-signed";
    case TrustProblem::Expired:
        return "expired";
    case TrustProblem::NotYetValid:
        return "not yet valid";
    case TrustProblem::NameMismatch:
        return "name mismatch";
    case TrustProblem::Other:
        break;
    }
    return "other";
}

} // namespace dbw
