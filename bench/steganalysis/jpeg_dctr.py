#!/usr/bin/python3
"""DCTR features and an ensemble of Fisher linear discriminants over the sets jpeg_run.sh makes.

Features: DCTR (Holub and Fridrich, "Low-complexity features for JPEG steganalysis using
undecimated DCT", IEEE TIFS 10(2), 2015). The JPEG is decompressed without rounding, filtered with
the 64 8x8 DCT basis patterns, |residual| / q is rounded and clipped at T = 4 with
q = 8 (2 - QF / 50), and the values are counted per filter and per position in the 8x8 grid, the
64 positions folded to 25 by the grid's symmetry: 64 x 25 x 5 = 8000 features, taken over the
central 256x256 pixels of each crop.

Classifier: the ensemble of Kodovsky, Fridrich and Holub ("Ensemble classifiers for steganalysis
of digital media", IEEE TIFS 7(2), 2012): Fisher discriminants on random feature subspaces and
bootstrap samples, majority vote. Cover and stego versions of a crop stay together, and the
pictures are split in halves for training and testing (no crop of a test picture is seen in
training). P_E = (P_FA + P_MD) / 2 on the test half: its mean and standard deviation over ten
splits.

Usage: jpeg_dctr.py WORK_DIR   (QUALITIES="75" for one quality's table; JOBS=n processes)
"""
import os
import sys
from multiprocessing import Pool

import numpy as np

T = 4
RATES = ("0.05", "0.10", "0.20")
METHODS = ("mirel", "steghide", "uniform")
SPLITS = 10


def dct_basis():
    d = np.zeros((8, 8))
    for u in range(8):
        for x in range(8):
            d[u, x] = (np.sqrt(0.125) if u == 0 else 0.5) * np.cos((2 * x + 1) * u * np.pi / 16)
    return d


D = dct_basis()
FOLD = np.array([0, 1, 2, 3, 4, 3, 2, 1])  # grid position a and 8 - a alike


def decompress(path):
    """The first component without rounding: IDCT of the dequantised blocks, level shift added."""
    with open(path, "rb") as f:
        w, h = np.frombuffer(f.read(8), dtype=np.uint32)
        q = np.frombuffer(f.read(128), dtype=np.uint16).astype(np.float32).reshape(8, 8)
        blocks = np.frombuffer(f.read(), dtype=np.int16).astype(np.float32).reshape(h, w, 8, 8)
    spatial = np.einsum("vy,hwvu,ux->hwyx", D, blocks * q, D, optimize=True) + 128
    return spatial.transpose(0, 2, 1, 3).reshape(8 * h, 8 * w)


def dctr(path, quality):
    x = decompress(path).astype(np.float32)
    # The central 256x256 of each crop (aligned with the JPEG grid): a quarter of the work, so the
    # whole table runs in minutes on a shared two-core machine.
    top, left = (x.shape[0] - 256) // 16 * 8, (x.shape[1] - 256) // 16 * 8
    x = x[top : top + 256, left : left + 256]
    step = 8 * (2 - quality / 50)
    d = D.astype(np.float32)
    # Every 8x8 window's DCT: separable, the rows first, each as one matrix product.
    h, w = x.shape
    rows = np.lib.stride_tricks.sliding_window_view(x, 8, axis=0)  # (h-7, w, 8 y)
    rows = (rows.reshape(-1, 8) @ d.T).reshape(h - 7, w, 8)  # (h-7, w, 8 k)
    windows = np.lib.stride_tricks.sliding_window_view(rows, 8, axis=1)  # (h-7, w-7, 8 k, 8 x)
    u = (windows.reshape(-1, 8) @ d.T).reshape(h - 7, w - 7, 64)  # (h-7, w-7, 64 = 8 k x 8 l)
    np.abs(u, out=u)
    u *= np.float32(1 / step)
    np.minimum(u, np.float32(T), out=u)
    np.rint(u, out=u)
    values = u.astype(np.uint8)
    # Whole grid periods only (the last partial one is dropped): positions as (period, phase).
    hh, ww = (values.shape[0] // 8) * 8, (values.shape[1] // 8) * 8
    values = values[:hh, :ww].reshape(hh // 8, 8, ww // 8, 8, 64)
    per_phase = np.stack([(values == v).sum(axis=(0, 2), dtype=np.int64) for v in range(T + 1)], axis=-1)
    counts = np.zeros((25, 64, T + 1))
    for a in range(8):
        for b in range(8):
            counts[5 * FOLD[a] + FOLD[b]] += per_phase[a, b]
    counts /= np.maximum(counts.sum(axis=2, keepdims=True), 1)
    return counts.ravel().astype(np.float32)


def features_of(args):
    path, quality = args
    return dctr(path, quality)


def set_features(folder, quality, pool):
    cache = folder + ".features.npz"
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".bin"))
    if os.path.exists(cache):
        saved = np.load(cache)
        if list(saved["names"]) == names:
            return names, saved["x"]
    x = np.array(pool.map(features_of, [(os.path.join(folder, n + ".bin"), quality) for n in names]))
    np.savez(cache + ".part.npz", names=np.array(names), x=x)
    os.replace(cache + ".part.npz", cache)  # whole or not at all
    return names, x


def fld_ensemble(cover, stego, rng, learners=31, subspace=400):
    n, d = cover.shape
    mean, std = np.concatenate([cover, stego]).mean(0), np.concatenate([cover, stego]).std(0) + 1e-9
    cover, stego = (cover - mean) / std, (stego - mean) / std
    members = []
    for _ in range(learners):
        idx = rng.choice(d, min(subspace, d), replace=False)
        boot = rng.integers(0, n, n)
        c, s = cover[boot][:, idx], stego[boot][:, idx]
        scatter = np.cov(c, rowvar=False) + np.cov(s, rowvar=False)
        scatter += np.eye(len(idx)) * (1e-2 * np.trace(scatter) / len(idx))
        w = np.linalg.solve(scatter, s.mean(0) - c.mean(0))
        pc, ps = c @ w, s @ w
        # The threshold with the fewest training errors (stego above it).
        projected = np.concatenate([pc, ps])
        order = np.argsort(projected)
        stego_below = np.concatenate([[0], np.cumsum(np.concatenate([np.zeros(len(pc)), np.ones(len(ps))])[order])])
        cover_below = np.arange(len(projected) + 1) - stego_below
        errors = (len(pc) - cover_below) / len(pc) + stego_below / len(ps)
        i = int(np.argmin(errors))
        ranked = projected[order]
        threshold = -np.inf if i == 0 else (ranked[i - 1] if i == len(ranked) else (ranked[i - 1] + ranked[i]) / 2)
        members.append((idx, w, threshold))

    def decide(x):
        x = (x - mean) / std
        votes = sum(np.where(x[:, idx] @ w > t, 1, -1) for idx, w, t in members)
        return votes > 0

    return decide


def p_error(names, cover, stego):
    pictures = sorted({n.rsplit("-", 1)[0] for n in names})
    picture_of = np.array([pictures.index(n.rsplit("-", 1)[0]) for n in names])
    results = []
    for split in range(SPLITS):
        rng = np.random.default_rng(1000 + split)
        train_pictures = rng.permutation(len(pictures))[: len(pictures) // 2]
        train = np.isin(picture_of, train_pictures)
        test = ~train
        if train.sum() < 10 or test.sum() < 10:
            continue
        decide = fld_ensemble(cover[train], stego[train], rng)
        false_alarm = np.mean(decide(cover[test]))
        missed = np.mean(~decide(stego[test]))
        results.append((false_alarm + missed) / 2)
    return (float(np.mean(results)), float(np.std(results))) if results else (float("nan"), float("nan"))


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else "/tmp/mirel-jpeg-steganalysis"
    print("P_E of a DCTR + FLD-ensemble detector (0.5 = blind guess), grey 512x512 crops;")
    print("mean +- standard deviation over splits by picture; in brackets the crops of the cell")
    print("(a method that cannot carry a payload in a crop leaves it out)")
    print(f"{'quality':>7} {'method':>9} " + " ".join(f"{r:>20}" for r in RATES))
    with Pool(int(os.environ.get("JOBS", "2"))) as pool:
        for quality in [int(q) for q in os.environ.get("QUALITIES", "75 95").split()]:
            base = os.path.join(work, f"q{quality}")
            cover_names, cover_x = set_features(os.path.join(base, "cover"), quality, pool)
            cover_at = {n: i for i, n in enumerate(cover_names)}
            for method in METHODS:
                cells = []
                for rate in RATES:
                    folder = os.path.join(base, f"{method}-{rate}")
                    names, x = set_features(folder, quality, pool)
                    names = [n for n in names if n in cover_at]
                    keep = [i for i, n in enumerate(sorted(os.path.basename(p)[:-4] for p in os.listdir(folder) if p.endswith(".bin"))) if n in cover_at]
                    x = x[keep]
                    refused = len([p for p in os.listdir(folder) if p.endswith(".refused")])
                    if len(names) < 40:
                        cells.append(f"{'refused':>20}" if refused else f"{'-':>20}")
                        continue
                    pe, spread = p_error(names, cover_x[[cover_at[n] for n in names]], x)
                    note = f"{pe:.3f}+-{spread:.3f} ({len(names)})"
                    cells.append(f"{note:>20}")
                print(f"{quality:>7} {method:>9} " + " ".join(cells), flush=True)
            pictures = len({n.rsplit("-", 1)[0] for n in cover_names})
            print(f"{quality:>7} {'covers':>9} {len(cover_names):>20} crops of {pictures} pictures", flush=True)


if __name__ == "__main__":
    main()
