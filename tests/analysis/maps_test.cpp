// maps_test.cpp - spectrum images: the RPL/RAW and .hspy readers, and the
// per-pixel fit (its answer on a map whose pixels are known, its
// independence from threads and blocks, and the measured FePt image).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>

#include "velmarin/maps.h"
#ifdef VELMARIN_HSPY
#include "velmarin/hspy.h"
#endif

using namespace velmarin::analysis;

namespace {

// Decodes the raw sample bytes into doubles in stored order, whatever the sample type, so the
// reader tests can compare values by index. The tests read the result as pixel after pixel:
// channel ch of pixel p is at p * channels + ch.
std::vector<double> samplesOf(const SpectrumImage& img) {
    std::vector<double> out(img.width * img.height * img.channels);
    const CubeView v = img.view();
    for (std::size_t i = 0; i < out.size(); ++i) {
        switch (v.type) {
// One case per sample type. The bytes are copied out with memcpy because a byte buffer must not be
// read through a pointer to a wider type. The conversion to double is exact for integers up to
// 2^53, far above the values used here.
#define CASE(T, C) case SampleType::T: { C x; std::memcpy(&x, img.samples.data() + i * sizeof x, sizeof x); out[i] = static_cast<double>(x); break; }
            CASE(UInt8, std::uint8_t) CASE(Int8, std::int8_t) CASE(UInt16, std::uint16_t) CASE(Int16, std::int16_t)
            CASE(UInt32, std::uint32_t) CASE(Int32, std::int32_t) CASE(UInt64, std::uint64_t) CASE(Int64, std::int64_t)
            CASE(Float32, float) CASE(Float64, double)
#undef CASE
        }
    }
    return out;
}

// Appends one value to the raw file image as a T in the asked byte order. The value must fit T,
// since an out-of-range conversion from double to an integer is undefined; hence the table of
// cases pairs negative signs only with signed and float types.
template <typename T>
void putSample(std::vector<unsigned char>& raw, double value, bool bigEndian) {
    const T x = static_cast<T>(value);
    unsigned char b[sizeof(T)];
    std::memcpy(b, &x, sizeof x);  // the tests run on little-endian hosts
    if (bigEndian) std::reverse(b, b + sizeof x);
    raw.insert(raw.end(), b, b + sizeof x);
}

// The names are fixed, so each case of a test that reuses a stem overwrites the files of the case
// before.
std::string tempPath(const std::string& name) { return ::testing::TempDir() + name; }

}  // namespace

TEST(RplReader, EveryNumberTypeByteOrderAndRecordBy) {
    // 3 x 2 pixels of 5 channels; channel c of pixel p holds 10 p + c (negative for signed types).
    const std::size_t w = 3, h = 2, d = 5;
    // The sign scales every sample. The largest magnitude is 10 * 5 + 4 = 54, which fits the
    // 1-byte types, and the factors -0.5 and 0.25 are exact in binary, so the values read back can
    // be compared for equality.
    struct Case { const char* type; int length; bool big; const char* recordBy; double sign; };
    const Case cases[] = {
        {"unsigned", 1, false, "vector", 1}, {"unsigned", 2, true, "image", 1}, {"unsigned", 4, false, "image", 1},
        {"unsigned", 8, true, "vector", 1}, {"signed", 1, false, "image", -1}, {"signed", 2, false, "vector", -1},
        {"signed", 4, true, "image", -1}, {"signed", 8, false, "vector", -1}, {"float", 4, true, "vector", -0.5},
        {"float", 8, false, "image", 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + std::to_string(c.length) + (c.big ? " big " : " little ") + c.recordBy);
        std::vector<unsigned char> raw(7, 0xAB);  // an offset of 7 bytes before the data
        const bool image = std::string(c.recordBy) == "image";
        // The loop runs in file order and works out which pixel and channel each position holds.
        // For i = 7, an image record (6 pixels per channel plane) gives pixel 1, channel 1, value
        // 11; a vector record (5 channels per pixel) gives pixel 1, channel 2, value 12.
        for (std::size_t i = 0; i < w * h * d; ++i) {
            const std::size_t p = image ? i % (w * h) : i / d, ch = image ? i / (w * h) : i % d;
            const double v = c.sign * static_cast<double>(10 * p + ch);
            const std::string t = c.type;
            if (t == "float") c.length == 4 ? putSample<float>(raw, v, c.big) : putSample<double>(raw, v, c.big);
            else if (t == "signed") {
                if (c.length == 1) putSample<std::int8_t>(raw, v, c.big);
                if (c.length == 2) putSample<std::int16_t>(raw, v, c.big);
                if (c.length == 4) putSample<std::int32_t>(raw, v, c.big);
                if (c.length == 8) putSample<std::int64_t>(raw, v, c.big);
            } else {
                if (c.length == 1) putSample<std::uint8_t>(raw, v, c.big);
                if (c.length == 2) putSample<std::uint16_t>(raw, v, c.big);
                if (c.length == 4) putSample<std::uint32_t>(raw, v, c.big);
                if (c.length == 8) putSample<std::uint64_t>(raw, v, c.big);
            }
        }
        const std::string stem = tempPath("cube");
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the reader opens the file. The same holds for the header below, which shares the
        // stem because the reader is given only the .rpl path.
        std::ofstream(stem + ".raw", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                             static_cast<std::streamsize>(raw.size()));
        // The energies mix units on purpose for the checks below: the origin of -0.2 is in keV and
        // must come back as -200 eV, the beam energy of 15 as 15000 eV, while the channel width is
        // already in eV.
        std::ofstream(stem + ".rpl") << "key\tvalue\nwidth\t3\nheight\t2\ndepth\t5\noffset\t7\ndata-length\t" << c.length
                                     << "\ndata-type\t" << c.type << "\nbyte-order\t"
                                     << (c.length == 1 ? "dont-care" : c.big ? "big-endian" : "little-endian")
                                     << "\nrecord-by\t" << c.recordBy
                                     << "\nev-per-chan\t10\ndepth-origin\t-0.2\ndepth-units\tkeV\nbeam-energy\t15\n";
        const SpectrumImage img = readRplCube(stem + ".rpl");
        // The sizes are asserted, not just expected, because the loop below indexes the decoded
        // samples by them.
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        ASSERT_EQ(img.channels, d);
        EXPECT_EQ(img.evPerChannel, 10.0);
        EXPECT_EQ(img.offsetEv, -200.0);
        EXPECT_EQ(img.beamEv.value_or(0.0), 15000.0);
        const std::vector<double> s = samplesOf(img);
        // Both record orders must come back in the same layout, so an image-ordered file has to be
        // rearranged by the time its samples are read here.
        for (std::size_t p = 0; p < w * h; ++p)
            for (std::size_t ch = 0; ch < d; ++ch)
                EXPECT_EQ(s[p * d + ch], c.sign * static_cast<double>(10 * p + ch)) << p << " " << ch;
    }
}

TEST(RplReader, FaultsOfTheHeaderAndTheRawFile) {
    const std::string base = "width 4\nheight 4\ndepth 16\ndata-length 2\ndata-type unsigned\n";
    struct Case { std::string text; const char* fault; };
    // Each fault is a fragment of the expected message, so a header refused for another reason
    // fails the test too. Cases built on base may repeat a key: "data-type complex" follows
    // "data-type unsigned", and the repeated line must still be refused.
    const Case cases[] = {
        {"width 4\nheight 4\ndata-length 2\n", "must all be given"},      // no depth
        {base + "data-type complex\n", "is not signed"},
        {"width 4\nheight 4\ndepth 16\ndata-length 3\n", "not a number type"},
        {"width 4\nheight 4\ndepth 16\ndata-length 2\ndata-type float\n", "not a number type"},  // float of 2 bytes
        {base + "byte-order middle\n", "byte-order"},
        {base + "record-by row\n", "record-by"},
        {"width 0\nheight 4\ndepth 16\ndata-length 2\n", "above 0"},
        {"width 4x\nheight 4\ndepth 16\ndata-length 2\n", "line 1: width \"4x\" is not a whole number"},
        {"width 99999999999999999999999\nheight 4\ndepth 16\ndata-length 2\n", "too large"},
        {"width 70000\nheight 4\ndepth 16\ndata-length 2\n", "is not a spectrum image"},
        {base + "ev-per-chan -5\n", "channel width"},
        {base + "ev-per-chan ten\n", "not a number"},
    };
    for (const Case& c : cases) {
        try {
            parseRplHeader(c.text);
            // Reached only when the parser returns normally. An exception of another type is not
            // caught here and fails the test through the framework.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const MapFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
    // A raw file shorter than the header says.
    const std::string stem = tempPath("short");
    // The header calls for 4 * 4 * 16 samples of 2 bytes, 512 bytes in all, and the raw file holds
    // 10.
    std::ofstream(stem + ".rpl") << base;
    std::ofstream(stem + ".raw") << "0123456789";
    EXPECT_THROW(readRplCube(stem + ".rpl"), MapFileError);
    EXPECT_THROW(readRplCube(tempPath("absent.rpl")), MapFileError);
}

namespace {

// The measured FePt image, read by h5py for the figures below:
// 437439 counts in all, 53 in pixel (0, 0), 1 in pixel (41, 17) channel 100.
SpectrumImage fept() {
#ifdef VELMARIN_HSPY
    // The path is joined by string literal concatenation, so the macro must expand to a quoted
    // literal.
    return readHspyCube(VELMARIN_MAPS_DIR "/fept_bare_core_tem_200kv.hspy");
#else
    // Only lets the function compile without HDF5; the tests that need the image skip in that
    // build.
    return {};
#endif
}

}  // namespace

TEST(HspyReader, TheMeasuredFePtImage) {
#ifndef VELMARIN_HSPY
    GTEST_SKIP() << "built without HDF5 (libhdf5-dev): the .hspy reader is not built";
#else
    const SpectrumImage img = fept();
    EXPECT_EQ(img.width, 84u);
    EXPECT_EQ(img.height, 84u);
    EXPECT_EQ(img.channels, 992u);
    EXPECT_EQ(img.type, SampleType::UInt32);
    EXPECT_DOUBLE_EQ(img.offsetEv, 160.0);
    EXPECT_DOUBLE_EQ(img.evPerChannel, 20.0);
    EXPECT_DOUBLE_EQ(img.beamEv.value_or(0.0), 200000.0);
    EXPECT_EQ(img.elements, (std::vector<std::string>{"Fe", "Pt"}));
    const std::vector<double> s = samplesOf(img);
    // Exact equality is sound here: the samples are integers and the total is far below 2^53, so
    // the sum in doubles has no rounding.
    EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0.0), 437439.0);
    EXPECT_EQ(std::accumulate(s.begin(), s.begin() + 992, 0.0), 53.0);
    // The pixel is number 41 * 84 + 17 = 3461, and each pixel takes 992 samples, so the index is
    // 3461 * 992 + 100 = 3433412.
    EXPECT_EQ(s[(41 * 84 + 17) * 992 + 100], 1.0);
    // A file that is not HDF5 must surface as the reader's own exception type.
    EXPECT_THROW(readHspyCube(VELMARIN_MAPS_DIR "/README.md"), MapFileError);
#endif
}

// The image's sum spectrum at 200 kV: the particles' Fe and Pt, and of the
// rest only the support film's and the grid's elements (C, Cu, O, Si); every
// large peak explained, the Pt M family at 2.05 keV among them, which a thin
// specimen does not absorb.
TEST(HspyReader, TheSumSpectrumAt200kVIsIdentified) {
#ifndef VELMARIN_HSPY
    GTEST_SKIP() << "built without HDF5 (libhdf5-dev): the FePt image cannot be read";
#else
    const SpectrumImage img = fept();
    Spectrum sum = sumSpectrum(img.view(), img.offsetEv, img.evPerChannel, 2);
    // The summing takes no beam energy, so it is carried over from the image by hand before
    // identification.
    sum.beamEv = img.beamEv;
    const Identification r = identify(sum);
    EXPECT_TRUE(r.element(26)) << "Fe";
    EXPECT_TRUE(r.element(78)) << "Pt";
    // Only the accepted elements are held to this list; the traces are not checked against it.
    for (const ElementFound& e : r.elements)
        EXPECT_TRUE(e.symbol == "Fe" || e.symbol == "Pt" || e.symbol == "C" || e.symbol == "Cu" || e.symbol == "O" ||
                    e.symbol == "Si")
            << e.symbol;
    // The yardstick for a large peak: the net counts of all families found, traces included. An
    // unexplained peak may hold at most 1 % of it.
    double characteristic = 0.0;
    for (const std::vector<ElementFound>* list : {&r.elements, &r.traces})
        for (const ElementFound& e : *list)
            for (const FamilyFound& f : e.families) characteristic += f.netCounts;
    for (const Peak& p : r.unexplained) EXPECT_LE(p.netCounts, 0.01 * characteristic) << p.energyEv << " eV";
#endif
}

TEST(MapFit, ThreadsAndBlocksDoNotChangeAPixelsResult) {
#ifndef VELMARIN_HSPY
    GTEST_SKIP() << "built without HDF5 (libhdf5-dev): the FePt image cannot be read";
#else
    const SpectrumImage img = fept();
    const CubeView cube = img.view();
    const Spectrum sum = sumSpectrum(cube, img.offsetEv, img.evPerChannel, 3);
    EXPECT_EQ(sumSpectrum(cube, img.offsetEv, img.evPerChannel, 1).counts, sum.counts);
    MapOptions o;
    o.beamEv = *img.beamEv;
    const MapModel model(sum, cube.pixels, o);
    // Fe and Pt are found in the sum spectrum, with their families as components.
    std::vector<std::string> names;
    for (const MapComponent& c : model.components()) names.push_back(c.name);
    for (const char* family : {"Fe K", "Pt L", "Pt M", "continuum"})
        EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family;
    const PixelFits one = model.fit(cube, 1);
    const PixelFits four = model.fit(cube, 4);
    // The comparison is bitwise, with no tolerance, so sharing the work among threads must not
    // even change the order of the floating-point operations behind a pixel's result.
    EXPECT_EQ(0, std::memcmp(one.amplitudes.data(), four.amplitudes.data(), one.amplitudes.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(one.sigmas.data(), four.sigmas.data(), one.sigmas.size() * sizeof(double)));
    // A slice fitted alone (as a Dask chunk is) gives its pixels' results.
    const PixelFits part = model.fit(cube.slice(1000, 333), 2);
    // Results are stored pixel by pixel, one value per component, so the slice's first row matches
    // the whole image's row 1000.
    EXPECT_EQ(0, std::memcmp(part.amplitudes.data(), one.amplitudes.data() + 1000 * one.components,
                             part.amplitudes.size() * sizeof(double)));
    // Amplitudes are not negative, and the sigmas are those of the counts: none where there are none.
    for (double a : one.amplitudes) ASSERT_GE(a, 0.0);
    // These are the sigmas of pixel 0, which holds 53 counts, so none of them may be zero.
    for (std::size_t k = 0; k < one.components; ++k) EXPECT_GT(one.sigmas[k], 0.0);
#endif
}

TEST(MapFit, PixelsMadeOfTheComponentsComeBack) {
    // A sum spectrum of two elements on a continuum; pixels that are exact
    // mixtures of the mean pixel and a zero pixel recover the mixture.
    const std::size_t n = 1024;
    Spectrum sum;
    sum.offsetEv = 0.0;
    sum.evPerChannel = 10.0;
    sum.beamEv = 15000.0;
    sum.counts.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double e = static_cast<double>(i) * 10.0;
        // Area is in counts: the density per eV is multiplied by the 10 eV channel width, so the
        // channels under the peak add up to the area.
        auto peak = [&](double centre, double area) {
            const double s = 60.0;
            return area * 10.0 / (s * 2.5066282746310002) * std::exp(-0.5 * (e - centre) * (e - centre) / (s * s));
        };
        sum.counts[i] = (e > 300.0 ? 2e4 * std::exp(-e / 4000.0) : 0.0) + peak(6404, 2e6) + peak(7058, 2.7e5) +
                        peak(1740, 1e6) + peak(1836, 0.0);
    }
    // The options carry no beam energy, so the model has to take it from the sum spectrum; the
    // last check of this test relies on that.
    MapOptions o;
    o.elements = {26, 14};  // Fe, Si
    o.resolutionEv = 130.0;
    const MapModel model(sum, 100, o);
    const std::size_t k = model.components().size();
    // Pixel 0 becomes the mean of 100 pixels, pixel 1 stays at zero and pixel 2 is three times the
    // mean.
    std::vector<double> pixels(3 * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        pixels[i] = sum.counts[i] / 100.0;
        pixels[2 * n + i] = 3.0 * sum.counts[i] / 100.0;
    }
    const PixelFits f = model.fit({pixels.data(), SampleType::Float64, 3, n}, 2);
    for (std::size_t a = 0; a < k; ++a) {
        EXPECT_EQ(f.amplitudes[k + a], 0.0);  // the empty pixel
        EXPECT_EQ(f.sigmas[k + a], 0.0);
        // The tolerance is relative for large amplitudes and absolute near zero, where a component
        // may be held at or close to 0.
        EXPECT_NEAR(f.amplitudes[2 * k + a], 3.0 * f.amplitudes[a], 1e-9 * (1.0 + f.amplitudes[a]));
    }
    // One channel fewer than the model was built on must be refused.
    EXPECT_THROW(model.fit({pixels.data(), SampleType::Float64, 1, n - 1}), AnalysisError);
    // Pile-up when asked for: its strongest sum in range is Fe Ka + Si Ka.
    EXPECT_FALSE(model.pileUp());
    MapOptions sums = o;
    sums.pileUp = true;
    const MapModel withSums(sum, 100, sums);
    ASSERT_TRUE(withSums.pileUp());
    ASSERT_EQ(withSums.components().size(), k + 1);
    // The new component is the last but one: index k - 1 held the final component before, which
    // now sits at k.
    EXPECT_EQ(withSums.components()[k - 1].name, "pile-up");
    // The expected energy is 8138 eV, inside the axis, which ends near 10240 eV. Fe with Fe, near
    // 12800 eV, would fall beyond it. The 1 eV tolerance tells the 6398 eV used here from the 6404
    // eV at which the peak was drawn.
    EXPECT_NEAR(withSums.components()[k - 1].energyEv, 6398.0 + 1740.0, 1.0);
    MapOptions bad = o;
    bad.beamEv.reset();
    // With the beam energy gone from both the options and the spectrum, no source is left and
    // construction must throw. The spectrum is changed only now, after the models above have been
    // built from it.
    sum.beamEv.reset();
    EXPECT_THROW(MapModel(sum, 100, bad), AnalysisError);
}
