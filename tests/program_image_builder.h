// Small PE images built in memory, as a linker lays them out, for the tests
// of what a program's file says.
#pragma once

#include <cstdint>
#include <string>

namespace program_image_builder {

inline void Put(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    if (bytes.size() < at + static_cast<std::size_t>(size)) bytes.resize(at + static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct ImagePlan {
    std::uint32_t machine = 0x14C;  // i386
    bool pe32Plus = false;
    bool resources = true;
    std::uint32_t manifestType = 24;
    std::uint32_t manifestId = 1;
    std::string manifest;  // empty: no manifest resource
};

// A PE image with one section, .rsrc, holding a manifest resource when the
// plan has one, as a linker lays it out.
inline std::string BuildImage(const ImagePlan& plan) {
    std::string bytes(0x400, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    const std::size_t pe = 0x80;
    Put(bytes, 0x3C, pe, 4);
    Put(bytes, pe, 0x4550, 4);
    const std::size_t fileHeader = pe + 4;
    Put(bytes, fileHeader, plan.machine, 2);
    Put(bytes, fileHeader + 2, 1, 2);  // one section
    const std::size_t optionalSize = plan.pe32Plus ? 240 : 224;
    Put(bytes, fileHeader + 16, static_cast<std::uint32_t>(optionalSize), 2);
    const std::size_t optional = fileHeader + 20;
    Put(bytes, optional, plan.pe32Plus ? 0x20B : 0x10B, 2);
    const std::size_t directories = optional + (plan.pe32Plus ? 112 : 96);
    Put(bytes, directories - 4, 16, 4);
    const std::uint32_t sectionRva = 0x3000;
    const std::size_t sectionOffset = 0x400;
    std::string section(0x200, '\0');
    if (!plan.manifest.empty()) {
        // Root (type) -> name -> language -> data entry -> data.
        Put(section, 0x00 + 14, 1, 2);
        Put(section, 0x10, plan.manifestType, 4);
        Put(section, 0x14, 0x80000000u | 0x18, 4);
        Put(section, 0x18 + 14, 1, 2);
        Put(section, 0x28, plan.manifestId, 4);
        Put(section, 0x2C, 0x80000000u | 0x30, 4);
        Put(section, 0x30 + 14, 1, 2);
        Put(section, 0x40, 0x409, 4);
        Put(section, 0x44, 0x48, 4);
        Put(section, 0x48, sectionRva + 0x60, 4);
        Put(section, 0x4C, static_cast<std::uint32_t>(plan.manifest.size()), 4);
        section.resize(0x60);
        section += plan.manifest;
    }
    if (plan.resources) {
        Put(bytes, directories + 16, sectionRva, 4);
        Put(bytes, directories + 20, static_cast<std::uint32_t>(section.size()), 4);
    }
    const std::size_t sectionHeader = optional + optionalSize;
    bytes.replace(sectionHeader, 5, ".rsrc");
    Put(bytes, sectionHeader + 8, static_cast<std::uint32_t>(section.size()), 4);
    Put(bytes, sectionHeader + 12, sectionRva, 4);
    Put(bytes, sectionHeader + 16, static_cast<std::uint32_t>(section.size()), 4);
    Put(bytes, sectionHeader + 20, static_cast<std::uint32_t>(sectionOffset), 4);
    bytes.resize(sectionOffset);
    return bytes + section;
}

}  // namespace program_image_builder
