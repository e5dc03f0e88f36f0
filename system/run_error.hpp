// SPDX-License-Identifier: GPL-3.0-or-later
// RunError: a failure that ends the whole run. The program logic never catches it;
// the Console reports it once at the top.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::system {

class RunError : public std::runtime_error {
public:
    /// `message` is one of the fixed texts ("File not found", "Disk full", ...);
    /// `location` names the operation and the file ("opening num.dat"), or is
    /// empty when the message says it all.
    RunError(std::string message, std::string location)
        : std::runtime_error(location.empty() ? message : message + " in " + location),
          message_(std::move(message)),
          location_(std::move(location)) {}

    const std::string& message() const { return message_; }
    const std::string& location() const { return location_; }

private:
    std::string message_;
    std::string location_;
};

/// What the operation was doing when the system said `error`; picks the fixed text.
enum class FileOperation { open_read, open_write, open_append, read, write, close };

/// The fixed text for an errno value met by `operation`.
std::string error_message(int error, FileOperation operation);

/// Throws the RunError for `error` met by `operation`; `location` as for RunError.
[[noreturn]] void fail(int error, FileOperation operation, const std::string& location);

} // namespace velmora::system
