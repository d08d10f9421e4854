// OpenSSL, loaded when the first TLS client is made rather than at program start: a program
// run that never looks at a server's TLS never maps libssl and libcrypto (well over a
// megabyte of resident memory and their relocations, paid by every window and command).
// The table holds the functions the TLS client calls, by their OpenSSL names; macros of the
// OpenSSL headers are spelled out with the functions they stand for.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>

namespace dbw::openssl {

#define DBW_OPENSSL_FUNCTIONS(F)                                                                   \
    F(ERR_get_error)                                                                               \
    F(ERR_error_string_n)                                                                          \
    F(ERR_clear_error)                                                                             \
    F(BIO_new)                                                                                     \
    F(BIO_s_mem)                                                                                   \
    F(BIO_ctrl)                                                                                    \
    F(BIO_free)                                                                                    \
    F(BIO_write)                                                                                   \
    F(BIO_read)                                                                                    \
    F(X509_NAME_print_ex)                                                                          \
    F(ASN1_TIME_to_tm)                                                                             \
    F(X509_get_subject_name)                                                                       \
    F(X509_get_issuer_name)                                                                        \
    F(X509_get0_notBefore)                                                                         \
    F(X509_get0_notAfter)                                                                          \
    F(X509_get_ext_d2i)                                                                            \
    F(OPENSSL_sk_num)                                                                              \
    F(OPENSSL_sk_value)                                                                            \
    F(ASN1_STRING_get0_data)                                                                       \
    F(ASN1_STRING_length)                                                                          \
    F(GENERAL_NAMES_free)                                                                          \
    F(X509_check_issued)                                                                           \
    F(X509_verify)                                                                                 \
    F(X509_get0_pubkey)                                                                            \
    F(X509_digest)                                                                                 \
    F(EVP_sha256)                                                                                  \
    F(i2d_X509)                                                                                    \
    F(TLS_client_method)                                                                           \
    F(SSL_CTX_new)                                                                                 \
    F(SSL_CTX_free)                                                                                \
    F(SSL_CTX_ctrl)                                                                                \
    F(SSL_CTX_load_verify_locations)                                                               \
    F(SSL_CTX_set_default_verify_paths)                                                            \
    F(SSL_CTX_get0_param)                                                                          \
    F(SSL_CTX_set_verify)                                                                          \
    F(X509_VERIFY_PARAM_set_flags)                                                                 \
    F(X509_VERIFY_PARAM_set1_ip_asc)                                                               \
    F(X509_VERIFY_PARAM_set1_host)                                                                 \
    F(SSL_new)                                                                                     \
    F(SSL_free)                                                                                    \
    F(SSL_ctrl)                                                                                    \
    F(SSL_get0_param)                                                                              \
    F(SSL_set_alpn_protos)                                                                         \
    F(SSL_set_bio)                                                                                 \
    F(SSL_set_connect_state)                                                                       \
    F(SSL_do_handshake)                                                                            \
    F(SSL_get_error)                                                                               \
    F(SSL_get_version)                                                                             \
    F(SSL_get_current_cipher)                                                                      \
    F(SSL_CIPHER_get_name)                                                                         \
    F(SSL_get0_alpn_selected)                                                                      \
    F(SSL_get0_peer_certificate)                                                                   \
    F(SSL_write)                                                                                   \
    F(SSL_read)                                                                                    \
    F(CRYPTO_get_ex_new_index)                                                                     \
    F(SSL_set_ex_data)                                                                             \
    F(SSL_get_ex_data)                                                                             \
    F(SSL_get_ex_data_X509_STORE_CTX_idx)                                                          \
    F(X509_STORE_CTX_get_ex_data)                                                                  \
    F(X509_STORE_CTX_get_error)                                                                    \
    F(X509_verify_cert_error_string)

struct Api {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a member's name
#define DBW_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    DBW_OPENSSL_FUNCTIONS(DBW_OPENSSL_POINTER)
#undef DBW_OPENSSL_POINTER
};

// The functions, loading the library on the first call (once, whichever thread calls);
// nullptr, with the reason in `error`, when the library or one of its functions is missing.
const Api* load(std::string& error);
// The functions once load() has succeeded.
const Api& api();

} // namespace dbw::openssl
