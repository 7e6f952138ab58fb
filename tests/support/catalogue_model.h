// catalogue_model.h - a plain model of the line catalogue (one vector of
// records per element) and of what the line queries answer over it, written
// from the rules of insertion, removal and selection rather than from the
// library's code. The model test, the edits fuzzer and the delivered-tables
// suite check the object against it.
#ifndef VELMARIN_TEST_CATALOGUE_MODEL_H
#define VELMARIN_TEST_CATALOGUE_MODEL_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"
#include "core/internals.h"

namespace velmarin::test {

class CatalogueModel {
public:
    using Slice = std::vector<LINE_RECORD>;

    // Element Z's records at slices[Z - 1], Z = 1..99.
    explicit CatalogueModel(std::vector<Slice> slices) : m_slices(std::move(slices)) {
        m_slices.resize(image::kElements);
    }
    // The object's catalogue as it stands.
    explicit CatalogueModel(const CVelmarin& v) : m_slices(image::kElements) {
        const LINE_RECORD* records = CVelmarinAccess::records(v);
        for (int z = 1; z <= image::kElements; ++z) {
            const int start = CVelmarinAccess::lineStart(v, z);
            m_slices[z - 1].assign(records + start, records + start + CVelmarinAccess::lineCount(v, z));
        }
    }

    static bool editable(int z) { return z >= 1 && z <= image::kElements; }
    const Slice& slice(int z) const { return m_slices[static_cast<std::size_t>(z - 1)]; }

    // Index in element z's slice of its first record with the code, or -1.
    int find(int z, int code) const {
        if (!editable(z)) return -1;
        const Slice& s = slice(z);
        for (std::size_t i = 0; i < s.size(); ++i)
            if (s[i].lineCode == code) return static_cast<int>(i);
        return -1;
    }

    // addVelmarinLine: the line becomes the last record of the slice.
    void add(int z, const ELEMENT_LINE& line) {
        if (editable(z)) m_slices[z - 1].push_back(insertedRecord(line));
    }
    // removeVelmarinLine: the first record with the code goes.
    void remove(int z, int code) {
        const int i = find(z, code);
        if (i >= 0) m_slices[z - 1].erase(m_slices[z - 1].begin() + i);
    }
    // modifyVelmarin: the first record with the code takes energy and intensity.
    void modify(int z, int code, int energy, int intensity) {
        const int i = find(z, code);
        if (i < 0) return;
        m_slices[z - 1][i].energy = energy;
        m_slices[z - 1][i].intensity = intensity;
    }

    // The record an insertion stores: at most 9 characters of the name count;
    // letters and the sub-line number come from it.
    static LINE_RECORD insertedRecord(const ELEMENT_LINE& line) {
        std::string name;
        for (std::size_t i = 0; i + 1 < sizeof line.name && line.name[i] != '\0'; ++i) name += line.name[i];
        return record(name, line.lineCode, line.energy, line.intensity, subLineOf(name));
    }
    // A record as the image holds it.
    static LINE_RECORD record(const std::string& name, int code, int energy, int intensity, int subLine) {
        LINE_RECORD r{};
        r.energy = energy;
        r.intensity = intensity;
        if (!name.empty()) r.shellLetter[0] = name[0];
        if (name.size() > 1) r.lineLetter[0] = name[1];
        std::memset(r.filler, image::kFillerByte, sizeof r.filler);
        r.subLineNo = subLine;
        std::memcpy(r.name, name.data(), name.size() < sizeof r.name ? name.size() : sizeof r.name - 1);
        r.lineCode = code;
        return r;
    }
    static int subLineOf(const std::string& name) {
        const char last = name.empty() ? '\0' : name.back();
        return last == '1' ? 1 : last == '2' ? 2 : 0;
    }

    // Selection. A record of element z (1..95) is accepted when its code has
    // a name, the name's shell (first letter minus 'K') is one of the first
    // `shells` of K, L, M, N, O, its energy lies in [low, high], the shell's
    // excitation energy is at least 2^-52 eV and the beam reaches 102 % of it.
    // The excitation energies are the object's getShellEnergykeV.
    std::vector<ELEMENT_LINE> accepted(const CVelmarin& v, int z, int low, int high, int beam, int shells) const {
        std::vector<ELEMENT_LINE> out;
        if (z < 1 || z > image::kSelectableElements) return out;
        for (const LINE_RECORD& r : slice(z)) {
            if (r.lineCode < 0 || r.lineCode > image::kLastLineCode) continue;
            const char* name = v.getLineName(r.lineCode);
            const int shell = static_cast<signed char>(name[0]) - 'K';
            if (shell < 0 || shell >= shells || r.energy < low || r.energy > high) continue;
            const double excitation = v.getShellEnergykeV(z, shell) * 1000.0;
            if (excitation < 2.220446049250313e-16 || static_cast<double>(beam) < 1.02 * excitation) continue;
            ELEMENT_LINE line{};
            std::strncpy(line.name, name, sizeof line.name - 1);
            line.energy = r.energy;
            line.lineCode = r.lineCode;
            line.shell = shell;
            line.intensity = r.intensity;
            out.push_back(line);
        }
        return out;
    }

    // getLines' array: the first 86 accepted lines, zeros after; the count.
    int lines(const CVelmarin& v, int z, int low, int high, int beam, bool klmOnly,
              ELEMENT_LINE (&out)[image::kOutputRecords]) const {
        std::memset(out, 0, sizeof out);
        const std::vector<ELEMENT_LINE> list = accepted(v, z, low, high, beam, klmOnly ? 3 : 5);
        int n = 0;
        for (; n < image::kOutputRecords && n < static_cast<int>(list.size()); ++n) out[n] = list[n];
        return n;
    }

    // getPeakIDLines' array: every accepted K, L, M or N line in the slot of
    // its code, the first members 100..106 in those of their families 0..6;
    // a later record overwrites an earlier one in the same slot.
    void peakIdLines(const CVelmarin& v, int z, int low, int high, int beam,
                     ELEMENT_LINE (&out)[image::kOutputRecords]) const {
        std::memset(out, 0, sizeof out);
        for (const ELEMENT_LINE& line : accepted(v, z, low, high, beam, 4)) {
            const int code = line.lineCode;
            const bool firstMember = code >= image::kFirstExtCode && code < image::kFirstExtCode + image::kFamilyCodes;
            const int slot = firstMember ? code - image::kFirstExtCode : code;
            if (slot < image::kOutputRecords) out[slot] = line;
        }
    }

    // getLineEnergy: the first line of that name (a third character '1'
    // ignored on both sides) that getLines lists, at any beam, between half
    // and all of 110 % of the named shell's excitation energy (K for first
    // letters other than K, L, M, N), in keV; 0 when there is none.
    double lineEnergy(const CVelmarin& v, int z, const std::string& name) const {
        if (name.size() >= image::kNameWidth) return 0.0;
        int shell = name.empty() ? 0 : static_cast<signed char>(name[0]) - 'K';
        if (shell < 0 || shell > 3) shell = 0;
        const int high = static_cast<int>(v.getShellEnergykeV(z, shell) * 1100.0);
        auto key = [](const std::string& s) { return s.size() == 3 && s[2] == '1' ? s.substr(0, 2) : s; };
        ELEMENT_LINE found[image::kOutputRecords];
        const int n = lines(v, z, high / 2, high, 2147483647, false, found);
        for (int i = 0; i < n; ++i)
            if (key(found[i].name) == key(name)) return found[i].energy / 1000.0;
        return 0.0;
    }

private:
    std::vector<Slice> m_slices;
};

// Records equal in every field; the two filler bytes carry no meaning.
inline bool sameFields(const LINE_RECORD& a, const LINE_RECORD& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    constexpr std::size_t fillerBegin = image::kRecordFillerOffset;
    constexpr std::size_t fillerEnd = fillerBegin + image::kRecordFillerWidth;
    return std::memcmp(x, y, fillerBegin) == 0 && std::memcmp(x + fillerEnd, y + fillerEnd, sizeof a - fillerEnd) == 0;
}

}  // namespace velmarin::test

#endif
