// SPDX-License-Identifier: GPL-3.0-or-later
// sent.out and the rewriting of traffic.out. Every change is made so that a
// crash between any two system calls leaves each block in one of the files:
// sent.out grows first (a failed append is cut back), traffic.out is replaced
// whole by rename, and what one crash leaves behind the next start tidies.
// traffic.out is held in memory once, as read; sent.out is read a piece at a
// time, whole (it is the sender's own file: a Ctrl-Z in it ends nothing), and
// only a hash and a place are kept of each of its blocks. Every file is opened
// without waiting.
#include "send/outbox.hpp"

#include "system/channels.hpp"
#include "system/file_io.hpp"
#include "system/file_recipes.hpp"
#include "system/run_error.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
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
using system::open_and_stat;
using system::open_without_waiting;
using system::read_all;
using system::read_at;
using system::real_file;
using system::sync;
using system::sync_folder;

namespace {

using traffic::Block;

// What sent.out and traffic.out are read in: small beside a large file, and few system calls for a small one.
constexpr std::size_t piece_size = std::size_t{64} << 10;

/// Opens the file for reading; ENOENT when there is none. What is no plain file
/// (/dev/null, a device) holds no blocks: `plain` is false for it.
int open_to_read(const std::filesystem::path& path, Descriptor& fd, struct stat& status, bool& plain) {
    if (int error = open_and_stat(path, O_RDONLY, fd, status)) return error;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    plain = S_ISREG(status.st_mode);
    return 0;
}

/// The whole file; ENOENT when there is none, 0 when read.
int read_file(const std::filesystem::path& path, std::string& bytes) {
    bytes.clear();
    Descriptor fd;
    struct stat status {};
    bool plain = false;
    if (int error = open_to_read(path, fd, status, plain)) return error;
    if (!plain) return 0;
    // One allocation of the right size: growing by doubling would hold two copies at once.
    bytes.reserve(static_cast<std::size_t>(status.st_size) + 1);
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

/// Where the last line "/EX" with CR LF ends in `bytes`, or 0. The reader never
/// looks past such a line, so what comes before it reads the same on its own.
std::size_t last_block_end(std::string_view bytes) {
    static constexpr std::string_view end = "\r\n/EX\r\n";
    std::size_t at = bytes.rfind(end);
    if (at != std::string_view::npos) return at + end.size();
    return bytes.starts_with("/EX\r\n") ? 5 : 0;
}

/// What sent.out holds: its whole blocks, its length, and where the last whole block ends.
struct SentFile {
    bool found = false;
    SentBooks books;
    std::uint64_t size = 0;
    std::uint64_t whole_end = 0;
};

/// Reads sent.out a piece at a time, each cut after a line "/EX", to its end.
SentFile read_sent(const std::filesystem::path& path) {
    SentFile sent;
    Descriptor fd;
    struct stat status {};
    bool plain = false;
    int error = open_to_read(path, fd, status, plain);
    sent.found = error != ENOENT;
    if (error == ENOENT) return sent;
    const std::string location = "reading " + std::string(Outbox::sent_name);
    if (error) fail(error, FileOperation::read, location);
    if (!plain) return sent;
    std::string carry, piece;
    std::uint64_t base = 0; // where carry begins in the file
    bool at_end = false;
    while (!at_end) {
        if (int read_error = read_at(fd.get(), static_cast<off_t>(base + carry.size()), piece_size, piece))
            fail(read_error, FileOperation::read, location);
        at_end = piece.empty();
        carry += piece;
        const std::size_t cut = at_end ? carry.size() : last_block_end(carry);
        if (cut == 0) continue;
        const traffic::TrafficContents contents =
            traffic::read_blocks(carry.substr(0, cut), traffic::EndMark::is_a_byte);
        for (const Block& block : contents.blocks) {
            const std::uint64_t offset = base + block.offset_in(*contents.file);
            sent.books.add(block.bytes, offset);
            sent.whole_end = offset + block.bytes.size();
        }
        carry.erase(0, cut);
        base += cut;
    }
    struct stat now {};
    sent.size = ::fstat(fd.get(), &now) == 0 ? static_cast<std::uint64_t>(now.st_size) : base + carry.size();
    return sent;
}

/// The bytes of an unfinished copy of one of `pending` at the end of sent.out, or 0.
std::size_t torn_copy(const std::filesystem::path& path, const SentFile& sent, const std::vector<Block>& pending) {
    const std::uint64_t tail_size = sent.size - sent.whole_end;
    if (tail_size == 0) return 0;
    std::size_t longest = 0;
    for (const Block& block : pending) longest = std::max(longest, block.bytes.size());
    if (tail_size >= longest) return 0;
    Descriptor fd(open_without_waiting(path, O_RDONLY));
    std::string tail;
    if (!fd.valid() || read_at(fd.get(), static_cast<off_t>(sent.whole_end), tail_size, tail) != 0) return 0;
    // Only a prefix of a block still waiting in traffic.out is a copy that never finished.
    for (const Block& block : pending)
        if (block.bytes.size() > tail.size() && block.bytes.starts_with(tail)) return tail.size();
    return 0;
}

/// The pieces of a rewrite that close a stretch: those not taken from the file.
std::size_t closings(std::string_view file, const std::vector<std::string_view>& pieces) {
    return static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), [&](std::string_view piece) {
        return piece.data() < file.data() || piece.data() >= file.data() + file.size();
    }));
}

/// sent.out holds these bytes as a block: a hash says "maybe", the bytes there say yes or no.
bool sent_holds(const std::filesystem::path& path, const SentBooks& books, std::string_view block) {
    std::optional<std::uint64_t> offset = books.find(block);
    if (!offset) return false;
    Descriptor fd(open_without_waiting(path, O_RDONLY));
    std::string there;
    if (!fd.valid() || read_at(fd.get(), static_cast<off_t>(*offset), block.size(), there) != 0) return false;
    return there == block;
}

/// Points `blocks` into a copy of their bytes of their own, so that the reading they came from need not be held
/// beside the next one.
void keep_own_copy(std::vector<Block>& blocks, std::shared_ptr<const std::string>& copy) {
    auto bytes = std::make_shared<std::string>();
    std::size_t size = 0;
    for (const Block& block : blocks) size += block.bytes.size();
    bytes->reserve(size);
    for (const Block& block : blocks) bytes->append(block.bytes);
    std::size_t at = 0;
    for (Block& block : blocks) {
        block.bytes = std::string_view(*bytes).substr(at, block.bytes.size());
        at += block.bytes.size();
    }
    copy = std::move(bytes);
}

/// How many of the first bytes of the open file are those of `expected`.
std::size_t same_start(int fd, std::string_view expected, const std::string& location) {
    std::string piece;
    std::size_t same = 0;
    while (same < expected.size()) {
        if (int error = read_at(fd, static_cast<off_t>(same), std::min(piece_size, expected.size() - same), piece))
            fail(error, FileOperation::read, location);
        if (piece.empty()) break;
        const auto differ =
            std::mismatch(piece.begin(), piece.end(), expected.begin() + static_cast<std::ptrdiff_t>(same));
        same += static_cast<std::size_t>(differ.first - piece.begin());
        if (differ.first != piece.end()) break;
    }
    return same;
}

/// Everything in the open file from `offset` on.
std::string rest_of(int fd, std::size_t offset, const std::string& location) {
    std::string rest, piece;
    for (;;) {
        if (int error = read_at(fd, static_cast<off_t>(offset + rest.size()), piece_size, piece))
            fail(error, FileOperation::read, location);
        if (piece.empty()) return rest;
        rest += piece;
    }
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

namespace {

std::uint64_t book_key(std::string_view block) {
    const std::uint64_t hash = std::hash<std::string_view>{}(block);
    // 0 marks an empty slot; a hash of 0 shares 1's slot, and the bytes compared tell them apart.
    return hash == 0 ? 1 : hash;
}

} // namespace

std::size_t SentBooks::slot_of(std::uint64_t key) const {
    std::size_t at = static_cast<std::size_t>(key % slots_.size());
    while (slots_[at].key != 0 && slots_[at].key != key) at = at + 1 == slots_.size() ? 0 : at + 1;
    return at;
}

void SentBooks::rehash(std::size_t slots) {
    std::vector<Entry> old(slots);
    old.swap(slots_);
    for (const Entry& entry : old)
        if (entry.key != 0) slots_[slot_of(entry.key)] = entry;
}

void SentBooks::reserve(std::size_t more) {
    // At most four fifths full, so that a look ends soon.
    const std::size_t needed = (size_ + more) / 4 * 5 + 16;
    if (needed > slots_.size()) rehash(needed);
}

void SentBooks::add(std::string_view block, std::uint64_t offset) {
    if ((size_ + 1) * 5 > slots_.size() * 4) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t key = book_key(block);
    Entry& entry = slots_[slot_of(key)];
    if (entry.key == key) return;
    entry = {key, offset};
    ++size_;
}

std::optional<std::uint64_t> SentBooks::find(std::string_view block) const {
    if (slots_.empty()) return std::nullopt;
    const Entry& entry = slots_[slot_of(book_key(block))];
    if (entry.key == 0) return std::nullopt;
    return entry.offset;
}

Outbox::Outbox(std::filesystem::path folder, FolderLock lock, std::filesystem::path sent_path)
    : folder_(std::move(folder)), lock_(std::move(lock)), sent_path_(std::move(sent_path)) {
    // Once: a name that is not there costs a look through the whole folder.
    if (sent_path_.empty()) sent_path_ = file_in(folder_, sent_name);
}

Outbox::Outbox(Outbox&& other) noexcept
    : folder_(std::move(other.folder_)),
      lock_(std::exchange(other.lock_, std::nullopt)),
      sent_path_(std::move(other.sent_path_)),
      sent_(std::move(other.sent_)),
      file_(std::move(other.file_)),
      stretches_(std::move(other.stretches_)),
      gone_(std::move(other.gone_)),
      due_(std::exchange(other.due_, 0)) {}

Outbox& Outbox::operator=(Outbox&& other) noexcept {
    if (this == &other) return *this;
    folder_ = std::move(other.folder_);
    lock_ = std::exchange(other.lock_, std::nullopt);
    sent_path_ = std::move(other.sent_path_);
    sent_ = std::move(other.sent_);
    file_ = std::move(other.file_);
    stretches_ = std::move(other.stretches_);
    gone_ = std::move(other.gone_);
    due_ = std::exchange(other.due_, 0);
    return *this;
}

std::optional<Outbox> Outbox::take(const std::filesystem::path& folder, std::filesystem::path sent_path) {
    std::optional<FolderLock> lock = FolderLock::try_take(folder, FolderRole::sender);
    if (!lock) return std::nullopt;
    return Outbox(folder, std::move(*lock), std::move(sent_path));
}

TrafficOnStart Outbox::inspect(const std::filesystem::path& folder) {
    TrafficOnStart start;
    const std::filesystem::path sent_path = file_in(folder, sent_name);
    const SentFile sent = read_sent(sent_path);
    std::string bytes;
    {
        // Where no lock file is and none may be made, nothing can be changing traffic.out.
        const std::optional<FolderLock> traffic_lock = FolderLock::take_if_makeable(folder, FolderRole::traffic);
        bytes = read_or_fail(file_in(folder, traffic_name), traffic_name, start.found);
    }
    start.contents = traffic::read_blocks(std::move(bytes));
    // As start() would find it: the torn copy is judged against every block in traffic.out.
    start.torn_copy_bytes = torn_copy(sent_path, sent, start.contents.blocks);
    const std::vector<traffic::Stretch> stretches = traffic::stretches_of(start.contents);
    std::vector<bool> gone(stretches.size(), false);
    for (std::size_t i = 0, b = 0; i < stretches.size(); ++i) {
        if (!stretches[i].block) continue;
        const Block& block = start.contents.blocks[b++];
        gone[i] = sent_holds(sent_path, sent.books, block.bytes);
        if (gone[i]) start.already_sent.push_back(block);
    }
    if (!start.already_sent.empty()) {
        const std::string_view file = *start.contents.file;
        start.stretches_closed = closings(file, traffic::without_gone(file, stretches, gone, file.size()));
        std::erase_if(start.contents.blocks,
                      [&](const Block& block) { return sent_holds(sent_path, sent.books, block.bytes); });
    }
    return start;
}

TrafficOnStart Outbox::start() {
    TrafficOnStart start;
    const std::filesystem::path& sent_path = sent_path_;
    std::string bytes;
    {
        FolderLock traffic_lock = FolderLock::take(folder_, FolderRole::traffic);
        const std::filesystem::path traffic_path = real_file(file_in(folder_, traffic_name));
        // Only a sender makes this file, and only one sender works here: one left over is from a crash.
        if (::unlink((traffic_path.parent_path() / temporary_name).c_str()) != 0 && errno != ENOENT)
            fail(errno, FileOperation::open_write, "removing " + std::string(temporary_name));
        bytes = read_or_fail(traffic_path, traffic_name, start.found);
    }
    start.contents = traffic::read_blocks(std::move(bytes));
    hold(start.contents);

    SentFile sent = read_sent(sent_path);
    const std::size_t torn = torn_copy(sent_path, sent, start.contents.blocks);
    if (torn > 0) {
        int error = 0;
        switch (system::cut_back(sent_path, static_cast<off_t>(sent.size - torn), error)) {
        case system::CutStep::none: break;
        case system::CutStep::open: fail(error, FileOperation::open_write, "opening " + std::string(sent_name));
        case system::CutStep::cut:
            fail(error, FileOperation::write, "cutting an unfinished copy off " + std::string(sent_name));
        case system::CutStep::sync: fail(error, FileOperation::write, "writing " + std::string(sent_name));
        }
        start.torn_copy_bytes = torn;
    }
    // What was cut held no whole block, so the books are those read before.
    sent_ = std::move(sent.books);

    for (const Block& block : start.contents.blocks)
        if (holds(block)) {
            mark_gone(block);
            start.already_sent.push_back(block);
        }
    if (due_ > 0) {
        start.stretches_closed = write_back().stretches_closed;
        keep_own_copy(start.already_sent, start.already_sent_bytes);
        start.contents = {}; // the first reading goes before the second comes
        // Read again, so that the line numbers of what is kept are those of the file as it is now.
        {
            FolderLock traffic_lock = FolderLock::take(folder_, FolderRole::traffic);
            bytes = read_or_fail(real_file(file_in(folder_, traffic_name)), traffic_name, start.found);
        }
        start.contents = traffic::read_blocks(std::move(bytes));
        hold(start.contents);
    }
    // In traffic.out twice, or appended again meanwhile: due to go, not to be sent.
    std::erase_if(start.contents.blocks, [&](const Block& block) {
        if (!holds(block)) return false;
        mark_gone(block);
        return true;
    });
    // Each block left may be booked once in this run.
    sent_.reserve(start.contents.blocks.size());
    return start;
}

void Outbox::hold(const traffic::TrafficContents& contents) {
    file_ = contents.file;
    stretches_ = traffic::stretches_of(contents);
    gone_.assign(stretches_.size(), false);
    due_ = 0;
}

bool Outbox::holds(const Block& block) const { return sent_holds(sent_path_, sent_, block.bytes); }

void Outbox::mark_gone(const Block& block) {
    ++due_;
    // From an earlier reading (or none held): the books find it at the rewrite.
    if (!file_ || !std::less_equal<>()(file_->data(), block.bytes.data()) ||
        !std::less<>()(block.bytes.data(), file_->data() + file_->size()))
        return;
    const std::size_t offset = block.offset_in(*file_);
    auto at = std::lower_bound(stretches_.begin(), stretches_.end(), offset,
                               [](const traffic::Stretch& s, std::size_t offset) { return s.offset < offset; });
    if (at != stretches_.end() && at->offset == offset && at->block)
        gone_[static_cast<std::size_t>(at - stretches_.begin())] = true;
}

void Outbox::confirm(const Block& block) {
    const std::filesystem::path& path = sent_path_;
    const std::string location = "appending to " + std::string(sent_name);
    struct stat before {};
    const bool created = ::lstat(path.c_str(), &before) != 0 && errno == ENOENT;
    Descriptor fd;
    struct stat status {};
    if (int error = open_and_stat(path, O_WRONLY | O_CREAT | O_APPEND, fd, status, 0666))
        fail(error, FileOperation::open_append, location);
    // The null and full devices stand in for a bottomless and a full disk; nothing else that is no plain file.
    if (!system::is_usable_kind(status, system::FileUse::write)) fail(EISDIR, FileOperation::open_append, location);
    // sent.out keeps whole blocks only: a failed append is cut back to where it began.
    if (int error = system::append_or_cut_back(fd.get(), block.bytes)) fail(error, FileOperation::write, location);
    if (int close_error = fd.close()) fail(close_error, FileOperation::close, location);
    if (created)
        if (int sync_error = sync_folder(folder_)) fail(sync_error, FileOperation::write, location);
    if (S_ISREG(status.st_mode))
        sent_.add(block.bytes, static_cast<std::uint64_t>(status.st_size));
    mark_gone(block);
}

Rewrite Outbox::write_back() {
    if (due_ == 0) return {};
    // One attempt: what a failure leaves in both files the next start takes out.
    due_ = 0;
    FolderLock traffic_lock = FolderLock::take(folder_, FolderRole::traffic);
    // The file as it is now: velmora may have appended since it was read.
    const std::filesystem::path path = real_file(file_in(folder_, traffic_name));
    const std::string location = "reading " + std::string(traffic_name);
    Descriptor fd;
    struct stat status {};
    bool plain = false;
    int error = open_to_read(path, fd, status, plain);
    if (error == ENOENT || (!error && !plain)) return {}; // no file, or none that holds blocks
    if (error) fail(error, FileOperation::read, location);
    if (!file_) return reconcile(path);
    const std::string_view was = *file_;
    const std::size_t same = same_start(fd.get(), was, location);
    // velmora only appends: at the end, or over a Ctrl-Z near it, which ends the data.
    if (same < was.size() && same < std::min(was.find('\x1a'), was.size())) return reconcile(path);

    Rewrite done;
    std::vector<std::string_view> pieces = traffic::without_gone(was, stretches_, gone_, same);
    for (bool gone : gone_) done.removed += gone;
    done.stretches_closed = closings(was, pieces);
    const std::string appended = rest_of(fd.get(), same, location);
    pieces.push_back(appended);
    fd.close();
    replace_traffic(path, pieces);
    forget_read();
    return done;
}

Rewrite Outbox::reconcile(const std::filesystem::path& path) {
    bool found = false;
    traffic::TrafficContents contents = traffic::read_blocks(read_or_fail(path, traffic_name, found));
    const std::vector<traffic::Stretch> stretches = traffic::stretches_of(contents);
    std::vector<bool> gone(stretches.size(), false);
    Rewrite done;
    for (std::size_t i = 0, block = 0; i < stretches.size(); ++i)
        if (stretches[i].block && holds(contents.blocks[block++])) {
            gone[i] = true;
            ++done.removed;
        }
    if (done.removed > 0) {
        const std::string_view file = *contents.file;
        const std::vector<std::string_view> pieces = traffic::without_gone(file, stretches, gone, file.size());
        done.stretches_closed = closings(file, pieces);
        replace_traffic(path, pieces);
    }
    forget_read();
    return done;
}

void Outbox::forget_read() {
    file_.reset();
    stretches_.clear();
    gone_.clear();
    due_ = 0;
}

void Outbox::replace_traffic(const std::filesystem::path& path, const std::vector<std::string_view>& pieces) {
    const std::string location = "rewriting " + std::string(traffic_name);
    // Only a file still there is rewritten: one deleted meanwhile is not made again.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fail(errno, FileOperation::open_write, location);
    system::FileReplacement replacement;
    if (int error = replacement.begin(path, temporary_name)) fail(error, FileOperation::open_write, location);
    if (int error = replacement.commit(pieces)) fail(error, FileOperation::write, location);
}

} // namespace velmora::send
