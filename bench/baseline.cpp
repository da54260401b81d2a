// What the benchmark measures the program against: the plain way to draw the
// same diamond, one std::putchar per character with the cell test inside the
// loop. Built from here only for the benchmark, never installed.
#include <cstdio>

int main()
{
    int size = 0;
    if (std::scanf("%d", &size) != 1)
        return 1;
    const long long n = size;
    for (long long row = 1; row <= 2 * n - 1; ++row) {
        const long long i = row <= n ? row : 2 * n - row;
        for (long long k = 1; k <= n - i; ++k)
            std::putchar(' ');
        for (long long k = 1; k <= 2 * i - 1; ++k)
            std::putchar(k == 1 || k == 2 * i - 1 ? '*' : ' ');
        std::putchar('\n');
    }
    return 0;
}
