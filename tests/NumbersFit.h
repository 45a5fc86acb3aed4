// When the C library's sscanf is a valid oracle for the key parsers: its %d is undefined for a
// number that does not fit an int.
#ifndef TARVIKSMASH_TESTS_NUMBERS_FIT_H
#define TARVIKSMASH_TESTS_NUMBERS_FIT_H

#include <cstdint>
#include <string>

namespace TestSupport {

// True when every digit run of text (up to its first NUL) is a number that fits an int, so
// that sscanf's result is defined; a run of 2^31 fits only right after a minus sign.
inline bool numbersFit(const std::string& text) {
    const char* p = text.c_str();
    while (*p) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        const bool negative = p != text.c_str() && p[-1] == '-';
        std::uint64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + static_cast<std::uint64_t>(*p - '0');
            if (value > (1ull << 31)) {
                return false;
            }
        }
        if (value == (1ull << 31) && !negative) {
            return false;
        }
    }
    return true;
}

}  // namespace TestSupport

#endif
