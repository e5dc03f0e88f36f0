// SPDX-License-Identifier: GPL-3.0-or-later
// What the sender has handed over, kept so that every block reaches the BBS
// once and none is lost. A block the BBS confirmed is first appended to
// sent.out (fsync) and only then taken out of traffic.out (a temporary file,
// fsync, rename, fsync of the folder), so after a crash at any point each
// block is in traffic.out, in sent.out, or in both; a block in both is taken
// out of traffic.out at the next start. traffic.out is only read and rewritten
// under the folder's traffic lock, so a velmora appending in another window
// keeps appending safely; the whole run holds the sender lock.
#pragma once

#include "system/folder_lock.hpp"
#include "traffic/blocks.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
    std::size_t torn_copy_bytes = 0;            // of an unfinished copy at the end of sent.out
};

class Outbox {
public:
    static constexpr std::string_view traffic_name = "traffic.out";
    static constexpr std::string_view sent_name = "sent.out";
    /// Where the next traffic.out is written before it is renamed over the old one.
    static constexpr std::string_view temporary_name = ".traffic.out.velmora-send";

    /// The outbox of `folder` with its sender lock, or nothing when another sender holds it.
    /// Throws RunError when the lock file cannot be opened.
    static std::optional<Outbox> take(const std::filesystem::path& folder);

    /// What a run would find, changing nothing (for a dry run; no sender lock needed).
    static TrafficOnStart inspect(const std::filesystem::path& folder);

    /// Tidies up after a crash (a stale temporary, an unfinished copy at the end of
    /// sent.out, blocks in both files) and reads traffic.out. Throws RunError.
    TrafficOnStart start();

    /// sent.out holds the block already.
    bool holds(const traffic::Block& block) const { return sent_.contains(block.bytes); }
    /// The BBS holds the block: into sent.out, then out of traffic.out. Throws RunError.
    void confirm(const traffic::Block& block);
    /// Takes a block sent.out already holds out of traffic.out. Throws RunError.
    void remove(const traffic::Block& block);

private:
    Outbox(std::filesystem::path folder, system::FolderLock lock)
        : folder_(std::move(folder)), lock_(std::move(lock)) {}

    std::filesystem::path folder_;
    system::FolderLock lock_;
    std::unordered_set<std::string> sent_; // the bytes of every block in sent.out
};

} // namespace velmora::send
