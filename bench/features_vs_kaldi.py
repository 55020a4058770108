"""Times kaldi-native-fbank on a raw f32 audio file in the two configurations of our engines and
prints one JSON object {name: {seconds: median per call, frames}}. Run by features_vs_kaldi.sh.

The samples go in as a Python list (the fastest form this package takes), so its time includes the
conversion of the list, as its Python callers pay it."""
import json
import statistics
import sys
import time

import kaldi_native_fbank as knf
import numpy as np


def options(sense_voice):
    o = knf.FbankOptions()
    f = o.frame_opts
    f.samp_freq = 16000
    f.dither = 0.0
    f.remove_dc_offset = False
    f.snip_edges = True
    f.frame_shift_ms = 10.0
    if sense_voice:
        f.frame_length_ms = 25.0
        f.preemph_coeff = 0.97
        f.window_type = "hamming"
        o.mel_opts.num_bins = 80
        o.mel_opts.low_freq = 20.0
        o.mel_opts.high_freq = 0.0  # the Nyquist frequency
    else:
        f.frame_length_ms = 20.0
        f.preemph_coeff = 0.0
        f.window_type = "hanning"
        o.mel_opts.num_bins = 64
        o.mel_opts.low_freq = 0.0
        o.mel_opts.high_freq = 8000.0
    o.use_energy = False
    return o


def compute(samples, opts):
    fbank = knf.OnlineFbank(opts)
    fbank.accept_waveform(16000, samples)
    fbank.input_finished()
    return fbank


def main():
    samples = np.fromfile(sys.argv[1], dtype="<f4")
    scaled = (samples * 32768.0).tolist()  # the SenseVoice path scales by 32768 as well
    plain = samples.tolist()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    result = {}
    for name, sense_voice, data in (("sense_voice", True, scaled), ("gigaam", False, plain)):
        opts = options(sense_voice)
        compute(data, opts)  # warm-up
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            fbank = compute(data, opts)
            times.append(time.perf_counter() - start)
        result[name] = {"seconds": statistics.median(times), "frames": fbank.num_frames_ready}
    print(json.dumps(result))


if __name__ == "__main__":
    main()
