#!/usr/bin/python3
"""RS analysis and sample-pair analysis (SPA) of LSB embedding, and the AUC of each detector.

Usage: rs_spa.py DIR
DIR holds clean/NAME.png and, for each method and payload, METHOD-RATE/NAME.png (for example
sealed-0.05/ or 777-0.25/). Prints the estimated payload of every picture to DIR/estimates.tsv and a
table of AUCs (clean pictures against each stego set) on standard output.

Both detectors estimate p, the share of samples carrying a message bit written by LSB replacement.
As a check of the detectors themselves, each clean picture is also given random bits by LSB
replacement at uniformly random positions, at every rate found among the stego sets (the
"replacement-RATE" rows): their estimates should come out near RATE.
"""
import os
import sys

import numpy as np
from PIL import Image


def load_channels(path):
    """The picture as int16 planes, one per colour channel."""
    rgb = np.asarray(Image.open(path).convert("RGB"), dtype=np.int16)
    return [rgb[:, :, c] for c in range(3)]


# --- RS analysis ------------------------------------------------------------------------------
# Groups of four horizontally adjacent samples, mask [0 1 1 0]. F1 flips the LSB (0<->1, 2<->3),
# F-1 is the shifted flip (-1<->0, 1<->2). A group is regular when the flip raises its smoothness
# measure, singular when it lowers it.

def flip_pos(x):
    return x ^ 1


def flip_neg(x):
    return ((x + 1) ^ 1) - 1


def smoothness(groups):
    return np.abs(np.diff(groups, axis=1)).sum(axis=1)


def rs_counts(planes):
    """(R_M, S_M, R_-M, S_-M) as fractions of all groups."""
    mask = np.array([0, 1, 1, 0], dtype=bool)
    totals = np.zeros(4)
    n = 0
    for plane in planes:
        width = plane.shape[1] // 4 * 4
        groups = plane[:, :width].reshape(-1, 4)
        f0 = smoothness(groups)
        for k, flip in enumerate((flip_pos, flip_neg)):
            flipped = groups.copy()
            flipped[:, mask] = flip(flipped[:, mask])
            f = smoothness(flipped)
            totals[2 * k] += np.count_nonzero(f > f0)
            totals[2 * k + 1] += np.count_nonzero(f < f0)
        n += groups.shape[0]
    return totals / n


def rs_estimate(planes):
    r_m, s_m, r_nm, s_nm = rs_counts(planes)
    r_m1, s_m1, r_nm1, s_nm1 = rs_counts([p ^ 1 for p in planes])
    d0, d1 = r_m - s_m, r_m1 - s_m1
    dn0, dn1 = r_nm - s_nm, r_nm1 - s_nm1
    a = 2 * (d1 + d0)
    b = dn0 - dn1 - d1 - 3 * d0
    c = d0 - dn0
    if abs(a) < 1e-12:
        x = -c / b if abs(b) > 1e-12 else 0.0
    else:
        disc = max(b * b - 4 * a * c, 0.0)
        roots = [(-b + s * np.sqrt(disc)) / (2 * a) for s in (1, -1)]
        x = min(roots, key=abs)
    return float(x / (x - 0.5)) if abs(x - 0.5) > 1e-12 else 1.0


# --- Sample-pair analysis ---------------------------------------------------------------------
# Horizontally adjacent pairs (u, v) of each channel. X: v even and u < v, or v odd and u > v;
# Y: the other way round; Z: u == v; W: the pairs of Y that differ in the LSB only.

def spa_estimate(planes):
    x = y = z = w = total = 0
    for plane in planes:
        u = plane[:, :-1].ravel()
        v = plane[:, 1:].ravel()
        even = (v & 1) == 0
        x += np.count_nonzero((even & (u < v)) | (~even & (u > v)))
        y += np.count_nonzero((even & (u > v)) | (~even & (u < v)))
        z += np.count_nonzero(u == v)
        w += np.count_nonzero(((u >> 1) == (v >> 1)) & (u != v))
        total += u.size
    a = 0.5 * (w + z)
    b = 2 * x - total
    c = y - x
    if a == 0:
        return float(-c / b) if b else 0.0
    disc = max(b * b - 4 * a * c, 0.0)
    roots = [(-b + s * np.sqrt(disc)) / (2 * a) for s in (1, -1)]
    return float(min(roots, key=abs))


# --- AUC --------------------------------------------------------------------------------------

def auc(negatives, positives):
    """Probability that a stego estimate exceeds a clean one (ties count half)."""
    neg = np.asarray(negatives)
    pos = np.asarray(positives)
    greater = (pos[:, None] > neg[None, :]).sum()
    ties = (pos[:, None] == neg[None, :]).sum()
    return (greater + 0.5 * ties) / (pos.size * neg.size)


def replace_at_random(planes, rate, rng):
    out = []
    for plane in planes:
        chosen = rng.random(plane.shape) < rate
        bits = rng.integers(0, 2, plane.shape, dtype=np.int16)
        out.append(np.where(chosen, (plane & ~1) | bits, plane))
    return out


def main():
    root = sys.argv[1]
    sets = sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and d not in ("clean", "tmp")
                  and "-" in d)
    rates = sorted({d.rsplit("-", 1)[1] for d in sets})
    names = sorted(f for f in os.listdir(os.path.join(root, "clean")) if f.endswith(".png"))
    rng = np.random.default_rng(2024)
    estimates = {}

    def record(out, s, name, planes):
        rs, spa = rs_estimate(planes), spa_estimate(planes)
        estimates.setdefault(s, {})[name] = (rs, spa)
        out.write(f"{s}\t{name}\t{rs:.5f}\t{spa:.5f}\n")

    with open(os.path.join(root, "estimates.tsv"), "w") as out:
        out.write("set\tpicture\trs\tspa\n")
        for name in names:
            clean = load_channels(os.path.join(root, "clean", name))
            record(out, "clean", name, clean)
            for rate in rates:
                record(out, f"replacement-{rate}", name, replace_at_random(clean, float(rate), rng))
            for s in sets:
                path = os.path.join(root, s, name)
                if os.path.exists(path):
                    record(out, s, name, load_channels(path))
    sets = sets + [f"replacement-{rate}" for rate in rates]

    clean = estimates["clean"]
    print(f"{len(clean)} pictures")
    print("| set | pictures | mean RS estimate | mean SPA estimate | RS AUC | SPA AUC |")
    print("|---|---|---|---|---|---|")
    for s in ["clean"] + sets:
        common = sorted(set(estimates[s]) & set(clean))
        rs = [estimates[s][n][0] for n in common]
        spa = [estimates[s][n][1] for n in common]
        if s == "clean":
            print(f"| clean | {len(common)} | {np.mean(rs):.4f} | {np.mean(spa):.4f} | - | - |")
            continue
        rs_auc = auc([clean[n][0] for n in common], rs)
        spa_auc = auc([clean[n][1] for n in common], spa)
        print(f"| {s} | {len(common)} | {np.mean(rs):.4f} | {np.mean(spa):.4f} | {rs_auc:.2f} | {spa_auc:.2f} |")


if __name__ == "__main__":
    main()
