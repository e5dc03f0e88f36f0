// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary folders made with mkdtemp and removed whole, their files read and
// written byte for byte, and the fixtures read from tests/fixtures.
#include "support/temp_folder.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

namespace velmora::testing {

// Gives a test a fresh folder for as long as the object lives, with its files read and written as
// raw bytes. The constructor makes the folder, the methods resolve names against its path, and the
// destructor removes the whole tree. Fixtures share the reader but come from the folder set in
// VELMORA_FIXTURES.
TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal is passed over instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + std::string(name));
}

static std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    // An empty file sets the fail bit on bytes here, yet str() still gives the empty string
    // wanted.
    bytes << in.rdbuf();
    return bytes.str();
}

std::string TempFolder::read(std::string_view name) const { return read_bytes(path_ / name); }

bool TempFolder::exists(std::string_view name) const {
    // symlink_status does not follow links, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / name));
}

std::vector<std::string> entries(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
    // The mask drops the file type: 0100644 becomes 0644.
    return status.st_mode & 07777;
}

std::string fixture(std::string_view name) {
    return read_bytes(std::filesystem::path(VELMORA_FIXTURES) / name);
}

} // namespace velmora::testing
