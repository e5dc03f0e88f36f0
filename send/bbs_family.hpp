// SPDX-License-Identifier: GPL-3.0-or-later
// What each BBS program says and does, as data: one row per family (F6FBB,
// LinBPQ's mail BBS, JNOS), with its prompts and answers as line forms, and
// what it does to a message (how it counts its size, what it cuts, which bytes
// it carries). A form is matched against a whole line, never a part of one.
//
// A form is literal text, matched without regard to case, with a blank for
// one blank (a line's runs of blanks are one blank, and its ends are trimmed),
// `#` for a run of digits, `@` for a run of non-blanks (both captured, the
// longest run that lets the rest match, counted from 0 in the order they
// stand), `*` for any run, and `\` before a literal `#`, `@`, `*` or `\`.
// A form of two lines ("A\nB") matches two lines in a row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::send {


/// One form, and what its captures name.
struct Form {
    std::string_view text;
    int bid = -1;         // the capture that names a BID
    int size = -1;        // the capture that gives a size in bytes
    int destination = -1; // the capture that names the destination
    /// A confirmation that names no BID proves the message only after its one-key question was answered.
    bool after_one_key = false;
    /// How a size counts: the text's bytes and this many for each line end.
    std::size_t line_end_bytes = 0;
};

/// A question after "/EX" that one key answers, and the key (sent with no line end). The question is a
/// known whole: it counts as soon as it stands there, with no line end and no quiet moment.
struct OneKeyQuestion {
    std::string_view form;
    std::string_view key;
};

struct Family {
    std::string_view name;     // "F6FBB"
    std::string_view versions; // the versions recorded here
    /// Lines at login that tell this family: its SID, its banner.
    std::vector<std::string_view> shows;
    std::vector<std::string_view> login;    // the call sign prompt
    std::vector<std::string_view> password; // the password prompt
    /// A node in front of the BBS: its greeting (which waits with no prompt) and the command that enters the BBS.
    std::vector<std::string_view> node;
    std::string_view node_command;
    /// A new user's name question, answered with --name or the call sign; never the command prompt.
    std::vector<std::string_view> new_user;
    std::vector<std::string_view> bad_login; // the BBS will not let the caller in
    std::vector<std::string_view> read_only; // the caller may read only
    /// The command prompt at login; the session then expects the same prompt (its digits aside) after each message.
    std::vector<std::string_view> command;
    std::vector<std::string_view> title;
    std::vector<std::string_view> text;
    std::vector<OneKeyQuestion> one_key;
    /// What proves the message stored, the last line before the command prompt after "/EX".
    std::vector<Form> confirmation;
    /// Lines the BBS may add between its confirmation and its prompt.
    std::vector<std::string_view> trailer;
    /// The BBS holds this BID already: the one line between the send line and the command prompt.
    std::vector<Form> duplicate;
    /// Lines the BBS adds that are neither an answer nor a refusal (left out of the words reported).
    std::vector<std::string_view> notice;
    /// What the BBS says as it closes after "B"; seen at login, the farewell of an earlier session.
    std::vector<std::string_view> farewell;
    /// A destination longer than this is cut without a word (0: none is).
    std::size_t cuts_destination_over = 0;
    /// A title longer than this is cut, said as a warning (0: not known to be).
    std::size_t cuts_title_over = 0;
    /// A title longer than this is cut, and the message is not sent (0: not known to be).
    std::size_t keeps_title = 0;
    /// A text line of more bytes than this is split into several, and the message is not sent (0: none is).
    std::size_t keeps_text_line = 0;
    /// Whether the bytes 0x80-0xFF are carried byte for byte in titles and text, but for `drops`.
    bool carries_high_bytes = false;
    /// High bytes this family is known to drop.
    std::string_view drops;
    /// Within one session a second message with the same BID is taken, and replaces the first.
    bool same_session_duplicates = false;
};

/// F6FBB, LinBPQ, JNOS, in that order.
const std::vector<Family>& known_families();
/// What the session speaks when no family is told: every row's prompts, no proof that names no BID,
/// and the strictest rules of what is carried.
const Family& fallback_family();

/// Whether `line` matches `form` whole; the captures, if asked for, in order.
bool matches(std::string_view form, std::string_view line, std::vector<std::string>* captures = nullptr);
/// A line as forms see it: control bytes gone (a backspace takes back the byte before it), tabs and runs of
/// blanks one blank, no blanks at the ends.
std::string normalized(std::string_view line);

} // namespace velmora::send
