// The GTK back-end module (libvemtra_gtk.so) and the program that loads it share no writable
// object. The program opens the module with its libraries bound among themselves first
// (shell/backends/gtk_module.cpp): a writable object both define (an inline variable of a shared
// header, a static of an inline function) would then be one copy for the module and another for
// the program, where a normal look-up gives both the program's. Objects made read-only once
// loaded (type information, virtual tables, constant tables) may be defined by both.
#include "support/paths.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// The objects a program or shared object defines in its dynamic symbol table: name -> whether it
// stays writable once loaded (in a writable section, outside the part made read-only after
// relocation; thread-local objects are writable). Empty when the file is no 64-bit ELF file.
std::map<std::string, bool> dynamic_objects(const std::string& path) {
    std::map<std::string, bool> objects;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return objects;
    struct stat st {};
    void* map = ::fstat(fd, &st) == 0 ? ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) return objects;
    const auto* base = static_cast<const unsigned char*>(map);
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (std::size_t(st.st_size) >= sizeof(Elf64_Ehdr) && std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 &&
        eh->e_ident[EI_CLASS] == ELFCLASS64) {
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
        const auto* segments = reinterpret_cast<const Elf64_Phdr*>(base + eh->e_phoff);
        Elf64_Addr relro_from = 0, relro_to = 0;
        for (int i = 0; i < eh->e_phnum; ++i)
            if (segments[i].p_type == PT_GNU_RELRO) {
                relro_from = segments[i].p_vaddr;
                relro_to = segments[i].p_vaddr + segments[i].p_memsz;
            }
        for (int i = 0; i < eh->e_shnum; ++i) {
            if (sections[i].sh_type != SHT_DYNSYM) continue;
            const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + sections[i].sh_offset);
            const char* names = reinterpret_cast<const char*>(base + sections[sections[i].sh_link].sh_offset);
            for (std::size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
                const Elf64_Sym& s = symbols[k];
                const int type = ELF64_ST_TYPE(s.st_info);
                if ((type != STT_OBJECT && type != STT_TLS) || s.st_shndx == SHN_UNDEF || s.st_shndx >= SHN_LORESERVE)
                    continue;
                const bool relro = s.st_value >= relro_from && s.st_value < relro_to;
                const bool writable = type == STT_TLS || ((sections[s.st_shndx].sh_flags & SHF_WRITE) && !relro);
                objects[names + s.st_name] = writable;
            }
        }
    }
    ::munmap(map, std::size_t(st.st_size));
    return objects;
}

TEST(gtkModule, SharesNoWritableObjectWithTheProgram) {
    const auto module = dynamic_objects((test_support::binary_dir() / "libvemtra_gtk.so").string());
    const auto program = dynamic_objects((test_support::binary_dir() / "vemtra").string());
    ASSERT_FALSE(module.empty()) << "no objects read from the module";
    ASSERT_FALSE(program.empty()) << "no objects read from the program";
    std::string shared_writable;
    for (const auto& [name, writable] : module)
        if (auto it = program.find(name); it != program.end() && (writable || it->second)) shared_writable += "  " + name + "\n";
    EXPECT_EQ(shared_writable, "") << "writable objects defined by both the module and the program";
}

} // namespace
