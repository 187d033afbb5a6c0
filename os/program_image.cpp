/*
 * Parses a PE file from a byte view, without loading it: the DOS and PE signatures lead to the
 * headers, the headers to the section table and the resource directory, and that directory to the
 * manifest text, which is then searched. Header and table fields are read through one
 * bounds-checked helper, so a cut file gives an empty optional instead of a read past the end. The
 * status moves with progress: NotAProgram until both signatures match, Damaged while the headers
 * are being read, Read once they hold, and Damaged again if the resources cannot be followed.
 */
#include "os/program_image.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Little-endian fields, read only inside the file.
std::optional<std::uint32_t> Field(std::string_view bytes, std::uint64_t offset, int size) {
    // The first test keeps the subtraction from wrapping. With 100 bytes, offset 98 and size 4,
    // only 2 remain, so the result is empty.
    if (offset > bytes.size() || bytes.size() - offset < static_cast<std::uint64_t>(size)) return std::nullopt;
    std::uint32_t value = 0;
    // Goes from the highest byte down: 4C 01 gives 0x01, then 0x014C. The unsigned cast keeps
    // bytes from 0x80 up from being sign-extended.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)]);
    return value;
}

constexpr std::uint32_t MachineI386 = 0x14C;
constexpr std::uint32_t ResourceTypeManifest = 24;
constexpr std::uint32_t ProcessManifestId = 1;  // the manifest the loader reads for a program
constexpr std::uint32_t SubdirectoryBit = 0x80000000u;

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

// Holds a view, not a copy: the caller's bytes must outlive it.
struct Image {
    std::string_view bytes;
    std::uint64_t sectionTable = 0;
    std::uint32_t sectionCount = 0;

    // The file offset of an address of the loaded image.
    std::optional<std::uint64_t> OffsetOf(std::uint32_t rva) const {
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t at = sectionTable + std::uint64_t{40} * i;
            const auto virtualSize = Field(bytes, at + 8, 4), virtualAddress = Field(bytes, at + 12, 4),
                       rawSize = Field(bytes, at + 16, 4), rawOffset = Field(bytes, at + 20, 4);
            if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) return std::nullopt;
            // Either size may be the larger: raw data is padded to the file's alignment, while
            // memory may go on past it as zeros.
            const std::uint32_t extent = *virtualSize > *rawSize ? *virtualSize : *rawSize;
            // Comparing the difference avoids an overflow of address plus extent. For a section at
            // 0x3000 with raw size 0x200 and raw offset 0x800, address 0x3010 gives 0x810.
            if (rva >= *virtualAddress && rva - *virtualAddress < extent) {
                const std::uint32_t within = rva - *virtualAddress;
                if (within >= *rawSize) return std::nullopt;  // not in the file
                return std::uint64_t{*rawOffset} + within;
            }
        }
        return std::nullopt;
    }
};

// In a resource directory at `directory` (a file offset), the offset field
// of the entry of this id: nothing when there is none or the directory is
// damaged. With `anyId`, the first entry of ids.
std::optional<std::uint32_t> ResourceEntry(std::string_view bytes, std::uint64_t directory, std::uint32_t id,
                                           bool anyId) {
    const auto named = Field(bytes, directory + 12, 2), ids = Field(bytes, directory + 14, 2);
    if (!named || !ids) return std::nullopt;
    for (std::uint32_t i = 0; i < *ids; ++i) {
        // Entries of 8 bytes follow a 16-byte header, named ones before those with ids. With two
        // named entries, the first id is at directory + 32.
        const std::uint64_t entry = directory + 16 + std::uint64_t{8} * (*named + i);
        const auto name = Field(bytes, entry, 4), offset = Field(bytes, entry + 4, 4);
        if (!name || !offset) return std::nullopt;
        if (anyId || *name == id) return offset;
    }
    return std::nullopt;
}

// The manifest's bytes; nothing when there is none. `damaged` set when the
// resources cannot be followed.
std::optional<std::string_view> ManifestOf(const Image& image, std::uint32_t resourceRva, bool& damaged) {
    const auto root = image.OffsetOf(resourceRva);
    if (!root) {
        damaged = true;
        return std::nullopt;
    }
    std::uint64_t directory = *root;
    // Type, then name, then language: two subdirectories, then a data entry.
    const std::uint32_t wanted[] = {ResourceTypeManifest, ProcessManifestId, 0};
    for (int level = 0; level < 3; ++level) {
        const auto entry = ResourceEntry(image.bytes, directory, wanted[level], level == 2);
        if (!entry) {
            if (!Field(image.bytes, directory + 14, 2)) damaged = true;
            return std::nullopt;
        }
        const bool subdirectory = (*entry & SubdirectoryBit) != 0;
        // The first two levels must lead to subdirectories and the third to a data entry; anything
        // else is damage.
        if (subdirectory != (level < 2)) {
            damaged = true;
            return std::nullopt;
        }
        // Offsets count from the resource root, not from the current directory: with the root at
        // 0x400, entry 0x80000018 leads to 0x418.
        directory = *root + (*entry & ~SubdirectoryBit);
    }
    // Unlike the directory offsets, the data entry holds an address of the loaded image, so it has
    // to go through the sections again.
    const auto dataRva = Field(image.bytes, directory, 4), size = Field(image.bytes, directory + 4, 4);
    const auto data = dataRva ? image.OffsetOf(*dataRva) : std::nullopt;
    // The sum is made in 64 bits and cannot wrap; passing this test also keeps substr below from
    // throwing.
    if (!size || !data || *data + *size > image.bytes.size()) {
        damaged = true;
        return std::nullopt;
    }
    return image.bytes.substr(static_cast<std::size_t>(*data), *size);
}

}  // namespace

ProgramImage ReadProgramImage(std::string_view bytes) {
    ProgramImage image;
    image.reading = ImageReading::NotAProgram;
    // 64 bytes cover the whole DOS header, whose last field, at 0x3C, is the PE header's offset.
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return image;
    const auto peOffset = Field(bytes, 0x3C, 4);
    if (!peOffset || Field(bytes, *peOffset, 4) != std::optional<std::uint32_t>(0x4550)) return image;  // "PE\0\0"
    image.reading = ImageReading::Damaged;
    // Widened before adding, so that an offset near 4 GiB does not wrap back into the file.
    const std::uint64_t fileHeader = std::uint64_t{*peOffset} + 4;
    const auto machine = Field(bytes, fileHeader, 2), sections = Field(bytes, fileHeader + 2, 2),
               optionalSize = Field(bytes, fileHeader + 16, 2);
    const std::uint64_t optionalHeader = fileHeader + 20;
    const auto magic = Field(bytes, optionalHeader, 2);
    if (!machine || !sections || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) return image;
    // Set before the later checks, so a result that ends as Damaged may still have x86 true.
    image.x86 = *machine == MachineI386;
    // The data directories follow the fields, which are longer in PE32+.
    const std::uint64_t directories = optionalHeader + (*magic == 0x10B ? 96 : 112);
    // The directory count is the last 4 bytes before the directories themselves.
    const auto directoryCount = Field(bytes, directories - 4, 4);
    if (!directoryCount) return image;
    // The section table is found by the optional header's declared size, not by the size its magic
    // implies.
    Image parsed{bytes, optionalHeader + *optionalSize, *sections};
    image.reading = ImageReading::Read;
    if (*directoryCount <= 2) return image;  // no resource directory
    const auto resourceRva = Field(bytes, directories + 2 * 8, 4), resourceSize = Field(bytes, directories + 2 * 8 + 4, 4);
    if (!resourceRva || !resourceSize) {
        image.reading = ImageReading::Damaged;
        return image;
    }
    // An empty resource directory is no damage: the image stays Read, without a manifest.
    if (*resourceRva == 0 || *resourceSize == 0) return image;
    bool damaged = false;
    const auto manifest = ManifestOf(parsed, *resourceRva, damaged);
    if (damaged) {
        image.reading = ImageReading::Damaged;
        return image;
    }
    image.hasManifest = manifest.has_value();
    image.asksExecutionLevel = manifest && ManifestAsksExecutionLevel(*manifest);
    return image;
}

bool ManifestAsksExecutionLevel(std::string_view manifest) {
    std::string text;
    // Units outside ASCII become '?', so one whose low byte happens to be a letter cannot form
    // part of a match. An odd last byte is dropped.
    if (manifest.size() >= 2 && static_cast<unsigned char>(manifest[0]) == 0xFF &&
        static_cast<unsigned char>(manifest[1]) == 0xFE) {
        // UTF-16: the element's name and the comment marks are ASCII.
        for (std::size_t i = 2; i + 1 < manifest.size(); i += 2)
            text += manifest[i + 1] == 0 ? manifest[i] : '?';
    } else {
        text.assign(manifest);
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t element = text.find("requestedExecutionLevel", at);
        const std::size_t comment = text.find("<!--", at);
        if (element == std::string::npos) return false;
        // An element found before the next comment opens is outside comments. Otherwise the search
        // resumes after that comment, so a commented-out element followed by a real one still
        // gives true.
        if (comment == std::string::npos || element < comment) return true;
        // Starts past the opening mark, whose own dashes would otherwise close "<!-->".
        const std::size_t commentEnd = text.find("-->", comment + 4);
        // A comment that never closes hides all the text after it.
        if (commentEnd == std::string::npos) return false;
        at = commentEnd + 3;
    }
}
