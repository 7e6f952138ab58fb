import hyperspy.api as hs, matplotlib.pyplot as plt, numpy as np, velmarin
r = velmarin.fit_map(hs.load("tests/fixtures/maps/fept_bare_core_tem_200kv.hspy"), elements="C,Fe,Cu,Pt")
tiles = [r[e] / np.percentile(r[e], 99.5) for e in ("Fe", "Pt", "Cu")]
row = np.hstack([np.dstack([t] * 3) for t in tiles] + [np.dstack(tiles)]).clip(0, 1)
plt.imsave("docs/fept_map.png", np.kron(row, np.ones((3, 3, 1))))
