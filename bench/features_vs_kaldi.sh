#!/usr/bin/env bash
# Side by side, by hand (not part of CI): our filterbank features against the Python package
# kaldi-native-fbank on the same 10 s of audio, in the SenseVoice and GigaAM configurations.
# Installs kaldi-native-fbank with pip into a private virtual environment under ~/.cache.
# Usage: bench/features_vs_kaldi.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-${VEMTRA_BUILD_DIR:-$here/../build}}"
venv="${HOME}/.cache/vemtra-bench/kaldi-venv"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install --quiet kaldi-native-fbank numpy
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 10 s of tones and noise, written once and read by both sides.
"$venv/bin/python" - "$work/audio.f32" <<'PY'
import sys
import numpy as np
rng = np.random.default_rng(7)
t = np.arange(160000) / 16000.0
x = 0.3 * np.sin(2 * np.pi * 220 * t) + 0.1 * np.sin(2 * np.pi * 3100 * t) + 0.02 * rng.standard_normal(t.size)
x.astype("<f4").tofile(sys.argv[1])
PY

VEMTRA_BENCH_AUDIO="$work/audio.f32" "$build/bench/bench_features_bench" \
  --benchmark_filter='BM_fbank_(sense_voice|gigaam)$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json > "$work/ours.json"
"$venv/bin/python" "$here/features_vs_kaldi.py" "$work/audio.f32" > "$work/theirs.json"

"$venv/bin/python" - "$work/ours.json" "$work/theirs.json" <<'PY'
import json
import sys
ours = json.load(open(sys.argv[1]))
theirs = json.load(open(sys.argv[2]))
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
median = {b["run_name"].removeprefix("BM_fbank_"): b["real_time"] * unit[b["time_unit"]]
          for b in ours["benchmarks"] if b.get("aggregate_name") == "median"}
print(f"{'config':<12} {'ours (ms)':>10} {'kaldi-native-fbank (ms)':>24} {'ours/theirs':>12}")
for name in ("sense_voice", "gigaam"):
    o, k = median[name], theirs[name]["seconds"]
    print(f"{name:<12} {o * 1e3:>10.3f} {k * 1e3:>24.3f} {o / k:>12.3f}   ({theirs[name]['frames']} frames on their side)")
PY
