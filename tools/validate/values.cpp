/*
 * Makes the random but repeatable inputs of the runs: pin values, MIDI messages and audio samples.
 * runSeed gives each run its own seed, modelOf reads from a pin's metadata which integers it
 * expects, and randomValue picks a generator by the pin's datatype. Plausible values are mixed
 * with edge cases and malformed ones in fixed shares. A value's tame flag tells the caller whether
 * its floats are ordinary enough for the output to be held to finite numbers. Apart from constant
 * tables no state is kept here, so the order of draws from the Rng decides everything.
 */
#include "tools/validate/values.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ostra::validate {

uint64_t runSeed(uint64_t seed, std::string_view side, uint64_t run) {
    // FNV-1a over the side's name, mixed with seed and run (splitmix64).
    uint64_t h = 1469598103934665603ull;
    // The cast gives the same hash whether char is signed or not, so a seed replays alike on both
    // kinds of platform.
    for (char c : side) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    uint64_t z = h ^ (seed * 0x9E3779B97F4A7C15ull) ^ (run + 0x632BE59BD9B4E019ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The model points at the pin and must not outlive it. Without a range or list, an integer pin
// counts as taking any integer.
PinModel modelOf(const host::PinInfo& pin) {
    PinModel m;
    m.info = &pin;
    const std::string& meta = pin.metadata;
    if (!host::isInteger(pin.datatype)) return m;
    if (meta.rfind("range", 0) == 0) {
        int lo = 0, hi = 0;
        // "range 0,127" gives lo 0 and hi 127. Unless both numbers parse, the pin is left without
        // a range.
        if (std::sscanf(meta.c_str() + 5, " %d , %d", &lo, &hi) == 2) {
            m.hasRange = true;
            m.lo = lo;
            m.hi = hi;
        }
        return m;
    }
    if (meta.empty()) return m;  // any integer
    for (const host::EnumChoice& c : host::enumChoices(meta)) m.listed.push_back(c.value);
    return m;
}

namespace {

// Six draws in ten respect the pin's list or range; the rest mostly go outside it.
int32_t randomInt(Rng& rng, const PinModel& pin) {
    if (rng.chance(0.6)) {
        if (!pin.listed.empty()) return rng.pick(pin.listed);
        if (pin.hasRange) return static_cast<int32_t>(rng.range(pin.lo, pin.hi));
        return static_cast<int32_t>(rng.range(-2, 130));
    }
    static const std::vector<int32_t> odd = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                             -1, -2, -100, 128, 255, 256, 4096, 32767, 32768, 65536, 1 << 30};
    switch (rng.range(0, 3)) {
    case 0: return rng.pick(odd);
    // For a range of 0 to 127 this gives -1 or 128, the nearest values outside.
    case 1: return pin.hasRange ? (rng.chance(0.5) ? pin.lo - 1 : pin.hi + 1) : static_cast<int32_t>(rng.range(-20, 20));
    // The sum may land on another listed value: with 0, 1 and 2 listed, 0 plus 1 is still valid.
    case 2: return pin.listed.empty() ? 17 : rng.pick(pin.listed) + static_cast<int32_t>(rng.range(1, 3));
    default: return static_cast<int32_t>(rng.next());
    }
}

// Tame means zero, or a magnitude from 1e-6 to 1e6. So 1e-40 and 1e30 are finite but not tame, and
// NaN and infinity fail.
bool isTame(float x) {
    const float a = std::fabs(x);
    return std::isfinite(x) && a <= 1e6f && (a == 0.0f || a >= 1e-6f);
}

// About 45 percent lie between -1 and 1, 20 percent go up to 1000, 20 percent come from the edge
// table and 15 percent are not finite. Only the edge values need isTame, as the table mixes both
// sorts.
float randomFloat(Rng& rng, bool& tame) {
    tame = true;
    const double u = rng.uniform();
    if (u < 0.45) return static_cast<float>(rng.uniform() * 2.0 - 1.0);
    if (u < 0.65) return static_cast<float>(rng.uniform() * 1000.0);
    if (u < 0.85) {
        static const std::vector<float> edge = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-3f, 1e-30f, 1e-40f, -1e-40f,
                                                std::numeric_limits<float>::min(), 1e6f, -1e6f, 1e30f, -1e30f,
                                                std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
        const float x = rng.pick(edge);
        tame = isTame(x);
        return x;
    }
    tame = false;
    static const std::vector<float> bad = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::signaling_NaN()};
    return rng.pick(bad);
}

std::string randomText(Rng& rng, size_t length) {
    // No path separators: names stay inside the validator's folder.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ._-+~";
    std::string s(length, 'a');
    // sizeof counts the terminating null, so the last usable index is sizeof minus 2.
    for (char& c : s) c = kChars[rng.range(0, sizeof kChars - 2)];
    return s;
}

Bytes randomBytes(Rng& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng.next());
    return b;
}

Value randomString(Rng& rng, const std::vector<std::string>& names) {
    const double u = rng.uniform();
    if (u < 0.15) return {};
    // With no names to pick from, this share falls to the short random text below.
    if (u < 0.45 && !names.empty()) {
        std::string n = rng.pick(names);
        if (rng.chance(0.2)) n += ".txt";  // a known file under another extension
        return {bytesOfText(n)};
    }
    if (u < 0.75) return {bytesOfText(randomText(rng, static_cast<size_t>(rng.range(1, 40))))};
    if (u < 0.85) return {bytesOfText(randomText(rng, static_cast<size_t>(rng.range(400, 9000))))};
    // Raw UTF-16 code units: nulls, lone surrogates, any value; odd sizes too.
    const size_t units = static_cast<size_t>(rng.range(1, 64));
    // Three times in ten a spare byte makes the size odd, so the text ends in half a code unit.
    Bytes b(units * 2 + (rng.chance(0.3) ? 1 : 0));
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint16_t c = static_cast<uint16_t>(rng.next());
        if (rng.chance(0.2)) c = 0;
        // Covers 0xD800 to 0xDFFF, high and low surrogates alike, and overrides a null chosen just
        // before.
        if (rng.chance(0.2)) c = static_cast<uint16_t>(0xD800 + rng.range(0, 0x7FF));
        std::memcpy(&b[i], &c, 2);
    }
    // The loop fills whole pairs only, so the spare byte is set here.
    if (b.size() & 1) b.back() = static_cast<uint8_t>(rng.next());
    return {b};
}

Value randomBlob(Rng& rng) {
    const double u = rng.uniform();
    if (u < 0.15) return {};
    if (u < 0.35) return {randomBytes(rng, static_cast<size_t>(rng.range(1, 16)))};
    if (u < 0.5) return {randomBytes(rng, 12)};
    if (u < 0.65) {
        // Twelve bytes of floats: a settings record of plausible or odd values.
        Bytes b;
        bool tame = true;
        for (int i = 0; i < 3; ++i) {
            bool t = true;
            const Bytes x = bytesOfFloat(randomFloat(rng, t));
            tame = tame && t;
            b.insert(b.end(), x.begin(), x.end());
        }
        // One untame float makes the whole record untame.
        return {b, tame};
    }
    if (u < 0.8) return {randomBytes(rng, static_cast<size_t>(rng.range(4790, 4810)))};
    return {randomBytes(rng, static_cast<size_t>(rng.range(17, 20000)))};
}

}  // namespace

Value randomValue(Rng& rng, const PinModel& pin, const std::vector<std::string>& names) {
    using host::Datatype;
    const Datatype type = pin.info->datatype;
    // Now and then a value of a size the datatype does not have (in the
    // event's inline bytes, as a host would carry it).
    const bool fixedSize = host::isInteger(type) || type == Datatype::Float || type == Datatype::Bool;
    // The size may by chance be the right one. For a float the bytes can form any bit pattern, NaN
    // included, so such a value is marked untame.
    if (fixedSize && rng.chance(0.03)) return {randomBytes(rng, static_cast<size_t>(rng.range(0, 8))), type != Datatype::Float};
    if (host::isInteger(type)) return {bytesOfInt(randomInt(rng, pin))};
    if (type == Datatype::Float) {
        bool tame = true;
        const float f = randomFloat(rng, tame);
        return {bytesOfFloat(f), tame};
    }
    // One time in five the byte is neither 0 nor 1, which a module reading it as a bool has to
    // survive.
    if (type == Datatype::Bool) return {Bytes{static_cast<uint8_t>(rng.chance(0.8) ? rng.range(0, 1) : rng.range(2, 255))}};
    if (type == Datatype::String) return randomString(rng, names);
    if (type == Datatype::Blob) return randomBlob(rng);
    return {randomBytes(rng, static_cast<size_t>(rng.range(0, 8)))};
}

// Nearly half are complete channel messages; the others are controllers, empty, truncated or stray
// bytes, and system messages.
Bytes randomMidi(Rng& rng) {
    const double u = rng.uniform();
    const auto data = [&] { return static_cast<uint8_t>(rng.range(0, 127)); };
    const auto status = [&] { return static_cast<uint8_t>(rng.range(0x80, 0xEF)); };
    if (u < 0.45) {
        const uint8_t s = status();
        const int type = s & 0xF0;
        // Program change and channel pressure carry one data byte: 0xC5 masked with 0xF0 is 0xC0,
        // so two bytes make it complete.
        if (type == 0xC0 || type == 0xD0) return {s, data()};
        return {s, data(), data()};
    }
    if (u < 0.55) {
        // Controller messages the MIDI modules act on (All Notes Off, resets).
        static const std::vector<uint8_t> cc = {0x79, 0x7B, 0x78, 0x00, 0x20, 0x40, 0x07};
        return {static_cast<uint8_t>(0xB0 + rng.range(0, 15)), rng.pick(cc), data()};
    }
    if (u < 0.6) return {};
    if (u < 0.7) return {status()};                    // truncated: status alone
    if (u < 0.75) return {status(), data()};           // truncated channel message
    if (u < 0.8) return {data(), data()};              // running status without status
    if (u < 0.85) return {static_cast<uint8_t>(rng.range(0xF1, 0xFF))};  // system common and real time
    if (u < 0.9) {
        // Data bytes with the high bit set, and any other three bytes.
        Bytes b(3);
        for (auto& x : b) x = static_cast<uint8_t>(rng.next());
        return b;
    }
    // System exclusive: short, long, unterminated; rarely very long.
    size_t length = static_cast<size_t>(rng.range(1, 64));
    if (rng.chance(0.2)) length = static_cast<size_t>(rng.range(65, 4096));
    // Drawn after the line above and overrides it, so about one in twenty of these messages is
    // very long.
    if (rng.chance(0.05)) length = static_cast<size_t>(rng.range(4097, 70000));
    Bytes b(length + 1);
    b[0] = 0xF0;
    for (size_t i = 1; i < b.size(); ++i) b[i] = data();
    // Replaces the last data byte and adds none: a length of 1 gives just 0xF0 0xF7. The other
    // three in ten stay unterminated.
    if (rng.chance(0.7)) b.back() = 0xF7;
    return b;
}

float randomAmplitude(Rng& rng) {
    const double u = rng.uniform();
    if (u < 0.6) return 1.0f;
    if (u < 0.85) return 10.0f;
    if (u < 0.95) return 1000.0f;
    return 1e6f;
}

// Spreads the sample evenly between minus and plus the amplitude, which randomAmplitude supplies
// in steps from 1 to a million.
float randomSample(Rng& rng, float amplitude) {
    float x = static_cast<float>(rng.uniform() * 2.0 - 1.0) * amplitude;
    // No subnormals in: a module passing its input on would pass them out.
    if (std::fabs(x) < 1e-6f) x = 0.0f;
    return x;
}

}  // namespace ostra::validate
