// The JACK side of `ostra play`. Two kinds of thread meet here:
//  - the audio thread (JACK's process callback): takes the block's MIDI from
//    the ports, runs the engine, copies its outputs out, and passes what
//    others need through atomics and a lock-free ring. It allocates nothing,
//    takes no lock and calls nothing of the system;
//  - the main thread: opens the client, builds engines (also after a change
//    of block size or rate), waits for signals on a signalfd, drains the
//    ring into the take, and closes.
// An engine moves to the audio thread by one atomic exchange at the start of
// a block, and back (to be destroyed) the same way.
#include "tools/ostra/jack_play.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "tools/ostra/rt_watch.h"
#include "tools/ostra/spsc_ring.h"
#include "tools/ostra/take_file.h"

namespace ostra::cli {

bool haveJack() { return true; }

namespace {

constexpr size_t kMaxEventsPerBlock = 4096;
constexpr size_t kTakeRing = size_t(1) << 16;

// An engine with what it was made for.
struct Prepared {
    std::unique_ptr<LiveEngine> engine;
    float sampleRate = 0.0f;
    int32_t maxBlock = 0;
};

std::string jackErrors;  // libjack's own messages, shown only on failure
void quietError(const char* text) { jackErrors += std::string(text) + "\n"; }
void quietInfo(const char*) {}

class Player {
public:
    Player(const LivePatch& live, const PlayOptions& o) : live_(live), o_(o), take_(kTakeRing) {}
    ~Player();
    int run();

private:
    static int onProcess(jack_nframes_t n, void* self) { return static_cast<Player*>(self)->process(n); }
    static int onBufferSize(jack_nframes_t n, void* self) {
        auto* p = static_cast<Player*>(self);
        p->wantBlock_.store(int32_t(n));
        return 0;
    }
    static int onSampleRate(jack_nframes_t r, void* self) {
        auto* p = static_cast<Player*>(self);
        p->wantRate_.store(float(r));
        return 0;
    }
    static int onXrun(void* self) {
        static_cast<Player*>(self)->xruns_.fetch_add(1);
        return 0;
    }
    static void onShutdown(jack_status_t, const char*, void* self) {
        auto* p = static_cast<Player*>(self);
        p->serverGone_.store(true);
        const char b = 1;
        [[maybe_unused]] ssize_t w = ::write(p->wake_[1], &b, 1);  // async-signal-safe
    }
    int process(jack_nframes_t n) noexcept;
    bool open();
    void registerPorts();
    bool preparedFor(float rate, int32_t block);
    void drainTake();
    void retire();
    void countDropped(LiveEngine& e);
    void connectPorts();
    void summary(double seconds);

    const LivePatch& live_;
    const PlayOptions& o_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> midiIn_, audioOut_;
    std::vector<float*> outBuffers_;              // per block, sized once
    std::vector<LiveMidi> events_, merged_;       // per block, sized once
    Prepared* engine_ = nullptr;                  // the audio thread's
    std::atomic<Prepared*> pending_{nullptr};     // made, not yet taken
    std::atomic<Prepared*> retired_{nullptr};     // taken out, to destroy
    Prepared* current_ = nullptr;                 // the latest made (main thread)
    std::atomic<int32_t> wantBlock_{0};
    std::atomic<float> wantRate_{0.0f};
    SpscRing<TakeEvent> take_;
    std::unique_ptr<TakeRecorder> taken_;  // made once the rate and period are known
    // Written by the audio thread.
    int64_t frames_ = 0;
    std::atomic<uint64_t> blocks_{0}, silentBlocks_{0}, dropped_{0}, lostToTake_{0}, ignored_{0};
    std::atomic<int64_t> fadedAt_{-1};
    std::atomic<double> peakLoad_{0.0}, loadSum_{0.0};
    std::atomic<int> peakVoices_{0};
    std::atomic<bool> stopping_{false}, faded_{false}, serverGone_{false};
    std::atomic<uint64_t> xruns_{0};
    std::atomic<int64_t> firstFrame_{0};
    int wake_[2] = {-1, -1};
    int rebuilds_ = 0;
    std::vector<lv2::DroppedMidi> droppedMidi_;  // of the engines let go of
    uint64_t droppedSends_ = 0;                  // likewise
    std::vector<std::string> warnings_;          // likewise, each once
    bool takeFailed_ = false;
    bool memoryLocked_ = false;
};

Player::~Player() {
    if (client_) jack_client_close(client_);
    delete pending_.load();
    delete retired_.load();
    delete engine_;
    if (wake_[0] >= 0) ::close(wake_[0]), ::close(wake_[1]);
}

int Player::process(jack_nframes_t n) noexcept {
    AudioThreadScope watch;
    const jack_time_t began = jack_get_time();
    if (Prepared* p = pending_.load(std::memory_order_acquire)) {
        // The old engine is handed back before the slot is freed: the main
        // thread destroys it before it offers the next one.
        retired_.store(engine_, std::memory_order_relaxed);
        engine_ = p;
        pending_.store(nullptr, std::memory_order_release);
    }
    for (size_t i = 0; i < audioOut_.size(); ++i) outBuffers_[i] = static_cast<float*>(jack_port_get_buffer(audioOut_[i], n));
    auto silence = [&] {
        for (float* b : outBuffers_) std::memset(b, 0, sizeof(float) * n);
    };
    if (faded_.load(std::memory_order_relaxed) || !engine_ || int32_t(n) > engine_->maxBlock) {
        // Nothing to play: after the fade, or while a new block size is
        // being prepared. MIDI of this block is lost.
        silence();
        if (!faded_.load(std::memory_order_relaxed)) silentBlocks_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // The JACK frame of the take's frame 0, from this block: the first
    // block's frame time can be a period stale.
    firstFrame_.store(int64_t(jack_last_frame_time(client_)) - frames_, std::memory_order_relaxed);
    // Each port's events come in time order; merging them port by port
    // keeps the order of ports for events at the same frame.
    size_t count = 0;
    for (size_t s = 0; s < midiIn_.size(); ++s) {
        void* buf = jack_port_get_buffer(midiIn_[s], n);
        const uint32_t k = jack_midi_get_event_count(buf);
        const size_t before = count;
        for (uint32_t j = 0; j < k; ++j) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buf, j) != 0) continue;
            if (count == kMaxEventsPerBlock) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (!toLiveMidi(ev.buffer, ev.size, std::min<uint32_t>(ev.time, n - 1), uint16_t(s), events_[count])) {
                ignored_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            ++count;
        }
        if (before > 0 && count > before) {
            auto byFrame = [](const LiveMidi& a, const LiveMidi& b) { return a.frame < b.frame; };
            std::merge(events_.begin(), events_.begin() + ptrdiff_t(before), events_.begin() + ptrdiff_t(before),
                       events_.begin() + ptrdiff_t(count), merged_.begin(), byFrame);
            std::copy(merged_.begin(), merged_.begin() + ptrdiff_t(count), events_.begin());
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (!take_.push(TakeEvent{frames_ + events_[i].frame, events_[i]})) lostToTake_.fetch_add(1, std::memory_order_relaxed);
    LiveEngine& e = *engine_->engine;
    e.process(int32_t(n), events_.data(), count);
    for (size_t i = 0; i < outBuffers_.size(); ++i) std::memcpy(outBuffers_[i], e.output(i), sizeof(float) * n);
    if (stopping_.load(std::memory_order_acquire)) {
        // The last block fades to nothing over the period: no click.
        for (float* b : outBuffers_)
            for (jack_nframes_t i = 0; i < n; ++i) b[i] *= 1.0f - float(i + 1) / float(n);
        fadedAt_.store(frames_, std::memory_order_relaxed);
        faded_.store(true, std::memory_order_release);
    }
    frames_ += n;
    blocks_.fetch_add(1, std::memory_order_relaxed);
    // The most of any engine: one built for a new period starts from none.
    if (e.peakVoices() > peakVoices_.load(std::memory_order_relaxed)) peakVoices_.store(e.peakVoices(), std::memory_order_relaxed);
    const double load = double(jack_get_time() - began) * 1e-6 * double(engine_->sampleRate) / double(n);
    if (load > peakLoad_.load(std::memory_order_relaxed)) peakLoad_.store(load, std::memory_order_relaxed);
    loadSum_.store(loadSum_.load(std::memory_order_relaxed) + load, std::memory_order_relaxed);
    return 0;
}

bool Player::preparedFor(float rate, int32_t block) {
    return current_ && current_->sampleRate == rate && current_->maxBlock == block;
}

void Player::drainTake() {
    TakeEvent t;
    while (take_.pop(t))
        if (taken_) taken_->add(t);
}

// Destroys an engine the audio thread has let go of, keeping what its LV2
// inputs dropped for the summary.
void Player::retire() {
    if (Prepared* r = retired_.exchange(nullptr)) {
        if (r->engine) countDropped(*r->engine);
        delete r;
    }
}

void Player::countDropped(LiveEngine& e) {
    droppedSends_ += e.droppedSends();
    // An engine built again for a new period warns of the same font again.
    for (std::string& w : e.warnings())
        if (std::find(warnings_.begin(), warnings_.end(), w) == warnings_.end()) warnings_.push_back(std::move(w));
    for (const lv2::DroppedMidi& d : e.droppedMidi()) {
        auto same = std::find_if(droppedMidi_.begin(), droppedMidi_.end(), [&](const lv2::DroppedMidi& x) { return x.input == d.input; });
        if (same == droppedMidi_.end()) droppedMidi_.push_back(d);
        else same->messages += d.messages;
    }
}

bool Player::open() {
    jack_set_error_function(quietError);
    jack_set_info_function(quietInfo);
    jack_status_t status{};
    // Never start a server: a user who has none gets told so.
    client_ = jack_client_open(o_.clientName.c_str(), JackNoStartServer, &status);
    if (!client_) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        std::cerr << "ostra: play: no JACK server is running" << (server ? std::string(" (server \"") + server + "\")" : std::string())
                  << ". Start one first, e.g. `jackd -d alsa` (or qjackctl, or PipeWire's JACK layer), then run ostra play again.\n";
        if (!(status & JackServerFailed) && !jackErrors.empty()) std::cerr << jackErrors;
        return false;
    }
    outBuffers_.assign(live_.audioPorts.size(), nullptr);
    events_.assign(kMaxEventsPerBlock, LiveMidi{});
    merged_.assign(kMaxEventsPerBlock, LiveMidi{});
    return true;
}

// Every port at once, right before the client is activated (after the slow
// part, building the patch): a patchbay that sees them can connect them.
void Player::registerPorts() {
    for (const std::string& name : live_.midiPorts) {
        jack_port_t* p = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!p) throw std::runtime_error("cannot make the MIDI port \"" + name + "\"");
        midiIn_.push_back(p);
    }
    for (const std::string& name : live_.audioPorts) {
        jack_port_t* p = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
        if (!p) throw std::runtime_error("cannot make the audio port \"" + name + "\"");
        audioOut_.push_back(p);
    }
}

void Player::connectPorts() {
    if (const char** phys = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        size_t n = 0;
        while (phys[n]) ++n;
        for (size_t i = 0; i < audioOut_.size() && n > 0; ++i) jack_connect(client_, jack_port_name(audioOut_[i]), phys[i % n]);
        jack_free(phys);
    } else if (!o_.quiet) {
        std::cout << "  no system playback ports to connect to\n";
    }
    if (midiIn_.empty()) return;
    if (const char** phys = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
        jack_connect(client_, phys[0], jack_port_name(midiIn_[0]));
        if (!o_.quiet) std::cout << "  MIDI from " << phys[0] << "\n";
        jack_free(phys);
    } else if (!o_.quiet) {
        std::cout << "  no physical MIDI source to connect (connect one with jack_connect or a patchbay)\n";
    }
}

int Player::run() {
    // A take that cannot be written is said before anything plays.
    if (!o_.take.empty()) {
        if (const std::string why = checkTakeTarget(o_.take); !why.empty()) {
            std::cerr << "ostra: play: cannot write the take " << o_.take.string() << ": " << why << "\n";
            return 1;
        }
    }
    if (::pipe(wake_) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Signals go to a descriptor the main thread polls; JACK's threads,
    // made after this, inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);  // a closed terminal stops play as Ctrl-C does
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sigfd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (sigfd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closeSig{sigfd};

    // Memory is locked so that the audio thread never waits on a page
    // fault. Only without a limit (root, or an audio group's "unlimited"):
    // under one, a later allocation past it would fail. Otherwise play
    // goes on and says so.
    rlimit lock{};
    if (::geteuid() == 0 || (::getrlimit(RLIMIT_MEMLOCK, &lock) == 0 && lock.rlim_cur == RLIM_INFINITY))
        memoryLocked_ = ::mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
    if (!open()) return 1;
    const float rate = float(jack_get_sample_rate(client_));
    const int32_t block = int32_t(jack_get_buffer_size(client_));
    wantRate_.store(rate);
    wantBlock_.store(block);
    current_ = new Prepared{live_.make(rate, block), rate, block};
    engine_ = current_;
    // The take keeps the block size and rate the session began with.
    if (!o_.take.empty() && o_.patch) taken_ = std::make_unique<TakeRecorder>(*o_.patch, live_, o_.patchText, rate, block);
    registerPorts();
    jack_set_process_callback(client_, onProcess, this);
    jack_set_buffer_size_callback(client_, onBufferSize, this);
    jack_set_sample_rate_callback(client_, onSampleRate, this);
    jack_set_xrun_callback(client_, onXrun, this);
    jack_on_info_shutdown(client_, onShutdown, this);
    if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate the JACK client");
    const std::string me = jack_get_client_name(client_);
    if (!o_.quiet) {
        std::cout << "ostra play: client \"" << me << "\", " << rate << " Hz, " << block << " frames per period\n";
        for (jack_port_t* p : midiIn_) std::cout << "  MIDI in   " << jack_port_name(p) << "\n";
        for (jack_port_t* p : audioOut_) std::cout << "  audio out " << jack_port_name(p) << "\n";
    }
    if (o_.connect) connectPorts();
    if (!o_.quiet) std::cout << "playing; Ctrl-C stops" << std::endl;

    const jack_time_t start = jack_get_time();
    bool stop = false;
    while (!stop) {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, 20);
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            [[maybe_unused]] ssize_t r = ::read(sigfd, &si, sizeof si);
            stop = true;
        }
        if (serverGone_.load()) break;
        if (o_.seconds > 0 && double(jack_get_time() - start) * 1e-6 >= o_.seconds) stop = true;
        drainTake();
        if (pending_.load(std::memory_order_acquire)) continue;
        retire();
        const float wantRate = wantRate_.load();
        const int32_t wantBlock = wantBlock_.load();
        if (!stop && !preparedFor(wantRate, wantBlock)) {
            // A new block size or rate: the patch is built again for it, as
            // a host opens its modules again, here off the audio thread.
            current_ = new Prepared{live_.make(wantRate, wantBlock), wantRate, wantBlock};
            pending_.store(current_, std::memory_order_release);
            ++rebuilds_;
        }
    }
    const bool gone = serverGone_.load();
    if (!gone) {
        stopping_.store(true, std::memory_order_release);
        // One more block, faded; a stalled server gets a second.
        for (int i = 0; i < 100 && !faded_.load(std::memory_order_acquire) && !serverGone_.load(); ++i) ::usleep(10000);
        jack_deactivate(client_);
    }
    drainTake();
    const double seconds = double(jack_get_time() - start) * 1e-6;
    summary(seconds);
    if (gone) {
        std::cerr << "ostra: play: the JACK server went away\n";
        return 1;
    }
    return takeFailed_ ? 1 : 0;
}

void Player::summary(double seconds) {
    // The take holds every block played, the faded one last.
    const int64_t played = frames_;
    if (taken_) {
        const TakeRecorder& t = *taken_;
        const int64_t frames = std::max<int64_t>(t.frames(played), 1);
        const std::string why = writeTakeFile(o_.take, t.text(played));
        if (!why.empty()) {
            std::cerr << "ostra: play: cannot write " << o_.take.string() << ": " << why << "\n";
            takeFailed_ = true;
        } else if (!o_.quiet) {
            std::cout << "take: " << o_.take.string() << ", " << t.kept() << " MIDI messages over " << frames
                      << " frames (the last " << (fadedAt_.load() >= 0 && frames == played ? played - fadedAt_.load() : 0)
                      << " faded out live); its frame 0 is JACK frame " << firstFrame_.load() << "\n";
        }
        if (t.leftOut())
            std::cerr << "ostra: play: warning: " << t.leftOut() << " MIDI messages are not in the take, which was full with " << t.kept()
                      << " (a take holds what a patch `ostra run` takes: at most " << t.maxMessages() << " messages in a file of 64 MiB, "
                      << double(t.maxFrames()) / double(engine_ ? engine_->sampleRate : 1.0f) << " s)\n";
        if (played > frames)
            std::cerr << "ostra: play: warning: the take holds the first " << frames << " of the " << played << " frames played\n";
        if (lostToTake_.load()) std::cerr << "ostra: play: " << lostToTake_.load() << " MIDI messages are missing from the take (its queue was full)\n";
    }
    // The audio thread has stopped: its engine is read here.
    retire();
    if (engine_ && engine_->engine) countDropped(*engine_->engine);
    for (const std::string& w : warnings_) std::cerr << "ostra: play: warning: " << w << "\n";
    for (const lv2::DroppedMidi& d : droppedMidi_) std::cerr << "ostra: play: warning: " << d.warning() << "\n";
    if (droppedSends_ > 0)
        std::cerr << "ostra: play: warning: " << droppedSends_ << " values or MIDI messages modules sent were not read back (more in a block than play has room for: "
                     "4096 on the MIDI that plays the voices, a few a pin for a loader or a recorder)\n";
    if (o_.quiet) return;
    const uint64_t blocks = blocks_.load();
    const float rate = engine_ ? engine_->sampleRate : 0.0f;
    std::printf("ostra play: %llu blocks (%.2f s of audio in %.2f s), %llu xruns, peak load %.1f %% of a period (mean %.1f %%), up to %d voices\n",
                static_cast<unsigned long long>(blocks), rate > 0 ? double(frames_) / rate : 0.0, seconds,
                static_cast<unsigned long long>(xruns_.load()), peakLoad_.load() * 100.0, blocks ? loadSum_.load() / double(blocks) * 100.0 : 0.0,
                peakVoices_.load());
    std::printf("  audio thread: %llu allocations or frees, %llu locks; MIDI: %llu dropped (over %zu in a block), %llu not channel messages; "
                "%llu silent blocks; %d rebuilds for a new block size or rate%s\n",
                static_cast<unsigned long long>(audioThreadAllocations()), static_cast<unsigned long long>(audioThreadLocks()),
                static_cast<unsigned long long>(dropped_.load()), kMaxEventsPerBlock,
                static_cast<unsigned long long>(ignored_.load()), static_cast<unsigned long long>(silentBlocks_.load()), rebuilds_,
                memoryLocked_ ? "" : "; memory not locked (no right to: see ulimit -l)");
    std::fflush(stdout);
}

}  // namespace

int playLive(const LivePatch& live, const PlayOptions& options) {
    Player p(live, options);
    return p.run();
}

}  // namespace ostra::cli
