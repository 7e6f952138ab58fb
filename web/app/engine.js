// engine.js - the WebAssembly module (velmarin.js, loaded by the page before
// this bundle) behind a few functions that throw an Error with the library's
// message where the binding answers {error: ...}.

let module = null;

export async function loadEngine() {
  if (typeof createVelmarin !== "function") throw new Error("velmarin.js did not load");
  // eslint-disable-next-line no-undef
  module = await createVelmarin();
  return module;
}

function checked(result) {
  if (result && typeof result === "object" && !Array.isArray(result) && typeof result.error === "string") {
    throw new Error(result.error);
  }
  return result;
}

export const elements = () => module.elements();

// Lines of Z excited by the beam (eV), from 1 eV to the beam.
export const linesOf = (z, beamEv) => module.lines(z, 1, Math.max(1, Math.round(beamEv)), Math.round(beamEv), false);

export const peakId = (energyEv, options) => checked(module.peakId(energyEv, options));

export const readSpectrum = (text, name) => checked(module.readSpectrum(text, name));

export const identify = (text, name, options) => checked(module.identify(text, name, options));

export const fwhmAt = (fwhmMnKaEv, energyEv) => module.fwhmAt(fwhmMnKaEv, energyEv);
