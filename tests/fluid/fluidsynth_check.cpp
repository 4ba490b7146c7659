// The player on Debian's fonts, with FluidSynth (libfluidsynth) as the
// reference: the same preset, key and rate rendered by both. The built
// library plays through the reference host (loader -> oscillator); the fonts
// come from tools/setup-debian.sh and must be there.
//
// What each case measures:
//  - StereoPresetsOfFluidR3CorrelateWithFluidSynthPerChannel: every FluidR3
//    preset whose note plays a left/right pair, left and right channel each
//    correlated with FluidSynth's over 46..230 ms;
//  - NoClickAtLoopWraps: looped samples whose data after the loop end
//    differs from the loop start, played at a rate with a fraction (so the
//    kernels reach across the wrap), in FluidR3_GM, TimGM6mb and sf_GMbank:
//    the largest second difference of the output near the wraps against the
//    largest elsewhere;
//  - NoNoiseFromACompressedFont: an SF3 font (Ogg Vorbis samples) renamed
//    .sf2: its notes are silent or tonal, never near full-scale noise;
//  - PitchFollowsThePlayersRules: the fundamental of the player's note
//    against FluidSynth's, in cents, equal to what the player's rules give
//    (0, or -1200 where a preset zone carries coarse tune +12, which the
//    player does not apply).
#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "modules/soundfont/soundfont_store.h"
#include "framework/platform.h"
#include "tests/soundfont/font_presets.h"
#include "tests/soundfont/sf2_builder.h"
#include "tests/support/host_support.h"

namespace {

namespace fs = std::filesystem;
using ostra::host::AudioModule;
using ostra::host::HostSettings;

constexpr float kRate = 44100.0f;
const char* const kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const char* const kSfGMbank = "/usr/share/sounds/sf2/sf_GMbank.sf2";
const char* const kOpl3 = "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2";
const char* const kCompressed = "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3";

struct Stereo {
    std::vector<float> left, right;
};

// --- FluidSynth ---

struct FluidFont {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int sfid = -1;
    ~FluidFont() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

FluidFont* fluidFor(const std::string& font) {
    static std::map<std::string, std::unique_ptr<FluidFont>> fonts;
    auto& slot = fonts[font];
    if (!slot) {
        for (int level = 0; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, nullptr, nullptr);
        slot = std::make_unique<FluidFont>();
        slot->settings = new_fluid_settings();
        fluid_settings_setnum(slot->settings, "synth.sample-rate", kRate);
        fluid_settings_setint(slot->settings, "synth.reverb.active", 0);
        fluid_settings_setint(slot->settings, "synth.chorus.active", 0);
        fluid_settings_setnum(slot->settings, "synth.gain", 1.0);
        fluid_settings_setint(slot->settings, "synth.polyphony", 256);
        slot->synth = new_fluid_synth(slot->settings);
        slot->sfid = fluid_synth_sfload(slot->synth, font.c_str(), 0);
    }
    return slot->sfid >= 0 ? slot.get() : nullptr;
}

Stereo renderFluid(const std::string& font, int bank, int program, int key, int velocity, int frames) {
    Stereo out;
    FluidFont* f = fluidFor(font);
    EXPECT_NE(f, nullptr) << "FluidSynth cannot load " << font;
    if (!f) return out;
    // Every voice of the previous note gone: sounds off and reset take
    // effect in the next rendering call.
    std::vector<float> scratch(128);
    fluid_synth_all_sounds_off(f->synth, -1);
    for (int i = 0; i < 1000 && fluid_synth_get_active_voice_count(f->synth) > 0; ++i)
        fluid_synth_write_float(f->synth, 64, scratch.data(), 0, 1, scratch.data() + 64, 0, 1);
    EXPECT_EQ(fluid_synth_get_active_voice_count(f->synth), 0);
    fluid_synth_system_reset(f->synth);
    fluid_synth_write_float(f->synth, 64, scratch.data(), 0, 1, scratch.data() + 64, 0, 1);
    fluid_synth_set_interp_method(f->synth, -1, FLUID_INTERP_4THORDER);
    EXPECT_EQ(fluid_synth_program_select(f->synth, 0, f->sfid, bank, program), FLUID_OK) << font << " " << bank << ":" << program;
    fluid_synth_noteon(f->synth, 0, key, velocity);
    out.left.resize(frames);
    out.right.resize(frames);
    fluid_synth_write_float(f->synth, frames, out.left.data(), 0, 1, out.right.data(), 0, 1);
    return out;
}

// --- the player, through the built library ---

enum OscPin { SampleIdIn = 0, Pitch = 1, Trigger = 2, Gate = 3, Velocity = 4, Quality = 5, Left = 6, Right = 7,
              OnOff = 8, Mod = 9, Tracking = 10 };
enum Quality { Linear = 2, Cubic = 4, Sinc = 8 };

// Loaders that keep each font loaded (see renderOurs). Released before the
// program ends, while the library is still loaded.
std::map<fs::path, std::unique_ptr<AudioModule>>& keepers() {
    static std::map<fs::path, std::unique_ptr<AudioModule>> k;
    return k;
}

struct ReleaseKeepers : ::testing::Environment {
    void TearDown() override { keepers().clear(); }
};
const auto* const kReleaseKeepers = ::testing::AddGlobalTestEnvironment(new ReleaseKeepers);

HostSettings hostSettings(const fs::path& font) {
    HostSettings settings;
    settings.sampleRate = kRate;
    settings.baseFolder = font.parent_path();
    return settings;
}

int32_t loadOn(AudioModule& loader, const fs::path& font, int bank, int program) {
    ostra::host::Records sent(loader, loader.observer());
    loader.queueText(0, font.filename().string());
    loader.queueInt(1, bank);
    loader.queueInt(2, program);
    loader.processBlock(8);
    return sent.lastInt(3).value_or(-1);
}

Stereo renderOurs(const fs::path& font, int bank, int program, int key, int velocity, int frames, int quality) {
    const HostSettings settings = hostSettings(font);
    // One loader per font keeps a preset loaded, so that the library reads
    // each file once for the whole program.
    auto& keeper = keepers()[font];
    if (!keeper) {
        keeper = std::make_unique<AudioModule>(ostra::test::pluginLibrary(), "SampleLoader4Gui", settings);
        loadOn(*keeper, font, 0, 0);
    }
    AudioModule loader(ostra::test::pluginLibrary(), "SampleLoader4Gui", settings);
    const int32_t id = loadOn(loader, font, bank, program);
    EXPECT_GE(id, 0) << font << " does not load";

    AudioModule osc(ostra::test::pluginLibrary(), "SampleOscillator3", settings);
    osc.fillInput(Pitch, 0.5f + static_cast<float>(key - 69) / 120.0f);
    osc.fillInput(Velocity, static_cast<float>(velocity) / 127.0f);
    osc.fillInput(Mod, 0.0f);
    osc.fillInput(Gate, 1.0f);
    osc.fillInput(Trigger, 1.0f);
    osc.queueInt(SampleIdIn, id);
    osc.queueInt(Quality, quality);
    osc.queueInt(Tracking, 0);
    osc.queueInt(OnOff, 1);
    Stereo out;
    const int block = settings.maxBlockSize;
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        osc.processBlock(n);
        const auto l = osc.outputSamples(Left, n), r = osc.outputSamples(Right, n);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
    return out;
}

// --- measures ---

double rms(const std::vector<float>& x, size_t from, size_t count) {
    double s = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(std::max<size_t>(count, 1)));
}

// Normalised correlation of a and b over [from, from + count), the best of
// lags -3..3 (the players' kernels may differ by a sample of delay).
double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t count) {
    double best = -1;
    for (int lag = -3; lag <= 3; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = from; i < from + count; ++i) {
            const size_t j = static_cast<size_t>(static_cast<long>(i) + lag);
            if (j >= b.size() || i >= a.size()) break;
            ab += double(a[i]) * b[j], aa += double(a[i]) * a[i], bb += double(b[j]) * b[j];
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

// Period in samples (fractional) of x over [from, from + count): the
// deepest minimum of the difference function within 3 % (about 50 cents) of
// around, refined between its neighbours; NaN when the minimum lies on the
// window's edge (the pitch is further off).
double period(const std::vector<float>& x, size_t from, size_t count, double around) {
    if (!(around > 4 && around < 4096)) return std::nan("");
    const int lo = static_cast<int>(around * 0.97), hi = static_cast<int>(around * 1.03) + 1;
    std::vector<double> d(static_cast<size_t>(hi) + 2, 0.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double s = 0;
        for (size_t i = from; i < from + count; ++i) {
            const double e = double(x[i]) - x[i + static_cast<size_t>(lag)];
            s += e * e;
        }
        d[static_cast<size_t>(lag)] = s;
    }
    int found = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (d[lag] < d[found]) found = lag;
    if (found == lo || found == hi) return std::nan("");
    const double a = d[found - 1], b = d[found], c = d[found + 1];
    const double den = a - 2 * b + c;
    return found + (den > 0 ? 0.5 * (a - c) / den : 0.0);
}

std::vector<float> mono(const Stereo& s) {
    std::vector<float> m(s.left.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = s.left[i] + s.right[i];
    return m;
}

// --- the fonts' own records, read through the library's store ---

using sf2test::PresetRef;

std::vector<PresetRef> presetsOf(const char* file) { return sf2test::presetsOf(ostra::platform::fromUtf8(file)); }

void requireFonts(std::initializer_list<const char*> files) {
    for (const char* f : files) ASSERT_TRUE(fs::exists(f)) << f << " is not installed (tools/setup-debian.sh installs it)";
}

TEST(FluidSynthCheck, StereoPresetsOfFluidR3CorrelateWithFluidSynthPerChannel) {
    requireFonts({kFluidR3});
    SoundfontStore store{false};
    const auto path = ostra::platform::fromUtf8(kFluidR3);
    std::vector<SoundfontZone*> zones;
    std::vector<SampleVoice> voices;
    size_t stereo = 0, good = 0;
    std::vector<double> left, right;
    std::vector<int32_t> ids;
    for (const PresetRef& p : presetsOf(kFluidR3)) {
        const int32_t id = store.load(path, p.bank, p.program);
        ASSERT_GE(id, 0);
        ids.push_back(id);
        // The first key from 60 up (drum kits: from 35) whose note has both
        // a left and a right sample among its zones.
        int key = -1;
        for (int k = 0; k < 128 && key < 0; ++k) {
            const int candidate = p.bank == 128 ? 35 + k % 93 : (60 + k) % 128;
            store.buildVoices(id, 0, candidate, 127, zones, voices);
            bool left = false, right = false;
            for (const SampleVoice& v : voices) {
                left |= (v.sample->sfSampleType & kSampleLeft) || (v.partner && (v.partner->sfSampleType & kSampleLeft));
                right |= (v.sample->sfSampleType & kSampleRight) || (v.partner && (v.partner->sfSampleType & kSampleRight));
            }
            if (left && right) key = candidate;
        }
        if (key < 0) continue;
        ++stereo;
        const int frames = 12288;
        const Stereo ours = renderOurs(kFluidR3, p.bank, p.program, key, 127, frames, Cubic);
        const Stereo ref = renderFluid(kFluidR3, p.bank, p.program, key, 127, frames);
        if (ref.left.empty()) continue;
        const double l = correlation(ours.left, ref.left, 2048, 8192);
        const double r = correlation(ours.right, ref.right, 2048, 8192);
        left.push_back(l), right.push_back(r);
        if (l >= 0.8 && r >= 0.8) ++good;
    }
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    const double medianLeft = left.empty() ? 0 : left[left.size() / 2];
    const double medianRight = right.empty() ? 0 : right[right.size() / 2];
    std::printf("FluidR3_GM: %zu stereo presets; correlation with FluidSynth, median left %.3f right %.3f, "
                "lowest quartile left %.3f right %.3f; %zu with both channels >= 0.8\n",
                stereo, medianLeft, medianRight, left.empty() ? 0 : left[left.size() / 4],
                right.empty() ? 0 : right[right.size() / 4], good);
    EXPECT_GE(stereo, 100u);
    // Presets differ where the player keeps its own rules (envelopes,
    // filters, modulators, detuned layers); garbled pairs correlated near 0.
    EXPECT_GE(medianLeft, 0.98);
    EXPECT_GE(medianRight, 0.98);
    EXPECT_GE(good * 5, stereo * 4);
    for (int32_t id : ids) store.release(id);
}

// One looped voice of a note, found through the library's store: where it
// starts and loops, and its playback rate by the player's rules.
struct LoopedNote {
    PresetRef preset;
    int key;
    double start, loopStart, loopEnd, rate;  // samples, and source samples per output sample
};

std::vector<LoopedNote> loopedNotes(const char* file, size_t most) {
    std::vector<LoopedNote> out;
    SoundfontStore store{false};
    const auto path = ostra::platform::fromUtf8(file);
    std::vector<SoundfontZone*> zones;
    std::vector<SampleVoice> voices;
    std::vector<int32_t> ids;
    for (const PresetRef& p : presetsOf(file)) {
        if (p.bank != 0 || out.size() >= most) continue;
        const int32_t id = store.load(path, p.bank, p.program);
        ids.push_back(id);
      for (int key : {61, 55, 67, 49, 73}) {
        store.buildVoices(id, 0, key, 127, zones, voices);
        // One sample (or pair) for the whole note, so that every voice
        // wraps at the same instants: a mono zone, or the two zones of a pair.
        if (voices.empty() || voices.size() > 2 || !(voices[0].loopMode & 1)) continue;
        const SampleVoice& v = voices[0];
        const int16_t* g = zones[0]->generators;
        bool same = true;
        for (size_t i = 1; i < voices.size(); ++i) {
            const int16_t* gi = zones[i]->generators;
            same &= voices[i].sample == v.sample && voices[i].position == v.position && voices[i].loopStart == v.loopStart &&
                    voices[i].loopEnd == v.loopEnd && gi[kGenCoarseTune] == g[kGenCoarseTune] &&
                    gi[kGenFineTune] == g[kGenFineTune] && gi[kGenScaleTuning] == g[kGenScaleTuning] &&
                    gi[kGenOverridingRootKey] == g[kGenOverridingRootKey];
        }
        if (!same) continue;
        const int16_t* base = store.sampleData(id);
        const long length = v.loopEnd - v.loopStart;
        if (length < 64) continue;
        // Only loops whose data after the end differs from the data at the
        // start: there a kernel that reads past the end clicks.
        int peak = 1, mismatch = 0;
        for (const int16_t* s = v.loopStart; s < v.loopEnd; ++s) peak = std::max(peak, std::abs(int(*s)));
        for (int k = 0; k < 4; ++k) mismatch = std::max(mismatch, std::abs(int(v.loopEnd[k]) - int(v.loopStart[k])));
        if (peak < 1000 || mismatch * 3 < peak) continue;  // a loop that sounds, and differs
        // The player's rate: scale tuning scales the whole difference.
        const int root = g[kGenOverridingRootKey] >= 0 ? g[kGenOverridingRootKey] : v.sample->byOriginalPitch;
        const double semitones = (key - root + g[kGenCoarseTune] + (g[kGenFineTune] + v.sample->chPitchCorrection) / 100.0) *
                                 g[kGenScaleTuning] / 100.0;
        const double rate = std::pow(2.0, semitones / 12.0) * v.sample->dwSampleRate / kRate;
        if (std::abs(rate - std::round(rate)) < 0.01) continue;  // whole steps never reach across
        LoopedNote n{p, key, double(v.position - base), double(v.loopStart - base), double(v.loopEnd - base), rate};
        // At least four wraps within the render.
        if ((n.loopEnd - n.start + 4 * length) / rate > 15000) continue;
        out.push_back(n);
        break;
      }
    }
    for (int32_t id : ids) store.release(id);
    return out;
}

// The largest second difference within reach of a wrap, against the largest
// one away from the wraps: a click stands out of the sound around it, while
// a sound with sharp edges of its own (a square wave) has them everywhere.
double clickScore(const std::vector<float>& x, const LoopedNote& n) {
    std::vector<char> nearWrap(x.size(), 0);
    for (double t = (n.loopEnd - n.start) / n.rate; t + 8 < double(x.size()); t += (n.loopEnd - n.loopStart) / n.rate) {
        for (long i = long(t) - 4; i <= long(t) + 6; ++i)
            if (i >= 0 && i < long(x.size())) nearWrap[size_t(i)] = 1;
    }
    double peakAway = 0, peakNear = 0;
    for (size_t i = 1; i + 1 < x.size(); ++i) {
        const double d2 = std::abs(double(x[i + 1]) - 2.0 * x[i] + x[i - 1]);
        double& peak = nearWrap[i] ? peakNear : peakAway;
        peak = std::max(peak, d2);
    }
    return peakAway > 0 ? peakNear / peakAway : 0;
}

TEST(FluidSynthCheck, NoClickAtLoopWraps) {
    requireFonts({kFluidR3, kTimGM6mb, kSfGMbank});
    size_t fontsChecked = 0;
    for (const char* font : {kFluidR3, kTimGM6mb, kSfGMbank}) {
        const auto notes = loopedNotes(font, 6);
        size_t checked = 0;
        double worstOurs = 0, worstFluid = 0;
        for (const LoopedNote& n : notes) {
            const int frames = 16384;
            const Stereo ref = renderFluid(font, n.preset.bank, n.preset.program, n.key, 127, frames);
            const double fluid = clickScore(mono(ref), n);
            if (fluid < 0.05) continue;  // the reference is silent at the wraps: nothing to compare
            ++checked;
            worstFluid = std::max(worstFluid, fluid);
            for (int quality : {Cubic, Sinc}) {
                const double ours = clickScore(mono(renderOurs(font, n.preset.bank, n.preset.program, n.key, 127, frames, quality)), n);
                std::printf("  %d:%d key %d quality %d: ours %.1f FluidSynth %.1f\n", n.preset.bank, n.preset.program, n.key, quality, ours, fluid);
                worstOurs = std::max(worstOurs, ours);
                // A smooth wrap looks like the rest of the sound; the
                // reference's score at the same instants shows what that is.
                EXPECT_LE(ours, std::max(1.5, 1.25 * fluid))
                    << font << " " << n.preset.bank << ":" << n.preset.program << " key " << n.key << " quality " << quality;
            }
        }
        std::printf("%s: %zu looped notes checked; worst wrap score ours %.1f, FluidSynth %.1f\n", font, checked,
                    worstOurs, worstFluid);
        fontsChecked += checked >= 2;
    }
    EXPECT_GE(fontsChecked, 2u) << "fonts with at least two looped notes to check";
}

// Noise: a first difference as large as the signal itself (white noise gives
// 1.41; a tone of a few hundred hertz well under 0.2).
double differenceRatio(const std::vector<float>& x) {
    double d = 0, e = 0;
    for (size_t i = 1; i < x.size(); ++i) d += (double(x[i]) - x[i - 1]) * (double(x[i]) - x[i - 1]), e += double(x[i]) * x[i];
    return e > 0 ? std::sqrt(d / e) : 0;
}

TEST(FluidSynthCheck, NoNoiseFromACompressedFont) {
    requireFonts({kCompressed});
    // Renamed .sf2, as a user would to get it past the file dialog.
    const fs::path folder = fs::temp_directory_path() / ("ostra_fluid_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path renamed = folder / "FluidR3Mono_GM.sf2";
    fs::remove(renamed);
    fs::create_symlink(kCompressed, renamed);
    {
        // The file is read: its presets have zones (so silence below means
        // the samples yield no voice, not an unread file).
        SoundfontStore store{false};
        const int32_t id = store.load(ostra::platform::fromUtf8(renamed.string()), 0, 0);
        ASSERT_GE(id, 0);
        EXPECT_GT(store.zoneCount(id), 0u) << "no zones read from " << kCompressed;
        store.release(id);
    }
    for (int program : {0, 19, 40, 56, 73}) {
        const Stereo ours = renderOurs(renamed, 0, program, 60, 127, 8192, Cubic);
        const Stereo ref = renderFluid(kCompressed, 0, program, 60, 127, 8192);
        const std::vector<float> m = mono(ours);
        float peak = 0;
        for (float v : m) peak = std::max(peak, std::abs(v));
        const double level = rms(m, 0, m.size()), ratio = differenceRatio(m);
        std::printf("SF3 0:%d key 60: ours rms %.4f peak %.3f difference ratio %.3f; FluidSynth rms %.4f ratio %.3f\n",
                    program, level, peak, ratio, rms(mono(ref), 0, m.size()), differenceRatio(mono(ref)));
        EXPECT_TRUE(level < 1e-4 || ratio < 0.7) << "program " << program << ": noise";
    }
    fs::remove_all(folder);
}

TEST(FluidSynthCheck, PitchFollowsThePlayersRules) {
    requireFonts({kFluidR3, kTimGM6mb, kSfGMbank});
    const struct {
        const char* font;
        PresetRef preset;
        int key;
        double fluidCents;  // FluidSynth against the key's equal-tempered pitch
        double cents;       // the player against FluidSynth, by the player's rules
        double within = 3;  // cents
    } cases[] = {
        // Steady tones without vibrato (FluidSynth applies its fonts' LFOs).
        {kFluidR3, {0, 19}, 60, 0, 0},  // church organ
        {kFluidR3, {0, 80}, 60, 0, 0},  // square lead
        {kTimGM6mb, {0, 19}, 60, 0, 0},
        {kTimGM6mb, {0, 73}, 72, 0, 0},
        {kSfGMbank, {0, 19}, 60, 0, 0},
        {kSfGMbank, {0, 73}, 72, 0, 0},
        // Its preset zone for key 60 carries coarse tune +12 and fine tune
        // -1 over an instrument an octave down, preset-level generators the
        // player leaves out: 1199 cents below FluidSynth.
        // (An organ of several ranks, whose measured fundamental moves a few
        // cents with the rate it plays at: -1194.)
        {kSfGMbank, {127, 10}, 60, 0, -1199, 8},
    };
    for (const auto& c : cases) {
        const int frames = 16384;
        const Stereo ours = renderOurs(c.font, c.preset.bank, c.preset.program, c.key, 127, frames, Sinc);
        const Stereo ref = renderFluid(c.font, c.preset.bank, c.preset.program, c.key, 127, frames);
        const double nominal = kRate / (440.0 * std::pow(2.0, (c.key - 69) / 12.0));
        const double q = period(mono(ref), 4096, 4096, nominal * std::pow(2.0, -c.fluidCents / 1200.0));
        const double p = period(mono(ours), 4096, 4096, q * std::pow(2.0, -c.cents / 1200.0));
        const double cents = 1200.0 * std::log2(q / p);
        std::printf("%s %d:%d key %d: FluidSynth %.3f samples, ours %.3f: %+.1f cents\n", c.font, c.preset.bank,
                    c.preset.program, c.key, q, p, cents);
        EXPECT_NEAR(cents, c.cents, c.within) << c.font << " " << c.preset.bank << ":" << c.preset.program;
    }
}

// The rules the player keeps where it differs from a SoundFont synthesizer
// (README.md, "How the player differs from a SoundFont synthesizer"), each
// measured against FluidSynth, on a Debian preset or on a small font whose
// zones differ in one generator each. Its sample is a 441 Hz sine (100
// samples a period) looped over whole periods, root key 69.
sf2test::Sf2Builder keptRulesFont() {
    using namespace sf2test;
    Sf2Builder b;
    // Five parts: a sine of 100 samples in the first four, and in the last
    // (the mirrored pair's right sample) one of 70, which a left sample's
    // channel does not resemble.
    b.data.assign(5 * 4400, 0);
    for (size_t part = 0; part < 5; ++part)
        for (size_t i = 0; i < 4400; ++i)
            b.data[part * 4400 + i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * double(i) / (part == 4 ? 70.0 : 100.0))));
    b.samples = {
        {"sine", 0, 4400, 100, 4200, 44100, 69, 0, 0, 1},
        {"right", 4400, 8800, 4500, 8600, 44100, 69, 0, 2, 2},
        {"left", 8800, 13200, 8900, 13000, 44100, 69, 0, 1, 4},
        // The two loops lie alike (a pair plays both through one), each a
        // whole number of both periods.
        {"mirror L", 13200, 17600, 13300, 17500, 44100, 69, 0, 4, 4},
        {"mirror R", 17600, 22000, 17700, 21900, 44100, 69, 0, 3, 2},
    };
    b.instruments = {
        {"plain", {{{gen(54, 1), gen(53, 0)}}}},
        {"attenuated", {{{gen(48, 240), gen(54, 1), gen(53, 0)}}}},
        {"scaled", {{{gen(51, 12), gen(56, 50), gen(54, 1), gen(53, 0)}}}},
        {"pair", {{{gen(17, -500), gen(54, 1), gen(53, 2)}}, {{gen(17, 500), gen(54, 1), gen(53, 1)}}}},
        // A pair whose zones pan the "L" sample right and the "R" one left.
        {"mirrored pair", {{{gen(17, 500), gen(54, 1), gen(53, 3)}}, {{gen(17, -500), gen(54, 1), gen(53, 4)}}}},
    };
    b.presets = {
        {"plain", 0, 0, {{{gen(41, 0)}}}},
        {"attenuated", 1, 0, {{{gen(41, 1)}}}},
        {"scaled", 2, 0, {{{gen(41, 2)}}}},
        {"pair", 3, 0, {{{gen(41, 3)}}}},
        {"preset coarse", 4, 0, {{{gen(51, 12), gen(41, 0)}}}},
        {"mirrored pair", 5, 0, {{{gen(41, 4)}}}},
    };
    return b;
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

TEST(FluidSynthCheck, KeptRulesMeasured) {
    requireFonts({kFluidR3, kSfGMbank});
    const fs::path folder = fs::temp_directory_path() / ("ostra_kept_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path font = folder / "kept.sf2";
    {
        const auto bytes = keptRulesFont().build();
        std::FILE* f = std::fopen(font.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const int frames = 8192;
    const auto level = [](const Stereo& s) { return rms(mono(s), 1024, 4096); };
    const auto leftLevel = [](const Stereo& s) { return rms(s.left, 1024, 4096); };
    // Ours against FluidSynth, in dB, for program p of the small font.
    const auto against = [&](int program) {
        return decibels(level(renderOurs(font, 0, program, 69, 127, frames, Sinc)) /
                        level(renderFluid(font.string(), 0, program, 69, 127, frames)));
    };
    const auto cents = [&](int program) {
        const double q = period(mono(renderFluid(font.string(), 0, program, 69, 127, frames)), 2048, 4096, 50.0);
        const double p = period(mono(renderOurs(font, 0, program, 69, 127, frames, Sinc)), 2048, 4096, 100.0 / std::sqrt(2.0));
        return 1200.0 * std::log2(q / p);
    };

    // Preset-level generators other than instrument and ranges: a preset
    // zone's coarse tune +12 is left out. sf_GMbank bank 127 program 10 is
    // measured in PitchFollowsThePlayersRules (1199 cents below FluidSynth).
    {
        const double q = period(mono(renderFluid(font.string(), 0, 4, 69, 127, frames)), 2048, 4096, 50.0);
        const double p = period(mono(renderOurs(font, 0, 4, 69, 127, frames, Sinc)), 2048, 4096, 100.0);
        std::printf("preset zone coarse tune +12: ours %+.1f cents against FluidSynth\n", 1200.0 * std::log2(q / p));
        EXPECT_NEAR(1200.0 * std::log2(q / p), -1200.0, 2.0);
    }
    // Scale tuning 50 scales the whole difference, the zone's coarse tune
    // +12 with it: 600 cents up where FluidSynth goes 1200.
    {
        const double c = cents(2);
        std::printf("scale tuning 50 with coarse tune +12 at the root key: ours %+.1f cents against FluidSynth\n", c);
        EXPECT_NEAR(c, -600.0, 2.0);
    }
    // initialAttenuation is not applied: 24 dB of it (FluidSynth applies
    // 0.4 of the value, as EMU hardware does).
    {
        const double plain = against(0), attenuated = against(1);
        std::printf("initialAttenuation 240 cB: ours against FluidSynth %+.1f dB, without it %+.1f dB\n", attenuated, plain);
        EXPECT_GT(attenuated - plain, 6.0);
    }
    // Both zones of a linked pair play the pair: each channel gets its
    // sample twice, where FluidSynth plays each zone's own sample.
    {
        const double pair = decibels(leftLevel(renderOurs(font, 0, 3, 69, 127, frames, Sinc)) /
                                     leftLevel(renderFluid(font.string(), 0, 3, 69, 127, frames)));
        const double plain = against(0);
        std::printf("linked pair, left channel: ours against FluidSynth %+.1f dB; a mono zone %+.1f dB\n", pair, plain);
        EXPECT_GT(pair - plain, 4.0);
    }
    // A pair plays its left sample on Left whatever pan its zones carry:
    // zones that pan "L" right and "R" left play mirrored against FluidSynth,
    // as MuseScore_General_Full's 0:89, 8:50 and 25:44 to 25:49 do.
    {
        const Stereo ours = renderOurs(font, 0, 5, 69, 127, frames, Sinc), fluid = renderFluid(font.string(), 0, 5, 69, 127, frames);
        const double same = correlation(ours.left, fluid.left, 1024, 4096), crossed = correlation(ours.left, fluid.right, 1024, 4096);
        std::printf("pair panned L right, R left: ours Left against FluidSynth's Left %.2f, against its Right %.4f\n", same, crossed);
        EXPECT_LT(same, 0.2);
        EXPECT_GT(crossed, 0.999);
    }
    // Velocity (and the modulators that carry it) is not applied: 127 and
    // 40 play at one level.
    {
        const double ours = decibels(level(renderOurs(kFluidR3, 0, 19, 60, 40, frames, Sinc)) /
                                     level(renderOurs(kFluidR3, 0, 19, 60, 127, frames, Sinc)));
        const double fluid = decibels(level(renderFluid(kFluidR3, 0, 19, 60, 40, frames)) /
                                      level(renderFluid(kFluidR3, 0, 19, 60, 127, frames)));
        std::printf("FluidR3_GM 0:19 key 60, velocity 40 against 127: ours %+.1f dB, FluidSynth %+.1f dB\n", ours, fluid);
        EXPECT_NEAR(ours, 0.0, 0.1);
        EXPECT_LT(fluid, -6.0);
    }
    fs::remove_all(folder);
}

}  // namespace
