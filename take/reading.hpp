// SPDX-License-Identifier: GPL-3.0-or-later
// A message as a BBS's read command shows it: its header, its text, and the
// family's end of the message. The text is the bytes between the header's
// blank line and what the family puts after the text (F6FBB a blank line and
// "--- End of message#: N ...", LinBPQ two blank lines and "[End of Message #N
// from ...]", JNOS one blank line before its prompt), read from the end, so
// that no line of the text can pass for the end of it.
#pragma once

#include "take/listing.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::take {

struct ReadMessage {
    int number = 0;
    std::string from;
    std::string to;
    std::string at;          // F6FBB and JNOS show it with the destination; LinBPQ does not
    std::string status;      // "T$", "TN", "TD"; empty where the read does not show it (JNOS)
    std::string date;        // as shown
    std::string bid;         // where shown (F6FBB, LinBPQ)
    std::string title;
    bool killed = false;     // F6FBB "Type/Status : TK", JNOS "Message #1 [Deleted]"
    std::string text;        // the bytes as read
};

struct ReadResult {
    std::optional<ReadMessage> message;
    std::string problem; // why it is not read whole, when it is not
};

/// The answer to the read command of message `number` (paging prompts taken out, the command prompt left out).
ReadResult parse_read(Kind kind, int number, std::string_view answer);

/// The text's size as the family's list counts it (F6FBB a line end as one byte, LinBPQ as two); nothing
/// where the list's size counts more than the text (JNOS).
std::optional<std::size_t> listed_size(Kind kind, std::string_view text);

/// Why the message read is not the one listed (another destination, sender or title), or nothing.
std::optional<std::string> differs(Kind kind, const Listed& listed, const ReadMessage& read);

enum class KillResult { killed, refused, missing, unknown };

struct KillAnswer {
    KillResult result;
    std::string words; // the BBS's lines, normalized, " / " between them
};

/// The answer to "K `number`" (its lines, the prompt left out), judged by the family's forms: one answer naming
/// the number, or it is no answer (unknown). JNOS says "Killed" for a message killed already: only its list
/// tells.
KillAnswer judge_kill(Kind kind, int number, const std::vector<std::string>& lines);

} // namespace velmora::take
