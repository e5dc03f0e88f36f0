// SPDX-License-Identifier: GPL-3.0-or-later
// sent.out and the rewriting of traffic.out. Every change is made so that a
// crash between any two system calls leaves each block in one of the files:
// sent.out grows first (a failed append is cut back), traffic.out is replaced
// whole by rename, and what one crash leaves behind the next start tidies.
#include "send/outbox.hpp"

#include "system/channels.hpp"
#include "system/file_io.hpp"
#include "system/file_recipes.hpp"
#include "system/run_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::send {

using system::Descriptor;
using system::fail;
using system::FileOperation;
using system::FolderLock;
using system::FolderRole;
using system::read_all;
using system::real_file;
using system::sync;
using system::sync_folder;

namespace {

using traffic::Block;

/// The whole file; ENOENT when there is none, 0 when read. What is no plain file
/// (/dev/null, a device) holds no blocks and reads as empty.
int read_file(const std::filesystem::path& path, std::string& bytes) {
    bytes.clear();
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return errno;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return 0;
    return read_all(fd.get(), bytes);
}

/// The file in `folder` that velmora uses for `name`: names match without regard to case.
std::filesystem::path file_in(const std::filesystem::path& folder, std::string_view name) {
    return folder / system::resolve_name(folder, name);
}

std::string read_or_fail(const std::filesystem::path& path, std::string_view name, bool& found) {
    std::string bytes;
    int error = read_file(path, bytes);
    found = error != ENOENT;
    if (error && error != ENOENT) fail(error, FileOperation::read, "reading " + std::string(name));
    return bytes;
}

/// Where the block's bytes stand in `contents`, as a whole block.
const Block* find_block(const traffic::TrafficContents& contents, const Block& block) {
    auto found = std::find_if(contents.blocks.begin(), contents.blocks.end(),
                              [&](const Block& candidate) { return candidate.bytes == block.bytes; });
    return found == contents.blocks.end() ? nullptr : &*found;
}

/// What sent.out holds: its whole blocks, and where the last of them ends.
struct SentBlocks {
    std::unordered_set<std::string> blocks;
    std::size_t whole_end = 0;
};

SentBlocks sent_blocks_in(std::string_view sent) {
    SentBlocks found;
    traffic::TrafficContents contents = traffic::read_blocks(sent);
    if (!contents.blocks.empty()) found.whole_end = contents.blocks.back().offset + contents.blocks.back().bytes.size();
    for (Block& block : contents.blocks) found.blocks.insert(std::move(block.bytes));
    return found;
}

/// The length of sent.out without an unfinished copy of one of `pending` at its
/// end; `whole_end` is where its last whole block ends.
std::size_t without_torn_copy(std::string_view sent, std::size_t whole_end, const std::vector<Block>& pending) {
    std::string_view tail = sent.substr(whole_end);
    if (tail.empty()) return sent.size();
    // Only a prefix of a block still waiting in traffic.out is a copy that never finished.
    for (const Block& block : pending)
        if (block.bytes.size() > tail.size() && std::string_view(block.bytes).starts_with(tail)) return whole_end;
    return sent.size();
}

} // namespace

std::string bid_of(std::string_view block_bytes) {
    // FNV-1a over the bytes, then a full avalanche (MurmurHash3's finaliser):
    // FNV-1a alone leaves its low bits depending on few input bits.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : block_bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    // Twelve base-36 digits hold 36^12 (about 2^62) values: the hash modulo that.
    static constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string bid(12, '0');
    for (std::size_t i = bid.size(); i-- > 0;) {
        bid[i] = digits[hash % 36];
        hash /= 36;
    }
    return bid;
}

std::optional<Outbox> Outbox::take(const std::filesystem::path& folder) {
    std::optional<FolderLock> lock = FolderLock::try_take(folder, FolderRole::sender);
    if (!lock) return std::nullopt;
    return Outbox(folder, std::move(*lock));
}

TrafficOnStart Outbox::inspect(const std::filesystem::path& folder) {
    TrafficOnStart start;
    bool sent_found = false;
    const std::string sent = read_or_fail(file_in(folder, sent_name), sent_name, sent_found);
    std::string bytes;
    {
        FolderLock traffic_lock = FolderLock::take(folder, FolderRole::traffic);
        bytes = read_or_fail(file_in(folder, traffic_name), traffic_name, start.found);
    }
    start.contents = traffic::read_blocks(bytes);
    // As start() would find it: the torn copy is judged against every block in traffic.out.
    const SentBlocks sent_blocks = sent_blocks_in(sent);
    start.torn_copy_bytes = sent.size() - without_torn_copy(sent, sent_blocks.whole_end, start.contents.blocks);
    auto& blocks = start.contents.blocks;
    for (Block& block : blocks)
        if (sent_blocks.blocks.contains(block.bytes)) start.already_sent.push_back(block);
    std::erase_if(blocks, [&](const Block& block) { return sent_blocks.blocks.contains(block.bytes); });
    return start;
}

TrafficOnStart Outbox::start() {
    TrafficOnStart start;
    const std::filesystem::path sent_path = file_in(folder_, sent_name);
    {
        FolderLock traffic_lock = FolderLock::take(folder_, FolderRole::traffic);
        const std::filesystem::path traffic_path = real_file(file_in(folder_, traffic_name));
        // Only a sender makes this file, and only one sender works here: one left over is from a crash.
        if (::unlink((traffic_path.parent_path() / temporary_name).c_str()) != 0 && errno != ENOENT)
            fail(errno, FileOperation::open_write, "removing " + std::string(temporary_name));
        start.contents = traffic::read_blocks(read_or_fail(traffic_path, traffic_name, start.found));
    }

    bool sent_found = false;
    const std::string sent = read_or_fail(sent_path, sent_name, sent_found);
    SentBlocks sent_blocks = sent_blocks_in(sent);
    const std::size_t keep = without_torn_copy(sent, sent_blocks.whole_end, start.contents.blocks);
    if (keep < sent.size()) {
        Descriptor fd(::open(sent_path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.valid()) fail(errno, FileOperation::open_write, "opening " + std::string(sent_name));
        if (::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0)
            fail(errno, FileOperation::write, "cutting an unfinished copy off " + std::string(sent_name));
        if (int error = sync(fd.get())) fail(error, FileOperation::write, "writing " + std::string(sent_name));
        start.torn_copy_bytes = sent.size() - keep;
    }
    // What was cut held no whole block, so the blocks are those read before.
    sent_ = std::move(sent_blocks.blocks);

    for (const Block& block : start.contents.blocks)
        if (holds(block)) {
            remove(block);
            start.already_sent.push_back(block);
        }
    if (!start.already_sent.empty()) {
        // Read again, so that the line numbers of what is kept are those of the file as it is now.
        FolderLock traffic_lock = FolderLock::take(folder_, FolderRole::traffic);
        start.contents =
            traffic::read_blocks(read_or_fail(real_file(file_in(folder_, traffic_name)), traffic_name, start.found));
    }
    std::erase_if(start.contents.blocks, [&](const Block& block) { return holds(block); });
    return start;
}

void Outbox::confirm(const Block& block) {
    const std::filesystem::path path = file_in(folder_, sent_name);
    const std::string location = "appending to " + std::string(sent_name);
    struct stat before {};
    const bool created = ::lstat(path.c_str(), &before) != 0 && errno == ENOENT;
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd.valid()) fail(errno, FileOperation::open_append, location);
    // A copy cut short is no copy: sent.out keeps whole blocks only.
    if (int error = system::append_or_cut_back(fd.get(), block.bytes)) fail(error, FileOperation::write, location);
    if (int close_error = fd.close()) fail(close_error, FileOperation::close, location);
    if (created)
        if (int sync_error = sync_folder(folder_)) fail(sync_error, FileOperation::write, location);
    sent_.insert(block.bytes);
    remove(block);
}

void Outbox::remove(const Block& block) {
    FolderLock traffic_lock = FolderLock::take(folder_, FolderRole::traffic);
    // The file as it is now: velmora may have appended since it was last read.
    const std::filesystem::path path = real_file(file_in(folder_, traffic_name));
    bool found = false;
    const std::string bytes = read_or_fail(path, traffic_name, found);
    if (!found) return;
    const traffic::TrafficContents contents = traffic::read_blocks(bytes);
    const Block* here = find_block(contents, block);
    if (here == nullptr) return;
    std::string rest = bytes.substr(0, here->offset);
    rest.append(bytes, here->offset + here->bytes.size());

    const std::string location = "rewriting " + std::string(traffic_name);
    // Only a file still there is rewritten: one deleted meanwhile is not made again.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fail(errno, FileOperation::open_write, location);
    system::FileReplacement replacement;
    if (int error = replacement.begin(path, temporary_name)) fail(error, FileOperation::open_write, location);
    if (int error = replacement.commit(rest)) fail(error, FileOperation::write, location);
}

} // namespace velmora::send
