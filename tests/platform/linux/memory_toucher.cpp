// Child process of the process-information test: maps the given number of MiB of private
// memory, writes to every page so that it is really resident, says so with one byte on stdout
// and then waits to be killed.
//
// usage: memory_toucher <MiB>

#include <cstddef>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::size_t bytes = std::strtoul(argv[1], nullptr, 10) << 20;
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return 1;
    // Volatile so that the writes cannot be left out as unused.
    volatile char* page = static_cast<char*>(memory);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    for (std::size_t at = 0; at < bytes; at += static_cast<std::size_t>(pageSize))
        page[at] = 1;
    if (::write(STDOUT_FILENO, "r", 1) != 1)
        return 1;
    for (;;)
        ::pause();
}
