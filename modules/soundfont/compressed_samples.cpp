#include "modules/soundfont/compressed_samples.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "common/le.h"
#include "modules/soundfont/sample_voice.h"
#include "modules/soundfont/soundfont_file.h"

namespace {

struct MemoryStream {
    const uint8_t* data;
    size_t size;
    size_t position;
};

size_t readStream(void* out, size_t size, size_t count, void* source) {
    auto* s = static_cast<MemoryStream*>(source);
    if (size == 0) return 0;
    const size_t n = std::min(count, (s->size - s->position) / size);
    std::memcpy(out, s->data + s->position, n * size);
    s->position += n * size;
    return n;
}

// Round half away from zero, clipped: the same on every target and rounding mode.
int16_t toSample(float x) {
    const float scaled = x * 32768.0f;
    if (!(scaled > -32768.0f)) return -32768;  // NaN included
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(static_cast<int32_t>(scaled + (scaled >= 0.0f ? 0.5f : -0.5f)));
}

// Threads that decode one font's streams at once (the loading thread among them).
constexpr size_t kMaxDecodeThreads = 8;

// One stream to decode; headers naming the same bytes share it.
struct Job {
    uint32_t start, end;  // bytes of the smpl chunk
    uint64_t claim = 0;   // samples reserved for it; 0: refused
    uint64_t at = 0;      // its first sample in the decoded array
    int64_t frames = -1;  // decoded samples; -1: failed
};

}  // namespace

int64_t claimedVorbisFrames(const uint8_t* data, size_t size) {
    // The last page: the one whose header and segments end exactly at the
    // stream's end. Searched backwards; a page is at most 65307 bytes.
    constexpr size_t kHeader = 27;
    const size_t lowest = size > 65307 ? size - 65307 : 0;
    for (size_t at = size >= kHeader ? size - kHeader + 1 : 0; at-- > lowest;) {
        const uint8_t* p = data + at;
        if (p[0] != 'O' || p[1] != 'g' || p[2] != 'g' || p[3] != 'S' || p[4] != 0) continue;
        const size_t segments = p[26];
        if (at + kHeader + segments > size) continue;
        size_t length = kHeader + segments;
        for (size_t i = 0; i < segments; ++i) length += p[kHeader + i];
        if (at + length != size) continue;
        const uint64_t granule = ostra::le::get64(p + 6);
        if (granule > static_cast<uint64_t>(INT64_MAX)) return -1;  // -1: no packet ends here
        return static_cast<int64_t>(granule);
    }
    return -1;
}

int64_t decodeVorbisSample(const uint8_t* data, size_t size, int16_t* out, size_t maxFrames) {
    MemoryStream stream{data, size, 0};
    // No seek function: read as a stream, without scanning for its end.
    const ov_callbacks callbacks{readStream, nullptr, nullptr, nullptr};
    OggVorbis_File vf;
    if (ov_open_callbacks(&stream, &vf, nullptr, 0, callbacks) != 0) return -1;
    int64_t frames = 0;
    const vorbis_info* info = ov_info(&vf, -1);
    bool ok = info && info->channels == 1;
    while (ok) {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(&vf, &pcm, 4096, &link);
        if (got == 0) break;
        // A hole, a second link or more data than claimed: refused whole.
        if (got < 0 || link != 0 || static_cast<uint64_t>(got) > maxFrames - static_cast<uint64_t>(frames)) {
            ok = false;
            break;
        }
        const float* in = pcm[0];
        int16_t* o = out + frames;
        for (long i = 0; i < got; ++i) o[i] = toSample(in[i]);
        frames += got;
    }
    ov_clear(&vf);
    return ok ? frames : -1;
}

void decodeCompressedSamples(SoundfontFile& file, uint64_t smplBytes, const DecodeLimits& limits) {
    if (!file.shdr || file.shdrCount == 0) return;
    const sf2::WritableTable<SfSampleHeader> headers{file.shdr.get(), file.shdrCount};
    const uint32_t count = file.shdrCount;
    const auto header = [&headers](uint32_t i) {
        SfSampleHeader h{};
        headers.read(i, h);
        return h;
    };
    bool anyCompressed = false, anyRaw = false;
    for (uint32_t i = 0; i < count; ++i) {
        const SfSampleHeader h = header(i);
        if (h.sfSampleType & kSampleRom) continue;
        if (h.sfSampleType & kSampleCompressed) {
            anyCompressed = true;
        } else if (h.dwEnd > h.dwStart) {
            anyRaw = true;
        }
    }
    if (!anyCompressed) return;

    const uint8_t* bytes = file.smpl ? file.smpl.get() + kSampleGuardSamples * 2 : nullptr;
    if (!bytes) smplBytes = 0;
    // A font mixing both kinds keeps its raw data first, where its headers
    // point; the decoded samples follow.
    const uint64_t rawSamples = anyRaw ? file.sampleCount : 0;

    std::vector<Job> jobs;
    std::vector<int32_t> jobOf(count, -1);
    std::map<std::pair<uint32_t, uint32_t>, int32_t> bySpan;
    uint64_t total = rawSamples;
    try {
        jobs.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const SfSampleHeader h = header(i);
            const uint16_t type = h.sfSampleType;
            const uint32_t start = h.dwStart, end = h.dwEnd;
            if ((type & kSampleRom) || !(type & kSampleCompressed)) continue;
            if (!(start < end && end <= smplBytes)) continue;
            const auto [it, fresh] = bySpan.try_emplace({start, end}, static_cast<int32_t>(jobs.size()));
            if (fresh) {
                Job job{start, end};
                const int64_t claim = claimedVorbisFrames(bytes + start, end - start);
                if (claim > 0 && static_cast<uint64_t>(claim) <= limits.sampleFrames &&
                    total + 2 * kSampleGuardSamples + static_cast<uint64_t>(claim) + kDecodedSamplePad <=
                        limits.fontSamples) {
                    job.claim = static_cast<uint64_t>(claim);
                    job.at = total;
                    total += job.claim + kDecodedSamplePad;
                }
                jobs.push_back(job);
            }
            jobOf[i] = it->second;
        }
    } catch (const std::bad_alloc&) {
        return;  // compressed samples keep their bit: no voice from them
    }

    const uint64_t bufferSamples = total + 2 * kSampleGuardSamples;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSamples * 2]);
    if (!buffer) return;
    int16_t* base = reinterpret_cast<int16_t*>(buffer.get()) + kSampleGuardSamples;
    std::memset(buffer.get(), 0, kSampleGuardSamples * 2);
    if (rawSamples) std::memcpy(base, bytes, rawSamples * 2);
    // Each stream decodes into its own slot, so the result is the same
    // however the streams are shared among threads.
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t j; (j = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) {
            Job& job = jobs[j];
            if (job.claim == 0) continue;
            job.frames = decodeVorbisSample(bytes + job.start, job.end - job.start, base + job.at, job.claim);
            // A whole stream decodes to just what its last page claims; a
            // shorter one lost pages, and its data reads as silence.
            const bool whole = job.frames == static_cast<int64_t>(job.claim);
            if (!whole) job.frames = -1;
            const uint64_t written = whole ? job.claim : 0;
            std::memset(base + job.at + written, 0, (job.claim - written + kDecodedSamplePad) * 2);
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>({std::thread::hardware_concurrency(), kMaxDecodeThreads, jobs.size() / 8});
    try {
        helpers.reserve(wanted);
        for (size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
    } catch (...) {
        // Fewer helpers (or none): this thread decodes what they leave.
    }
    work();
    for (std::thread& t : helpers) t.join();
    std::memset(base + total, 0, kSampleGuardSamples * 2);

    const auto absolute = [](uint64_t at, uint32_t relative) {
        return static_cast<uint32_t>(std::min<uint64_t>(at + relative, UINT32_MAX));
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (jobOf[i] < 0) continue;
        const Job& job = jobs[static_cast<size_t>(jobOf[i])];
        if (job.frames < 0) continue;
        SfSampleHeader h = header(i);
        h.dwStartloop = absolute(job.at, h.dwStartloop);
        h.dwEndloop = absolute(job.at, h.dwEndloop);
        h.dwStart = static_cast<uint32_t>(job.at);
        h.dwEnd = static_cast<uint32_t>(job.at + static_cast<uint64_t>(job.frames));
        h.sfSampleType = static_cast<uint16_t>(h.sfSampleType & ~kSampleCompressed);
        headers.write(i, h);
    }
    file.smpl = std::move(buffer);
    file.sampleCount = static_cast<uint32_t>(total);
}
