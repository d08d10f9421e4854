// How the wizard's own SQL Server connections encrypt: the operator's choice, named as
// Microsoft's tools name it. It is not stored in the settings file: the application that reads
// the file makes its own connections.
#pragma once

#include "text/Text.h"

#include <optional>
#include <string_view>

namespace dbw {

enum class EncryptMode {
    ServerChoice, // nothing asked: encrypted as the server asks or offers, certificate not checked
    Optional,     // the same, asked for by name
    Mandatory,    // encrypted or no connection; the certificate checked unless trusted
    Strict,       // TDS 8.0: TLS before anything else, the certificate checked
};

// Where the operator made the choice, so that advice names what to change there: the command
// line's options, or the window's fields.
enum class ChosenIn { CommandLine, Window };

struct EncryptionChoice {
    EncryptMode mode = EncryptMode::ServerChoice;
    bool trustServerCertificate = false;
    Text serverCertificate;     // PEM file: the server's own certificate, or the CA that issued it
    Text hostNameInCertificate; // the name the certificate must hold; empty: the server's name
    ChosenIn chosenIn = ChosenIn::CommandLine;

    // The connection is encrypted or not made.
    bool required() const { return mode == EncryptMode::Mandatory || mode == EncryptMode::Strict; }
    // The server's certificate is checked (against the system's CAs or serverCertificate, and
    // the name in it).
    bool checksCertificate() const { return required() && !trustServerCertificate; }

    bool operator==(const EncryptionChoice&) const = default;
};

// The choice for a connection that carries a secret the server must not see in clear text (the
// batch that creates a login with its password): encryption required, the certificate checked
// as the operator chose (without a choice: encrypted, certificate trusted as before).
EncryptionChoice encryptionForSecrets(const EncryptionChoice& chosen);

// "optional", "mandatory", "strict", letter case ignored; nothing for any other text.
std::optional<EncryptMode> encryptModeFromName(std::string_view name);
// The name encryptModeFromName reads ("" for ServerChoice).
const char* encryptModeName(EncryptMode mode);

// One line for the operator: what the choice does ("encrypted as the server offers, certificate
// not checked", "mandatory, certificate checked against FILE", ...).
Text describeEncryption(const EncryptionChoice& choice);

} // namespace dbw
