#!/usr/bin/python3
"""Draws the three tray icons (idle, recording, transcribing) as 64x64 RGBA PNGs into resources/.

Run from the repository root: /usr/bin/python3 scripts/make_tray_icons.py (Debian's numpy)
"""
import struct
import zlib
from pathlib import Path

import numpy as np

SIZE = 64


def png_bytes(rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].tobytes() for y in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def coverage(mask_fn):
    """Anti-aliased coverage of a shape, 4x4 samples per pixel."""
    s = 4
    ys, xs = np.mgrid[0:SIZE * s, 0:SIZE * s]
    inside = mask_fn((xs + 0.5) / s, (ys + 0.5) / s)
    return inside.reshape(SIZE, s, SIZE, s).mean(axis=(1, 3))


def paint(img, cov, color):
    a = cov[..., None] * (color[3] / 255.0)
    img[..., :3] = img[..., :3] * (1 - a) + np.array(color[:3]) * a
    img[..., 3] = img[..., 3] + (255 - img[..., 3]) * a[..., 0]


def microphone(img, color):
    # capsule head, stand arc and foot
    paint(img, coverage(lambda x, y: ((np.abs(x - 32) <= 9) & (y >= 14) & (y <= 34))
                        | ((x - 32) ** 2 + (y - 14) ** 2 <= 81) | ((x - 32) ** 2 + (y - 34) ** 2 <= 81)), color)
    ring = lambda x, y: (np.abs(np.hypot(x - 32, y - 32) - 15) <= 2.2) & (y >= 32)
    paint(img, coverage(ring), color)
    paint(img, coverage(lambda x, y: (np.abs(x - 32) <= 2.2) & (y >= 46) & (y <= 54)), color)
    paint(img, coverage(lambda x, y: (np.abs(x - 32) <= 10) & (np.abs(y - 55) <= 2.2)), color)


def disc(img, cx, cy, r, color):
    paint(img, coverage(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r), color)


def main():
    out = Path("resources")
    idle = np.zeros((SIZE, SIZE, 4), dtype=np.float64)
    disc(idle, 32, 32, 30, (37, 99, 235, 255))
    microphone(idle, (255, 255, 255, 255))

    recording = np.zeros((SIZE, SIZE, 4), dtype=np.float64)
    disc(recording, 32, 32, 30, (220, 38, 38, 255))
    microphone(recording, (255, 255, 255, 255))

    transcribing = np.zeros((SIZE, SIZE, 4), dtype=np.float64)
    disc(transcribing, 32, 32, 30, (217, 119, 6, 255))
    for cx in (18, 32, 46):
        disc(transcribing, cx, 32, 5.5, (255, 255, 255, 255))

    for name, img in (("tray_idle_colored.png", idle), ("recording.png", recording),
                      ("transcribing.png", transcribing)):
        (out / name).write_bytes(png_bytes(np.clip(img, 0, 255).round().astype(np.uint8)))


if __name__ == "__main__":
    main()
