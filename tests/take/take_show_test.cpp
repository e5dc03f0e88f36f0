// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-take --show: kept radiograms as delivery copies, in the radiogram's
// order, the check counted again and a disagreement shown, never mended;
// a kept message that lays out no radiogram shown as received, its control
// bytes made visible.
#include "support/temp_folder.hpp"
#include "take/delivery_copy.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora::testing {
namespace {

// Runs take::show on a temporary folder and compares its status and both text streams with the
// expected ones, then hands single message texts to take::radiogram_of and compares the parsed
// fields. The show helper gathers one call into a Shown. Each Show test makes its own folder, so
// kept messages never carry over.
struct Shown {
    int status;
    std::string out, err;
};

Shown show(const TempFolder& folder, std::optional<std::size_t> number) {
    std::ostringstream out, err;
    int status = take::show(folder.path(), number, out, err);
    return {status, out.str(), err.str()};
}

TEST(Show, EveryKeptMessageAsADeliveryCopyTheCheckRecounted) {
    TempFolder folder;
    folder.write("received.out", fixture("take/show/received.out"));
    const std::string copies = fixture("take/show/delivery_copies.txt");
    Shown all = show(folder, std::nullopt);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, copies);
    // One of them: the same copy as among all.
    Shown second = show(folder, 2);
    EXPECT_EQ(second.status, 0);
    // The expected single copy is cut from the full fixture, from its own heading up to the next
    // one, so message 2 must still call itself 2 of 3 when shown alone.
    const std::size_t from = copies.find("=== Message 2 of 3"), to = copies.find("=== Message 3 of 3");
    EXPECT_EQ(second.out, copies.substr(from, to - from));
    Shown past = show(folder, 4);
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.err, "velmora-take: received.out holds 3 kept messages, not 4\n");
}

TEST(Show, NothingKept) {
    // No received.out is written here, yet the run counts as a success and reports on standard
    // output.
    TempFolder folder;
    Shown none = show(folder, std::nullopt);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "received.out holds no kept message.\n");
}

// The check is kept as the preamble writes it, while counted is the number of words in the text,
// so the two may differ: the first case carries 7 over the five words ARRIVING TUESDAY NOON PLEASE
// MEET.
struct Layout {
    const char* name;
    const char* text;
    const char* check;
    int counted;
    std::vector<std::string> address;
    const char* telephone;
    std::vector<std::string> signature;
};

TEST(Radiogram, TheLayoutsAStationSends) {
    const Layout cases[] = {
        {"breaks on lines of their own", "NR 12 R HXG N0CALL 7 SPRINGFIELD IL DEC 23\r\nJOHN Q PUBLIC\r\n1234 MAIN ST\r\n"
         "SPRINGFIELD IL 62701-1234\r\n217-555-0100\r\nBT\r\nARRIVING TUESDAY NOON PLEASE MEET\r\nBT\r\nMARY\r\n\r\n",
         "7", 5, {"JOHN Q PUBLIC", "1234 MAIN ST", "SPRINGFIELD IL 62701-1234"}, "217-555-0100", {"MARY"}},
        {"breaks after the telephone and before the signature",
         "\r\nNR 101 R HXG N1ABC 6 PEORIA IL DEC 24\r\n\r\nJOHN DOE\r\n123 MAIN ST\r\nSPRINGFIELD IL 62701\r\n"
         "217-555-0100 BT\r\n\r\nHAPPY HOLIDAYS FROM ALL OF US\r\nBT JANE AR\r\n\r\n",
         "6", 6, {"JOHN DOE", "123 MAIN ST", "SPRINGFIELD IL 62701"}, "217-555-0100", {"JANE"}},
        {"an ARL check, no handling, no telephone",
         "NR 5 P W1AW ARL 3 NEWINGTON CT DEC 2\nANN LEE\n9 MARKET ST\nBT\nARL FIFTY ONE\nBT\nTOM\nAR\n", "ARL 3", 3,
         {"ANN LEE", "9 MARKET ST"}, "", {"TOM"}},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = take::radiogram_of(c.text);
        // Ends the whole test before an empty r is dereferenced; later cases then do not run.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->check, c.check);
        EXPECT_EQ(r->counted, c.counted);
        EXPECT_EQ(r->address, c.address);
        EXPECT_EQ(r->telephone, c.telephone);
        EXPECT_EQ(r->signature, c.signature);
    }
    // Neither text has a BT, so no radiogram comes back.
    EXPECT_FALSE(take::radiogram_of("HELLO\r\nNO BREAK HERE\r\n"));
    EXPECT_FALSE(take::radiogram_of(""));
}

} // namespace
} // namespace velmora::testing
