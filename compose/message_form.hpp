// SPDX-License-Identifier: GPL-3.0-or-later
// The prompts of a message: number, precedence, handling, addressee, signature,
// the ARL question and the notes. Answers are kept as the field rules give them;
// only an answer that would spoil the block for a BBS (a bad state or ZIP code, a
// line that reads as a BBS command) is refused and asked again.
#pragma once

#include "compose/message_counter.hpp"
#include "console/console.hpp"
#include "traffic/radiogram.hpp"

namespace velmora::compose {

/// Offers the counter; an answer above 0 replaces it. The message gets the counter.
void ask_number(console::Console& console, MessageCounter& counter, traffic::Radiogram& radiogram);
void ask_precedence(console::Console& console, traffic::Radiogram& radiogram);
void ask_handling(console::Console& console, traffic::Radiogram& radiogram);
/// Clears the window and asks name, address, city, state, ZIP code and phone.
void ask_addressee(console::Console& console, traffic::Radiogram& radiogram);
void ask_signature(console::Console& console, traffic::Radiogram& radiogram);
/// Asks about ARL abbreviations, then shows the word total (the check).
void ask_arl(console::Console& console, traffic::Radiogram& radiogram);
/// The note question; on "Y", every note line up to the empty one becomes a note.
void ask_notes(console::Console& console, traffic::Radiogram& radiogram);

} // namespace velmora::compose
