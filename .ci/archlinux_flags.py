"""Arch Linux's compile flags, as .ci/families/archlinux/makepkg.conf sets them, on
this machine's compiler with build type None and warnings as errors.

    python3 .ci/archlinux_flags.py SCRATCH"""

import os
import re
import sys

sys.dont_write_bytecode = True
from diamond_ci.builds import COMPILE_LINE, every_line_has, makepkg_conf, our_options  # noqa: E402
from diamond_ci.process import Failed, check, quiet  # noqa: E402


def main(scratch):
    build = os.path.join(scratch, "build")
    configure_log, build_log = os.path.join(scratch, "configure.log"), os.path.join(scratch, "build.log")
    flags = dict(os.environ, CXXFLAGS=" ".join(makepkg_conf("CXXFLAGS")), LDFLAGS=" ".join(makepkg_conf("LDFLAGS")))
    configured = quiet("cmake", "--fresh", "-B", build, "-DCMAKE_BUILD_TYPE=None", "-DCMAKE_VERBOSE_MAKEFILE=ON",
                       "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON", env=flags, log=configure_log, why="configure failed")
    if "warning" in configured.lower():
        raise Failed(f"{configured}configure warned")
    print("\n".join(line for line in configured.splitlines() if "Hardening" in line))
    built = quiet("cmake", "--build", build, "--clean-first", log=build_log, why="the build failed")
    every_line_has(build_log, COMPILE_LINE, makepkg_conf("CXXFLAGS") + our_options(configure_log, "compile"))
    # Theirs is -Wp,-D_FORTIFY_SOURCE=3; ours would stand on its own.
    if any(re.search(COMPILE_LINE, line) and re.search(r" -[UD]_FORTIFY_SOURCE", line)
           for line in built.splitlines()):
        raise Failed("_FORTIFY_SOURCE defined twice")
    quiet("ctest", "--test-dir", build, "-R", "^hardening$", "--output-on-failure")


if __name__ == "__main__":
    check(main)
