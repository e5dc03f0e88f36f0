// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace velmora::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void write(std::string_view name, std::string_view bytes) const;
    /// The file's bytes; throws when it cannot be read.
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;

private:
    std::filesystem::path path_;
};

/// The names of what the folder holds, sorted.
std::vector<std::string> entries(const TempFolder& folder);

/// The permission bits of what `path` names, a symbolic link followed;
/// throws when it cannot be stat-ed.
mode_t mode_of(const std::filesystem::path& path);

/// The bytes of a file in tests/fixtures.
std::string fixture(std::string_view name);

} // namespace velmora::testing
