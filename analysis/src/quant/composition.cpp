// composition.cpp - compositions as users write them: a formula or mass fractions.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "catalogue.h"
#include "velmarin/physics.h"
#include "velmarin/quant.h"

namespace velmarin::analysis {
namespace {

// Mass fractions given by hand sum to 1 within this (rounded values).
constexpr double kSumTolerance = 0.005;

// An unknown symbol gives 0, which both parsers turn into their "not an element" error. The match
// is exact, so case matters.
int zOf(const std::string& symbol) {
    for (const CatalogueElement& e : catalogue().elements)
        if (e.symbol == symbol) return e.z;
    return 0;
}

// "Ca(OH)2" -> atoms per formula unit, by element, in order of appearance.
class FormulaReader {
public:
    explicit FormulaReader(const std::string& text) : m_text(text) {}

    std::vector<std::pair<int, double>> read() {
        std::vector<std::pair<int, double>> atoms = group();
        // The outermost group() stops at the end of the text or at a ')' that no '(' opened; the
        // latter, as in "CaO)", is rejected here.
        if (m_at != m_text.size()) fail("unexpected '" + std::string(1, m_text[m_at]) + "'");
        return atoms;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw AnalysisError("composition \"" + m_text + "\": " + what);
    }

    // Without a digit or '.' at the cursor the count is 1 and nothing is consumed. That test also
    // keeps strtod from accepting a sign, leading blanks or words such as "inf". Fractions are
    // allowed, so "Fe0.95O" reads as 0.95 Fe to 1 O.
    double count() {
        const char* begin = m_text.c_str() + m_at;
        if (m_at >= m_text.size() || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '.')) return 1.0;
        char* end = nullptr;
        const double x = std::strtod(begin, &end);
        m_at += static_cast<std::size_t>(end - begin);
        // Also catches a lone '.', for which strtod converts nothing and returns 0.
        if (!(x > 0.0) || !std::isfinite(x)) fail("a count must be above 0");
        return x;
    }

    // Keeps one entry per element, at the place of its first appearance: "CH3COOH" gives C 2, H 4,
    // O 2.
    static void add(std::vector<std::pair<int, double>>& into, int z, double n) {
        for (auto& [zz, nn] : into)
            if (zz == z) {
                nn += n;
                return;
            }
        into.emplace_back(z, n);
    }

    // Reads symbols with their counts until the end of the text or a ')', which is left for the
    // caller to check and consume. A '(' recurses, and the count after its ')' multiplies
    // everything inside: in "Ca(OH)2" the inner group returns O 1, H 1, and the 2 makes them O 2,
    // H 2.
    std::vector<std::pair<int, double>> group() {
        std::vector<std::pair<int, double>> atoms;
        while (m_at < m_text.size() && m_text[m_at] != ')') {
            if (m_text[m_at] == '(') {
                ++m_at;
                const std::vector<std::pair<int, double>> inner = group();
                if (m_at >= m_text.size() || m_text[m_at] != ')') fail("a '(' is not closed");
                ++m_at;
                const double n = count();
                for (const auto& [z, k] : inner) add(atoms, z, k * n);
                continue;
            }
            if (!std::isupper(static_cast<unsigned char>(m_text[m_at])))
                fail("expected an element symbol at \"" + m_text.substr(m_at) + "\"");
            std::string symbol(1, m_text[m_at++]);
            // A lower-case letter always joins the capital before it, so "Co" is cobalt while "CO"
            // is carbon and oxygen. At most one is taken; a second fails as an unexpected
            // character on the next pass.
            if (m_at < m_text.size() && std::islower(static_cast<unsigned char>(m_text[m_at]))) symbol += m_text[m_at++];
            const int z = zOf(symbol);
            if (z == 0) fail("\"" + symbol + "\" is not an element");
            add(atoms, z, count());
        }
        return atoms;
    }

    // A reference, so the text must outlive the reader.
    const std::string& m_text;
    std::size_t m_at = 0;
};

std::vector<ElementMassFraction> massFractions(const std::string& text) {
    std::vector<ElementMassFraction> out;
    double sum = 0.0;
    std::size_t start = 0;
    // The <= lets a trailing comma produce one last empty item, which is rejected for its missing
    // colon. After the final item start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos)
            throw AnalysisError("composition \"" + text + "\": \"" + item + "\" is not symbol:mass fraction");
        std::string symbol = item.substr(0, colon), number = item.substr(colon + 1);
        while (!symbol.empty() && std::isspace(static_cast<unsigned char>(symbol.back()))) symbol.pop_back();
        while (!symbol.empty() && std::isspace(static_cast<unsigned char>(symbol.front()))) symbol.erase(0, 1);
        if (zOf(symbol) == 0) throw AnalysisError("composition \"" + text + "\": \"" + symbol + "\" is not an element");
        char* stop = nullptr;
        const double x = std::strtod(number.c_str(), &stop);
        while (stop && *stop && std::isspace(static_cast<unsigned char>(*stop))) ++stop;
        if (number.empty() || (stop && *stop) || !std::isfinite(x) || x < 0.0 || x > 1.0)
            throw AnalysisError("composition \"" + text + "\": the mass fraction of " + symbol +
                                " must be a number from 0 to 1");
        // Unlike a formula, where repeats add up, a second fraction for the same element is an
        // error.
        for (const ElementMassFraction& e : out)
            if (e.symbol == symbol) throw AnalysisError("composition \"" + text + "\": " + symbol + " is given twice");
        out.push_back({symbol, x});
        sum += x;
        start = end + 1;
    }
    // The fractions are returned as given, not rescaled: 0.333 three times sums to 0.999 and
    // passes, and callers get that sum.
    if (std::abs(sum - 1.0) > kSumTolerance)
        throw AnalysisError("composition \"" + text + "\": the mass fractions sum to " + std::to_string(sum) +
                            ", not 1");
    return out;
}

}  // namespace

std::vector<ElementMassFraction> parseComposition(const std::string& text) {
    if (text.empty()) throw AnalysisError("composition: empty");
    // A formula has no use for a colon, so a single one anywhere selects the mass fraction form.
    if (text.find(':') != std::string::npos) return massFractions(text);
    const std::vector<std::pair<int, double>> atoms = FormulaReader(text).read();
    if (atoms.empty()) throw AnalysisError("composition \"" + text + "\": no element");
    double weight = 0.0;
    for (const auto& [z, n] : atoms) {
        double a = 0.0;
        // A throw leaves a at 0, so a missing weight ends in the same AnalysisError, quoting the
        // composition, as a weight that is not positive.
        try {
            a = physics::atomicWeight(z);
        } catch (const physics::PhysicsError&) {
        }
        if (!(a > 0.0)) throw AnalysisError("composition \"" + text + "\": no atomic weight for element " + std::to_string(z));
        weight += n * a;
    }
    std::vector<ElementMassFraction> out;
    // Each element's share of the formula weight: for H2O, with weights 1.008 and 15.999, H gets
    // 2.016 / 18.015 = 0.112 and O 0.888.
    for (const auto& [z, n] : atoms) out.push_back({catalogue().element(z)->symbol, n * physics::atomicWeight(z) / weight});  // known: checked above
    return out;
}

}  // namespace velmarin::analysis
