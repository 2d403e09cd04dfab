// Sets an environment variable for the life of the object, then puts back what was there;
// both once the workers that read the environment have ended (support/workers.h).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/workers.h"

namespace cw::test {

class EnvVar {
public:
    EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
        quiet_workers();
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        quiet_workers();
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace cw::test
