// physics_newbury_test.cpp - the materials Newbury (Microsc. Microanal. 11
// (2005) 545) found misidentified by automatic peak identification, simulated
// with the physical model at 10 and 20 kV and identified: exactly their
// elements. The spectra share the model's physics with identification, so
// this shows its consistency; the measured fixtures show its truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "physical_spectrum.h"
#include "velmarin/analysis.h"

using namespace velmarin::analysis;
using velmarin::analysis::testing::PhysicalRecipe;
using velmarin::analysis::testing::simulate;

namespace {

constexpr double kEdgesBelowEv = 600.0;

struct Material {
    const char* name;
    velmarin::physics::Composition massFractions;
};

std::string joined(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& x : s) out += (out.empty() ? "" : " ") + x;
    return out;
}

}  // namespace

TEST(IdentifySimulated, NewburysMaterialsAreIdentifiedExactly) {
    const Material materials[] = {
        {"ZnS", {{30, 0.6710}, {16, 0.3290}}},
        {"KBr", {{19, 0.3286}, {35, 0.6714}}},
        {"FeS2", {{26, 0.4655}, {16, 0.5345}}},
        {"Ta-Nb", {{73, 0.5}, {41, 0.5}}},
        {"Cu-Au (SRM 482, Au 60 %)", {{29, 0.399}, {79, 0.601}}},
        {"Bi2Te3", {{83, 0.5220}, {52, 0.4780}}},
        {"U-Rh", {{92, 0.5}, {45, 0.5}}},
        {"Pt-Cr", {{78, 0.5}, {24, 0.5}}},
        {"GaAs", {{31, 0.4820}, {33, 0.5180}}},
        {"GaP", {{31, 0.6924}, {15, 0.3076}}},
    };
    std::uint32_t seed = 11;
    for (const Material& m : materials) {
        std::set<std::string> stated;
        for (const auto& [z, share] : m.massFractions) stated.insert(elementSymbol(z));
        for (const double beamEv : {10000.0, 20000.0}) {
            PhysicalRecipe recipe;
            recipe.composition = m.massFractions;
            recipe.beamEv = beamEv;
            recipe.seed = seed++;
            const Identification r = identify(simulate(recipe));
            std::set<std::string> found, traces;
            for (const ElementFound& e : r.elements) found.insert(e.symbol);
            for (const ElementFound& e : r.traces) traces.insert(e.symbol);
            EXPECT_EQ(joined(found), joined(stated)) << m.name << " at " << beamEv / 1000.0 << " kV; traces "
                                                     << joined(traces);
            // The simulated continuum passes the window's polymer and the
            // detector's dead layer, whose B, C, N and O K edges bend it below
            // 0.6 keV in steps that the background does not follow: there a
            // trace of those elements, or an unexplained step, is the
            // background's limit (see docs/analysis.md), not the model's.
            for (const std::string& t : traces)
                EXPECT_TRUE(t == "B" || t == "C" || t == "N" || t == "O")
                    << m.name << " at " << beamEv / 1000.0 << " kV: trace " << t;
            double characteristic = 0.0;
            for (const ElementFound& e : r.elements)
                for (const FamilyFound& f : e.families) characteristic += f.netCounts;
            for (const Peak& p : r.unexplained)
                if (p.energyEv > kEdgesBelowEv && p.netCounts > 0.01 * characteristic)
                    ADD_FAILURE() << m.name << " at " << beamEv / 1000.0 << " kV: unexplained peak at " << p.energyEv
                                  << " eV, " << p.netCounts << " counts";
        }
    }
}

// N K (0.392 keV) lies under Ti L-l (0.395 keV): N beside Ti is for the Ti L
// family to decide. Ti alone must give no N. Ti L-alpha and L-beta1 lie a few
// eV either side of Ti's L3 edge, whose white line self-absorbs them in the
// solid: fitted on the measured Ti standard at 10 kV, Ti's L-l and L-eta
// carry 1.4 times its L-alpha and L-beta1, where the tables give 0.35
// (L-alpha at about a quarter of the tables' intensity). Simulated so, TiN's
// N K stands beside a Ti L family that cannot take it up: N is found, and Ti
// L beside it (in 38 of 40 other draws at 10 kV, 35 of 40 at 20 kV; in pure
// Ti N in none of 20 at either). Simulated at the tables' intensity, TiN's L
// peak has the shape of the measured Ti standard's (a large peak at L-l, a
// smaller one at L-alpha), and only the L/K ratio, which the model knows
// within factors on measured spectra (0.1 to 2.5 times its value on the
// fixtures), could tell them apart: N is not found. That gap is listed, so
// that closing it fails here.
TEST(IdentifySimulated, NitrogenBesideTitaniumIsTheTiLFamilysCall) {
    struct Case {
        Material material;
        double beamEv;
        double besideEdgeShare;  // of Ti L-alpha and L-beta1 (PhysicalRecipe)
        const char* knownGap;    // what is still wrong, "" when nothing
    };
    const Material ti{"Ti", {{22, 1.0}}};
    const Material tin{"TiN", {{22, 0.7737}, {7, 0.2263}}};
    constexpr double kSelfAbsorbed = 0.25;
    const Case cases[] = {
        {ti, 10000.0, 1.0, ""},
        {ti, 20000.0, 1.0, ""},
        {tin, 10000.0, 1.0, "missing N"},
        {tin, 20000.0, 1.0, "missing N"},
        {ti, 10000.0, kSelfAbsorbed, ""},
        {ti, 20000.0, kSelfAbsorbed, ""},
        {tin, 10000.0, kSelfAbsorbed, ""},
        {tin, 20000.0, kSelfAbsorbed, ""},
    };
    std::uint32_t seed = 41;
    for (const Case& c : cases) {
        PhysicalRecipe recipe;
        recipe.composition = c.material.massFractions;
        recipe.beamEv = c.beamEv;
        recipe.besideEdgeShare = c.besideEdgeShare;
        recipe.seed = seed++;
        const Identification r = identify(simulate(recipe));
        std::set<std::string> found, traces, wrong;
        for (const ElementFound& e : r.elements) found.insert(e.symbol);
        for (const ElementFound& e : r.traces) traces.insert(e.symbol);
        for (const auto& [z, share] : c.material.massFractions)
            if (!found.count(elementSymbol(z))) wrong.insert("missing " + elementSymbol(z));
        for (const std::string& e : found)
            if (elementZ(e) != 7 && elementZ(e) != 22) wrong.insert("not in the sample " + e);
        if (traces.count("N") && !c.material.massFractions.count(7)) wrong.insert("N as a trace");
        // Ti L (14 % of the characteristic counts of the self-absorbed TiN at 10 kV, 3 % at 20 kV)
        // is reported beside N, not taken into it.
        const ElementFound* titanium = r.element(22);
        if (titanium && std::none_of(titanium->families.begin(), titanium->families.end(),
                                     [](const FamilyFound& f) { return f.shell == 1; }))
            wrong.insert("missing Ti L");
        EXPECT_EQ(joined(wrong), c.knownGap) << c.material.name << " at " << c.beamEv / 1000.0 << " kV, L-alpha at "
                                             << c.besideEdgeShare << " of the tables: elements " << joined(found)
                                             << "; traces " << joined(traces);
    }
}
