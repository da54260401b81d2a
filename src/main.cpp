#include "diamond.h"
#include "platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The streams' buffers, of the program's own sizes whatever the library's
// habit, and static, so that nothing is allocated and no system call asks what
// size to make them; they outlive main for the flush at exit. Standard output
// gets big writes for a pipe or file; a file as input is read in blocks of a
// typical file system's size.
constexpr std::size_t outputBufferSize = std::size_t{64} * 1024;
std::array<char, outputBufferSize> outputBuffer;
constexpr std::size_t inputBufferSize = 4096;
std::array<char, inputBufferSize> inputBuffer;

// Reads the size the way "%d" does: white space, an optional sign and decimal
// digits, stopping before the first character that cannot extend the number.
// Unlike %d it is defined for every input: no number reads as 0, and digits
// beyond the 32-bit range saturate at its nearest end.
std::int32_t readSize(std::FILE* in, Source source)
{
    int c = getUnlocked(in);
    while (c == ' ' || (c >= '\t' && c <= '\r')) {
        c = getUnlocked(in);
    }
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = getUnlocked(in);
    }
    // One past the largest size is the magnitude of the smallest.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    constexpr int base = 10;
    std::int64_t magnitude = 0;
    for (; c >= '0' && c <= '9'; c = getUnlocked(in)) {
        magnitude = std::min(magnitude * base + (c - '0'), cap);
    }
    if (source == Source::terminal) {
        // The rest of a typed line was typed for this program, not the shell.
        while (c != '\n' && c != EOF) {
            c = getUnlocked(in);
        }
    } else if ((source == Source::file || source == Source::unknown) && c != EOF) {
        // The character that ended the number belongs to the next reader, and
        // the seek gives the file's position back with it. A pipe cannot take
        // it back: read a byte at a time, it gave up only that one. Where the
        // input is not known, the seek tells: it fails on a pipe, harmlessly.
        std::ungetc(c, in);
        std::fseek(in, 0, SEEK_CUR);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : std::min(magnitude, cap - 1));
}

// Flushes and closes standard output once, where the program ends, and returns
// the error that lost any of it, or 0. Some file systems (NFS, quotas) report a
// failed write only at the close, which the C library's exit would drop. As in
// gnulib's close_stream, a closed descriptor is no loss when nothing was ever
// to be written to it.
int closeOutput(std::FILE* out, bool wrote)
{
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        return errno;
    }
    if (std::fclose(out) != 0 && (wrote || errno != EBADF)) {
        return errno;
    }
    return 0;
}

int fail(const char* what, int error)
{
    std::fprintf(stderr, "diamond: %s: %s\n", what, std::strerror(error));
    return EXIT_FAILURE;
}

} // namespace

int main()
{
    setBinary(stdin);
    const Source source = sourceOf(stdin);
    // A file is read in blocks and sought back to just after the number. Any
    // other input is read a character at a time, so that no more of a pipe is
    // taken than the number, nor more of a terminal than its line.
    if (source == Source::file) {
        std::setvbuf(stdin, inputBuffer.data(), _IOFBF, inputBuffer.size());
    } else {
        std::setvbuf(stdin, nullptr, _IONBF, 0);
    }
    std::setvbuf(stdout, outputBuffer.data(), _IOFBF, outputBuffer.size());

    const std::int32_t size = readSize(stdin, source);
    if (std::ferror(stdin) != 0) {
        return fail("read error", errno);
    }
    printHollowDiamond(size);
    if (const int error = closeOutput(stdout, size > 0); error != 0) {
        return readerWentAway(error) ? EXIT_FAILURE : fail("write error", error);
    }
    return EXIT_SUCCESS;
}
