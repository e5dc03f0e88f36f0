// SPDX-License-Identifier: GPL-3.0-or-later
// A read channel holds the file's data up to its first Ctrl-Z. An append
// channel's flush takes the folder's traffic lock and opens the file by name
// again, so it writes to the file that bears the name then. Every system error
// becomes a RunError that names the operation and the file as the program spelt
// it.
#include "system/channels.hpp"

#include "system/number_form.hpp"
#include "system/file_io.hpp"
#include "system/file_recipes.hpp"
#include "system/folder_lock.hpp"
#include "system/run_error.hpp"
#include "system/signal_waker.hpp"
#include "system/text.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::system {
namespace {

constexpr char ctrl_z = '\x1a';
// An append looks for a Ctrl-Z only this far back from the end.
constexpr off_t append_window = 128;

/// The traffic lock, waited for until a signal asks the run to stop.
FolderLock take_traffic_lock(const std::filesystem::path& folder) {
    std::optional<FolderLock> lock = FolderLock::take_unless_stopped(folder, FolderRole::traffic);
    if (!lock) throw waker::Stopped{waker::hung_up() ? waker::Stop::hangup : waker::Stop::interrupt};
    return std::move(*lock);
}

std::string_view line_ending(Ending ending) { return ending == Ending::line_end ? "\r\n" : ""; }

/// 0 when `fd` came open on `path`, a file fit for `use`, its status then in
/// `status`; else the errno (of the opening, when it failed) or wrong_kind.
int check_opened(const Descriptor& fd, const std::filesystem::path& path, FileUse use, struct stat& status) {
    if (!fd.valid()) return opening_error(path, errno);
    if (::fstat(fd.get(), &status) != 0) return errno;
    return is_usable_kind(status, use) ? 0 : wrong_kind;
}

bool is_folder(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// ".<name>.XXXXXX", as a FileReplacement names them.
bool is_temporary_of(std::string_view file, std::string_view name) {
    if (file.size() != name.size() + 2 + FileReplacement::random_letters || file[0] != '.' || file[name.size() + 1] != '.')
        return false;
    if (!equal_ignoring_case(file.substr(1, name.size()), name)) return false;
    std::string_view letters = file.substr(name.size() + 2);
    return std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

class Reading {
public:
    explicit Reading(std::string data) : data_(std::move(data)) {}

    bool at_end() const { return next_ >= data_.size(); }

    /// The text up to the first of `stops` or the end, NULs dropped. The stop is
    /// consumed, and after a CR an LF right behind it.
    std::string take(std::string_view stops) {
        std::size_t stop = std::min(data_.find_first_of(stops, next_), data_.size());
        std::string text;
        text.reserve(stop - next_);
        std::copy_if(data_.begin() + static_cast<std::ptrdiff_t>(next_),
                     data_.begin() + static_cast<std::ptrdiff_t>(stop), std::back_inserter(text),
                     [](char c) { return c != '\0'; });
        next_ = stop;
        if (next_ < data_.size()) {
            bool cr = data_[next_] == '\r';
            ++next_;
            if (cr && next_ < data_.size() && data_[next_] == '\n') ++next_;
        }
        return text;
    }

private:
    std::string data_; // up to the first Ctrl-Z
    std::size_t next_ = 0;
};

class Replacement {
public:
    /// Renames a temporary over the target at commit; without one (a device) the
    /// bytes go straight to `device`.
    explicit Replacement(FileReplacement file) : file_(std::move(file)) {}
    explicit Replacement(Descriptor device) : device_(std::move(device)) {}

    void add(std::string_view bytes) { pending_ += bytes; }

    /// 0 or the errno; on failure the target is as it was.
    int commit() {
        if (!device_.valid()) return file_.commit(pending_);
        if (int error = write_all(device_.get(), pending_, -1)) return error;
        if (int error = sync(device_.get())) return error;
        return device_.close();
    }

private:
    FileReplacement file_;
    Descriptor device_;
    std::string pending_;
};

/// Where appended bytes go in a regular file of `length` bytes: the first Ctrl-Z
/// among its last 128 bytes, or its end.
int append_position(int fd, off_t length, off_t& position) {
    off_t window = std::min(length, append_window);
    std::string tail;
    if (int error = read_at(fd, length - window, static_cast<std::size_t>(window), tail)) return error;
    std::size_t mark = tail.find(ctrl_z);
    position = length - window + static_cast<off_t>(mark == std::string::npos ? tail.size() : mark);
    return 0;
}

/// Opens `path` for appending, creating it when it is not there; `made` is the
/// file this call created (the target of a link to nothing), or empty. -1 and
/// errno on failure.
int open_for_append(const std::filesystem::path& path, std::filesystem::path& made) {
    made.clear();
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open_without_waiting(path, O_RDWR);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open_without_waiting(path, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            made = path;
            take_folder_group(fd, path.parent_path());
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    // A symbolic link to nothing: the file it names is made, and is the one to
    // remove again if the block cannot be written.
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (!error) {
        if (target.is_relative()) target = path.parent_path() / target;
        int fd = open_without_waiting(target, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            made = target;
            take_folder_group(fd, target.parent_path());
            return fd;
        }
    }
    return open_without_waiting(path, O_RDWR | O_CREAT, 0666);
}

/// One file, told apart from a later one that got its inode number.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};

    explicit FileId(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), changed(status.st_ctim) {}
    bool same(const struct stat& status) const {
        return status.st_dev == device && status.st_ino == inode && status.st_ctim.tv_sec == changed.tv_sec &&
               status.st_ctim.tv_nsec == changed.tv_nsec;
    }
};

/// Another program (the sender) may rename, delete or rewrite the file while a
/// message is typed, so the bytes go, under the folder's traffic lock, to the
/// file that has the name at the moment they are written, at the place found in it then.
class Appending {
public:
    /// `created` is the file that opening made, removed again if it never gets a byte.
    /// `made` is where that file is (the name, or the target of a link to nothing).
    Appending(std::filesystem::path folder, std::string name, std::optional<FileId> created,
              std::filesystem::path made)
        : folder_(std::move(folder)), name_(std::move(name)), created_(created), made_(std::move(made)) {}

    void add(std::string_view bytes) { pending_ += bytes; }

    /// 0 or the errno. On failure the file holds what it held before, byte for
    /// byte, and the bytes stay pending.
    int flush() {
        if (pending_.empty()) return 0;
        FolderLock lock = take_traffic_lock(folder_);
        const std::filesystem::path path = folder_ / resolve_name(folder_, name_);
        std::filesystem::path made;
        Descriptor fd(open_for_append(path, made));
        struct stat status {};
        int error = check_opened(fd, path, FileUse::write, status);
        if (error && !fd.valid()) return error;
        off_t position = -1;
        if (!error && S_ISREG(status.st_mode)) error = append_position(fd.get(), status.st_size, position);
        if (!error) error = append_or_cut_back(fd.get(), pending_, position);
        // A file this flush created holds the message only once its name is on the
        // disk as well, so the folder is synced too. The file is closed first: a flush
        // then holds no more descriptors at once than the opening did, so one that
        // passed opening is not short of them here.
        if (!error && !made.empty()) {
            (void)fd.close();
            error = sync_folder(made.parent_path());
        }
        if (error) {
            if (!made.empty()) ::unlink(made.c_str());
            // Put back as it was, the file that opening made is still unused.
            struct stat after {};
            if (created_ && ::fstat(fd.get(), &after) == 0 && after.st_dev == created_->device &&
                after.st_ino == created_->inode)
                created_ = FileId(after);
            return error;
        }
        // The bytes are on the disk: a failing close loses nothing.
        (void)fd.close();
        pending_.clear();
        wrote_ = true;
        return 0;
    }

    int close() {
        int error = flush();
        remove_if_unused();
        return error;
    }

    /// Removes the file that opening created when no byte went into it, so that a
    /// run that wrote no message leaves no empty traffic.out of its own behind.
    void remove_if_unused() noexcept {
        if (!created_ || wrote_) return;
        const FileId id = *std::exchange(created_, std::nullopt);
        try {
            // A run that a signal stops does not wait for the lock: the file stays.
            if (!FolderLock::take_unless_stopped(folder_, FolderRole::traffic)) return;
            struct stat status {};
            if (::lstat(made_.c_str(), &status) == 0 && id.same(status) && S_ISREG(status.st_mode) &&
                status.st_size == 0)
                ::unlink(made_.c_str());
        } catch (...) {
            // Without the lock the file stays; an empty file costs nothing.
        }
    }

private:
    std::filesystem::path folder_;
    std::string name_;
    std::optional<FileId> created_;
    std::filesystem::path made_;
    bool wrote_ = false;
    std::string pending_;
};

/// What open_write opens: a temporary beside the file, or the device itself.
Replacement start_replacement(const std::filesystem::path& folder, std::string_view name) {
    std::string location = "opening " + std::string(name);
    if (!is_folder(folder)) throw RunError("Path not found", location);
    std::filesystem::path path = folder / resolve_name(folder, name);

    struct stat status {};
    bool exists = ::stat(path.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) fail(errno, FileOperation::open_write, location);
    if (exists && !is_usable_kind(status, FileUse::write)) fail(wrong_kind, FileOperation::open_write, location);
    if (exists && ::access(path.c_str(), W_OK) != 0) fail(errno, FileOperation::open_write, location);

    if (exists && !S_ISREG(status.st_mode)) {
        // A device cannot be replaced by renaming; it gets the bytes directly.
        Descriptor fd(open_without_waiting(path, O_WRONLY));
        struct stat opened {};
        if (int error = check_opened(fd, path, FileUse::write, opened)) fail(error, FileOperation::open_write, location);
        return Replacement(std::move(fd));
    }

    FileReplacement file;
    if (int error = file.begin(path)) fail(error, FileOperation::open_write, location);
    return Replacement(std::move(file));
}

void check_number(int channel) {
    if (channel < 1 || channel > Channels::count)
        throw std::logic_error("channel " + std::to_string(channel) + " does not exist");
}

} // namespace

std::filesystem::path resolve_name(const std::filesystem::path& folder, std::string_view name) {
    // The name as spelt wins over any other spelling, so the folder need not be read for it.
    struct stat status {};
    if (::lstat((folder / name).c_str(), &status) == 0) return std::filesystem::path(name);
    std::vector<std::string> matches;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string found = entry->path().filename().string();
        if (found == name) return found;
        if (equal_ignoring_case(found, name)) matches.push_back(std::move(found));
    }
    if (matches.empty()) return std::filesystem::path(name);
    return *std::min_element(matches.begin(), matches.end());
}

class Channel {
public:
    Channel(std::string name, std::variant<Reading, Replacement, Appending> file)
        : name(std::move(name)), file(std::move(file)) {}

    std::string name; // as the program spelt it, for error locations
    std::variant<Reading, Replacement, Appending> file;
};

namespace {

/// The data of a channel open for reading; any other channel is a misuse.
Reading& reading_of(Channel& open, int channel, std::string_view operation) {
    auto* reading = std::get_if<Reading>(&open.file);
    if (reading == nullptr)
        throw std::logic_error(std::string(operation) + " on channel " + std::to_string(channel) +
                               ", not open for reading");
    return *reading;
}

/// The same, for a read that needs data left: at the end, the run ends.
Reading& unread_of(Channel& open, int channel, std::string_view operation) {
    Reading& reading = reading_of(open, channel, operation);
    if (reading.at_end()) throw RunError("Input past end of file", "reading " + open.name);
    return reading;
}

} // namespace

Channels::Channels(std::filesystem::path folder)
    : folder_(folder.empty() ? std::filesystem::path(".") : std::move(folder)) {}

Channels::~Channels() { abandon_all(); }

std::filesystem::path Channels::resolve(std::string_view name) const { return resolve_name(folder_, name); }

void Channels::open_read(int channel, std::string_view name) {
    close(channel);
    std::string location = "opening " + std::string(name);
    if (!is_folder(folder_)) throw RunError("Path not found", location);
    const std::filesystem::path path = folder_ / resolve(name);
    Descriptor fd(open_without_waiting(path, O_RDONLY));
    struct stat status {};
    if (int error = check_opened(fd, path, FileUse::read, status)) fail(error, FileOperation::open_read, location);
    std::string data;
    if (int error = read_all(fd.get(), data)) fail(error, FileOperation::open_read, location);
    data.resize(std::min(data.find(ctrl_z), data.size()));
    channels_[channel] = std::make_unique<Channel>(std::string(name), Reading(std::move(data)));
}

void Channels::open_write(int channel, std::string_view name) {
    close(channel);
    channels_[channel] = std::make_unique<Channel>(std::string(name), start_replacement(folder_, name));
}

void Channels::check_replaceable(std::string_view name) const {
    // Made and dropped again: what open_write would meet, it meets now.
    (void)start_replacement(folder_, name);
    // Whether a sticky folder lets another user's file be renamed over only the
    // rename tells; so the file is replaced by its own bytes now, before the
    // typing, rather than found out after it. Once replaced the file is this
    // user's, and the next check passes without a rename.
    int error = 0;
    if (try_replacing(folder_ / resolve(name), error) != TrialStep::none)
        fail(error, FileOperation::open_write, "opening " + std::string(name));
}

void Channels::remove_stale_temporaries(std::string_view name) const {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& path = entry->path();
        struct stat status {};
        if (is_temporary_of(path.filename().string(), name) && ::lstat(path.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode))
            ::unlink(path.c_str());
    }
}

void Channels::open_append(int channel, std::string_view name) {
    close(channel);
    std::string location = "opening " + std::string(name);
    if (!is_folder(folder_)) throw RunError("Path not found", location);
    // Making the file is a change of it too; and the lock and the file together
    // are what each flush will need.
    FolderLock lock = take_traffic_lock(folder_);
    std::filesystem::path made;
    const std::filesystem::path path = folder_ / resolve(name);
    Descriptor fd(open_for_append(path, made));
    struct stat status {};
    if (int error = check_opened(fd, path, FileUse::write, status)) fail(error, FileOperation::open_append, location);
    std::optional<FileId> created;
    if (!made.empty()) created = FileId(status);
    channels_[channel] =
        std::make_unique<Channel>(std::string(name), Appending(folder_, std::string(name), created, made));
}

void Channels::write_text(int channel, std::string_view text, Ending ending) {
    Channel& open = open_channel(channel, "write_text");
    auto add = [&](auto& file) {
        file.add(text);
        file.add(line_ending(ending));
    };
    if (auto* replacement = std::get_if<Replacement>(&open.file)) add(*replacement);
    else if (auto* appending = std::get_if<Appending>(&open.file)) add(*appending);
    else throw std::logic_error("write_text on channel " + std::to_string(channel) + ", open for reading");
}

void Channels::write_number(int channel, long value, Ending ending) {
    write_text(channel, number_form(value), ending);
}

std::string Channels::read_line(int channel) {
    return unread_of(open_channel(channel, "read_line"), channel, "read_line").take("\r");
}

std::int16_t Channels::read_integer(int channel) {
    Channel& open = open_channel(channel, "read_integer");
    IntegerField field = parse_leading_integer(unread_of(open, channel, "read_integer").take(",\r"));
    if (field.status == FieldStatus::overflow) throw RunError("Overflow", "reading " + open.name);
    return field.value;
}

bool Channels::at_end(int channel) {
    return reading_of(open_channel(channel, "at_end"), channel, "at_end").at_end();
}

void Channels::flush(int channel) {
    Channel& open = open_channel(channel, "flush");
    // A replacement only reaches the disk whole, at close.
    if (auto* appending = std::get_if<Appending>(&open.file)) {
        if (int error = appending->flush()) fail(error, FileOperation::write, "writing " + open.name);
    }
}

void Channels::close(int channel) {
    check_number(channel);
    // Closed whatever happens: a failed close drops what could not be written.
    std::unique_ptr<Channel> closing = std::move(channels_[channel]);
    if (!closing) return;
    int error = 0;
    if (auto* replacement = std::get_if<Replacement>(&closing->file)) error = replacement->commit();
    else if (auto* appending = std::get_if<Appending>(&closing->file)) error = appending->close();
    if (error) fail(error, FileOperation::close, "closing " + closing->name);
}

void Channels::abandon_all() {
    for (auto& channel : channels_) {
        if (!channel) continue;
        if (auto* appending = std::get_if<Appending>(&channel->file)) appending->remove_if_unused();
        channel.reset();
    }
}

bool Channels::claim_folder() {
    if (!claim_) claim_ = FolderLock::try_take(folder_, FolderRole::composer);
    return claim_.has_value();
}

Channel& Channels::open_channel(int channel, std::string_view operation) {
    check_number(channel);
    if (!channels_[channel])
        throw std::logic_error(std::string(operation) + " on channel " + std::to_string(channel) + ", which is not open");
    return *channels_[channel];
}

bool Channels::exists(std::string_view name) const {
    // A folder that is gone is for open_read to report, as it does.
    if (!is_folder(folder_)) return true;
    struct stat status {};
    return ::stat((folder_ / resolve(name)).c_str(), &status) == 0 || errno != ENOENT;
}

} // namespace velmora::system
