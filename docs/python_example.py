"""python_example.py - which elements are in a measured EDS spectrum: read it
with the velmarin package, identify it, and plot the spectrum with the fitted
background, the model and the lines of the elements found.

    .venv/bin/python docs/python_example.py [SPECTRUM.msa] [PLOT.png]

Without matplotlib (python3-matplotlib) the example runs all the same and
only skips the plot. Its output is in docs/python_example_output.txt.
"""

import sys
from pathlib import Path

import numpy as np

import velmarin

CHECKOUT = Path(__file__).resolve().parent.parent
spectrum_path = Path(sys.argv[1]) if len(sys.argv) > 1 else CHECKOUT / "tests/fixtures/spectra/nist_k412_glass_20kv.msa"
plot_path = Path(sys.argv[2]) if len(sys.argv) > 2 else Path("python_example.png")

spectrum = velmarin.read_msa(spectrum_path)
print(f"{spectrum_path.name}: {spectrum.title!r}, {len(spectrum)} channels of {spectrum.ev_per_channel:.2f} eV, "
      f"beam {spectrum.beam_kv:g} kV, live time {spectrum.live_time_s:.0f} s")

result = velmarin.identify(spectrum)
print(f"resolution {result.resolution.fwhm_mn_ka_ev:.0f} eV at Mn Ka ({result.resolution.source})")
print("elements:", " ".join(e.symbol for e in result.elements) or "none")
for e in result.elements:
    families = "; ".join(
        f"{f.name}: " + ", ".join(f"{l.name} {l.energy_kev:.3f}" for l in f.lines if l.detected) for f in e.families
    )
    print(f"  {e.symbol:<2} Z {e.z:<2}  confidence {e.confidence:.2f}  {families}")
print("traces:", " ".join(e.symbol for e in result.traces) or "none")


def artefact_text(a):
    parents = [f"{a.parent} {a.parent_line}"] if a.parent else []
    if a.partner:
        parents.append(f"{a.partner} {a.partner_line}")
    return " ".join([a.name, " + ".join(parents)]).strip() + f" at {a.energy_kev:.3f} keV"


print("artefacts:", ", ".join(artefact_text(a) for a in result.artefacts) or "none")
print("unexplained peaks (keV):", ", ".join(f"{p.energy_kev:.3f}" for p in result.unexplained) or "none")

try:
    import matplotlib

    matplotlib.use("Agg")  # a file, no window
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed: no plot")
    sys.exit(0)

fig, ax = plt.subplots(figsize=(10, 5))
shown = result.energy_kev <= min(result.beam_kv, 12.0)
ax.semilogy(result.energy_kev[shown], result.counts[shown] + 1, color="0.6", lw=0.8, label="counts")
ax.semilogy(result.energy_kev[shown], result.background[shown] + 1, color="tab:green", lw=1, label="background")
ax.semilogy(result.energy_kev[shown], result.model[shown] + 1, color="tab:red", lw=1, label="model")
for m in result.markers:
    if m.major and m.energy_kev <= result.energy_kev[shown][-1]:
        top = m.height_counts + np.interp(m.energy_kev, result.energy_kev, result.background) + 1
        ax.annotate(m.label, (m.energy_kev, top), xytext=(0, 14), textcoords="offset points", ha="center",
                    fontsize=8, rotation=90, arrowprops=dict(arrowstyle="-", lw=0.5))
ax.set_xlabel("energy (keV)")
ax.set_ylabel("counts per channel")
ax.set_title(f"{spectrum.title}: " + " ".join(e.symbol for e in result.elements))
ax.legend()
fig.tight_layout()
fig.savefig(plot_path, dpi=100)
print(f"plot: {plot_path}")
