/*
 * Turns the bytes of a MIDI file into messages timed in seconds, and such messages back into
 * bytes. readSmfFile fills the buffer that parseSmf takes; parseSmf checks the header, walks each
 * track with a Reader, gathers messages and tempo changes from all tracks in two lists, sorts both
 * by tick and then converts ticks to seconds in one pass. writeSmf goes the other way with a fixed
 * tempo and one track, keeping within the limits parseSmf sets. describeMidi stands apart and
 * makes one message readable.
 */
#include "tools/ostra/smf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace ostra::cli {

namespace {

// A cursor over one track, from begin up to but not including end. Positions count from the start
// of the file, so errors name file offsets, while reads stop at the track's end even if the file
// goes on. The bytes are held by reference and must outlive the reader.
class Reader {
public:
    Reader(const std::vector<uint8_t>& b, size_t begin, size_t end) : b_(b), pos_(begin), end_(end) {}
    bool atEnd() const { return pos_ >= end_; }
    size_t pos() const { return pos_; }
    [[noreturn]] void fail(const std::string& what) const {
        throw SmfError("byte " + std::to_string(pos_) + ": " + what);
    }
    uint8_t u8() {
        if (pos_ >= end_) fail("unexpected end of track");
        return b_[pos_++];
    }
    uint8_t peek() {
        if (pos_ >= end_) fail("unexpected end of track");
        return b_[pos_];
    }
    // Variable-length quantity: at most four bytes, 28 bits.
    uint32_t vlq() {
        // Seven bits come from each byte, highest group first, and a clear top bit ends the
        // number: 83 60 gives 3 * 128 + 96 = 480.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = u8();
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80)) return v;
        }
        fail("variable-length number longer than four bytes");
    }
    void take(size_t n, std::vector<uint8_t>& out) {
        // Compared with what is left rather than as pos_ + n, which could overflow; pos_ never
        // passes end_, so the subtraction cannot wrap.
        if (n > end_ - pos_) fail("length " + std::to_string(n) + " runs past the end of the track");
        out.insert(out.end(), b_.begin() + static_cast<std::ptrdiff_t>(pos_), b_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
    }
    void skip(size_t n) {
        if (n > end_ - pos_) fail("length " + std::to_string(n) + " runs past the end of the track");
        pos_ += n;
    }

private:
    const std::vector<uint8_t>& b_;
    size_t pos_, end_;
};

// Neither this nor be16 checks bounds: the caller must have made sure that the bytes are there.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// Meant for channel statuses, 0x80 to 0xEF, whose low four bits are the channel and do not change
// the length.
int dataBytesOf(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0: return 1;
        default: return 2;
    }
}

struct RawEvent {
    uint64_t tick;
    // One counter numbers messages and tempo changes across the whole file, so it settles ties
    // between tracks as well as within one.
    size_t order;
    std::vector<uint8_t> bytes;
};
struct TempoChange {
    uint64_t tick;
    size_t order;
    uint32_t microsPerQuarter;
};

}  // namespace

SmfData parseSmf(const std::vector<uint8_t>& bytes) {
    // The 14 bytes are the chunk's 8-byte head and three 16-bit fields, which makes the fixed
    // reads below stay in bounds.
    if (bytes.size() < 14 || std::string(bytes.begin(), bytes.begin() + 4) != "MThd")
        throw SmfError("byte 0: not a Standard MIDI File (no MThd header)");
    const uint32_t headerLength = be32(bytes, 4);
    // A header longer than 6 bytes is accepted, and its extra bytes are stepped over when the
    // chunk walk starts.
    if (headerLength < 6 || headerLength > bytes.size() - 8) throw SmfError("byte 4: bad header length " + std::to_string(headerLength));
    SmfData data;
    data.format = be16(bytes, 8);
    const uint16_t declaredTracks = be16(bytes, 10);
    const uint16_t division = be16(bytes, 12);
    if (data.format > 1) throw SmfError("byte 8: format " + std::to_string(data.format) + " is not supported (only 0 and 1)");
    if (declaredTracks == 0 || declaredTracks > kSmfMaxTracks) throw SmfError("byte 10: bad track count " + std::to_string(declaredTracks));
    if (data.format == 0 && declaredTracks != 1) throw SmfError("byte 10: a format-0 file has one track, not " + std::to_string(declaredTracks));
    // Stays 0 when ticks divide a quarter note; the conversion at the end uses that to tell
    // whether the tempo map applies.
    double secondsPerTickSmpte = 0.0;
    if (division & 0x8000) {
        // The high byte is the negated frame rate. For E7 28, E7 is -25, so 25 frames of 40 ticks
        // make a tick 1 / 1000 s; 29 stands for 29.97 frames.
        const int frames = -static_cast<int8_t>(division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || ticksPerFrame == 0)
            throw SmfError("byte 12: bad SMPTE division");
        secondsPerTickSmpte = 1.0 / ((frames == 29 ? 29.97 : frames) * ticksPerFrame);
    } else if (division == 0) {
        throw SmfError("byte 12: division 0");
    }

    std::vector<RawEvent> raw;
    std::vector<TempoChange> tempo;
    size_t order = 0;
    size_t at = 8 + headerLength;
    // Ends at the declared number of tracks, so bytes after the last of them are not looked at. A
    // file with fewer tracks than declared is accepted if it has at least one.
    while (at < bytes.size() && data.tracks < declaredTracks) {
        if (bytes.size() - at < 8) throw SmfError("byte " + std::to_string(at) + ": truncated chunk header");
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const uint32_t length = be32(bytes, at + 4);
        if (length > bytes.size() - at - 8) throw SmfError("byte " + std::to_string(at + 4) + ": chunk length " + std::to_string(length) + " runs past the end of the file");
        const size_t begin = at + 8, end = begin + length;
        // Moved on before the track is read, so that a track left early at its end-of-track event
        // does not disturb where the next chunk starts.
        at = end;
        if (id != "MTrk") continue;  // unknown chunks are skipped, as the format asks
        ++data.tracks;
        Reader r(bytes, begin, end);
        // Time and running status start afresh in each track, since the tracks play side by side.
        uint64_t tick = 0;
        uint8_t running = 0;
        while (!r.atEnd()) {
            tick += r.vlq();
            // Only peeked at: under running status this byte is already the first data byte and
            // must stay unread. After 90 3C 64 and a delta time, 40 64 is another note on, for key
            // 0x40.
            uint8_t status = r.peek();
            if (status & 0x80) {
                r.u8();
            } else {
                if (!running) r.fail("data byte without a status (no running status yet)");
                status = running;
            }
            if (status == 0xFF) {
                // Meta events and sysex cancel running status, so a data byte straight after one
                // is refused.
                running = 0;
                const uint8_t type = r.u8();
                const uint32_t len = r.vlq();
                if (type == 0x2F) break;  // end of track
                if (type == 0x51) {
                    if (len != 3) r.fail("tempo event of length " + std::to_string(len));
                    const uint32_t t = uint32_t(r.u8()) << 16 | uint32_t(r.u8()) << 8 | r.u8();
                    if (t == 0) r.fail("tempo 0");
                    // Tempo changes from every track go into one list and govern all tracks.
                    tempo.push_back({tick, order++, t});
                } else {
                    r.skip(len);
                }
                continue;
            }
            RawEvent e{tick, order++, {}};
            // An F7 packet (sysex continuation or escaped bytes) is handed
            // on as its bytes alone, as they would go down a MIDI cable.
            if (status == 0xF0 || status == 0xF7) {
                running = 0;
                const uint32_t len = r.vlq();
                if (status == 0xF0) e.bytes.push_back(0xF0);
                r.take(len, e.bytes);
            } else if (status >= 0xF1) {
                r.fail("system message " + std::to_string(status) + " is not allowed in a file");
            } else {
                running = status;
                e.bytes.push_back(status);
                for (int i = 0; i < dataBytesOf(status); ++i) {
                    const uint8_t d = r.u8();
                    if (d & 0x80) r.fail("status byte where a data byte belongs");
                    e.bytes.push_back(d);
                }
            }
            if (raw.size() >= kSmfMaxEvents) r.fail("more than " + std::to_string(kSmfMaxEvents) + " events");
            // A zero-length F7 packet leaves no bytes and is dropped, so each message handed on
            // has at least one.
            if (!e.bytes.empty()) raw.push_back(std::move(e));
        }
    }
    if (data.tracks == 0) throw SmfError("byte " + std::to_string(8 + headerLength) + ": no MTrk chunk");

    // At equal ticks the earlier track in the file comes first, then the earlier event within it.
    auto byTick = [](const auto& a, const auto& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; };
    std::stable_sort(raw.begin(), raw.end(), byTick);
    std::stable_sort(tempo.begin(), tempo.end(), byTick);
    // Ticks to seconds through the tempo map (120 beats per minute until the first change).
    double secondsAtChange = 0.0;
    uint64_t tickAtChange = 0;
    double secondsPerTick = secondsPerTickSmpte > 0 ? secondsPerTickSmpte : 0.5 / division;
    size_t next = 0;
    data.events.reserve(raw.size());
    for (RawEvent& e : raw) {
        if (secondsPerTickSmpte == 0) {
            // Both lists are sorted, so `next` only moves forward. With division 480 and a tempo
            // of 1000000 at tick 480, an event at tick 960 first sets secondsAtChange to 480 * 0.5
            // / 480 = 0.5, then lands at 0.5 + 480 / 480 = 1.5 s.
            while (next < tempo.size() && tempo[next].tick <= e.tick) {
                secondsAtChange += double(tempo[next].tick - tickAtChange) * secondsPerTick;
                tickAtChange = tempo[next].tick;
                secondsPerTick = tempo[next].microsPerQuarter * 1e-6 / division;
                ++next;
            }
        }
        data.events.push_back({secondsAtChange + double(e.tick - tickAtChange) * secondsPerTick, std::move(e.bytes)});
    }
    return data;
}

namespace {
// Groups are gathered lowest first and sent out in reverse: 480 gives 60, then 83, and is written
// 83 60. At most four groups are kept, so a value above kVlqMax would lose its top bits; callers
// stay within it.
void putVlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while ((v >>= 7) && n < 4) buf[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

constexpr uint32_t kVlqMax = 0x0FFFFFFF;
// A message adds at most 9 bytes to its own, the end of the track 4: the
// track's length still fits its 32-bit field.
constexpr uint64_t kTrackBytesMax = UINT32_MAX - 64;

// One channel message, whole: a reader takes it as it stands.
bool isChannelMessage(const std::vector<uint8_t>& b) {
    if (b.empty() || b[0] < 0x80 || b[0] > 0xEF) return false;
    if (b.size() != size_t(1 + dataBytesOf(b[0]))) return false;
    return std::all_of(b.begin() + 1, b.end(), [](uint8_t d) { return d < 0x80; });
}
}  // namespace

std::vector<uint8_t> writeSmf(const std::vector<TimedMidi>& events, size_t* skipped) {
    constexpr double kTicksPerSecond = 1920.0;  // 960 per quarter at 120 bpm
    std::vector<uint8_t> track;
    // Tempo 500000 us per quarter, stated so that every reader agrees.
    const uint8_t tempo[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    track.insert(track.end(), std::begin(tempo), std::end(tempo));
    uint64_t lastTick = 0;
    size_t written = 0, dropped = 0;
    for (const TimedMidi& e : events) {
        // An empty message is passed over without being counted as skipped.
        if (e.bytes.empty()) continue;
        // Our own reader's limits: a file we write, we can read.
        if (e.bytes.size() > kVlqMax || written >= kSmfMaxEvents || track.size() + e.bytes.size() > kTrackBytesMax) {
            // lastTick stays as it was, so the next message's delta covers the gap and its time
            // does not shift.
            ++dropped;
            continue;
        }
        // Absolute times are rounded, not the gaps between them, so rounding errors do not add up:
        // 0.5 s is tick 960. The clamp keeps the product within what llround can return.
        const uint64_t tick = static_cast<uint64_t>(std::llround(std::clamp(e.seconds, 0.0, 1e15) * kTicksPerSecond));
        // A message earlier than the one before gets delta 0. A gap above kVlqMax, about 38.8
        // hours, is cut to it; lastTick follows what was written, so later deltas catch up with
        // the true time.
        const uint64_t delta = std::min<uint64_t>(tick > lastTick ? tick - lastTick : 0, kVlqMax);
        putVlq(track, static_cast<uint32_t>(delta));
        lastTick += delta;
        // Sysex keeps its F0 framing; anything else that is not one whole
        // channel message (real-time bytes, sysex continuations, cut or
        // joined messages) goes out as an F7 escape, so it reads back as
        // the same bytes and never as a status, running status or meta.
        if (isChannelMessage(e.bytes)) {
            track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        } else if (e.bytes[0] == 0xF0) {
            track.push_back(0xF0);
            // The length leaves out the F0, which already stands as the status; in an F7 packet
            // below it covers all the bytes.
            putVlq(track, static_cast<uint32_t>(e.bytes.size() - 1));
            track.insert(track.end(), e.bytes.begin() + 1, e.bytes.end());
        } else {
            track.push_back(0xF7);
            putVlq(track, static_cast<uint32_t>(e.bytes.size()));
            track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        }
        ++written;
    }
    if (skipped) *skipped = dropped;
    const uint8_t end[] = {0x00, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), std::begin(end), std::end(end));
    // Header length 6, format 0, one track, division 0x03C0 = 960. The track was built first
    // because its length has to come before it.
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0, 'M', 'T', 'r', 'k'};
    put32(out, static_cast<uint32_t>(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

SmfFileRead readSmfFile(const std::filesystem::path& file, std::vector<uint8_t>& bytes) {
    std::error_code ec;
    // With an error code the check returns false for a missing or unreachable path instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, ec)) return SmfFileRead::CannotOpen;
    std::ifstream f(file, std::ios::binary);
    if (!f) return SmfFileRead::CannotOpen;
    f.seekg(0, std::ios::end);
    const auto size = f.tellg();
    // tellg gives -1 on failure, so the sign is tested before the unsigned cast. The buffer is
    // sized only after the limit has been checked.
    if (size < 0 || uintmax_t(size) > kSmfMaxFileBytes) return SmfFileRead::UnreadableOrTooLarge;
    f.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    f.read(reinterpret_cast<char*>(bytes.data()), size);
    // A read that comes up short fails the stream, leaving `bytes` resized but not fully read. An
    // empty file is Ok here, and parseSmf then refuses it.
    return f ? SmfFileRead::Ok : SmfFileRead::UnreadableOrTooLarge;
}

// Gives up to eight bytes in hex, then the meaning of the first status; an empty message gives an
// empty string.
std::string describeMidi(const std::vector<uint8_t>& b) {
    std::string hex;
    char buf[96];
    for (size_t i = 0; i < b.size() && i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", b[i]);
        hex += buf;
    }
    if (b.size() > 8) hex += " ...";
    if (b.empty()) return hex;
    const int ch = (b[0] & 0x0F) + 1;
    // -1 marks a data byte that is not there, so a cut message is described without reading past
    // its end.
    const int d1 = b.size() > 1 ? b[1] : -1, d2 = b.size() > 2 ? b[2] : -1;
    buf[0] = 0;
    switch (b[0] & 0xF0) {
        case 0x80: std::snprintf(buf, sizeof buf, "note off  ch %d  key %d  vel %d", ch, d1, d2); break;
        // A note on with velocity 0 counts as a note off.
        case 0x90: std::snprintf(buf, sizeof buf, "%s  ch %d  key %d  vel %d", d2 == 0 ? "note off" : "note on", ch, d1, d2); break;
        case 0xA0: std::snprintf(buf, sizeof buf, "poly aftertouch  ch %d  key %d  value %d", ch, d1, d2); break;
        case 0xB0:
            if (d1 == 0x7B) std::snprintf(buf, sizeof buf, "all notes off  ch %d", ch);
            else if (d1 == 0x79) std::snprintf(buf, sizeof buf, "reset all controllers  ch %d", ch);
            else std::snprintf(buf, sizeof buf, "controller  ch %d  cc %d  value %d", ch, d1, d2);
            break;
        case 0xC0: std::snprintf(buf, sizeof buf, "program change  ch %d  program %d", ch, d1); break;
        case 0xD0: std::snprintf(buf, sizeof buf, "channel aftertouch  ch %d  value %d", ch, d1); break;
        // Fourteen bits, low seven first, shown around the centre: data 00 40 is 64 * 128 - 8192 =
        // 0, and 7F 7F is 8191. A cut message shows 0.
        case 0xE0: std::snprintf(buf, sizeof buf, "pitch bend  ch %d  value %d", ch, d1 >= 0 && d2 >= 0 ? ((d2 << 7) | d1) - 8192 : 0); break;
        default: std::snprintf(buf, sizeof buf, "%s", b[0] == 0xF0 ? "sysex" : "system"); break;
    }
    return hex + "  " + buf;
}

}  // namespace ostra::cli
