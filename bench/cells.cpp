// The drawing cell by cell, each character stored through a buffer's pointer
// that lives in memory, as an inline putc stores it, with no library call and
// no output: what a plain loop over the cells costs before any I/O. The
// program, whose blank runs are loops of their own, beats it. Built from here
// only for the benchmark, never installed; the size is its argument.
namespace {
char buffer[1 << 16];
}
char* position = buffer;
char* const end = buffer + sizeof buffer;

static void put(char c)
{
    if (position == end)
        position = buffer;
    *position++ = c;
}

int main(int argc, char** argv)
{
    long long n = 0;
    for (const char* digit = argc > 1 ? argv[1] : ""; *digit >= '0' && *digit <= '9'; ++digit)
        n = n * 10 + (*digit - '0');
    for (long long row = 1; row <= 2 * n - 1; ++row) {
        const long long i = row <= n ? row : 2 * n - row;
        for (long long k = 1; k <= n - i; ++k)
            put(' ');
        put('*');
        if (i > 1) {
            for (long long k = 2; k < 2 * i - 1; ++k)
                put(' ');
            put('*');
        }
        put('\n');
    }
    return position == buffer ? 1 : 0;
}
