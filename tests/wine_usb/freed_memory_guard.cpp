#include "freed_memory_guard.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr uint8_t POISON = 0xDD;
// A header in front of every block keeps its size; 16 keeps the alignment of malloc.
constexpr size_t HEADER = 16;
constexpr size_t QUARANTINE_BLOCKS = 1 << 16;
constexpr size_t QUARANTINE_BYTES = size_t{192} << 20;

struct Freed {
    uint8_t* data;
    size_t size;
};
// Fixed storage: the guard must not allocate through the operators it replaces.
Freed quarantine[QUARANTINE_BLOCKS];
size_t first = 0, kept = 0, kept_bytes = 0;
char written_report[4096];
size_t written_length = 0;

bool poison_intact(const Freed& f) {
    for (size_t i = 0; i < f.size; ++i) {
        if (f.data[i] != POISON) return false;
    }
    return true;
}

void note_written(const Freed& f) {
    if (written_length + 100 >= sizeof written_report) return;
    written_length += static_cast<size_t>(
        std::snprintf(written_report + written_length, sizeof written_report - written_length,
                      "freed block of %zu bytes at %p was written\n", f.size, static_cast<void*>(f.data)));
}

void evict_oldest() {
    Freed& f = quarantine[first];
    if (!poison_intact(f)) note_written(f);
    std::free(f.data - HEADER);
    kept_bytes -= f.size;
    first = (first + 1) % QUARANTINE_BLOCKS;
    --kept;
}

void* allocate(size_t size) {
    auto* base = static_cast<uint8_t*>(std::malloc(size + HEADER));
    if (!base) throw std::bad_alloc();
    std::memcpy(base, &size, sizeof size);
    return base + HEADER;
}

void release(void* p) {
    if (!p) return;
    auto* data = static_cast<uint8_t*>(p);
    size_t size = 0;
    std::memcpy(&size, data - HEADER, sizeof size);
    std::memset(data, POISON, size);
    while (kept > 0 && (kept == QUARANTINE_BLOCKS || kept_bytes + size > QUARANTINE_BYTES)) evict_oldest();
    quarantine[(first + kept) % QUARANTINE_BLOCKS] = {data, size};
    ++kept;
    kept_bytes += size;
}
}  // namespace

bool in_freed_block(const void* at, size_t length) {
    auto* from = static_cast<const uint8_t*>(at);
    for (size_t i = 0; i < kept; ++i) {
        const Freed& f = quarantine[(first + i) % QUARANTINE_BLOCKS];
        if (from < f.data + f.size && from + length > f.data) return true;
    }
    return false;
}

std::string freed_blocks_written() {
    for (size_t i = 0; i < kept; ++i) {
        const Freed& f = quarantine[(first + i) % QUARANTINE_BLOCKS];
        if (!poison_intact(f)) note_written(f);
    }
    return std::string(written_report, written_length);
}

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}
