#!/bin/sh
# Runs Skewmap, Falloff and Outerprod on the bundled examples in demo-output/ and shows the results;
# when Python 3 with matplotlib is at hand, draws demo-output/profiles.png and compare.png, the
# example's two conditions (the chain with loops and without, in demo-output/noloops/).
#   sh tools/demo.sh [BUILD_DIR]      (make demo builds first, then runs this)
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build="$top/$build" ;; esac
bin="$build/bin"
for tool in Skewmap Falloff Outerprod; do
  if [ ! -x "$bin/$tool" ]; then
    echo "demo: $bin/$tool is missing; run 'make build' first" >&2
    exit 2
  fi
done

out="$top/demo-output"
mkdir -p "$out"
cd "$out"
rm -f Skewmap.dat Falloff.dat fdata.bin profiles.png compare.png
rm -rf noloops

nres=300
contacts=../examples/contacts.txt
noloops=../examples/contacts_noloops.txt
values=../examples/values.txt

# run TOOL ARGS...: runs one tool in demo-output/, stopping the demo if it fails.
run() {
  printf "\$ %s\n" "$*"
  tool=$1
  shift
  if ! "$bin/$tool" "$@"; then
    echo "demo: $tool failed" >&2
    exit 1
  fi
}

echo "Running the tools in $out on the inputs in $top/examples"
echo
run Skewmap "$contacts" "$nres"
echo "  $out/Skewmap.dat: $(wc -l < Skewmap.dat) lines (bead, log2 of forward/backward contacts);"
echo "  lines 16-21, where the first domain starts at bead 18:"
sed -n '16,21p' Skewmap.dat
echo
run Falloff "$contacts" "$nres"
echo "  $out/Falloff.dat: $(wc -l < Falloff.dat) lines (separation x 0.1, mean contact value); first 5:"
head -n 5 Falloff.dat
echo
run Outerprod "$values"
echo "  $out/fdata.bin: $(wc -c < fdata.bin) bytes, a 16 x 16 matrix of little-endian binary32; row 2:"
od -A n -t f4 -v -j 64 -N 64 fdata.bin
echo

. "$top/tools/matplotlib_python.sh"
if [ -n "$python" ]; then
  echo "\$ $python ../tools/plot_profiles.py Skewmap.dat Falloff.dat -o profiles.png"
  if ! "$python" "$top/tools/plot_profiles.py" Skewmap.dat Falloff.dat -o profiles.png; then
    echo "demo: the plot helper failed" >&2
    exit 1
  fi
  echo "  $out/profiles.png: the two profiles drawn"
  echo
  echo "The second condition, the same chain without loops, in $out/noloops:"
  mkdir noloops
  run Skewmap -o noloops/Skewmap.dat "$noloops" "$nres"
  run Falloff -o noloops/Falloff.dat "$noloops" "$nres"
  echo "\$ $python ../tools/plot_profiles.py Falloff.dat noloops/Falloff.dat Skewmap.dat \\"
  echo "    noloops/Skewmap.dat --labels 'with loops,without loops' --bin-size 100000 -o compare.png"
  if ! "$python" "$top/tools/plot_profiles.py" Falloff.dat noloops/Falloff.dat Skewmap.dat \
       noloops/Skewmap.dat --labels 'with loops,without loops' --bin-size 100000 -o compare.png
  then
    echo "demo: the plot helper failed" >&2
    exit 1
  fi
  echo "  $out/compare.png: the two conditions, at 100 kb per bead"
else
  echo "No Python 3 with matplotlib found (tried python3 and /usr/bin/python3): no picture drawn."
  echo "  To draw one: apt-get install python3-matplotlib, then run make demo again."
fi
