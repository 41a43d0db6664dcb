# Sourced by the demo and the docs check: sets `python` to the first of python3 and
# /usr/bin/python3 that imports matplotlib (Debian's python3-matplotlib lives under
# /usr/bin/python3, while python3 on PATH may be another interpreter), or to "" when none does.
python=
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" -c 'import matplotlib' >/dev/null 2>&1; then
    python=$candidate
    break
  fi
done
