// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The publishing secrets (passwords, tokens, API keys): one file of "key=value" lines that only
// its owner may read. A file that others could read, or that belongs to someone else, is refused
// as a whole, with the words that say how to fix it; values never reach a log line.
#include <map>
#include <optional>
#include <string>

namespace vadrel::publishing {

// $XDG_CONFIG_HOME/vadrel-terminal/secrets, or ~/.config/... when the variable is unset or not
// an absolute path.
std::string defaultSecretsPath();

class Secrets {
  public:
    // A missing file gives no secrets and no problem.
    static Secrets load(const std::string& path);

    std::optional<std::string> value(const std::string& key) const;
    // Empty when the file was read (or missing); else why it was refused, in German.
    const std::string& problem() const { return problem_; }
    const std::string& path() const { return path_; }
    // Every key and value, for writing the file again with one value changed.
    const std::map<std::string, std::string>& values() const { return values_; }

  private:
    std::string path_;
    std::string problem_;
    std::map<std::string, std::string> values_;
};

// Writes `values` to `path` with mode 0600 (folder created 0700), replacing the file atomically;
// an empty text, else the failing call and its reason.
std::string saveSecrets(const std::string& path, const std::map<std::string, std::string>& values);

}  // namespace vadrel::publishing
