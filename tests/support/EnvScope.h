#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace sorvane::test {

// Sets (or, given nullptr, removes) an environment variable for the object's
// lifetime and restores it afterwards. The time zone is read again both times,
// so a TZ set here holds at once.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        ::tzset();
    }
    EnvScope(const char* name, const std::string& value) : EnvScope(name, value.c_str()) {}
    ~EnvScope()
    {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
        ::tzset();
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

} // namespace sorvane::test
