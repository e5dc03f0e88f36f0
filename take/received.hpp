// SPDX-License-Identifier: GPL-3.0-or-later
// received.out: every message taken off a BBS, one record each, appended and
// put on the disk before the BBS is told to kill it. A record names what
// identifies the message and holds its text as read, byte for byte, counted:
//   --- velmora-take kept message
//   Bbs: F6FBB 127.0.0.1:6300
//   Taken: 2026-12-25 18:40:12 UTC
//   Number: 101
//   Bid: NTS62701A           (where the BBS shows one)
//   From: N1ABC
//   To: 62701
//   At: NTSIL
//   Date: 25-Dec-26 17:46
//   Title: SPRINGFIELD IL 217-555-0100
//   Status: T$
//   Listed: 101    T$L    141 62701 @NTSIL  N1ABC  1225/1746 SPRINGFIELD IL 217-555-0100
//   Text: 152 bytes
//   <the 152 bytes>
//   --- end
// (the text is followed by a line end of the record's own before "--- end").
// A record the file ends inside of (a crash while it was written) was never
// killed on the BBS; the next run cuts it off and takes the message again.
#pragma once

#include "system/file_io.hpp"
#include "take/listing.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::take {

struct Kept {
    std::string bbs;    // the family and the BBS as named: "F6FBB 127.0.0.1:6300"
    std::string taken;  // when, in UTC
    int number = 0;
    std::string bid;
    std::string from;
    std::string to;
    std::string at;
    std::string date;
    std::string title;
    std::string status;
    std::string listed; // the list line it was taken by
    std::string text;   // as read
};

/// The record's bytes.
std::string record_of(const Kept& kept);

struct ReceivedContents {
    std::vector<Kept> kept;
    std::size_t torn_at = std::string::npos; // where a record the file ends inside of begins
    std::size_t unreadable = 0;              // stretches that are no record (the file was edited), passed over
};

/// Reads records back; never throws, whatever the bytes.
ReceivedContents parse_received(std::string_view bytes);

/// Whether `kept` holds the message read: the same sender, destination, date, title and BID, and the same
/// text byte for byte; for a family that never renumbers, the same number too.
bool same_message(Kind kind, const Kept& kept, const Kept& read);

/// received.out in one folder.
class Received {
public:
    static constexpr std::string_view file_name = "received.out";

    /// Reads received.out (none yet: nothing kept). With `for_writing` it is opened (created) to append to,
    /// and a torn last record is cut off. Throws RunError.
    static Received open(const std::filesystem::path& folder, bool for_writing);

    const std::vector<Kept>& kept() const { return contents_.kept; }
    std::size_t torn_bytes_cut() const { return torn_cut_; }
    std::size_t unreadable() const { return contents_.unreadable; }
    /// The kept record of the message read, if there is one.
    const Kept* find(Kind kind, const Kept& read) const;
    /// Appends the record and puts it on the disk (the file, and the folder's entry when the file is new);
    /// on failure the file is as it was, and RunError.
    void keep(const Kept& kept);

private:
    std::filesystem::path folder_;
    system::Descriptor fd_;
    bool created_ = false;
    ReceivedContents contents_;
    std::size_t torn_cut_ = 0;
};

} // namespace velmora::take
