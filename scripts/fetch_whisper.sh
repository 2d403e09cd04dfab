#!/usr/bin/env bash
# Builds whisper.cpp 1.8.7, the embedded speech engine's library, into the cache folder that CMake
# reads (CLIPWRIGHT_WHISPER_DIR, default ~/.cache/clipwright/whisper-1.8.7). Does nothing when it
# is there.
#
# The source is, in this order: the tarball named by CLIPWRIGHT_WHISPER_TARBALL, checked against
# its SHA-256; else a shallow clone of the tag from the project's repository, checked by its
# commit. The library is static and for the processor only (no GPU back end, no downloads), built
# for exactly the instruction sets the engine asks the processor for before it uses it. Beside it
# go the library's own command-line tool, built from the same objects, which the benchmark
# compares the engine with, and the header-and-vocabulary test model the tests make their model
# from.
#
# Every failure is one line on standard error and a non-zero exit; the build then leaves the
# engine out. JOBS sets the build's parallel jobs (make passes its own).
set -euo pipefail

version=1.8.7
commit=48f628a84833905ee4a0658ee6d4a5c915ce1997
sha256=9ea60ac3e37b592b039d64b89340a22fd4c4e1865c4c93389b22dd80c30a0ab3
repository=https://github.com/ggml-org/whisper.cpp.git
# Changed whenever the way the library is built changes, so that an older build is redone.
recipe=2

dest=${CLIPWRIGHT_WHISPER_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/clipwright/whisper-$version}
# Absolute, since the stage below repeats it under a folder of its own.
dest=$(realpath -m "$dest")
stamp="whisper.cpp $version $commit recipe $recipe"
built() { [ -f "$dest/.built" ] && [ "$(cat "$dest/.built")" = "$stamp" ]; }
built && exit 0

fail() { echo "fetch_whisper: $*; the build leaves the embedded speech engine out" >&2; exit 1; }
for tool in cmake ninja c++ tar sha256sum flock; do
  command -v "$tool" >/dev/null || fail "$tool is missing, so whisper.cpp cannot be built"
done

# Several checkouts of the project share the cache: one builds, the others wait for it.
mkdir -p "$(dirname "$dest")"
exec 9>"$dest.lock"
flock 9
built && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/src"

if [ -n "${CLIPWRIGHT_WHISPER_TARBALL:-}" ]; then
  tarball=$CLIPWRIGHT_WHISPER_TARBALL
  [ -f "$tarball" ] || fail "the tarball $tarball (CLIPWRIGHT_WHISPER_TARBALL) is not there"
  got=$(sha256sum "$tarball" | cut -d' ' -f1)
  [ "$got" = "$sha256" ] || fail "the tarball $tarball has SHA-256 $got, not the $sha256 of whisper.cpp $version"
  mkdir "$src"
  tar -xzf "$tarball" -C "$src" --strip-components=1 --no-same-owner ||
    fail "the tarball $tarball could not be unpacked"
  from="the tarball $tarball"
else
  command -v git >/dev/null || fail "no tarball is named (CLIPWRIGHT_WHISPER_TARBALL) and git is missing"
  # No prompt for credentials, and a connection that stalls for 30 s counts as failed.
  if ! GIT_TERMINAL_PROMPT=0 git -c advice.detachedHead=false -c http.lowSpeedLimit=1000 -c http.lowSpeedTime=30 \
      clone --quiet --depth 1 --branch "v$version" "$repository" "$src" >"$work/clone.log" 2>&1; then
    fail "no tarball is named (CLIPWRIGHT_WHISPER_TARBALL) and $repository could not be cloned: $(tail -n 1 "$work/clone.log")"
  fi
  got=$(git -C "$src" rev-parse HEAD)
  [ "$got" = "$commit" ] || fail "the tag v$version of $repository is the commit $got, not $commit"
  from="$repository at v$version"
fi
[ -f "$src/include/whisper.h" ] && [ -f "$src/models/for-tests-ggml-tiny.en.bin" ] ||
  fail "$from does not hold whisper.cpp's sources"

# A model the library refuses (a tensor of the wrong shape, an unknown name) has its weights'
# buffers already allocated: 1.8.7 then deletes the context without them, leaking a model's size
# per refusal. Its own whisper_free releases them.
line=$(grep -n -F 'failed to load model' "$src/src/whisper.cpp" | cut -d: -f1)
[ "$(echo "$line" | wc -w)" = 1 ] && [ "$(sed -n "$((line + 1))p" "$src/src/whisper.cpp")" = "        delete ctx;" ] ||
  fail "$from does not hold the whisper.cpp $version this script mends"
sed -i "$((line + 1))s/delete ctx;/whisper_free(ctx);/" "$src/src/whisper.cpp"

echo "fetch_whisper: building whisper.cpp $version from $from into $dest"
jobs=${JOBS:-$(nproc)}
options=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dest" -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  # The instruction sets the engine checks for at run time, and no others: the library never
  # runs where the engine reports itself unavailable, and runs wherever it does not.
  -DGGML_NATIVE=OFF -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON -DGGML_BMI2=ON
  -DGGML_AVX512=OFF -DGGML_AVX_VNNI=OFF
  # The processor only, and ggml's own thread pool rather than OpenMP, whose threads would go on
  # spinning in the program after each transcription.
  -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_HIP=OFF -DGGML_SYCL=OFF -DGGML_OPENCL=OFF
  -DGGML_BLAS=OFF -DGGML_OPENMP=OFF -DGGML_BACKEND_DL=OFF -DGGML_CPU_ALL_VARIANTS=OFF
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF
  -DWHISPER_COMMON_FFMPEG=OFF -DWHISPER_COREML=OFF -DWHISPER_OPENVINO=OFF
)
log="$work/build.log"
{
  # The library alone first, installed with its own rules; then the command-line tool from the
  # same build folder, whose library objects are already there.
  cmake -S "$src" -B "$work/build" "${options[@]}" -DWHISPER_BUILD_EXAMPLES=OFF &&
    cmake --build "$work/build" -j "$jobs" &&
    DESTDIR="$work/stage" cmake --install "$work/build" &&
    cmake -S "$src" -B "$work/build" -DWHISPER_BUILD_EXAMPLES=ON &&
    cmake --build "$work/build" -j "$jobs" --target whisper-cli
} >"$log" 2>&1 || fail "the build of whisper.cpp failed: $(grep -m 1 -i 'error' "$log" || tail -n 1 "$log")"

# Installed under a stage with the final prefix (its own files name that), then moved in whole.
rm -rf "$dest.new"
mv "$work/stage$dest" "$dest.new"
mkdir -p "$dest.new/bin" "$dest.new/share/whisper"
cp "$work/build/bin/whisper-cli" "$dest.new/bin/"
cp "$src/models/for-tests-ggml-tiny.en.bin" "$src/LICENSE" "$dest.new/share/whisper/"
echo "$stamp" >"$dest.new/.built"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "fetch_whisper: whisper.cpp $version is in $dest"
