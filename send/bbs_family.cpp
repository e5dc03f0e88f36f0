// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the BBS families, written from their recorded sessions
// (tests/fixtures/bbs), and the plain matcher of their forms. The matcher
// walks a form over a line of at most max_form_line bytes, remembering the
// places that failed, so it costs at most forms x line length per wildcard
// and never more, whatever the BBS sends.
#include "send/bbs_family.hpp"

#include "send/bbs_session.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora::send {

namespace {

/// No prompt or answer is longer; a longer line matches no form.
constexpr std::size_t max_form_line = 512;

std::vector<Family> make_families() {
    Family fbb;
    fbb.name = "F6FBB";
    fbb.versions = "7.0.11";
    fbb.shows = {"[FBB-*]", "* BBS. TELNET Access"};
    fbb.login = {"Callsign :"};
    fbb.password = {"Password :"};
    fbb.bad_login = {"Invalid callsign*", "Unregistered callsign*", "Password error*"};
    fbb.read_only = {"Go on anyway (Y/N) ?"};
    fbb.command = {"(#) * BBS (H for help) >"};
    fbb.title = {"Enter the title for this message to @ :"};
    fbb.text = {"Enter the text for this message, end with Ctrl-Z or /EX on a blank line) :"};
    fbb.confirmation = {{.text = "Bid: @ Size: # bytes", .bid = 0, .size = 1, .line_end_bytes = 1}};
    fbb.duplicate = {{.text = "Message for @ has been cancelled (message has no title).", .destination = 0}};
    fbb.notice = {"We have no forwarding route for *", "WP has no routing to *"};
    fbb.cuts_title_over = 60;
    fbb.carries_high_bytes = true;

    Family bpq;
    bpq.name = "LinBPQ";
    bpq.versions = "6.0.25";
    bpq.shows = {"[BPQ-*]", "BPQ:*} Connected to BBS"};
    bpq.login = {"user:"};
    bpq.password = {"password:"};
    bpq.node = {"Connected to * Telnet Server"};
    bpq.node_command = "BBS";
    bpq.new_user = {"Please enter your Name\n>"};
    bpq.bad_login = {"Too many attempts - Disconnected"};
    // Its prompt is the sysop's to set ("de N0BBS>"): a line with words and a ">" at its end, learnt at login.
    bpq.command = {"@*>"};
    bpq.title = {"Enter Title (only):"};
    bpq.text = {"Enter Message Text (end with /ex or ctrl/z)"};
    bpq.confirmation = {{.text = "Message: # Bid: @ Size: #", .bid = 1, .size = 2, .line_end_bytes = 2}};
    bpq.trailer = {"\\@BBS specified, but no forwarding info is available - msg may not be delivered"};
    bpq.duplicate = {{.text = "\\*\\*\\* Error- Duplicate BID"}};
    bpq.cuts_destination_over = 6;

    Family jnos;
    jnos.name = "JNOS";
    jnos.versions = "2.0o";
    jnos.shows = {"[JNOS-*]", "JNOS (@)"};
    jnos.login = {"login:"};
    jnos.password = {"Password:"};
    jnos.bad_login = {"Login incorrect"};
    jnos.command = {"Area: @ Current msg\\# #.\n*>"};
    jnos.title = {"Subject:"};
    jnos.text = {"Enter message. End with /EX or ^Z in first column (^A aborts):"};
    jnos.one_key = {{"Send(N=no)?", "Y"}};
    // JNOS names no BID when it takes a message: the answer to its one-key question is the proof.
    jnos.confirmation = {{.text = "Msg queued", .after_one_key = true}};
    jnos.duplicate = {{.text = "Already have @", .bid = 0}};
    jnos.same_session_duplicates = true;

    return {fbb, bpq, jnos};
}

template <typename T>
void add_all(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

Family make_fallback() {
    Family all;
    all.name = "an unknown BBS";
    for (const Family& f : known_families()) {
        add_all(all.shows, f.shows);
        add_all(all.login, f.login);
        add_all(all.password, f.password);
        add_all(all.new_user, f.new_user);
        add_all(all.bad_login, f.bad_login);
        add_all(all.read_only, f.read_only);
        add_all(all.command, f.command);
        add_all(all.title, f.title);
        add_all(all.text, f.text);
        add_all(all.one_key, f.one_key);
        add_all(all.trailer, f.trailer);
        add_all(all.duplicate, f.duplicate);
        add_all(all.notice, f.notice);
        add_all(all.node, f.node);
        if (!f.node_command.empty()) all.node_command = f.node_command;
        for (const Form& c : f.confirmation)
            if (c.bid >= 0) all.confirmation.push_back(c); // a proof that names no BID is a family's own
    }
    all.login.push_back("call sign :");
    all.login.push_back("callsign:");
    // The strictest of each rule.
    all.cuts_destination_over = 6;
    all.cuts_title_over = 60;
    all.carries_high_bytes = false;
    all.same_session_duplicates = true;
    return all;
}

struct Token {
    enum Kind { literal, blank, digits, word, any } kind;
    char c = 0;
};

std::vector<Token> tokens_of(std::string_view form) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < form.size(); ++i) {
        char c = form[i];
        if (c == '\\' && i + 1 < form.size()) tokens.push_back({Token::literal, form[++i]});
        else if (c == ' ') tokens.push_back({Token::blank});
        else if (c == '#') tokens.push_back({Token::digits});
        else if (c == '@') tokens.push_back({Token::word});
        else if (c == '*') tokens.push_back({Token::any});
        else tokens.push_back({Token::literal, c});
    }
    return tokens;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Matches one form line against one normalized line.
class Matcher {
public:
    Matcher(const std::vector<Token>& tokens, std::string_view line)
        : tokens_(tokens), line_(line), failed_((tokens.size() + 1) * (line.size() + 1), false) {}

    bool run(std::vector<std::string>* captures) {
        std::size_t count = 0;
        for (const Token& t : tokens_) count += t.kind == Token::digits || t.kind == Token::word;
        spans_.assign(count, {0, 0});
        if (!at(0, 0, 0)) return false;
        if (captures)
            for (auto [from, to] : spans_) captures->emplace_back(line_.substr(from, to - from));
        return true;
    }

private:
    bool at(std::size_t t, std::size_t l, std::size_t capture) {
        if (t == tokens_.size()) return l == line_.size();
        std::size_t key = t * (line_.size() + 1) + l;
        if (failed_[key]) return false;
        const Token& token = tokens_[t];
        bool ok = false;
        switch (token.kind) {
        case Token::literal:
            ok = l < line_.size() && lower(line_[l]) == lower(token.c) && at(t + 1, l + 1, capture);
            break;
        case Token::blank:
            ok = l < line_.size() && line_[l] == ' ' && at(t + 1, l + 1, capture);
            break;
        case Token::any:
            for (std::size_t end = l; !ok && end <= line_.size(); ++end) ok = at(t + 1, end, capture);
            break;
        case Token::digits:
        case Token::word: {
            // The longest run first.
            std::size_t most = l;
            while (most < line_.size() && (token.kind == Token::digits ? is_digit(line_[most]) : line_[most] != ' '))
                ++most;
            for (std::size_t end = most; !ok && end > l; --end) {
                ok = at(t + 1, end, capture + 1);
                if (ok) spans_[capture] = {l, end};
            }
            break;
        }
        }
        if (!ok) failed_[key] = true;
        return ok;
    }

    const std::vector<Token>& tokens_;
    std::string_view line_;
    std::vector<bool> failed_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

std::string hex(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

} // namespace

const std::vector<Family>& known_families() {
    static const std::vector<Family> families = make_families();
    return families;
}

const Family& fallback_family() {
    static const Family fallback = make_fallback();
    return fallback;
}

std::string normalized(std::string_view line) {
    std::string out;
    for (char ch : line) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\b') {
            if (!out.empty()) out.pop_back();
        } else if (c == '\t' || c == ' ') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (c >= 0x20 && c != 0x7f) {
            out += ch;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool matches(std::string_view form, std::string_view line, std::vector<std::string>* captures) {
    if (line.size() > max_form_line) return false;
    return Matcher(tokens_of(form), line).run(captures);
}

std::optional<std::string> would_alter(const Family& family, const OutgoingMessage& message, int first_line) {
    auto line_name = [&](std::size_t index) { return "line " + std::to_string(static_cast<std::size_t>(first_line) + index); };
    std::string destination = destination_of(message.send_line);
    if (family.cuts_destination_over > 0 && destination.size() > family.cuts_destination_over)
        return line_name(0) + ": the destination " + destination + " is longer than " +
               std::to_string(family.cuts_destination_over) + " characters, which " + std::string(family.name) +
               " cuts without a word";
    if (message.bid.size() > 12)
        return "the BID " + message.bid + " is longer than 12 characters, which BBSs cut";
    if (!family.carries_high_bytes) {
        auto check = [&](std::string_view line, std::size_t index) -> std::optional<std::string> {
            for (std::size_t i = 0; i < line.size(); ++i)
                if (auto c = static_cast<unsigned char>(line[i]); c >= 0x80)
                    return line_name(index) + " holds the byte " + hex(c) + " at column " +
                           std::to_string(i + 1) + ", which " + std::string(family.name) +
                           " is not known to carry byte for byte";
            return std::nullopt;
        };
        if (auto problem = check(message.title, 1)) return problem;
        for (std::size_t i = 0; i < message.text.size(); ++i)
            if (auto problem = check(message.text[i], i + 2)) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> would_change(const Family& family, const OutgoingMessage& message) {
    if (family.cuts_title_over > 0 && message.title.size() > family.cuts_title_over)
        return "the title is " + std::to_string(message.title.size()) + " characters long; " +
               std::string(family.name == fallback_family().name ? "F6FBB" : family.name) + " keeps the first " +
               std::to_string(family.cuts_title_over);
    return std::nullopt;
}

std::string destination_of(std::string_view send_line) {
    std::size_t begin = send_line.find(' ');
    if (begin == std::string_view::npos) return {};
    begin = send_line.find_first_not_of(' ', begin);
    if (begin == std::string_view::npos) return {};
    std::size_t end = std::min(send_line.find(' ', begin), send_line.size());
    return std::string(send_line.substr(begin, end - begin));
}

std::size_t counted_size(const Form& confirmation, const OutgoingMessage& message) {
    std::size_t size = 0;
    for (const auto& line : message.text) size += line.size() + confirmation.line_end_bytes;
    return size;
}

} // namespace velmora::send
