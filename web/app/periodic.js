// periodic.js - the periodic table: one button per element of the library's
// tables, at its place (group, period; the lanthanides and actinides in two
// rows below).

// Row and column (1-based) of Z in the 18-column table.
export function placeOf(z) {
  if (z === 1) return [1, 1];
  if (z === 2) return [1, 18];
  const periods = [[3, 10, 2], [11, 18, 3], [19, 36, 4], [37, 54, 5], [55, 86, 6], [87, 118, 7]];
  for (const [first, last, period] of periods) {
    if (z < first || z > last) continue;
    const offset = z - first;
    if (period <= 3) return [period, offset < 2 ? offset + 1 : offset + 11];
    if (period <= 5) return [period, offset + 1];
    // Periods 6 and 7: groups 1-2, the f-block row below, then groups 3-18.
    if (offset < 2) return [period, offset + 1];
    if (offset < 17) return [period + 3, offset + 1];  // La..Lu, Ac..Lr: columns 3..17
    return [period, offset - 14];
  }
  return null;
}

export function buildPeriodicTable(container, elements, onClick) {
  container.textContent = "";
  const buttons = new Map();
  for (const e of elements) {
    const place = placeOf(e.z);
    if (!place) continue;
    const button = document.createElement("button");
    button.type = "button";
    button.className = "element";
    button.dataset.z = String(e.z);
    button.dataset.symbol = e.symbol;
    button.title = e.weight ? `${e.symbol} (Z ${e.z}), ${e.weight} u` : `${e.symbol} (Z ${e.z})`;
    button.style.gridRow = String(place[0]);
    button.style.gridColumn = String(place[1]);
    button.innerHTML = `<span class="z">${e.z}</span><span class="symbol">${e.symbol}</span>`;
    button.addEventListener("click", () => onClick(e));
    container.appendChild(button);
    buttons.set(e.z, button);
  }
  return buttons;
}
