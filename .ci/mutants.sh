#!/usr/bin/env bash
# The tests' own strength: each fault of the table below, planted in the
# program or its build in a clone of the checkout, fails its test group
# within seconds on a plain machine, with strace, valgrind and groff hidden,
# so that a change that makes a group blind to it fails CI; and each fault
# planted in the release layer, committed, fails the CI step that checks it.
#   bash .ci/mutants.sh SCRATCH
cd "$(dirname "$0")/.."
. .ci/lib.sh
scratch=$1
# The group that must fail (or runner:PART, the part of .ci/runner-check.sh
# that must, for a fault of the test runner; step:STEP, the step of .ci/run,
# or release:refusals, the release's refusals and failed build alone, for a
# fault of the release layer), the file, and the sed expression that plants
# the fault, a line each.
faults=$(cat <<'END'
io-errors  src/main.cpp     s/"diamond: %s: %s\\n"/"diamond: %s %s\\n"/
io-errors  src/diamond.cpp  s/return putUnlocked(c, out) != EOF;/putUnlocked(c, out); return true;/
terminal   src/main.cpp     s/while (c != '\\n' \&\& c != EOF) {/while (c != EOF) {/
drawing    src/diamond.cpp  s/ok = putRow(out, n - i, 2 \* i - 3);/ok = putRow(out, n - i + 1, 2 * i - 3);/
reading    src/main.cpp     s/c >= '\\t' \&\& c <= '\\r'/c >= '\\t' \&\& c <= '\\n'/
hardening  cmake/modules/Hardening.cmake  s/LINKER:-z,now\b/LINKER:-z,nwo/
hardening  CMakeLists.txt   s/^diamond_harden(diamond)$/&\nset_property(TARGET diamond PROPERTY POSITION_INDEPENDENT_CODE OFF)/
hardening  CMakeLists.txt   s/^diamond_harden(diamond)$/&\ntarget_compile_options(diamond PRIVATE "SHELL:-U _FORTIFY_SOURCE")/
hardening  CMakeLists.txt   s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,norelro)/
hardening  CMakeLists.txt   s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,lazy)/
hardening  CMakeLists.txt   s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,execstack)/
call-counts  src/main.cpp   s/outputBuffer.data(), _IOFBF/outputBuffer.data(), _IOLBF/
terminal   src/main.cpp     s/while (c != '\\n' \&\& c != EOF) {/while (c != '\\n' \&\& c != '\\r' \&\& c != EOF) {/
io-errors  src/main.cpp     s/if (std::ferror(stdin) != 0) {/if (std::ferror(stdin) != 0 \&\& size == 0) {/
rest-of-input  src/main.cpp  s/std::fseek(in, 0, SEEK_CUR);//;s/^    return EXIT_SUCCESS;/    std::fseek(stdin, 0, SEEK_CUR);\n&/
runner:facility  tests/harness.py  /if whose == MACHINE and facts.require_tools:/{n;s/failures.append(name)/pass/}
runner:hangs  tests/harness.py  s/print(f"FAIL {name}: ran past its limit: {_overdue\[0\]}")/print(f"FAIL {name}")/
runner:hangs  tests/harness.py  s/deadline = time.monotonic() + seconds(limit)/deadline = time.monotonic() + limit/
runner:verdicts  tests/harness.py  /^def not_meaningful/,/sys.exit/s/sys.exit(SKIP_STATUS)/sys.exit(0)/
runner:verdicts  tests/diamond_test.py  s/"io-errors-memcheck": test_io_errors_memcheck,/"io-errors-memcheck": test_io_errors,/
runner:lingering  tests/harness.py  /^def finish(/,/^def /s/^        end(proc.pid)$/        pass/
step:signing  packaging/record.py  s/^    if named:$/    if named and False:/
step:signing  cmake/modules/ReleaseSettings.cmake  s/if(NOT value MATCHES "\${pattern}" OR/if(FALSE AND/
step:signing  cmake/modules/ReleaseSettings.cmake  s/^  list(JOIN DIAMOND_RELEASE_SETTING_FAULTS "; " faults)$/  list(GET DIAMOND_RELEASE_SETTING_FAULTS 0 faults)/
step:signing  cmake/modules/ReleaseSettings.cmake  s/AND NOT digits MATCHES "^(0|40|64)\$"/AND FALSE/
step:signing  packaging/signing.py  s/code \& 0xFFFF == 11/code == 11/
step:signing  packaging/recipes.py  s/^    kept = keep_edited(recipes)$/    kept = None/
step:signing  packaging/signing.py  s/^    if named is None and key_file is None:$/    if False:/
step:signing  packaging/signing.py  s/^    if committed != named:$/    if False:/
step:signing  packaging/signing.py  s/^    if key != source_key:$/    if False:/
step:signing  packaging/recipes.py  s/^    named = signing.release_key_of(/    named = fingerprint or signing.release_key_of(/
step:signing  packaging/signing.py  s/code \& 0xFFFF == 99/code == 99/
step:install-tree  cmake/scripts/InstallRecord.cmake  s/file \${sum} \$ENV{DESTDIR}\${file}/file ${sum} ${file}/
step:install-tree  cmake/scripts/Uninstall.cmake  s/if(NOT now STREQUAL sum)/if(FALSE)/
step:tarball  cmake/archive-commit  s/%H %cs/%H %as/
step:lint  packaging/archlinux/PKGBUILD.in  s/^# Maintainer: .*$/&\ncd build/
step:lint  cmake/modules/Version.cmake  s/^include(.*ChangelogRelease.cmake")$/&\nset(unused_here "a line that runs on and on and on, and on again, past the hundred and twenty characters of a line of the tree")/
step:lint  .ci/newer.sh  s/^\. \.ci\/lib\.sh$/\. .ci\/lib.sh\ncd $HOME/
step:lint  packaging/record.py  s/^import json$/&\nimport textwrap/
step:docs  CONTRIBUTING.md  s/`bench\/README.md` |$/`bench\/READ-ME.md` |/
step:docs  README.md  s/`diamond: read error: Is a directory`/`diamond: read error`/
step:docs  RELEASING.md  s/rounded up, so one at least\./rounded down./
step:docs  .ci/diamond_ci/downloads.py  /^    "DIAMOND_HOMEPAGE": /d
step:docs  PACKAGING.md  /^| Fedora | `.ci\/fedora_check.py`/d
step:docs  .ci/run  /^step_fedora_build() /d
step:signing  cmake/modules/ReleaseSettings.cmake  s|"https://www.example.invalid/diamond"|"https://example.invalid/diamond"|
step:readme  .ci/skips  s/^\(every *\)^-\[.*$/\1.*/
step:readme  packaging/architectures.json  /"debian": "arm64"/s/"package": "qemu-user"/"package": ""         /
release:refusals  cmake/modules/Committed.cmake  s/if(version MATCHES "\[+\]")/if(TRUE)/
release:refusals  packaging/downloads.py  s/^    if failed:$/    if False:/
release:refusals  packaging/downloads.py  s/max_workers=slots/max_workers=len(table)/
release:refusals  packaging/downloads.py  s/^    if args.builds < 0:$/    if False:/
release:refusals  packaging/downloads.py  s/DIAMOND_SIGNING_KEY="")$/DIAMOND_NO_SETTING="")/
release:refusals  cmake/modules/Packaging.cmake  s/ --builds \${DIAMOND_RELEASE_BUILDS}$//
release:refusals  packaging/downloads.py  s/^    os.makedirs(made)$/&\n    shutil.rmtree(args.output, ignore_errors=True)/
release:refusals  cmake/toolchains/debian-cross.cmake  s/ (Debian's package \${package})//
END
)
# Whether a check's status says that it caught its fault: 1, its failure. A
# group that passed, was skipped (77) or was ended at the time limit (124)
# caught nothing; the verdict is held to that first.
caught() { [ "$1" = 1 ]; }
for status in 0 77 124; do ! caught "$status" || fail "the mutants' verdict takes status $status for a fault caught"; done
caught 1 || fail "the mutants' verdict takes a failure for a fault missed"

git clone -q . "$scratch/clone"
cd "$scratch/clone"
quiet cmake -B build -DDIAMOND_TEST_REQUIRE_TOOLS=OFF
head=$(git rev-parse HEAD)
while read -r group file fault; do
  git reset -q --hard "$head"
  sed -i -e "$fault" "$file"
  ! git diff --quiet || fail "the fault $fault is not in $file: the table is stale"
  started=$SECONDS
  status=0
  if [[ $group == step:* || $group == release:* ]]; then
    # Committed, for the release layer's checks make what they check from
    # a clone of the commit.
    git -c user.name=CI -c user.email=ci@diamond.test commit -q -am "A fault of $file"
    mkdir -p "$scratch/release" && rm -rf "${scratch:?}/release/"*
    if [[ $group == step:* ]]; then
      timeout 300 bash .ci/run "${group#step:}" >"$scratch/$group.log" 2>&1 || status=$?
    else
      timeout 300 python3 .ci/release_check.py refusals "$scratch/release" >"$scratch/$group.log" 2>&1 || status=$?
    fi
    if ! caught "$status"; then
      cat "$scratch/$group.log"
      fail "$group did not fail the fault $fault in $file, but ended with status $status"
    fi
    echo "   $group fails, in $((SECONDS - started)) s: $(tail -n1 "$scratch/$group.log" | cut -c1-90)"
    continue
  fi
  quiet cmake --build build || fail "the fault $fault does not build"
  if [[ $group == runner:* ]]; then
    mkdir -p "$scratch/runner" && rm -rf "${scratch:?}/runner/"*
    env "${hidden_tools[@]}" timeout 60 bash .ci/runner-check.sh "$scratch/runner" build/diamond "${group#runner:}" \
      >"$scratch/$group.log" 2>&1 || status=$?
  else
    env "${hidden_tools[@]}" timeout 60 python3 tests/diamond_test.py build/diamond "$group" \
      >"$scratch/$group.log" 2>&1 || status=$?
  fi
  if ! caught "$status"; then
    cat "$scratch/$group.log"
    fail "$group did not fail the fault $fault in $file, but ended with status $status"
  fi
  took=$((SECONDS - started))
  ((took <= 15)) || fail "$group took $took s to fail the fault $fault in $file"
  why=$(grep -m1 '^FAIL' "$scratch/$group.log" || tail -n1 "$scratch/$group.log")
  echo "   $group fails, in $took s: ${why:0:90}"
done <<<"$faults"
