// SPDX-License-Identifier: GPL-3.0-or-later
// What the sender has handed over, kept so that every block reaches the BBS
// once and none is lost. traffic.out is read once, at the start. A block the
// BBS confirmed is appended to sent.out (fsync) at once; traffic.out is
// rewritten without the blocks that went only once, at the end of the run (a
// temporary file, fsync, rename, fsync of the folder). After a crash at any
// point each block is in traffic.out, in sent.out, or in both; a block in both
// is taken out of traffic.out at the next start, without being sent. traffic.out
// is only read and rewritten under the folder's traffic lock, and a rewrite
// keeps byte for byte whatever a velmora appended since the start; the whole
// run holds the sender lock.
#pragma once

#include "system/folder_lock.hpp"
#include "traffic/blocks.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::send {

/// The block's BID: 12 characters from A-Z and 0-9, a hash of its bytes, the
/// same for the same block on every run.
std::string bid_of(std::string_view block_bytes);

/// traffic.out as the sender finds it.
struct TrafficOnStart {
    bool found = false;                         // traffic.out exists
    traffic::TrafficContents contents;          // the blocks that are still to go, and what is never sent
    std::vector<traffic::Block> already_sent;   // blocks sent.out holds, taken (or, inspecting, to be taken) out
    std::shared_ptr<const std::string> already_sent_bytes; // their own copy, once traffic.out was read again
    std::size_t torn_copy_bytes = 0;            // of an unfinished copy at the end of sent.out
    std::size_t stretches_closed = 0; // never sent, closed with "/AB" as the blocks in sent.out went (or would go)
};

/// What a rewrite of traffic.out did.
struct Rewrite {
    std::size_t removed = 0; // blocks taken out
    std::size_t stretches_closed = 0; // never sent, given a line "/AB" (and a line end they lacked)
};

/// Where sent.out holds each of its blocks, by a hash of the block's bytes; a
/// match is read back and compared before it counts, so the block's length need
/// not be kept. One entry of 16 bytes a block in an open-addressed table: a run
/// books every block of traffic.out.
class SentBooks {
public:
    /// The first offset given for a hash is the one kept.
    void add(std::string_view block, std::uint64_t offset);
    /// Where a block with these bytes may begin in sent.out, if the hash knows a place.
    std::optional<std::uint64_t> find(std::string_view block) const;
    /// Room made at once for `more` blocks, so that the table does not grow while they are booked.
    void reserve(std::size_t more);

private:
    struct Entry {
        std::uint64_t key = 0; // the hash, 1 for a hash of 0; 0: an empty slot
        std::uint64_t offset = 0;
    };
    std::size_t slot_of(std::uint64_t key) const;
    void rehash(std::size_t slots);

    std::vector<Entry> slots_;
    std::size_t size_ = 0;
};

class Outbox {
public:
    static constexpr std::string_view traffic_name = "traffic.out";
    static constexpr std::string_view sent_name = "sent.out";
    /// Where the next traffic.out is written before it is renamed over the old one.
    static constexpr std::string_view temporary_name = ".traffic.out.velmora-send";

    /// The outbox of `folder` with its sender lock, or nothing when another sender holds it;
    /// `sent_path` is sent.out when the caller has found it already. Throws RunError when
    /// the lock file cannot be opened.
    static std::optional<Outbox> take(const std::filesystem::path& folder, std::filesystem::path sent_path = {});

    /// What a run would find, changing nothing (for a dry run; no sender lock needed).
    static TrafficOnStart inspect(const std::filesystem::path& folder);

    /// Moving and destroying touch no file: blocks due to go that write_back() did not take
    /// out of traffic.out are in sent.out too, and the next start takes them out.
    Outbox(Outbox&& other) noexcept;
    Outbox& operator=(Outbox&& other) noexcept;

    /// Tidies up after a crash (a stale temporary, an unfinished copy at the end of
    /// sent.out, blocks in both files) and reads traffic.out. Throws RunError.
    TrafficOnStart start();

    /// sent.out holds the block already.
    bool holds(const traffic::Block& block) const;
    /// The BBS holds the block: appended to sent.out and flushed, and due to go from
    /// traffic.out at the next write_back(). Throws RunError.
    void confirm(const traffic::Block& block);
    /// Marks a block sent.out already holds as due to go from traffic.out; the file
    /// changes at the next write_back().
    void mark_gone(const traffic::Block& block);
    /// Blocks due to go from traffic.out that are still in it.
    std::size_t due() const { return due_; }
    /// Rewrites traffic.out once without every block due to go, keeping what a
    /// velmora appended meanwhile. Nothing when none is due. Throws RunError.
    Rewrite write_back();

private:
    Outbox(std::filesystem::path folder, system::FolderLock lock, std::filesystem::path sent_path);
    /// Takes `contents` as traffic.out as it stands.
    void hold(const traffic::TrafficContents& contents);
    /// Reads traffic.out again and writes it without the blocks sent.out holds.
    Rewrite reconcile(const std::filesystem::path& path);
    void replace_traffic(const std::filesystem::path& path, const std::vector<std::string_view>& pieces);
    /// The disk no longer holds what was read: a later rewrite reads it again.
    void forget_read();

    std::filesystem::path folder_;
    std::optional<system::FolderLock> lock_;
    std::filesystem::path sent_path_;           // sent.out, its name found once for the run
    SentBooks sent_;
    std::shared_ptr<const std::string> file_;   // traffic.out as last read, while it is what the disk holds
    std::vector<traffic::Stretch> stretches_;   // of file_
    std::vector<bool> gone_;                    // per stretch: a block that is due to go
    std::size_t due_ = 0;
};

} // namespace velmora::send
