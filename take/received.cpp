// SPDX-License-Identifier: GPL-3.0-or-later
#include "take/received.hpp"

#include "system/file_recipes.hpp"
#include "system/run_error.hpp"
#include "system/text.hpp"

#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::take {

namespace {

using system::FileOperation;
using system::to_upper;

// Turns kept messages into counted text records and reads them back, so that a message taken
// earlier can be recognised on a later run. Opening loads the whole file through a parser that
// sorts each stretch into a record, a torn end or damage, and a writer also cuts the torn end off.
// Lookups use the loaded list alone, and keeping a message writes to the file before it adds to
// the list. Writer and parser share these markers and the field names, so a change on one side
// must be made on the other.
constexpr std::string_view begin_line = "--- velmora-take kept message\n";
constexpr std::string_view end_line = "\n--- end\n";
/// No field of a record is longer: a BBS line is bounded well below it.
constexpr std::size_t max_field = 8192;
/// No text is longer than the session reads.
constexpr std::size_t max_text = std::size_t{16} << 20;

/// A field's value on one line: a line end the BBS could not have sent becomes a blank.
std::string one_line(std::string_view value) {
    // The value is cut at max_field bytes without notice. The blanks keep it from ending its line
    // early, which parse_one would take for the start of another field.
    std::string out(value.substr(0, max_field));
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

struct Field {
    std::string_view name;
    std::string Kept::*member;
};

// Number and Text are not in this table, because parse_one converts the one to an int and takes
// the other by its byte count. A written name that is known in neither place makes the whole
// record damaged when it is read back.
const Field fields[] = {
    {"Bbs", &Kept::bbs},   {"Taken", &Kept::taken}, {"Bid", &Kept::bid},     {"From", &Kept::from},
    {"To", &Kept::to},     {"At", &Kept::at},       {"Date", &Kept::date},   {"Title", &Kept::title},
    {"Status", &Kept::status}, {"Listed", &Kept::listed},
};

void put(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += one_line(value);
    out += '\n';
}

// Torn means the input runs out while it could still become a record; damaged means that no
// further bytes could make it one.
enum class Parsed { record, torn, damaged };

/// One record at the start of `rest`; `used` the bytes it took.
Parsed parse_one(std::string_view rest, Kept& kept, std::size_t& used) {
    // An input that ends inside the marker, as in "--- vel", is torn; anything else that does not
    // begin with the marker is damaged.
    if (!rest.starts_with(begin_line)) return begin_line.starts_with(rest) ? Parsed::torn : Parsed::damaged;
    std::size_t at = begin_line.size();
    bool has_number = false;
    for (;;) {
        std::size_t end = rest.find('\n', at);
        // The 16 spare bytes leave room for the name and ": " before a value of full length. A
        // last line without a line end is torn up to 8208 bytes and damaged beyond that.
        if (end == std::string_view::npos) return rest.size() - at > max_field + 16 ? Parsed::damaged : Parsed::torn;
        std::string_view line = rest.substr(at, end - at);
        at = end + 1;
        std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) return Parsed::damaged;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 2);
        // Text has to be the last field, since the counted bytes follow it directly, and Number
        // must come before it. The other fields may come in another order, and stay empty when
        // absent.
        if (name == "Text") {
            std::size_t size = 0;
            if (!value.ends_with(" bytes")) return Parsed::damaged;
            value.remove_suffix(6);
            auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), size);
            // The whole value has to be digits, so "152x bytes" is refused. The bound on size also
            // keeps the sums below from overflowing.
            if (error != std::errc() || ptr != value.data() + value.size() || size > max_text || !has_number)
                return Parsed::damaged;
            // With a size of 152 and 100 bytes left, the tail is empty and the record is torn.
            // With 155 left, the tail is the three bytes after the text, and they must be the
            // start of end_line.
            if (rest.size() - at < size + end_line.size()) {
                // Torn only if what there is could be the start of it.
                std::string_view tail = rest.substr(std::min(rest.size(), at + size));
                return end_line.starts_with(tail) ? Parsed::torn : Parsed::damaged;
            }
            // The count finds the end and the marker only confirms it, so a text with a line "---
            // end" of its own is still read whole.
            if (rest.substr(at + size, end_line.size()) != end_line) return Parsed::damaged;
            kept.text = std::string(rest.substr(at, size));
            used = at + size + end_line.size();
            return Parsed::record;
        }
        if (name == "Number") {
            auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), kept.number);
            if (error != std::errc() || ptr != value.data() + value.size()) return Parsed::damaged;
            has_number = true;
            continue;
        }
        bool known = false;
        for (const Field& f : fields)
            if (name == f.name) {
                // A field that comes twice keeps its last value.
                kept.*f.member = std::string(value);
                known = true;
            }
        if (!known) return Parsed::damaged;
    }
}

} // namespace

std::string record_of(const Kept& kept) {
    std::string out(begin_line);
    put(out, "Bbs", kept.bbs);
    put(out, "Taken", kept.taken);
    put(out, "Number", std::to_string(kept.number));
    // Bid, At and Status are left out when empty, and parse_one leaves an absent field empty, so
    // such a record reads back the same.
    if (!kept.bid.empty()) put(out, "Bid", kept.bid);
    put(out, "From", kept.from);
    put(out, "To", kept.to);
    if (!kept.at.empty()) put(out, "At", kept.at);
    put(out, "Date", kept.date);
    put(out, "Title", kept.title);
    if (!kept.status.empty()) put(out, "Status", kept.status);
    put(out, "Listed", kept.listed);
    out += "Text: " + std::to_string(kept.text.size()) + " bytes\n";
    // The text does not go through one_line, because same_message compares it byte for byte.
    out += kept.text;
    out += end_line;
    return out;
}

ReceivedContents parse_received(std::string_view bytes) {
    ReceivedContents contents;
    bool in_damage = false;
    for (std::size_t at = 0; at < bytes.size();) {
        Kept kept;
        std::size_t used = 0;
        switch (parse_one(bytes.substr(at), kept, used)) {
        case Parsed::record:
            contents.kept.push_back(std::move(kept));
            at += used;
            in_damage = false;
            continue;
        case Parsed::torn:
            contents.torn_at = at;
            return contents;
        case Parsed::damaged: {
            // Damage counts once for each stretch: three bad lines between two records add one to
            // unreadable, not three.
            if (!in_damage) ++contents.unreadable;
            in_damage = true;
            // On to the next line that may begin a record.
            std::size_t next = bytes.find('\n', at);
            // Going past the line end, or to the end of the bytes, moves the loop forward on each
            // damaged line, so it cannot stick at one place.
            at = next == std::string_view::npos ? bytes.size() : next + 1;
            continue;
        }
        }
    }
    return contents;
}

bool same_message(Kind kind, const Kept& kept, const Kept& read) {
    // JNOS numbers are not compared, so a message kept as number 5 and now read as number 4 can
    // still match.
    if (kind != Kind::jnos && kept.number != read.number) return false;
    // Letter case is ignored in From, To and At only. Bbs, Taken, Status and Listed take no part
    // in the match.
    return to_upper(kept.from) == to_upper(read.from) && to_upper(kept.to) == to_upper(read.to) &&
           to_upper(kept.at) == to_upper(read.at) && kept.date == read.date && kept.title == read.title &&
           kept.bid == read.bid && kept.text == read.text;
}

Received Received::open(const std::filesystem::path& folder, bool for_writing) {
    Received r;
    r.folder_ = folder;
    const std::filesystem::path path = folder / std::string(file_name);
    const std::string name(file_name);
    int flags = (for_writing ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
    struct stat before {};
    // Asked before the open, because O_CREAT leaves no sign of whether the file was there already.
    // keep needs the answer to know whether the folder must be synced.
    r.created_ = for_writing && ::lstat(path.c_str(), &before) != 0 && errno == ENOENT;
    // O_NONBLOCK lets the open of a FIFO return instead of waiting for a writer, so that the file
    // type check is reached; the flag is taken off again before the reading. O_NOFOLLOW makes a
    // symbolic link at this name fail.
    system::Descriptor fd(::open(path.c_str(), flags | O_NONBLOCK, 0666));
    if (!fd.valid()) {
        if (!for_writing && errno == ENOENT) return r;
        system::fail(errno, for_writing ? FileOperation::open_write : FileOperation::open_read, "opening " + name);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) system::fail(errno, FileOperation::open_read, "opening " + name);
    // A FIFO or device named received.out could block the run or swallow what is kept.
    if (!S_ISREG(status.st_mode)) system::fail(EINVAL, FileOperation::open_read, "opening " + name + " (not a regular file)");
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    std::string bytes;
    if (int error = system::read_all(fd.get(), bytes)) system::fail(error, FileOperation::read, "reading " + name);
    r.contents_ = parse_received(bytes);
    if (for_writing && r.contents_.torn_at != std::string::npos) {
        // A file of 1000 bytes with its torn record at 900 is cut to 900, and torn_cut_ becomes
        // 100. Without for_writing the torn end stays in the file.
        r.torn_cut_ = bytes.size() - r.contents_.torn_at;
        if (::ftruncate(fd.get(), static_cast<off_t>(r.contents_.torn_at)) != 0 || system::sync(fd.get()) != 0)
            system::fail(errno, FileOperation::write, "cutting the unfinished record off " + name);
    }
    // Only a writer holds on to the descriptor, so keep needs a Received that was opened with
    // for_writing.
    if (for_writing) r.fd_ = std::move(fd);
    return r;
}

const Kept* Received::find(Kind kind, const Kept& read) const {
    // The pointer returned leads into contents_.kept. A later keep may move the elements of that
    // vector, so the pointer must not be used after one.
    for (const Kept& k : contents_.kept)
        if (same_message(kind, k, read)) return &k;
    return nullptr;
}

void Received::keep(const Kept& kept) {
    const std::string name(file_name);
    if (int error = system::append_or_cut_back(fd_.get(), record_of(kept)))
        system::fail(error, FileOperation::write, "writing " + name);
    // Syncing the folder secures the name of a new file. created_ is cleared only once that has
    // worked, so after a failure the next keep tries it again.
    if (created_) {
        if (int error = system::sync_folder(folder_)) system::fail(error, FileOperation::write, "writing " + name);
        created_ = false;
    }
    contents_.kept.push_back(kept);
}

} // namespace velmora::take
