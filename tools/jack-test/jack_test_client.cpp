// ostra-jack-test: the JACK check's own client and comparisons.
//
//   ostra-jack-test send-record --notes FILE --to PORT --record PORT[,PORT...]
//                   --frames N --out REC.wav [--wait S]
//       Waits for the ports, connects a MIDI output to PORT and audio inputs
//       to the recorded ports, then sends the notes of FILE (lines "frame key
//       velocity length [channel]", or "cc frame controller value [channel]"
//       for a controller, frames counted from the start of the recording) at
//       exactly those frames and records N frames. Prints the
//       JACK frame the recording starts at, JACK's DSP load while recording,
//       and the xruns seen before and while recording. With --freewheel the
//       recording runs in JACK's freewheel mode (periods back to back) and
//       its speed against real time is printed.
//   ostra-jack-test compare A.wav B.wav --offset D [--fade N]
//       A[i] == B[i + D] bit for bit for every channel and every frame of A
//       from D on. With --fade, the last N frames of B are faded in A as
//       ostra play fades its last block, and A is silent after B ends.
//   ostra-jack-test take TAKE.json NOTES --offset D
//       The take's messages are the notes' on and off messages at their
//       frames + D, in order, and nothing else (up to the take's end).
//   ostra-jack-test peak REC.wav
//       Prints the peak of REC; fails when it is silent.
//   ostra-jack-test onset REC.wav FRAME
//       REC is silent before FRAME and sounds within 8 frames of it (a
//       sample may begin with a few zeros).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Message {
    int64_t frame;
    uint8_t bytes[3];
};

std::vector<Message> readNotes(const std::string& file) {
    std::ifstream f(file);
    if (!f) throw std::runtime_error("cannot read " + file);
    std::vector<Message> m;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        if (line.rfind("cc ", 0) == 0) {
            // "cc frame controller value [channel]": a controller message.
            std::string cc;
            int64_t frame = 0;
            int controller = 0, value = 0, ch = 1;
            if (!(s >> cc >> frame >> controller >> value)) throw std::runtime_error(file + ": bad line \"" + line + "\"");
            s >> ch;
            m.push_back({frame, {uint8_t(0xB0 | uint8_t(ch - 1)), uint8_t(controller), uint8_t(value)}});
            continue;
        }
        int64_t frame = 0, length = 0;
        int key = 0, vel = 0, ch = 1;
        if (!(s >> frame >> key >> vel >> length)) throw std::runtime_error(file + ": bad line \"" + line + "\"");
        s >> ch;
        const auto status = uint8_t(ch - 1);
        m.push_back({frame, {uint8_t(0x90 | status), uint8_t(key), uint8_t(vel)}});
        m.push_back({frame + length, {uint8_t(0x80 | status), uint8_t(key), 0}});
    }
    std::stable_sort(m.begin(), m.end(), [](const Message& a, const Message& b) { return a.frame < b.frame; });
    return m;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',') out.push_back(cur), cur.clear();
        else cur += c;
    }
    out.push_back(cur);
    return out;
}

// --- send-record -------------------------------------------------------------

struct Session {
    jack_client_t* sender = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* midiOut = nullptr;
    std::vector<jack_port_t*> ins;
    std::vector<Message> notes;
    size_t next = 0;                      // sender's cursor
    std::atomic<int64_t> startFrame{-1};  // the recording's frame 0 in JACK frames
    std::vector<std::vector<float>> recorded;
    int64_t frames = 0;
    std::atomic<int64_t> got{0};
    std::atomic<int> xruns{0}, xrunsBefore{0};  // while recording, and before it began
};

int sendProcess(jack_nframes_t n, void* arg) {
    auto* s = static_cast<Session*>(arg);
    void* buf = jack_port_get_buffer(s->midiOut, n);
    jack_midi_clear_buffer(buf);
    const int64_t start = s->startFrame.load(std::memory_order_acquire);
    if (start < 0) return 0;
    const int64_t cycle = int64_t(jack_last_frame_time(s->sender));
    while (s->next < s->notes.size()) {
        const Message& m = s->notes[s->next];
        const int64_t at = start + m.frame;
        if (at >= cycle + int64_t(n)) break;
        // A note whose frame has passed (it cannot be placed) fails the check later.
        if (at >= cycle) jack_midi_event_write(buf, jack_nframes_t(at - cycle), m.bytes, 3);
        ++s->next;
    }
    return 0;
}

int recordProcess(jack_nframes_t n, void* arg) {
    auto* s = static_cast<Session*>(arg);
    const int64_t start = s->startFrame.load(std::memory_order_acquire);
    if (start < 0) return 0;
    const int64_t cycle = int64_t(jack_last_frame_time(s->recorder));
    for (jack_nframes_t i = 0; i < n; ++i) {
        const int64_t at = cycle + i - start;
        if (at < 0 || at >= s->frames) continue;
        for (size_t c = 0; c < s->ins.size(); ++c)
            s->recorded[c][size_t(at)] = static_cast<const float*>(jack_port_get_buffer(s->ins[c], n))[i];
    }
    const int64_t done = std::min<int64_t>(s->frames, std::max<int64_t>(0, cycle + n - start));
    s->got.store(done, std::memory_order_release);
    return 0;
}

int onXrun(void* arg) {
    auto* s = static_cast<Session*>(arg);
    (s->got.load() > 0 ? s->xruns : s->xrunsBefore).fetch_add(1);
    return 0;
}

// A port can be there before its client is active, and refuse connections
// until it is: connections are tried again until `seconds` have passed.
bool connectWithin(jack_client_t* c, const std::string& from, const std::string& to, double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
        const int r = jack_connect(c, from.c_str(), to.c_str());
        if (r == 0 || r == EEXIST) return true;
        usleep(50000);
    }
    return false;
}

bool waitForPort(jack_client_t* c, const std::string& name, double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
        if (jack_port_by_name(c, name.c_str())) return true;
        usleep(50000);
    }
    return false;
}

int sendRecord(const std::string& notesFile, const std::string& to, const std::string& record, int64_t frames,
               const std::string& out, double wait, bool freewheel) {
    Session s;
    s.notes = readNotes(notesFile);
    s.frames = frames;
    jack_status_t st{};
    s.sender = jack_client_open("ostra-test-send", JackNoStartServer, &st);
    s.recorder = jack_client_open("ostra-test-record", JackNoStartServer, &st);
    if (!s.sender || !s.recorder) {
        std::cerr << "ostra-jack-test: no JACK server\n";
        return 1;
    }
    const std::vector<std::string> sources = split(record);
    s.midiOut = jack_port_register(s.sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    for (size_t i = 0; i < sources.size(); ++i)
        s.ins.push_back(jack_port_register(s.recorder, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    s.recorded.assign(sources.size(), std::vector<float>(size_t(frames), 0.0f));
    jack_set_process_callback(s.sender, sendProcess, &s);
    jack_set_process_callback(s.recorder, recordProcess, &s);
    jack_set_xrun_callback(s.recorder, onXrun, &s);
    if (jack_activate(s.sender) || jack_activate(s.recorder)) {
        std::cerr << "ostra-jack-test: cannot activate\n";
        return 1;
    }
    for (const std::string& p : sources)
        if (!waitForPort(s.recorder, p, wait)) {
            std::cerr << "ostra-jack-test: no port " << p << " after " << wait << " s\n";
            return 1;
        }
    // Without --to only the recording is made (an idle server's xruns).
    if (!to.empty() && !waitForPort(s.sender, to, wait)) {
        std::cerr << "ostra-jack-test: no port " << to << " after " << wait << " s\n";
        return 1;
    }
    if (!to.empty() && !connectWithin(s.sender, jack_port_name(s.midiOut), to, wait)) {
        std::cerr << "ostra-jack-test: cannot connect to " << to << "\n";
        return 1;
    }
    for (size_t i = 0; i < sources.size(); ++i)
        if (!connectWithin(s.recorder, sources[i], jack_port_name(s.ins[i]), wait)) {
            std::cerr << "ostra-jack-test: cannot connect " << sources[i] << "\n";
            return 1;
        }
    // The new connections are in the graph a few periods on; the recording
    // begins a tenth of a second later.
    const jack_nframes_t rate = jack_get_sample_rate(s.recorder);
    s.startFrame.store(int64_t(jack_frame_time(s.recorder)) + rate / 10, std::memory_order_release);
    // Freewheeling, the server runs its periods back to back: the time the
    // recording takes is what the graph costs.
    timespec t0{}, t1{};
    if (freewheel) {
        while (s.got.load() == 0) usleep(1000);
        clock_gettime(CLOCK_MONOTONIC, &t0);
        jack_set_freewheel(s.recorder, 1);
    }
    const double seconds = double(frames) / rate + 5.0;
    // JACK's own DSP load (the whole graph's share of a period), sampled
    // while recording: the same measure for any client under test.
    double loadSum = 0, loadMax = 0;
    int loadCount = 0;
    for (double t = 0; t < seconds && s.got.load() < frames; t += 0.01) {
        usleep(10000);
        if (s.got.load() > 0) {
            const double l = jack_cpu_load(s.recorder);
            loadSum += l, loadMax = std::max(loadMax, l), ++loadCount;
        }
    }
    if (freewheel) {
        clock_gettime(CLOCK_MONOTONIC, &t1);
        jack_set_freewheel(s.recorder, 0);
        const double wall = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
        std::printf("freewheel: %lld frames in %.3f s, %.2f times real time\n", static_cast<long long>(frames), wall,
                    double(frames) / rate / wall);
    }
    jack_deactivate(s.sender);
    jack_deactivate(s.recorder);
    jack_client_close(s.sender);
    jack_client_close(s.recorder);
    if (s.got.load() < frames) {
        std::cerr << "ostra-jack-test: recorded only " << s.got.load() << " of " << frames << " frames\n";
        return 1;
    }
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(sources.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(out.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::cerr << "ostra-jack-test: cannot write " << out << "\n";
        return 1;
    }
    std::vector<float> inter(size_t(frames) * sources.size());
    for (int64_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < sources.size(); ++c) inter[size_t(i) * sources.size() + c] = s.recorded[c][size_t(i)];
    sf_writef_float(f, inter.data(), frames);
    sf_close(f);
    std::printf("recorded %lld frames from JACK frame %lld; DSP load mean %.1f %%, highest %.1f %%; %d xruns before recording; %d xruns\n",
                static_cast<long long>(frames), static_cast<long long>(s.startFrame.load()), loadCount ? loadSum / loadCount : 0.0, loadMax,
                s.xrunsBefore.load(), s.xruns.load());
    return 0;
}

// --- checks --------------------------------------------------------------------

struct Wav {
    int channels = 0, rate = 0;
    std::vector<float> data;  // interleaved
    int64_t frames() const { return channels ? int64_t(data.size()) / channels : 0; }
};

Wav readWav(const std::string& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + file);
    Wav w;
    w.channels = info.channels;
    w.rate = info.samplerate;
    w.data.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, w.data.data(), info.frames);
    sf_close(f);
    return w;
}

int compare(const std::string& a, const std::string& b, int64_t offset, int64_t fade) {
    const Wav wa = readWav(a), wb = readWav(b);
    if (wa.channels != wb.channels) {
        std::cerr << "compare: " << wa.channels << " channels against " << wb.channels << "\n";
        return 1;
    }
    if (offset < 0 || offset >= wb.frames() || fade < 0 || fade > wb.frames()) {
        std::cerr << "compare: offset " << offset << " or fade " << fade << " does not fit " << b << " (" << wb.frames() << " frames)\n";
        return 1;
    }
    const int64_t fadeFrom = wb.frames() - fade;
    // Without a fade only the frames both files have are compared.
    const int64_t n = fade > 0 ? wa.frames() : std::min(wa.frames(), wb.frames() - offset);
    if (fade > 0 && offset + n <= wb.frames()) {
        std::cerr << "compare: " << a << " ends before the fade is over\n";
        return 1;
    }
    double peak = 0;
    int64_t faded = 0, after = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < wa.channels; ++c) {
            const int64_t j = i + offset;
            const float x = wa.data[size_t(i * wa.channels + c)];
            float y = j < wb.frames() ? wb.data[size_t(j * wb.channels + c)] : 0.0f;
            if (j >= fadeFrom && j < wb.frames()) y *= 1.0f - float(j - fadeFrom + 1) / float(fade), faded += c == 0;
            if (j >= wb.frames()) after += c == 0;
            if (std::memcmp(&x, &y, sizeof x) != 0) {
                std::cerr << "compare: first difference at frame " << i << " channel " << c << ": " << x << " against " << y
                          << (j >= wb.frames() ? " (after the end)" : j >= fadeFrom ? " (in the fade)" : "") << "\n";
                return 1;
            }
            peak = std::max(peak, double(std::fabs(x)));
        }
    std::printf("compare: %lld frames x %d channels equal bit for bit (peak %.4f)", static_cast<long long>(n), wa.channels, peak);
    if (fade > 0) std::printf(", the last %lld faded out, then %lld silent", static_cast<long long>(faded), static_cast<long long>(after));
    std::printf("\n");
    return peak > 0 ? 0 : 1;  // two silences prove nothing
}

int checkTake(const std::string& takeFile, const std::string& notesFile, int64_t offset) {
    std::ifstream f(takeFile);
    const nlohmann::json take = nlohmann::json::parse(f);
    const double rate = take.at("sampleRate").get<double>();
    std::vector<Message> got;
    for (const auto& src : take.at("midi"))
        for (const auto& m : src.at("messages")) {
            Message x{std::llround(m.at(0).get<double>() * rate), {0, 0, 0}};
            for (size_t k = 1; k < m.size() && k <= 3; ++k) x.bytes[k - 1] = m.at(k).get<uint8_t>();
            got.push_back(x);
        }
    // What was sent after play stopped is not in the take.
    const int64_t length = std::llround(take.at("seconds").get<double>() * rate);
    std::vector<Message> sent = readNotes(notesFile);
    sent.erase(std::remove_if(sent.begin(), sent.end(), [&](const Message& m) { return m.frame + offset >= length; }), sent.end());
    if (got.size() != sent.size()) {
        std::cerr << "take: " << got.size() << " messages, " << sent.size() << " sent\n";
        return 1;
    }
    for (size_t i = 0; i < sent.size(); ++i)
        if (got[i].frame != sent[i].frame + offset || std::memcmp(got[i].bytes, sent[i].bytes, 3) != 0) {
            std::cerr << "take: message " << i << " at frame " << got[i].frame << ", sent at " << sent[i].frame << " + " << offset << "\n";
            return 1;
        }
    std::printf("take: %zu messages, each at the frame it was sent\n", sent.size());
    return 0;
}

int onset(const std::string& file, int64_t frame) {
    const Wav w = readWav(file);
    int64_t first = -1;
    for (int64_t i = 0; i < w.frames() && first < 0; ++i)
        for (int c = 0; c < w.channels; ++c)
            if (w.data[size_t(i * w.channels + c)] != 0.0f) first = i;
    if (first < frame || first > frame + 8) {
        std::cerr << "onset: first sound at frame " << first << ", the note was sent at " << frame << "\n";
        return 1;
    }
    std::printf("onset: first sound at frame %lld, the note was sent at %lld\n", static_cast<long long>(first), static_cast<long long>(frame));
    return 0;
}

int peak(const std::string& file) {
    const Wav w = readWav(file);
    float p = 0.0f;
    for (float x : w.data) p = std::max(p, std::fabs(x));
    std::printf("peak %.4f over %lld frames\n", double(p), static_cast<long long>(w.frames()));
    return p > 0.0f ? 0 : 1;
}

int64_t number(const char* s) {
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (!*s || *end) throw std::runtime_error(std::string("not a whole number: ") + s);
    return v;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 2) throw std::runtime_error("usage: see the top of tools/jack-test/jack_test_client.cpp");
    const std::string cmd = argv[1];
    std::vector<std::string> pos;
    std::string notes, to, record, out;
    int64_t frames = 0, offset = 0, fade = 0;
    bool freewheel = false;
    double wait = 10;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--notes") notes = val();
        else if (a == "--to") to = val();
        else if (a == "--record") record = val();
        else if (a == "--out") out = val();
        else if (a == "--frames") frames = number(val());
        else if (a == "--offset") offset = number(val());
        else if (a == "--fade") fade = number(val());
        else if (a == "--freewheel") freewheel = true;
        else if (a == "--wait") wait = std::atof(val());
        else pos.push_back(a);
    }
    if (cmd == "send-record") return sendRecord(notes, to, record, frames, out, wait, freewheel);
    if (cmd == "compare" && pos.size() == 2) return compare(pos[0], pos[1], offset, fade);
    if (cmd == "take" && pos.size() == 2) return checkTake(pos[0], pos[1], offset);
    if (cmd == "peak" && pos.size() == 1) return peak(pos[0]);
    if (cmd == "onset" && pos.size() == 2) return onset(pos[0], number(pos[1].c_str()));
    throw std::runtime_error("unknown command or arguments: " + cmd);
} catch (const std::exception& e) {
    std::cerr << "ostra-jack-test: " << e.what() << "\n";
    return 2;
}
