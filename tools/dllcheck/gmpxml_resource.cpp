// Finds resource GMPXML / 1 / language 1033 in a PE file by walking its
// resource directory, as the loader's FindResourceW would, and compares it
// with the plug-in list it was built from. A standalone program so that the
// DLL can be checked on Linux without Wine.
//
//   gmpxml_resource <dll> <expected xml>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// An empty optional means the file could not be opened; a file that opens but holds nothing gives
// an empty vector.
std::optional<Bytes> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian reads that fail instead of running off the end.
struct Reader {
    const Bytes& bytes;
    // Once false it stays false, so a run of reads can be checked once at its end.
    bool ok = true;

    // The result has 32 bits, so width may be at most 4. A failed read gives 0: bytes 10 20 at the
    // end of the data read as 0x2010 with width 2, but as 0 with width 4.
    uint32_t u(size_t offset, size_t width)
    {
        // Testing offset first keeps the subtraction from wrapping, and adding offset and width
        // could itself wrap.
        if (offset > bytes.size() || width > bytes.size() - offset) {
            ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= uint32_t(bytes[offset + i]) << (8 * i);
        return value;
    }
    uint32_t u16(size_t offset) { return u(offset, 2); }
    uint32_t u32(size_t offset) { return u(offset, 4); }
};

// The field order must match the braced initialiser in main.
struct Section {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// Returns the exit status, so main can report and leave in one statement.
int fail(const std::string& why)
{
    std::fprintf(stderr, "gmpxml_resource: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: gmpxml_resource <dll> <expected xml>");
    const auto dll = readFile(argv[1]);
    const auto expected = readFile(argv[2]);
    if (!dll)
        return fail(std::string("cannot read ") + argv[1]);
    if (!expected)
        return fail(std::string("cannot read ") + argv[2]);

    Reader r{*dll};
    const uint32_t pe = r.u32(0x3C);
    if (!r.ok || r.u32(pe) != 0x00004550)
        return fail("not a PE file");
    const size_t coff = pe + 4;
    const uint32_t sectionCount = r.u16(coff + 2);
    const uint32_t optionalSize = r.u16(coff + 16);
    const size_t optional = coff + 20;
    // The offsets 108 and 112 below hold only for PE32+; in PE32 these fields lie 16 bytes
    // earlier.
    if (r.u16(optional) != 0x20B)
        return fail("not a PE32+ (64-bit) image");
    // Resources are data directory 2, counted from 0, so at least three must be present.
    if (r.u32(optional + 108) < 3)
        return fail("no resource directory entry");
    const uint32_t resourceRva = r.u32(optional + 112 + 2 * 8);
    if (!r.ok || resourceRva == 0)
        return fail("no resources");

    std::vector<Section> sections;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        // The section table starts where the optional header ends, and that header's size varies,
        // so it is taken from the COFF header.
        const size_t h = optional + optionalSize + 40 * size_t(i);
        sections.push_back({r.u32(h + 12), r.u32(h + 8), r.u32(h + 20), r.u32(h + 16)});
    }
    if (!r.ok)
        return fail("truncated section table");
    // File offset of an address in the loaded image, if the file holds it.
    auto fileOffset = [&](uint32_t rva, uint32_t size) -> std::optional<size_t> {
        for (const auto& s : sections) {
            // Either size may be the larger: raw data is padded to the file alignment, while
            // zero-filled memory has no raw bytes.
            const uint32_t extent = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
                // 64 bits keep within + size from wrapping when size comes from a damaged entry.
                const uint64_t within = rva - s.virtualAddress;
                // The whole range must have raw data. With a section at 0x3000, raw offset 0x800
                // and raw size 0x200, address 0x3010 and size 16 give 0x810; size 0x200 is
                // refused.
                if (within + size > s.rawSize)
                    return std::nullopt;
                return size_t(s.rawOffset + within);
            }
        }
        return std::nullopt;
    };
    const auto root = fileOffset(resourceRva, 16);
    if (!root)
        return fail("resource directory outside the file");

    // One directory level: the entry with this name (or id, when name is
    // empty). Returns the entry's raw target field.
    auto find = [&](size_t directory, const std::u16string& name, uint32_t id) -> std::optional<uint32_t> {
        const uint32_t named = r.u16(directory + 12);
        const uint32_t ids = r.u16(directory + 14);
        // Named and numbered entries form one array after the 16-byte header, so one loop covers
        // both. A failed read ends it.
        for (uint32_t i = 0; i < named + ids && r.ok; ++i) {
            const size_t entry = directory + 16 + 8 * size_t(i);
            const uint32_t key = r.u32(entry);
            const uint32_t target = r.u32(entry + 4);
            // The high bit marks a key that is the offset of a name, counted from the root and not
            // from this directory.
            if (key & 0x80000000u) {
                if (name.empty())
                    continue;
                const size_t text = *root + (key & 0x7FFFFFFFu);
                // The name has a length in UTF-16 units in front and no terminator.
                const uint32_t length = r.u16(text);
                std::u16string entryName;
                for (uint32_t c = 0; c < length && r.ok; ++c)
                    entryName += char16_t(r.u16(text + 2 + 2 * size_t(c)));
                if (entryName == name)
                    return target;
            } else if (name.empty() && key == id) {
                return target;
            }
        }
        return std::nullopt;
    };
    auto subdirectory = [&](std::optional<uint32_t> target, const char* what) -> std::optional<size_t> {
        // A set high bit means the target is another directory. 0x80000030 leads to root + 0x30; a
        // clear bit is a data entry, which counts as missing here.
        if (!target || !(*target & 0x80000000u)) {
            std::fprintf(stderr, "gmpxml_resource: no %s\n", what);
            return std::nullopt;
        }
        return *root + (*target & 0x7FFFFFFFu);
    };

    const auto type = subdirectory(find(*root, u"GMPXML", 0), "resource type GMPXML");
    if (!type)
        return 1;
    const auto number = subdirectory(find(*type, u"", 1), "GMPXML resource number 1");
    if (!number)
        return 1;
    // At this last level the target must be a data entry, so the high bit must be clear. No other
    // language is accepted instead.
    const auto language = find(*number, u"", 1033);
    if (!language || (*language & 0x80000000u))
        return fail("GMPXML 1 has no data in language 1033");
    const size_t dataEntry = *root + *language;
    // Unlike the directory offsets, this is an address in the loaded image and has to go through
    // fileOffset.
    const uint32_t dataRva = r.u32(dataEntry);
    const uint32_t dataSize = r.u32(dataEntry + 4);
    // Also catches a read that failed inside the language lookup.
    if (!r.ok)
        return fail("truncated resource directory");
    const auto data = fileOffset(dataRva, dataSize);
    if (!data)
        return fail("GMPXML data outside the file");
    const Bytes resource(dll->begin() + *data, dll->begin() + *data + dataSize);
    if (resource != *expected)
        return fail("GMPXML 1/1033 (" + std::to_string(dataSize) + " bytes) differs from " + argv[2] +
                    " (" + std::to_string(expected->size()) + " bytes)");
    std::printf("GMPXML 1/1033: %u bytes, same as %s\n", dataSize, argv[2]);
    return 0;
}
