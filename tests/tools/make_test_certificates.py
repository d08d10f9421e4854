#!/usr/bin/python3
"""Makes the certificates the SQL Server stand-in (tds_server.py) can present, and a test CA.

    make_test_certificates.py DIR

Writes DIR/ca.pem (the test CA's certificate; its key is thrown away) and, for each name below,
DIR/<name>.pem (certificate) and DIR/<name>.key (unencrypted PKCS#8 key, mode 0600):

    fallback        self-signed, CN=SSL_Self_Signed_Fallback, no subjectAltName (what SQL Server
                    makes for itself when no certificate is configured)
    localhost-self  self-signed, DNS:localhost and IP:127.0.0.1
    localhost       issued by the test CA, DNS:localhost and IP:127.0.0.1
    other-name      issued by the test CA, DNS:sql.other.test only
    expired         issued by the test CA, DNS:localhost and IP:127.0.0.1, expired yesterday

RSA 2048 keys, SHA-256 signatures. Every run makes new keys.
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOCALHOST = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]

# name: (common name, subjectAltName entries or None, issued by the CA, expired)
CERTIFICATES = {
    "fallback": ("SSL_Self_Signed_Fallback", None, False, False),
    "localhost-self": ("localhost", LOCALHOST, False, False),
    "localhost": ("localhost", LOCALHOST, True, False),
    "other-name": ("sql.other.test", [x509.DNSName("sql.other.test")], True, False),
    "expired": ("localhost", LOCALHOST, True, True),
}


def new_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "DBWIZARD tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def write(path, data, mode):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    os.fchmod(fd, mode)  # a file that was there keeps its mode otherwise
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def pem(certificate):
    return certificate.public_bytes(serialization.Encoding.PEM)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_test_certificates.py DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    one_day = datetime.timedelta(days=1)

    ca_key = new_key()
    ca_name = name("DBWIZARD Test CA")
    ca_ski = x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key())
    ca = (x509.CertificateBuilder()
          .subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number())
          .not_valid_before(now - one_day).not_valid_after(now + 3650 * one_day)
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                       key_encipherment=False, data_encipherment=False,
                                       key_agreement=False, key_cert_sign=True, crl_sign=True,
                                       encipher_only=False, decipher_only=False), critical=True)
          .add_extension(ca_ski, critical=False)
          .sign(ca_key, hashes.SHA256()))
    write(os.path.join(out, "ca.pem"), pem(ca), 0o644)

    for file_name, (common_name, alt_names, by_ca, expired) in CERTIFICATES.items():
        key = new_key()
        subject = name(common_name)
        start, end = (now - 60 * one_day, now - one_day) if expired else (
            now - one_day, now + 825 * one_day)
        builder = (x509.CertificateBuilder()
                   .subject_name(subject).issuer_name(ca_name if by_ca else subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(start).not_valid_after(end)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                  critical=False)
                   .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                                  critical=False))
        if alt_names:
            builder = builder.add_extension(x509.SubjectAlternativeName(alt_names),
                                            critical=False)
        if by_ca:
            builder = builder.add_extension(
                x509.BasicConstraints(ca=False, path_length=None), critical=True).add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(ca_ski),
                critical=False)
        certificate = builder.sign(ca_key if by_ca else key, hashes.SHA256())
        write(os.path.join(out, file_name + ".pem"), pem(certificate), 0o644)
        write(os.path.join(out, file_name + ".key"),
              key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()), 0o600)


if __name__ == "__main__":
    main()
