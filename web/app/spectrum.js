// spectrum.js - the spectrum view: counts, fitted model and background on
// linear or log counts, the normalised residual below on the same energies,
// the identification's markers and the chosen elements' K, L, M markers, wheel
// zoom, drag-to-range zoom, Shift+drag pan, double-click for the whole
// spectrum, and a click reported with its energy.
import uPlot from "uplot";

const kColours = ["#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2", "#bcbd22"];

export function colourFor(index) {
  return kColours[index % kColours.length];
}

// Counts for the log scale: a channel of no counts has no place on it.
function positive(values) {
  return Array.from(values, (v) => (v > 0 ? v : null));
}

export class SpectrumView {
  constructor(plotElement, residualElement, onPeakClick) {
    this.plotElement = plotElement;
    this.residualElement = residualElement;
    this.onPeakClick = onPeakClick;
    this.result = null;
    this.log = false;
    this.elementMarkers = [];  // [{symbol, colour, lines: [{name, energyEv, intensity, shell}]}]
    this.chart = null;
    this.residual = null;
    this.clickedEv = null;
    window.addEventListener("resize", () => this.resize());
  }

  show(result) {
    this.result = result;
    this.clickedEv = null;
    this.rebuild(null);
  }

  setLog(log) {
    this.log = log;
    if (this.result) this.rebuild(this.currentRange());
  }

  setElementMarkers(markers) {
    this.elementMarkers = markers;
    if (this.chart) this.chart.redraw(false);
  }

  currentRange() {
    if (!this.chart) return null;
    const { min, max } = this.chart.scales.x;
    return min == null ? null : { min, max };
  }

  size() {
    const width = Math.max(300, this.plotElement.clientWidth || 800);
    return { width, height: 380, residualHeight: 150 };
  }

  resize() {
    if (!this.chart) return;
    const { width, height, residualHeight } = this.size();
    this.chart.setSize({ width, height });
    this.residual.setSize({ width, height: residualHeight });
  }

  rebuild(range) {
    if (this.chart) this.chart.destroy();
    if (this.residual) this.residual.destroy();
    this.chart = this.residual = null;
    const r = this.result;
    if (!r) return;
    const p = r.plot;
    const keV = Array.from(p.energy_eV, (e) => e / 1000);
    const counts = this.log ? positive(p.counts) : Array.from(p.counts);
    const model = this.log ? positive(p.model) : Array.from(p.model);
    const background = this.log ? positive(p.background) : Array.from(p.background);
    const residual = Array.from(p.counts, (c, i) => (c - p.model[i]) / Math.sqrt(Math.max(p.model[i], 1)));
    const { width, height, residualHeight } = this.size();
    const view = this;

    const sync = (u) => {
      const other = u === view.chart ? view.residual : view.chart;
      if (!other) return;
      const { min, max } = u.scales.x;
      if (other.scales.x.min !== min || other.scales.x.max !== max) other.setScale("x", { min, max });
    };
    const axes = (ylabel) => [
      { label: "Energy (keV)", stroke: "#333", grid: { stroke: "#eee" } },
      { label: ylabel, stroke: "#333", grid: { stroke: "#eee" }, size: 70 },
    ];
    this.chart = new uPlot(
      {
        width,
        height,
        cursor: { drag: { x: true, y: false, setScale: true }, points: { show: false } },
        scales: { x: { time: false }, y: this.log ? { distr: 3 } : { range: (u, min, max) => [0, max * 1.08] } },
        legend: { show: true },
        series: [
          { label: "keV", value: (u, v) => (v == null ? "" : v.toFixed(3)) },
          { label: "counts", stroke: "#222", width: 1, points: { show: false } },
          { label: "fitted model", stroke: "#d62728", width: 1.2, points: { show: false } },
          { label: "background", stroke: "#1f77b4", width: 1, dash: [4, 3], points: { show: false } },
        ],
        axes: axes(this.log ? "counts (log)" : "counts"),
        hooks: { draw: [(u) => view.drawMarkers(u)], setScale: [(u, key) => key === "x" && sync(u)] },
      },
      [keV, counts, model, background],
      this.plotElement,
    );
    this.residual = new uPlot(
      {
        width,
        height: residualHeight,
        cursor: { drag: { x: true, y: false, setScale: true }, points: { show: false } },
        scales: { x: { time: false } },
        legend: { show: false },
        series: [{}, { label: "residual (σ)", stroke: "#555", width: 1, points: { show: false } }],
        axes: axes("residual σ"),
        hooks: { setScale: [(u, key) => key === "x" && sync(u)] },
      },
      [keV, residual],
      this.residualElement,
    );
    this.installMouse(this.chart);
    this.installMouse(this.residual);
    if (range) this.chart.setScale("x", range);
  }

  fullRange() {
    const e = this.result.plot.energy_eV;
    return { min: e[0] / 1000, max: e[e.length - 1] / 1000 };
  }

  // Wheel zoom about the pointer, Shift+drag pan, double-click whole
  // spectrum, click (a press and release in one place) a peak query.
  installMouse(u) {
    const over = u.over;
    over.addEventListener("wheel", (ev) => {
      ev.preventDefault();
      const { min, max } = u.scales.x;
      const at = u.posToVal(ev.offsetX, "x");
      const factor = ev.deltaY < 0 ? 0.8 : 1.25;
      const full = this.fullRange();
      const lo = Math.max(full.min, at - (at - min) * factor);
      const hi = Math.min(full.max, at + (max - at) * factor);
      if (hi - lo > 0.01) u.setScale("x", { min: lo, max: hi });
    });
    let press = null;
    over.addEventListener(
      "mousedown",
      (ev) => {
        press = { x: ev.clientX, y: ev.clientY, min: u.scales.x.min, max: u.scales.x.max, pan: ev.shiftKey };
        if (ev.shiftKey) ev.stopPropagation();  // no range selection while panning
      },
      true,
    );
    window.addEventListener("mousemove", (ev) => {
      if (!press || !press.pan) return;
      const perPixel = (press.max - press.min) / over.clientWidth;
      const full = this.fullRange();
      // The view stays within the spectrum.
      const shift = Math.min(full.max - press.max, Math.max(full.min - press.min, -(ev.clientX - press.x) * perPixel));
      u.setScale("x", { min: press.min + shift, max: press.max + shift });
    });
    window.addEventListener("mouseup", (ev) => {
      if (!press) return;
      const moved = Math.abs(ev.clientX - press.x) + Math.abs(ev.clientY - press.y);
      const wasPan = press.pan;
      press = null;
      if (moved < 4 && !wasPan && ev.target === over && u === this.chart) {
        const rect = over.getBoundingClientRect();
        const keV = u.posToVal(ev.clientX - rect.left, "x");
        this.clickedEv = keV * 1000;
        u.redraw(false);
        this.onPeakClick(keV * 1000);
      }
    });
    over.addEventListener("dblclick", () => u.setScale("x", this.fullRange()));
  }

  // Channel counts nearest to an energy, for marker heights.
  countsAt(energyEv) {
    const p = this.result.plot;
    const e = p.energy_eV;
    const step = (e[e.length - 1] - e[0]) / Math.max(1, e.length - 1);
    const i = Math.round((energyEv - e[0]) / step);
    return i >= 0 && i < p.counts.length ? p.counts[i] : 0;
  }

  drawMarkers(u) {
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    const px = devicePixelRatio || 1;
    const yOf = (counts) => {
      const y = u.valToPos(this.log ? Math.max(counts, 1) : counts, "y", true);
      return Math.min(top + height, Math.max(top, Number.isFinite(y) ? y : top + height));
    };
    const xOf = (keV) => u.valToPos(keV, "x", true);
    const inside = (x) => x >= left && x <= left + width;
    ctx.save();
    ctx.font = `${11 * px}px sans-serif`;
    ctx.textAlign = "center";
    ctx.beginPath();
    ctx.rect(left, top, width, height);
    ctx.clip();
    const base = yOf(this.log ? 1 : 0);
    // Labels are placed after the lines, the elements' first, each moved up
    // until it overlaps no other (or left out where there is no room).
    const labels = [];
    const label = (text, x, y, colour, rank) => labels.push({ text, x, y, colour, rank });

    // The identification's markers: characteristic lines at their fitted
    // heights, artefacts dashed and grey.
    for (const m of this.result.plot.markers) {
      const x = xOf(m.energy_eV / 1000);
      if (!inside(x)) continue;
      const bg = this.countsAt(m.energy_eV) - m.height_counts;
      const y = yOf(Math.max(bg, 0) + m.height_counts);
      ctx.strokeStyle = m.artefact ? "#888" : "#2ca02c";
      ctx.setLineDash(m.artefact ? [3 * px, 3 * px] : []);
      ctx.lineWidth = px;
      ctx.beginPath();
      ctx.moveTo(x, base);
      ctx.lineTo(x, y);
      ctx.stroke();
      if (m.major || m.artefact) label(m.label, x, y - 4 * px, m.artefact ? "#666" : "#1b7a1b", m.artefact ? 2 : 0);
    }
    ctx.setLineDash([]);

    // The chosen elements' catalogue lines, each family scaled to the counts
    // at its principal line.
    for (const set of this.elementMarkers) {
      const top3 = {};
      for (const l of set.lines) if (l.intensity >= 1000) top3[l.shell] = this.countsAt(l.energyEv);
      ctx.strokeStyle = set.colour;
      ctx.fillStyle = set.colour;
      ctx.lineWidth = 1.5 * px;
      for (const l of set.lines) {
        const x = xOf(l.energyEv / 1000);
        if (!inside(x) || !(l.shell in top3)) continue;
        const y = yOf(Math.max(top3[l.shell] * (l.intensity / 1000), this.log ? 1 : 0));
        ctx.beginPath();
        ctx.moveTo(x, base);
        ctx.lineTo(x, y);
        ctx.stroke();
        if (l.intensity >= 1000) label(`${set.symbol} ${l.name}`, x, y - 4 * px, set.colour, 1);
      }
    }

    const placed = [];
    const lineHeight = 13 * px;
    labels.sort((a, b) => a.rank - b.rank);
    for (const l of labels) {
      const half = ctx.measureText(l.text).width / 2 + 2 * px;
      let y = Math.max(top + lineHeight, l.y);
      const hits = (yy) => placed.some((p) => l.x - half < p.x1 && l.x + half > p.x0 && yy - lineHeight < p.y1 && yy > p.y0);
      for (let tries = 0; tries < 6 && hits(y); ++tries) y -= lineHeight;
      if (hits(y) || y < top + lineHeight * 0.8) continue;
      placed.push({ x0: l.x - half, x1: l.x + half, y0: y - lineHeight, y1: y });
      if (l.y - y > lineHeight / 2) {  // moved up: a faint leader down to its line
        ctx.strokeStyle = l.colour;
        ctx.globalAlpha = 0.35;
        ctx.lineWidth = px;
        ctx.beginPath();
        ctx.moveTo(l.x, y + 2 * px);
        ctx.lineTo(l.x, l.y);
        ctx.stroke();
        ctx.globalAlpha = 1;
      }
      ctx.fillStyle = l.colour;
      ctx.fillText(l.text, l.x, y);
    }

    if (this.clickedEv != null) {
      const x = xOf(this.clickedEv / 1000);
      if (inside(x)) {
        ctx.strokeStyle = "#ff7f0e";
        ctx.setLineDash([2 * px, 2 * px]);
        ctx.beginPath();
        ctx.moveTo(x, top);
        ctx.lineTo(x, top + height);
        ctx.stroke();
      }
    }
    ctx.restore();
  }
}
