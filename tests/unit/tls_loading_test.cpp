// OpenSSL is mapped when the first TLS client is made, not when the program starts: a run that
// never looks at a server's TLS never pays for it.
#include "TestSupport.h"
#include "system/TlsClient.h"

#include <gtest/gtest.h>

using dbw::test::mapped;

TEST(TlsClient, OpenSslIsLoadedWithTheFirstClient) {
    EXPECT_FALSE(mapped("/libssl.so"));
    EXPECT_FALSE(mapped("/libcrypto.so"));
    std::string error;
    const auto client = dbw::TlsClient::create({}, error);
    ASSERT_NE(client, nullptr) << error;
    EXPECT_TRUE(mapped("/libssl.so"));
    EXPECT_TRUE(mapped("/libcrypto.so"));
    std::string hello;
    EXPECT_EQ(client->handshake({}, hello), dbw::TlsClient::State::InProgress);
    EXPECT_FALSE(hello.empty()) << "a ClientHello to send";
}
