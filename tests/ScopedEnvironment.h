// Sets an environment variable for the life of the object and restores it afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace dbw::test {

// The constructor saves the variable's earlier value and the destructor writes it back, or removes
// the variable if there was none, so objects sharing a name must end in reverse order.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) {
            // Copied before set() runs, which may invalidate the pointer from getenv.
            m_old = old;
        }
        set(value);
    }
    ~ScopedEnvironment() {
        if (m_old) {
            set(*m_old);
        } else {
#ifdef _WIN32
            // On Windows an empty value removes the variable.
            _putenv_s(m_name.c_str(), "");
#else
            unsetenv(m_name.c_str());
#endif
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::string& value) {
#ifdef _WIN32
        _putenv_s(m_name.c_str(), value.c_str());
#else
        setenv(m_name.c_str(), value.c_str(), 1);
#endif
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace dbw::test
