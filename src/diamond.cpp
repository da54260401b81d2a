#include "diamond.h"

#include <iostream>
#include <streambuf>
#include <string>

namespace {

// One character into the stream buffer: an inline pointer bump until the
// buffer is full. A buffer whose write has failed must not be handed another
// character (libstdc++'s file buffer would store it past its end), so every
// failure is passed up and ends the drawing. On the common path the result is
// known to be a character, and the test costs nothing.
bool put(std::streambuf& out, char c)
{
    return !std::char_traits<char>::eq_int_type(out.sputc(c), std::char_traits<char>::eof());
}

bool putRun(std::streambuf& out, char c, std::int64_t count)
{
    for (; count > 0; --count) {
        if (!put(out, c)) {
            return false;
        }
    }
    return true;
}

// Row i of a diamond of size n: n - i blanks, then an outline 2i - 1 wide that
// is a single asterisk for the top row and two asterisks around blanks below it.
// 64-bit counts hold 2i - 1 for every 32-bit size.
bool putRow(std::streambuf& out, std::int64_t n, std::int64_t i)
{
    if (!putRun(out, ' ', n - i) || !put(out, '*')) {
        return false;
    }
    if (i > 1 && !(putRun(out, ' ', 2 * i - 3) && put(out, '*'))) {
        return false;
    }
    return put(out, '\n');
}

} // namespace

void printHollowDiamond(std::int32_t size)
{
    std::streambuf& out = *std::cout.rdbuf();
    const std::int64_t n = size;
    bool ok = true;
    for (std::int64_t i = 1; ok && i <= n; ++i) {
        ok = putRow(out, n, i);
    }
    // Computed in 64 bits, n - 1 cannot wrap, even for the most negative size.
    for (std::int64_t i = n - 1; ok && i >= 1; --i) {
        ok = putRow(out, n, i);
    }
    if (!ok) {
        std::cout.setstate(std::ios_base::badbit);
    }
}
