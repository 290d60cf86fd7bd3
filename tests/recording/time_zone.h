// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A time zone for the length of a test.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vadrel::testing {

class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

}  // namespace vadrel::testing
