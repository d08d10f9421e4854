#include "system/posix/OpenSsl.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>
#include <type_traits>

namespace dbw::openssl {

namespace {

static_assert(OPENSSL_VERSION_MAJOR >= 3, "the TLS client is written for OpenSSL 3");

#define DBW_STRING(x) #x
#define DBW_LIBSSL(major) "libssl.so." DBW_STRING(major)
// The library of the headers the program was built with (libcrypto comes with it).
constexpr const char* kLibrary = DBW_LIBSSL(OPENSSL_VERSION_MAJOR);

struct Loaded {
    Api api;
    std::string error; // empty when every function was found
};

Loaded loadLibrary() {
    Loaded loaded;
    // Never closed: the functions stay valid for the whole run.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        loaded.error = std::string("OpenSSL (") + kLibrary +
                       ") is not installed or cannot be loaded: " + (why != nullptr ? why : "");
        return loaded;
    }
    const auto resolve = [&](auto& pointer, const char* name) {
        // libssl's handle finds libcrypto's functions too: it is among its dependencies.
        pointer =
            reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(library, name));
        if (pointer == nullptr && loaded.error.empty()) {
            loaded.error = std::string("OpenSSL (") + kLibrary + ") has no function " + name + ".";
        }
    };
#define DBW_OPENSSL_RESOLVE(name) resolve(loaded.api.name, #name);
    DBW_OPENSSL_FUNCTIONS(DBW_OPENSSL_RESOLVE)
#undef DBW_OPENSSL_RESOLVE
    return loaded;
}

const Loaded& loaded() {
    static const Loaded once = loadLibrary(); // whichever thread comes first
    return once;
}

} // namespace

const Api* load(std::string& error) {
    if (!loaded().error.empty()) {
        error = loaded().error;
        return nullptr;
    }
    return &loaded().api;
}

const Api& api() {
    return loaded().api;
}

} // namespace dbw::openssl
