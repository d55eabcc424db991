// The large diagnostic rings that the CD-ROM controller and the DMA record into: start-up
// (cdrom_init, dma_reset) empties them without bringing their pages in, even after an
// earlier run filled them, so a ring that nothing has written costs no memory; recording
// brings in the pages it writes, and only those.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_trace.h"
#include "core/dma.h"
#include "core/dma_diag.h"
#include "platform/memory.h"

namespace {

constexpr long long k_page = 4096;

struct RingCase {
    const char* name;
    const void* (*base)();
    size_t record_bytes;
    uint64_t capacity;
    void (*record)();  // appends one record
};

const void* cdrom_trace_base() {
    const CdromTraceEntry* p = nullptr;
    cdrom_trace_ring(&p);
    return p;
}
const void* cdrom_command_base() {
    const CdromCommandRecord* p = nullptr;
    cdrom_command_history_ring(&p);
    return p;
}
const void* cdrom_sector_base() {
    const CdromSectorRecord* p = nullptr;
    cdrom_sector_history_ring(&p);
    return p;
}
const void* dma_trace_base() {
    const DmaTraceEntry* p = nullptr;
    dma_trace_ring(&p);
    return p;
}
const void* dma_history_base() {
    const DmaCdromRecord* p = nullptr;
    dma_cdrom_history(&p);
    return p;
}

void record_cdrom_trace() { cdrom_trace_record('T', 1, 2, 0); }
void record_cdrom_command() { cdrom_command_history_record('C', 0x01, nullptr, 0); }
void record_cdrom_sector() { cdrom_sector_history_note(true, false, false); }
void record_dma_trace() { dma_diag_trace(DmaTraceValues{}); }
void record_dma_history() {
    dma_diag_cd_open(DmaCdromStart{});
    dma_diag_cd_close(true, 0, 0, 0);
}

const RingCase k_rings[] = {
    {"cdrom trace", cdrom_trace_base, sizeof(CdromTraceEntry), k_cdrom_trace_size, record_cdrom_trace},
    {"cdrom commands", cdrom_command_base, sizeof(CdromCommandRecord), k_cdrom_command_history_size, record_cdrom_command},
    {"cdrom sectors", cdrom_sector_base, sizeof(CdromSectorRecord), k_cdrom_sector_history_size, record_cdrom_sector},
    {"dma trace", dma_trace_base, sizeof(DmaTraceEntry), k_dma_trace_capacity, record_dma_trace},
    {"dma cdrom history", dma_history_base, sizeof(DmaCdromRecord), k_dma_cdrom_history_capacity, record_dma_history},
};

long long resident(const RingCase& c) { return platform_resident_bytes_in(c.base(), size_t(c.capacity) * c.record_bytes); }

void start() {
    cdrom_init(nullptr);
    dma_reset();
}

TEST(DiagRingResidency, StartLeavesUnwrittenRingsOutOfMemoryAndRecordsBringInWhatTheyWrite) {
    // A previous run filled every ring completely.
    for (const RingCase& c : k_rings)
        for (uint64_t n = 0; n < c.capacity; ++n) c.record();
    for (const RingCase& c : k_rings) {
        const long long bytes = static_cast<long long>(c.capacity * c.record_bytes);
        ASSERT_GE(resident(c), bytes) << c.name << ": a full ring is resident";
    }

    start();
    for (const RingCase& c : k_rings) {
        const long long bytes = static_cast<long long>(c.capacity * c.record_bytes);
        ASSERT_GE(bytes, 32 * k_page) << c.name << ": a large ring";
        // The partial pages at both ends may stay; the start-up trace entry may touch one.
        EXPECT_LE(resident(c), 3 * k_page) << c.name << ": emptied at start";
    }
    EXPECT_EQ(cdrom_command_history_ring(nullptr), 0u);
    EXPECT_EQ(dma_trace_ring(nullptr), 0u);

    // Recording a sixteenth of each ring brings in about that much.
    for (const RingCase& c : k_rings) {
        const uint64_t count = c.capacity / 16;
        for (uint64_t n = 0; n < count; ++n) c.record();
        const long long written = static_cast<long long>(count * c.record_bytes);
        EXPECT_GE(resident(c), written) << c.name;
        EXPECT_LE(resident(c), written + 4 * k_page) << c.name;
    }
}

}  // namespace
