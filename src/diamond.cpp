#include "diamond.h"

#include "platform.h"

#include <cstdio>

namespace {

// After a failed write the C library may drop its buffer and take characters
// again, so the drawing stops at the first failure rather than going on to
// fail only now and then. On the common path the result is known to be the
// character, and the test costs nothing.
bool put(std::FILE* out, char c) { return putUnlocked(c, out) != EOF; }

bool putRun(std::FILE* out, char c, std::int64_t count)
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
bool putRow(std::FILE* out, std::int64_t n, std::int64_t i)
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
    // A local copy: the global stdout could be changed by any character stored.
    std::FILE* const out = stdout;
    const std::int64_t n = size;
    bool ok = true;
    for (std::int64_t i = 1; ok && i <= n; ++i) {
        ok = putRow(out, n, i);
    }
    // Computed in 64 bits, n - 1 cannot wrap, even for the most negative size.
    for (std::int64_t i = n - 1; ok && i >= 1; --i) {
        ok = putRow(out, n, i);
    }
}
