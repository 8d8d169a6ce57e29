/*
 * Builds the decoder's errors and renders them as text. The factories store raw arguments in the
 * shared slots first_, second_ and text_, whose meaning depends on the kind, and display() later
 * reads them back by that kind. A factory and its case in display() must therefore change
 * together. An errno is the exception: it becomes text when the error is made.
 */
#include "error.hpp"

#include <cstring>

#include "descriptor.hpp"

namespace quorva {

BufrError BufrError::unsupported_edition(std::uint8_t edition, bool editions_2_and_3) {
    BufrError e(ErrorKind::UnsupportedEdition);
    e.first_ = edition;
    // Not a number to show: display() tests it against zero to choose which editions the text
    // lists.
    e.second_ = editions_2_and_3 ? 1 : 0;
    return e;
}

BufrError BufrError::length_mismatch(std::uint64_t declared, std::uint64_t actual) {
    BufrError e(ErrorKind::LengthMismatch);
    e.first_ = declared;
    e.second_ = actual;
    return e;
}

BufrError BufrError::truncated_section(std::uint8_t section, std::uint64_t offset) {
    BufrError e(ErrorKind::TruncatedSection);
    e.first_ = section;
    e.second_ = offset;
    return e;
}

BufrError BufrError::missing_sequence(std::uint32_t code, const std::string& missing_local_table) {
    BufrError e(ErrorKind::MissingSequence);
    // Left empty when the caller names no local table, and display() then adds no note about one.
    e.first_ = code;
    e.text_ = missing_local_table;
    return e;
}

BufrError BufrError::incomplete_delayed_replication(std::uint32_t code) {
    BufrError e(ErrorKind::IncompleteDelayedReplication);
    e.first_ = code;
    return e;
}

BufrError BufrError::unsupported_replication(std::uint32_t code) {
    BufrError e(ErrorKind::UnsupportedReplication);
    e.first_ = code;
    return e;
}

BufrError BufrError::missing_element(std::uint32_t code, const std::string& missing_local_table) {
    BufrError e(ErrorKind::MissingElement);
    e.first_ = code;
    e.text_ = missing_local_table;
    return e;
}

BufrError BufrError::table(std::string text) {
    BufrError e(ErrorKind::Table);
    e.text_ = std::move(text);
    return e;
}

BufrError BufrError::io(int error_number) {
    BufrError e(ErrorKind::Io);
    // The number is turned into text here and not kept in first_, so both io() overloads leave
    // display() only a prefix to add.
    e.text_ = os_error_text(error_number);
    return e;
}

BufrError BufrError::io(std::string description) {
    BufrError e(ErrorKind::Io);
    e.text_ = std::move(description);
    return e;
}

std::string os_error_text(int error_number) {
    // strerror may reuse its buffer on a later call, so its result is copied into a string at
    // once. On Linux, 2 gives "No such file or directory (os error 2)".
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string BufrError::display() const {
    using std::to_string;
    // The cast back to 32 bits loses nothing, because the factories whose cases call this take a
    // 32-bit code. A stored 1001 shows as "001001".
    const auto code = [this] { return format_code(static_cast<std::uint32_t>(first_)); };
    const auto local_table = [this] {
        return text_.empty() ? std::string() : "; it is a local descriptor and the local table " + text_ + " does not exist";
    };
    // Each kind has its case and there is no default, so a compiler that checks enum switches can
    // point out a new kind without a text.
    switch (kind_) {
    case ErrorKind::TooShort:
        return "message is too short to be BUFR";
    case ErrorKind::MissingMarker:
        return "missing BUFR marker";
    case ErrorKind::UnsupportedEdition:
        return "unsupported BUFR edition " + to_string(first_) +
               (second_ != 0 ? "; only editions 2, 3 and 4 are implemented" : "; only edition 4 is implemented");
    case ErrorKind::LengthMismatch:
        return "declared length " + to_string(first_) + " does not match buffer length " + to_string(second_);
    case ErrorKind::TruncatedSection:
        return "section " + to_string(first_) + " at offset " + to_string(second_) + " is truncated";
    case ErrorKind::BadTerminator:
        return "section 5 terminator is not 7777";
    case ErrorKind::OddDescriptorArea:
        return "section 3 descriptor area has odd byte count";
    case ErrorKind::MissingSequence:
        return "descriptor " + code() + " was not found in Table D" + local_table();
    case ErrorKind::IncompleteDelayedReplication:
        return "delayed replication descriptor " + code() +
               " is missing its replication factor or replicated descriptors";
    case ErrorKind::UnsupportedReplication:
        return "unsupported replication descriptor " + code();
    case ErrorKind::CompressedNotDecoded:
        return "compressed BUFR data is not decoded yet";
    case ErrorKind::MissingElement:
        return "descriptor " + code() + " was not found in Table B" + local_table();
    case ErrorKind::NotEnoughBits:
        return "not enough bits while reading section 4";
    case ErrorKind::Table:
        return "csv/table parse error: " + text_;
    case ErrorKind::Io:
        return "io error: " + text_;
    case ErrorKind::NoDataDescriptors:
        return "section 3 has no data descriptors";
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return {};
}

}  // namespace quorva
