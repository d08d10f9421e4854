#include "diagnosis/EncryptionCause.h"

#include "text/Text.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace dbw::diagnosis {

namespace {

std::string joinedNames(const CertificateFacts& c) {
    std::string out;
    for (const auto* list : {&c.dnsNames, &c.ipAddresses}) {
        for (const std::string& name : *list) {
            out += (out.empty() ? "" : ", ") + name;
        }
    }
    return out.empty() ? c.subject : out;
}

// A certificate's date ("2029-04-08T12:00:00Z") as the messages write it, to the minute:
// "2029-04-08 12:00 UTC"; another form as it is.
std::string moment(const std::string& iso) {
    if (iso.size() < 16 || iso[10] != 'T') {
        return iso;
    }
    return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

// What this machine's clock reads now, in the form of moment(): a date verdict compares the
// certificate with it, and either of the two may be wrong.
std::string clockReading() {
    using namespace std::chrono;
    const auto now = floor<minutes>(system_clock::now());
    const auto today = floor<days>(now);
    const year_month_day date{today};
    const hh_mm_ss time{now - today};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
    return text;
}

const char* const kSetClock = "set it to the right date and time (turn on its time "
                              "synchronisation)";

// Where the certificate was checked against, in the operator's words.
std::string trustSource(const EncryptionChoice& choice) {
    return choice.serverCertificate.empty()
               ? std::string("the authorities this machine trusts")
               : "the certificate file " + utf8FromText(choice.serverCertificate);
}

// What the operator changes, named where the choice was made: the command line's options, or
// the window's fields (Encryption, Certificate file, Host name in certificate).
struct AdviceWords {
    const char* trust;      // trusting the certificate without a check
    const char* pinSelf;    // pinning a self-signed certificate by its file
    const char* giveIssuer; // the issuing authority's certificate as the file checked against
    const char* giveName;   // the name the certificate holds
};

const AdviceWords kCommandWords{
    " or, if you know the server, trust its certificate for this connection "
    "(--trust-server-certificate; in the wizard \"Mandatory, certificate trusted\").",
    "pin this certificate with its file (--server-certificate),",
    "give it with --server-certificate,",
    "give the name it holds (--host-name-in-certificate).",
};

const AdviceWords kWindowWords{
    " or, if you know the server, trust its certificate for this connection (Encryption "
    "\"Mandatory, certificate trusted\").",
    "pin this certificate: choose its file as the \"Certificate file\",",
    "choose it as the \"Certificate file\",",
    "type the name it holds in \"Host name in certificate\".",
};

const AdviceWords& adviceWords(const EncryptionChoice& choice, FrontEnd frontEnd) {
    return choice.chosenIn == ChosenIn::Window || frontEnd == FrontEnd::Window ? kWindowWords
                                                                               : kCommandWords;
}

std::string certificateCause(const TlsFacts& tls, const EncryptionChoice& choice,
                             const std::string& expected, FrontEnd frontEnd) {
    const CertificateFacts& c = tls.certificate;
    const AdviceWords& words = adviceWords(choice, frontEnd);
    const std::string who =
        "The server's certificate (" + c.subject + ", issued by " + c.issuer + ")";
    switch (tls.problem()) {
    case TrustProblem::SelfSigned:
        return who +
               " is self-signed, as SQL Server's own certificate is when nobody installed "
               "one, and it is not trusted here. Install a certificate from a trusted "
               "authority on the server (SQL Server Configuration Manager, Protocols, "
               "Certificate), " +
               words.pinSelf + words.trust;
    case TrustProblem::UnknownIssuer:
        return who + " is not issued by " + trustSource(choice) +
               ". Install the issuing authority's certificate in this machine's trusted store, " +
               words.giveIssuer + words.trust;
    case TrustProblem::Expired:
        // The verdict is this machine's clock against the certificate: a clock far ahead
        // makes a valid certificate look expired.
        return who + " expired on " + moment(c.notAfter) + "; this machine's clock reads " +
               clockReading() +
               ". Either the certificate has expired: renew it (SQL Server Configuration "
               "Manager, Protocols, Certificate) and restart the SQL Server service; or this "
               "machine's clock is ahead: " +
               kSetClock + ".";
    case TrustProblem::NotYetValid:
        return who + " is not valid before " + moment(c.notBefore) +
               "; this machine's clock reads " + clockReading() +
               ". Either this machine's clock is behind: " + kSetClock +
               "; or the certificate starts later than it should (the clock of the machine that "
               "issued it may be ahead): wait until it starts or reissue it.";
    case TrustProblem::NameMismatch:
        return who + " is for " + joinedNames(c) + ", not for \"" + expected +
               "\". Connect with a name the certificate holds, or " + words.giveName;
    case TrustProblem::Other:
    case TrustProblem::None:
        break;
    }
    return who + " failed its check: " + tls.problemText + ".";
}

} // namespace

wire::ServerProbeOptions probeOptionsFor(const EncryptionChoice& choice, const std::string& host) {
    wire::ServerProbeOptions o;
    o.serverName =
        choice.hostNameInCertificate.empty() ? host : utf8FromText(choice.hostNameInCertificate);
    if (!choice.serverCertificate.empty()) {
        o.trust = TlsOptions::Trust::PemFile;
        o.pemFile = utf8FromText(choice.serverCertificate);
    }
    return o;
}

Text encryptionFailureCause(const wire::ServerProbeResult& probe, const EncryptionChoice& choice,
                            const std::string& host, FrontEnd frontEnd) {
    using Answer = wire::ServerProbeResult::Answer;
    if (probe.reach != wire::ServerProbeResult::Reach::Reached ||
        probe.answer != Answer::SqlServer) {
        return {};
    }
    if (probe.strict && choice.mode != EncryptMode::Strict) {
        return textFromUtf8(
            "The server accepts only strict encryption (TDS 8.0): it answers only a connection "
            "that starts with TLS. Choose strict encryption, which needs Microsoft's ODBC Driver "
            "18 (FreeTDS has none before 1.5), or turn off \"Force Strict Encryption\" on the "
            "server.");
    }
    const bool cannotEncrypt =
        probe.prelogin && probe.prelogin->encryption.value_or(0xFF) ==
                              static_cast<std::uint8_t>(wire::Encryption::NotSupported);
    if (choice.required() && !probe.strict && cannotEncrypt) {
        return textFromUtf8(
            "The server cannot encrypt connections (it answered that encryption is not "
            "supported), and this connection must be encrypted. Give the server a certificate "
            "and let it encrypt (SQL Server Configuration Manager, Protocols, Certificate), "
            "then restart the SQL Server service.");
    }
    // Every choice encrypts when the server says it can, so a handshake that failed fails the
    // connection too, whether or not the certificate is checked. Where this machine has no TLS
    // for the probe, only a check of the certificate depends on it.
    if (probe.tlsRan && !probe.tlsDone && (!probe.tlsUnavailable || choice.checksCertificate())) {
        return textFromUtf8("The TLS handshake with the server failed: " + probe.tlsError +
                            ". Check the server's certificate and TLS settings (SQL Server "
                            "Configuration Manager, Protocols, Certificate), and anything "
                            "between that may break encrypted connections (a proxy, a tunnel).");
    }
    if (!choice.checksCertificate()) {
        return {};
    }
    if (probe.tlsDone && probe.tls.hasCertificate && !probe.tls.trusted) {
        const std::string expected = choice.hostNameInCertificate.empty()
                                         ? host
                                         : utf8FromText(choice.hostNameInCertificate);
        return textFromUtf8(certificateCause(probe.tls, choice, expected, frontEnd));
    }
    return {};
}

} // namespace dbw::diagnosis
