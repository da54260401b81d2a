// Preloaded into the program by the tests, so that its own fflush or fclose
// of standard output fails on any machine, no tracer needed: the call named
// by DIAMOND_FAIL_CALL does its real work and then reports the error whose
// number DIAMOND_FAIL_ERRNO gives, as a file system that loses a write and
// says so only late. Every other call, and every other stream, is left alone.
// Built by the test runner with the build's compiler; never installed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

using Call = int (*)(std::FILE*);

Call next(const char* name) { return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name)); }

int result(const char* name, bool was_stdout, int real)
{
    const char* failing = std::getenv("DIAMOND_FAIL_CALL");
    const char* error = std::getenv("DIAMOND_FAIL_ERRNO");
    if (!was_stdout || failing == nullptr || error == nullptr || std::strcmp(failing, name) != 0) {
        return real;
    }
    errno = std::atoi(error);
    return EOF;
}

} // namespace

extern "C" int fflush(std::FILE* stream)
{
    static const Call real = next("fflush");
    const bool was_stdout = stream == stdout;
    return result("fflush", was_stdout, real(stream));
}

extern "C" int fclose(std::FILE* stream)
{
    static const Call real = next("fclose");
    // Asked before the close, after which the stream is gone.
    const bool was_stdout = stream == stdout;
    return result("fclose", was_stdout, real(stream));
}
