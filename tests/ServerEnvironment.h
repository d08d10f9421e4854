// The facts about the test servers that scripts/test-servers.sh started (from the
// environment it wrote). A missing fact fails the test with a clear message.
#pragma once

#include "text/Text.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace dbw::test {

inline Text serverFact(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name
                      << " is not set: run the tests with scripts/test.sh, which starts the test "
                         "database servers.";
        return {};
    }
    return textFromUtf8(value);
}

inline Text testUser() {
    return serverFact("DBWIZARD_TEST_USER");
}
inline Text testPassword() {
    return serverFact("DBWIZARD_TEST_PASSWORD");
}

} // namespace dbw::test
