#include "diamond.h"

#include "platform.h"

#include <cstdio>

namespace {

// After a failed write the C library may drop its buffer and take characters
// again, so the drawing stops at the first failure rather than going on to
// fail only now and then. On the common path the result is known to be the
// character, and the test costs nothing.
bool put(std::FILE* out, char c) { return putUnlocked(c, out) != EOF; }

// The count is tested once, before the loop, and then only for zero, so that
// the decrement sets the flags that end the loop (bench/README.md, Targets).
bool putRun(std::FILE* out, char c, std::int64_t count)
{
    if (count <= 0) {
        return true;
    }
    do {
        if (!put(out, c)) {
            return false;
        }
    } while (--count != 0);
    return true;
}

// Row i of a diamond of size n is an indentation of n - i blanks, then an
// outline 2i - 1 wide: a single asterisk for the top row (whose gap, 2i - 3,
// is -1) and two asterisks around a gap of blanks below it. 64-bit counts
// hold 2i - 1 for every 32-bit size. It is handed the two counts, not n and
// i, so that every compiler keeps each run's loop to its own count.
bool putRow(std::FILE* out, std::int64_t indent, std::int64_t gap)
{
    if (!putRun(out, ' ', indent) || !put(out, '*')) {
        return false;
    }
    if (gap >= 0 && !(putRun(out, ' ', gap) && put(out, '*'))) {
        return false;
    }
    return put(out, '\n');
}

} // namespace

void printHollowDiamond(std::int32_t size)
{
    // A local copy: the global stdout could be changed by any character stored.
    std::FILE* const out = stdout;
    const std::int64_t n = size;
    bool ok = true;
    for (std::int64_t i = 1; ok && i <= n; ++i) {
        ok = putRow(out, n - i, 2 * i - 3);
    }
    // Computed in 64 bits, n - 1 cannot wrap, even for the most negative size.
    for (std::int64_t i = n - 1; ok && i >= 1; --i) {
        ok = putRow(out, n - i, 2 * i - 3);
    }
}
