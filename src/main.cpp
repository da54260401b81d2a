#include "diamond.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

namespace {

// Reads the size the way "%d" does: white space, an optional sign and decimal
// digits, stopping before the first character that cannot extend the number.
// Unlike %d it is defined for every input: no number reads as 0, and digits
// beyond the 32-bit range saturate at its nearest end.
std::int32_t readSize(std::FILE* in)
{
    int c = std::getc(in);
    while (c == ' ' || (c >= '\t' && c <= '\r')) {
        c = std::getc(in);
    }
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = std::getc(in);
    }
    // One past the largest size is the magnitude of the smallest.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    constexpr int base = 10;
    std::int64_t magnitude = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(in)) {
        magnitude = std::min(magnitude * base + (c - '0'), cap);
    }
    if (c != EOF) {
        // The character that ended the number belongs to the next reader; on a
        // seekable file the seek gives the position back with it.
        std::ungetc(c, in);
        std::fseek(in, 0, SEEK_CUR);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : std::min(magnitude, cap - 1));
}

int fail(const char* what)
{
    std::fprintf(stderr, "diamond: %s: %s\n", what, std::strerror(errno));
    return EXIT_FAILURE;
}

} // namespace

int main()
{
    // Unsynchronised, std::cout keeps a buffer of its own, so that writing a
    // character is a pointer bump rather than a call into C stdio.
    std::ios_base::sync_with_stdio(false);
    // Unbuffered, standard input gives up only the number and the character
    // that ends it, and leaves the rest of a pipe or terminal to the next reader.
    std::setvbuf(stdin, nullptr, _IONBF, 0);

    const std::int32_t size = readSize(stdin);
    if (std::ferror(stdin) != 0) {
        return fail("read error");
    }
    printHollowDiamond(size);
    if (!std::cout.flush()) {
        return fail("write error");
    }
    return EXIT_SUCCESS;
}
