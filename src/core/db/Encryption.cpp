#include "db/Encryption.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace dbw {

EncryptionChoice encryptionForSecrets(const EncryptionChoice& chosen) {
    EncryptionChoice out = chosen;
    if (!out.required()) {
        out.mode = EncryptMode::Mandatory;
        // Nothing was asked of the certificate: it is not checked, as for every other connection
        // of this choice, but the connection is encrypted from end to end.
        out.trustServerCertificate = out.serverCertificate.empty();
    }
    return out;
}

std::optional<EncryptMode> encryptModeFromName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "optional") {
        return EncryptMode::Optional;
    }
    if (lower == "mandatory") {
        return EncryptMode::Mandatory;
    }
    if (lower == "strict") {
        return EncryptMode::Strict;
    }
    return std::nullopt;
}

const char* encryptModeName(EncryptMode mode) {
    switch (mode) {
    case EncryptMode::Optional:
        return "optional";
    case EncryptMode::Mandatory:
        return "mandatory";
    case EncryptMode::Strict:
        return "strict";
    case EncryptMode::ServerChoice:
        break;
    }
    return "";
}

Text describeEncryption(const EncryptionChoice& choice) {
    if (!choice.required()) {
        return u"encrypted as the server asks or offers, certificate not checked";
    }
    Text out = choice.mode == EncryptMode::Strict ? u"strict (TDS 8.0)" : u"mandatory";
    if (choice.trustServerCertificate) {
        out += u", certificate trusted without a check";
    } else {
        out += choice.serverCertificate.empty()
                   ? Text(u", certificate checked against this machine's trusted authorities")
                   : u", certificate checked against " + choice.serverCertificate;
        if (!choice.hostNameInCertificate.empty()) {
            out += u", for the name " + choice.hostNameInCertificate;
        }
    }
    return out;
}

} // namespace dbw
