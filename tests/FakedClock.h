// A dbwizard (or a test process) whose clock is off: libfaketime preloaded, and a Kerberos
// ticket cache that keeps the skew, for the clock skew scenarios of the diagnosis. Needs
// DBWIZARD_MULTIARCH (Debian's multiarch folder, where libfaketime lives).
#pragma once

#include "TdsServer.h"
#include "TestSupport.h"

#include <QList>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace dbw::test {

// libfaketime where Debian installs it (package faketime) or its own "make install" does;
// empty when it is not installed.
inline std::string libfaketime() {
    for (const char* dir : {"/usr/lib/" DBWIZARD_MULTIARCH "/faketime", "/usr/lib/faketime",
                            "/usr/local/lib/faketime"}) {
        const auto file = std::filesystem::path(dir) / "libfaketime.so.1";
        if (std::filesystem::exists(file)) {
            return file.string();
        }
    }
    return {};
}

// The environment of a dbwizard whose clock reads `offset` ("+2h", "-20y") off the true one:
// libfaketime preloaded for the clock of dates only (time-outs run on the true one).
inline QList<std::pair<QString, QString>> fakedClock(const char* offset) {
    const std::string faketime = libfaketime();
    EXPECT_FALSE(faketime.empty()) << "libfaketime.so.1 is not installed (Debian package "
                                      "faketime, which scripts/deps.sh test installs): the "
                                      "clock skew scenarios cannot skew the clock.";
    // In the sanitizer build the program's runtime wants to be the first library loaded;
    // libfaketime before it replaces only the clock's functions, so that check is waived.
    QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS");
    sanitizer += QStringLiteral("%1verify_asan_link_order=0").arg(sanitizer.isEmpty() ? "" : ":");
    return {{"LD_PRELOAD", QString::fromStdString(faketime)},
            {"ASAN_OPTIONS", sanitizer},
            {"FAKETIME", offset},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
}

// The environment of a dbwizard whose clock runs 2 hours ahead of the test realm's KDC:
// libfaketime preloaded; a ticket cache of its own in `dir` with only the operator's
// ticket-granting ticket, got with the true clock (a ticket for the server that an earlier
// sign-in left in the shared cache would spare the KDC the question); and a krb5.conf that
// takes no clock offset from the cache (kdc_timesync = 0: a cache got under the skewed clock
// carries the KDC's offset, and the library would correct the skew by it).
inline QList<std::pair<QString, QString>> skewedClock(const std::filesystem::path& dir) {
    std::string config = dbw::test::readBytes(std::getenv("KRB5_CONFIG"));
    const std::string section = "[libdefaults]\n";
    const std::size_t at = config.find(section);
    EXPECT_NE(at, std::string::npos) << config;
    if (at != std::string::npos) {
        config.insert(at + section.size(), "    kdc_timesync = 0\n");
    }
    dbw::test::writeBytes(dir / "krb5.conf", config);
    const std::string operatorName = dbw::test::TdsServer::operatorPrincipal().toStdString();
    const std::string keytab = (dir / "operator.keytab").string();
    const std::string cache = "FILE:" + (dir / "ccache").string();
    const std::string signIn = "kadmin.local -q 'ktadd -k " + keytab + " -norandkey " +
                               operatorName + "' >/dev/null 2>&1 && KRB5CCNAME=" + cache +
                               " kinit -k -t " + keytab + " " + operatorName;
    EXPECT_EQ(std::system(signIn.c_str()), 0) << signIn;
    return QList<std::pair<QString, QString>>{
               {"KRB5_CONFIG", QString::fromStdString((dir / "krb5.conf").string())},
               {"KRB5CCNAME", QString::fromStdString(cache)}} +
           fakedClock("+2h");
}

} // namespace dbw::test
