// An empty ICU common-data table, in place of libicudata. The static ICU uc
// linked into the module refers to the data library's entry point; nothing
// the module calls (root-locale lowercasing, White_Space) opens data, and a
// lookup that did would find no item and fail instead of reading a file.
//
// Only <unicode/utypes.h> is included: the C library's <time.h> must not be,
// so that the private time-zone variables below can be declared hidden.

#include <unicode/utypes.h>

#include <cstdint>

namespace spotter::icu_no_data {

// A common-data header (its UDataInfo spelled out) and an empty table of
// contents.
struct EmptyCommonData {
    std::uint16_t header_size;
    std::uint8_t magic1;
    std::uint8_t magic2;
    std::uint16_t info_size;
    std::uint16_t info_reserved;
    std::uint8_t is_big_endian;
    std::uint8_t charset_family;
    std::uint8_t sizeof_uchar;
    std::uint8_t info_reserved_byte;
    std::uint8_t data_format[4];
    std::uint8_t format_version[4];
    std::uint8_t data_version[4];
    char padding[8];
    std::uint32_t item_count;
    std::uint32_t reserved;
};

}  // namespace spotter::icu_no_data

extern "C" {

[[gnu::visibility("hidden")]] extern const spotter::icu_no_data::EmptyCommonData
    U_ICUDATA_ENTRY_POINT = {
        32, 0xda, 0x27,
        20, 0, U_IS_BIG_ENDIAN, U_CHARSET_FAMILY, U_SIZEOF_UCHAR, 0,
        {0x43, 0x6d, 0x6e, 0x44},  // "CmnD"
        {1, 0, 0, 0},
        {0, 0, 0, 0},
        "0000000",
        0,
        0,
};

// ICU's platform layer reads the C library's time-zone variables, compiled
// for a position-independent executable: a shared object cannot reach the C
// library's copies that way. The module never asks ICU for time zones, so
// private copies satisfy the link; hidden, they stand in for nobody else's.
[[gnu::visibility("hidden")]] long __timezone = 0;
[[gnu::visibility("hidden")]] char* tzname[2] = {nullptr, nullptr};

}
