#include "modules/soundfont/compressed_samples.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "common/le.h"
#include "framework/platform.h"
#include "modules/soundfont/shared_work.h"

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

// Threads that decode one batch of streams at once (the loading thread among them).
constexpr size_t kMaxDecodeThreads = 8;

}  // namespace

bool vorbisStreamLooksWhole(const uint8_t* data, size_t size) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    bool ok = size > 0;
    if (ok) {
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(size));
        ok = buffer != nullptr;
        if (ok) {
            std::memcpy(buffer, data, size);
            ogg_sync_wrote(&sync, static_cast<long>(size));
        }
    }
    size_t at = 0;
    long pages = 0, serial = 0;
    ogg_page page;
    while (ok) {
        const int r = ogg_sync_pageout(&sync, &page);
        if (r == 0) break;  // no more whole pages
        if (r < 0) {
            ok = false;  // bytes skipped: a hole or a bad checksum
            break;
        }
        if (pages == 0) {
            serial = ogg_page_serialno(&page);
            // The identification header: "\x01vorbis", version, channels.
            ok = page.body_len >= 12 && std::memcmp(page.body, "\x01vorbis", 7) == 0 && page.body[11] == 1;
        } else {
            ok = ogg_page_serialno(&page) == serial && ogg_page_pageno(&page) == pages;
        }
        at += static_cast<size_t>(page.header_len + page.body_len);
        ++pages;
    }
    ogg_sync_clear(&sync);
    return ok && pages > 0 && at == size;
}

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

int64_t countedVorbisFrames(const uint8_t* data, size_t size) {
    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    ogg_sync_init(&sync);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool haveStream = false, ok = true;
    int headers = 0;
    // The decoder's own count: each block after the first yields the overlap
    // of it and the one before; the first granule position met trims the
    // start (the end on the last page), and a later one the end, never by
    // more than the block yields.
    int64_t frames = 0, counted = -1, granule = -1;
    long last = 0;
    auto block = [&](const ogg_packet& p, long blockSize) {
        const int64_t yield = last ? last / 4 + blockSize / 4 : 0;
        last = blockSize;
        counted = counted < 0 ? 0 : counted + yield;
        int64_t out = yield;
        if (granule == -1) {
            if (p.granulepos != -1) {
                granule = p.granulepos;
                if (counted > granule) out -= std::min(counted - granule, out);
            }
        } else {
            granule += yield;
            if (p.granulepos != -1 && granule != p.granulepos) {
                if (granule > p.granulepos && p.e_o_s) out -= std::min(granule - p.granulepos, out);
                granule = p.granulepos;
            }
        }
        frames += out;
    };
    size_t at = 0;
    while (ok) {
        ogg_page page;
        const int r = ogg_sync_pageout(&sync, &page);
        if (r == 0) {
            if (at == size) break;
            const size_t n = std::min<size_t>(size - at, size_t{1} << 16);
            char* to = ogg_sync_buffer(&sync, static_cast<long>(n));
            if (!to) {
                ok = false;
                break;
            }
            std::memcpy(to, data + at, n);
            ogg_sync_wrote(&sync, static_cast<long>(n));
            at += n;
            continue;
        }
        if (!haveStream) haveStream = r > 0 && ogg_stream_init(&stream, ogg_page_serialno(&page)) == 0;
        // Bytes that are no page, or another stream's page.
        if (r < 0 || !haveStream || ogg_stream_pagein(&stream, &page) != 0) {
            ok = false;
            break;
        }
        ogg_packet packet;
        int got = 0;
        while (ok && (got = ogg_stream_packetout(&stream, &packet)) != 0) {
            if (got < 0) {
                ok = false;  // a hole
            } else if (headers < 3) {
                ok = vorbis_synthesis_headerin(&info, &comment, &packet) == 0 && (++headers < 3 || info.channels == 1);
            } else {
                // A packet that is no audio, or names no mode, the decoder skips.
                const long blockSize = vorbis_packet_blocksize(&info, &packet);
                if (blockSize > 0) block(packet, blockSize);
            }
        }
    }
    if (haveStream) ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    return ok && headers == 3 ? frames : -1;
}

int64_t decodeVorbisSample(const uint8_t* data, size_t size, int16_t* out, size_t maxFrames, size_t* written) {
    if (written) *written = 0;
    MemoryStream stream{data, size, 0};
    // No seek function: read as a stream, without scanning for its end.
    const ov_callbacks callbacks{readStream, nullptr, nullptr, nullptr};
    OggVorbis_File vf;
    if (ov_open_callbacks(&stream, &vf, nullptr, 0, callbacks) != 0) return -1;
    size_t frames = 0;
    const vorbis_info* info = ov_info(&vf, -1);
    bool ok = info && info->channels == 1;
    while (ok) {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(&vf, &pcm, 4096, &link);
        if (got == 0) break;
        // A hole, a second link or more data than claimed: refused whole.
        if (got < 0 || link != 0 || static_cast<size_t>(got) > maxFrames - frames) {
            ok = false;
            break;
        }
        const float* in = pcm[0];
        int16_t* o = out + frames;
        for (long i = 0; i < got; ++i) o[i] = toSample(in[i]);
        frames += static_cast<size_t>(got);
    }
    ov_clear(&vf);
    if (written) *written = frames;
    return ok ? static_cast<int64_t>(frames) : -1;
}

void claimStreams(std::vector<CompressedStream>& streams, const DecodeLimits& limits) {
    for (CompressedStream& s : streams) {
        const int64_t claim = claimedVorbisFrames(s.bytes.data(), s.bytes.size());
        s.claim = claim > 0 ? static_cast<uint64_t>(claim) : 0;
        if (claim <= 0) {
            s.result = CompressedStream::Damaged;
        } else if (s.claim > limits.sampleFrames) {
            s.result = CompressedStream::TooLong;
        } else {
            s.result = CompressedStream::Pending;
        }
    }
}

void decodeStreams(std::vector<CompressedStream>& streams) {
    // Each stream decodes into its own slot, so the result is the same
    // however the streams are shared among threads.
    size_t pending = 0;
    for (const CompressedStream& s : streams) pending += s.result == CompressedStream::Pending && s.out;
    const size_t threads = std::min<size_t>({ostra::platform::usableProcessors(), kMaxDecodeThreads, pending / 8});
    shareWork(streams.size(), threads, [&](size_t j) {
        CompressedStream& s = streams[j];
        if (s.result != CompressedStream::Pending || !s.out) return;
        size_t written = 0;
        const int64_t frames = decodeVorbisSample(s.bytes.data(), s.bytes.size(), s.out, s.claim, &written);
        // A whole stream decodes to just what its last page claims; a
        // shorter one lost pages, and its slot reads as silence.
        if (frames == static_cast<int64_t>(s.claim)) {
            s.result = CompressedStream::Decoded;
        } else {
            s.result = CompressedStream::Damaged;
            std::memset(s.out, 0, written * 2);
        }
        std::vector<uint8_t>().swap(s.bytes);  // done with: the next ones need the room
    });
}
