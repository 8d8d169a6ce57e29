/*
 * Pins the kind and the exact display text of the errors that the `BufrError` factory functions
 * build. A table of ready-made errors is walked by one test, and a second covers the form of `io`
 * that takes an operating system error number. Other tests compare whole messages as well, so a
 * change of wording here reaches them too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"

namespace quorva {
namespace {

struct Case {
    BufrError error;
    ErrorKind kind;
    const char* text;
};

TEST(BufrError, EveryKindDisplaysItsText) {
    // Some rows differ only in an argument. `true` as the second argument of `unsupported_edition`
    // selects the text that names three editions, and a table path given to `missing_sequence` or
    // `missing_element` adds the clause about local descriptors. Codes are padded with zeros to
    // six digits, so 12101 shows as 012101 and 0 as 000000, but a longer one such as 25755255 is
    // not cut.
    const Case cases[] = {
        {BufrError::too_short(), ErrorKind::TooShort, "message is too short to be BUFR"},
        {BufrError::missing_marker(), ErrorKind::MissingMarker, "missing BUFR marker"},
        {BufrError::unsupported_edition(3), ErrorKind::UnsupportedEdition,
         "unsupported BUFR edition 3; only edition 4 is implemented"},
        {BufrError::unsupported_edition(1, true), ErrorKind::UnsupportedEdition,
         "unsupported BUFR edition 1; only editions 2, 3 and 4 are implemented"},
        {BufrError::length_mismatch(100, 120), ErrorKind::LengthMismatch,
         "declared length 100 does not match buffer length 120"},
        {BufrError::truncated_section(3, 41), ErrorKind::TruncatedSection, "section 3 at offset 41 is truncated"},
        {BufrError::bad_terminator(), ErrorKind::BadTerminator, "section 5 terminator is not 7777"},
        {BufrError::odd_descriptor_area(), ErrorKind::OddDescriptorArea, "section 3 descriptor area has odd byte count"},
        {BufrError::missing_sequence(301011), ErrorKind::MissingSequence, "descriptor 301011 was not found in Table D"},
        {BufrError::missing_sequence(301192, "/defs/local/1/98/3"), ErrorKind::MissingSequence,
         "descriptor 301192 was not found in Table D; it is a local descriptor and the local table /defs/local/1/98/3 "
         "does not exist"},
        {BufrError::incomplete_delayed_replication(101000), ErrorKind::IncompleteDelayedReplication,
         "delayed replication descriptor 101000 is missing its replication factor or replicated descriptors"},
        {BufrError::unsupported_replication(103001), ErrorKind::UnsupportedReplication,
         "unsupported replication descriptor 103001"},
        {BufrError::compressed_not_decoded(), ErrorKind::CompressedNotDecoded, "compressed BUFR data is not decoded yet"},
        {BufrError::missing_element(12101), ErrorKind::MissingElement, "descriptor 012101 was not found in Table B"},
        {BufrError::missing_element(0), ErrorKind::MissingElement, "descriptor 000000 was not found in Table B"},
        {BufrError::missing_element(25755255), ErrorKind::MissingElement, "descriptor 25755255 was not found in Table B"},
        {BufrError::missing_element(1192, "/defs/local/1/98/3"), ErrorKind::MissingElement,
         "descriptor 001192 was not found in Table B; it is a local descriptor and the local table /defs/local/1/98/3 "
         "does not exist"},
        {BufrError::not_enough_bits(), ErrorKind::NotEnoughBits, "not enough bits while reading section 4"},
        {BufrError::table("abc"), ErrorKind::Table, "csv/table parse error: abc"},
        {BufrError::io("fixed description"), ErrorKind::Io, "io error: fixed description"},
        {BufrError::no_data_descriptors(), ErrorKind::NoDataDescriptors, "section 3 has no data descriptors"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        // `display()` is compared by content with the literal, down to the last character.
        EXPECT_EQ(c.error.display(), c.text);
    }
}

TEST(BufrError, IoCarriesTheOperatingSystemTextAndNumber) {
    // The wording comes from `strerror` at run time, since it belongs to the C library, while the
    // number is written out: ENOENT is 2 on Linux.
    const std::string expected = std::string("io error: ") + std::strerror(ENOENT) + " (os error 2)";
    EXPECT_EQ(BufrError::io(ENOENT).display(), expected);
}

}  // namespace
}  // namespace quorva
