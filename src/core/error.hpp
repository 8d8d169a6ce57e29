// The one error type of the decoder: sixteen kinds with fixed display texts.
// Core code throws it where a failure happens; the Python binding catches it at
// the boundary and raises its display text as a ValueError.
#pragma once

#include <cstdint>
#include <string>

namespace quorva {

enum class ErrorKind : std::uint8_t {
    TooShort,
    MissingMarker,
    UnsupportedEdition,
    LengthMismatch,
    TruncatedSection,
    BadTerminator,
    OddDescriptorArea,
    MissingSequence,
    IncompleteDelayedReplication,
    UnsupportedReplication,
    CompressedNotDecoded,
    MissingElement,
    NotEnoughBits,
    Table,
    Io,
    NoDataDescriptors,
};

class BufrError {
public:
    static BufrError too_short() { return BufrError(ErrorKind::TooShort); }
    static BufrError missing_marker() { return BufrError(ErrorKind::MissingMarker); }
    // `editions_2_and_3`: the framing that reads those editions refused it.
    static BufrError unsupported_edition(std::uint8_t edition, bool editions_2_and_3 = false);
    static BufrError length_mismatch(std::uint64_t declared, std::uint64_t actual);
    static BufrError truncated_section(std::uint8_t section, std::uint64_t offset);
    static BufrError bad_terminator() { return BufrError(ErrorKind::BadTerminator); }
    static BufrError odd_descriptor_area() { return BufrError(ErrorKind::OddDescriptorArea); }
    // With `missing_local_table`, the text adds that the local table directory
    // looked for does not exist.
    static BufrError missing_sequence(std::uint32_t code, const std::string& missing_local_table = {});
    static BufrError incomplete_delayed_replication(std::uint32_t code);
    static BufrError unsupported_replication(std::uint32_t code);
    static BufrError compressed_not_decoded() { return BufrError(ErrorKind::CompressedNotDecoded); }
    static BufrError missing_element(std::uint32_t code, const std::string& missing_local_table = {});
    static BufrError not_enough_bits() { return BufrError(ErrorKind::NotEnoughBits); }
    static BufrError no_data_descriptors() { return BufrError(ErrorKind::NoDataDescriptors); }
    // A failure with a text of its own; the display prefixes it.
    static BufrError table(std::string text);
    // An operating-system failure with its error number (errno).
    static BufrError io(int error_number);
    // An input/output failure that has a fixed description instead of an errno.
    static BufrError io(std::string description);

    ErrorKind kind() const noexcept { return kind_; }
    // The text a Python caller sees.
    std::string display() const;

private:
    explicit BufrError(ErrorKind kind) : kind_(kind) {}

    ErrorKind kind_;
    std::uint64_t first_ = 0;   // edition, declared length, section, code or errno
    std::uint64_t second_ = 0;  // actual length, offset, or 1 for editions 2 and 3 read
    std::string text_;          // Table text, Io description, or missing local table
};

// "{description} (os error {number})", the form every operating-system error
// takes in the decoder's messages.
std::string os_error_text(int error_number);

}  // namespace quorva
