// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the BBS families, written from their recorded sessions
// (tests/fixtures/bbs), and the plain matcher of their forms. The matcher
// walks a form over a line of at most max_form_line bytes, remembering the
// places that failed, so it costs at most forms x line length per wildcard
// and never more, whatever the BBS sends.
#include "send/bbs_family.hpp"

#include "system/text.hpp"

#include <algorithm>

namespace velmora::send {

using system::is_digit;
using system::to_lower;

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
    // Said after "B"; a run that connects again at once may get it just after its login prompt, on that line.
    bpq.farewell = {"*\\*\\*\\* Disconnected from Stream #"};
    bpq.cuts_destination_over = 6;
    // Measured on the live BBS: 60, 62, 70 and 87 characters all came back as 59; 0x80-0xFE came back
    // exact, 0xFF not at all; text lines of 256 to 3000 bytes came back whole.
    bpq.keeps_title = 59;
    bpq.carries_high_bytes = true;
    bpq.drops = "\xff";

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
    jnos.farewell = {"Thank you @, for calling @ JNOS."};
    jnos.same_session_duplicates = true;
    // Measured on the live BBS: a 255-byte line came back as 127 + 127 + 1, a title was cut at 127; every
    // high byte came back exact (0xFF goes as IAC IAC).
    jnos.keeps_title = 127;
    jnos.keeps_text_line = 127;
    jnos.carries_high_bytes = true;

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
        add_all(all.farewell, f.farewell);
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
    for (const Family& f : known_families()) {
        if (f.keeps_title > 0) all.keeps_title = all.keeps_title == 0 ? f.keeps_title : std::min(all.keeps_title, f.keeps_title);
        if (f.keeps_text_line > 0)
            all.keeps_text_line =
                all.keeps_text_line == 0 ? f.keeps_text_line : std::min(all.keeps_text_line, f.keeps_text_line);
    }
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
            ok = l < line_.size() && to_lower(line_[l]) == to_lower(token.c) && at(t + 1, l + 1, capture);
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

} // namespace velmora::send
