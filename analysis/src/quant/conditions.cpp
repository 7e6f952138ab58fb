// conditions.cpp - the measurement conditions a spectrum's header gives, for
// the physical model.
#include "quant/correction.h"

namespace velmarin::analysis::quant {

// The text is built in the symbol:fraction form, such as "Fe:0.700000,O:0.300000". std::to_string
// rounds to six decimals there, while elements keeps the full values.
physics::Composition compositionOf(const std::vector<ElementMassFraction>& c) {
    HeaderMaterial m;
    m.elements = c;
    for (const ElementMassFraction& e : c) m.text += (m.text.empty() ? "" : ",") + e.symbol + ":" + std::to_string(e.massFraction);
    return physics::compositionOf(m);
}

// NOTES may be null; the default take-off angle is then used without a message.
physics::Conditions conditionsOf(const Spectrum& s, double beamEv, std::vector<std::string>* notes) {
    physics::Conditions c;
    c.beamEv = beamEv;
    if (const std::optional<double> takeoff = physics::takeoffOf(s)) c.takeoffDeg = *takeoff;
    else if (notes) notes->push_back("no #ELEVANGLE: a take-off angle of " + std::to_string(static_cast<int>(c.takeoffDeg)) +
                                     " deg is assumed");
    // c.coating keeps its default unless the header's coating lists elements and coatingOf yields
    // a layer.
    if (s.coating && !s.coating->elements.empty())
        if (const std::optional<physics::Layer> coat = physics::coatingOf(*s.coating)) c.coating = *coat;
    c.detector = physics::detectorOf(s);
    return c;
}

}  // namespace velmarin::analysis::quant
