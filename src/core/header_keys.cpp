#include "header_keys.hpp"

#include <cstdio>

namespace quorva {
namespace {

// Digits of `number`, zero-padded to `width`.
std::string padded(unsigned number, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*u", width, number);
    return text;
}

}  // namespace

std::vector<HeaderKey> header_keys(const BufrMessage& m) {
    std::vector<HeaderKey> keys;
    const auto add = [&keys](std::string_view name, auto value) { keys.push_back({name, value}); };
    const auto number = [&add](std::string_view name, std::int64_t value) { add(name, value); };
    number("edition", m.edition);
    number("masterTableNumber", m.master_table_number);
    // In the order of their octets: edition 3 has the sub-centre first.
    if (m.edition == 3) number("bufrHeaderSubCentre", m.originating_subcentre);
    number("bufrHeaderCentre", m.originating_centre);
    if (m.edition != 3) number("bufrHeaderSubCentre", m.originating_subcentre);
    number("updateSequenceNumber", m.update_sequence_number);
    number("dataCategory", m.data_category);
    if (m.edition >= 4) number("internationalDataSubCategory", m.international_data_subcategory);
    number("dataSubCategory", m.local_data_subcategory);
    number("masterTablesVersionNumber", m.master_tables_version_number);
    number("localTablesVersionNumber", m.local_tables_version_number);
    // Editions 2 and 3 write a year of the century and no second.
    if (m.edition >= 4)
        number("typicalYear", m.typical_year);
    else
        number("typicalYearOfCentury", m.typical_year_of_century);
    number("typicalMonth", m.typical_month);
    number("typicalDay", m.typical_day);
    number("typicalHour", m.typical_hour);
    number("typicalMinute", m.typical_minute);
    if (m.edition >= 4) number("typicalSecond", m.typical_second);
    // ecCodes reads a year below 100 (a year of the century) as one of this
    // century in the date, and leaves typicalYear as written.
    const unsigned date_year = m.typical_year < 100 ? 2000u + m.typical_year : m.typical_year;
    if (m.edition >= 3) add("typicalDate", padded(date_year, 4) + padded(m.typical_month, 2) + padded(m.typical_day, 2));
    add("typicalTime", padded(m.typical_hour, 2) + padded(m.typical_minute, 2) + padded(m.typical_second, 2));
    number("numberOfSubsets", m.number_of_subsets);
    number("observedData", m.observed_data);
    number("compressedData", m.compressed_data);
    add("unexpandedDescriptors", m.unexpanded_descriptors);
    return keys;
}

}  // namespace quorva
