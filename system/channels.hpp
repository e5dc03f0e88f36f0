// SPDX-License-Identifier: GPL-3.0-or-later
// Text-file channels 1 to 15 over files in one folder. Names match case-insensitively:
// an existing NUM.DAT serves for num.dat; a new file gets the name as spelt.
// Safety: a write channel fills a temporary file in the same folder and renames it
// over the old one at close (after fsync), so a file is never left empty or half
// written. An append channel keeps its bytes in memory until flush or close, which
// writes them in one go and fsyncs; a failed write cuts the file back to what it was.
// Only regular files are used (and, for writing, the null and full devices): a FIFO
// or another device is refused before it can block the run.
#pragma once

#include "system/ending.hpp"
#include "system/folder_lock.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::system {

class Channel;

/// The name a file of `folder` is found under, or `name` when none matches.
std::filesystem::path resolve_name(const std::filesystem::path& folder, std::string_view name);

class Channels {
public:
    static constexpr int count = 15;

    explicit Channels(std::filesystem::path folder);
    ~Channels(); // abandons whatever is still open
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    void open_read(int channel, std::string_view name);
    void open_write(int channel, std::string_view name);
    /// Throws what open_write of `name` would throw, and changes nothing; but
    /// another user's file in a sticky folder is replaced by its own bytes, as
    /// only a rename can tell whether the folder allows it.
    void check_replaceable(std::string_view name) const;
    /// Removes the temporaries that replacements of `name` left when their run died.
    /// Only for a caller that knows no other run of the folder is replacing it.
    void remove_stale_temporaries(std::string_view name) const;
    /// Creates the file if it is not there. Opening and each flush take the folder's
    /// traffic lock, and a flush finds the file by name again, so a file renamed,
    /// deleted or replaced since opening is no matter: writing starts at the first
    /// Ctrl-Z among the last 128 bytes of the file that has the name then, or at its
    /// end. A file that this open created is removed again at close if nothing was
    /// written to it.
    void open_append(int channel, std::string_view name);

    /// `ending` is line_end (CR LF) or stay.
    void write_text(int channel, std::string_view text, Ending ending);
    void write_number(int channel, long value, Ending ending);
    /// Up to the next CR (and an LF right after it); a lone LF is part of the line;
    /// NUL bytes dropped; no length limit.
    std::string read_line(int channel);
    /// The first number of the line, by the integer rule; consumes the line.
    std::int16_t read_integer(int channel);
    /// True at the end of the file or at a Ctrl-Z, which ends the data for good.
    bool at_end(int channel);

    /// Puts what was written on an append channel on the disk now (write, fsync).
    void flush(int channel);
    /// Writes out and closes; closing a channel that is not open does nothing.
    void close(int channel);
    /// Ends the run's files without committing: pending appends and unfinished
    /// replacements are dropped, so no half message or half file is left.
    void abandon_all();

    /// Takes the folder for this run: while this lives, no other composing run
    /// gets it. False, changing nothing, when another run has it.
    bool claim_folder();

    /// The name a file of this folder is found under, or `name` when none matches.
    std::filesystem::path resolve(std::string_view name) const;

    /// False when the folder holds no file of that name, so that open_read would
    /// say "File not found"; true otherwise, leaving any other fault to open_read.
    bool exists(std::string_view name) const;

private:
    Channel& open_channel(int channel, std::string_view operation);

    std::filesystem::path folder_;
    std::array<std::unique_ptr<Channel>, count + 1> channels_;
    std::optional<FolderLock> claim_;
};

} // namespace velmora::system
