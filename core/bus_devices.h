// The devices on the bus, as the guest machine core reaches them: their registers in the I/O
// window (core/io.cpp), the GPU's host-VBlank flags that interrupt delivery reads, the
// CD-ROM's queries of the BIOS shortcut, the boot probe and the DMA history, and the GPU's
// display-list checker that DMA channel 2 walks. Bring-up registers the real devices
// (app/floor_tables_core.cpp); DMA's data ports (dma.h) and the timing table (timing.h) are
// registered the same way. Every slot is called on the emulation thread and is never null
// once bring-up ran.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

// The CD-ROM controller's read position, for the DMA history.
struct BusCdromView {
    int32_t lba;             // last sector read, else the read position
    uint32_t sector_size;    // bytes in the current buffer
    uint32_t read_position;  // next byte of the current buffer
    uint32_t mode;           // the Setmode byte
    uint32_t data_available; // the data FIFO has unread bytes and want-data is set
};

struct BusDevicePorts {
    // ---- Registers of the I/O window (addresses as the guest gives them) ----
    uint32_t (*sio_read)(uint32_t addr);               // 0x1F801040..0x1F80105F
    void (*sio_write)(uint32_t addr, uint32_t value);
    // Runs the serial port's pending cycles (before an I_STAT read shows IRQ 7).
    void (*sio_run_cycles)(uint32_t cycles);
    // I_MASK changed (the serial port's trace of IRQ 7).
    void (*sio_imask_changed)(uint32_t old_mask, uint32_t new_mask);
    uint8_t (*cdrom_read)(uint32_t addr);              // 0x1F801800..0x1F801803
    void (*cdrom_write)(uint32_t addr, uint8_t value);
    uint32_t (*gpu_read_status)();                     // GPUSTAT, 0x1F801814
    uint32_t (*gpu_read_data)();                       // GPUREAD, 0x1F801810
    void (*gpu_write_gp1)(uint32_t word);
    // A GP0 word with its source address (the register, or the RAM word DMA or the BIOS's
    // upload routine read it from).
    void (*gpu_write_gp0)(uint32_t source, uint32_t word);
    uint32_t (*mdec_read)(uint32_t addr);              // 0x1F801820 and 0x1F801824
    void (*mdec_write)(uint32_t addr, uint32_t value);
    uint32_t (*mdec_control)();                        // the control bits last written
    uint16_t (*spu_read)(uint32_t addr);               // 0x1F801C00..0x1F801FFF
    void (*spu_write)(uint32_t addr, uint32_t value);

    // ---- The GPU's host VBlank (interrupt delivery) ----
    uint8_t (*gpu_vblank_pending)();      // a host VBlank waits for delivery
    void (*gpu_vblank_clear_pending)();   // forgets it (an interrupt acknowledge, a reset)
    void (*gpu_deliver_host_vblank)();    // runs the host frame when one waits and may run

    // ---- CD-ROM ----
    bool (*cdrom_load_active)();             // a guest load is streaming sectors
    int32_t (*cdrom_apply_read_speed_divisor)();  // the boot probe applies the configured speed
    void (*cdrom_drive_view)(BusCdromView* out);

    // ---- The GPU's display-list checker, around DMA channel 2's list walk ----
    void (*gpu_list_walk_begin)();
    void (*gpu_list_walk_end)();
    void (*gpu_list_prescan)(uint32_t address);
    void (*gpu_list_check_header)(uint32_t address, uint32_t header);
    void (*gpu_list_check_words)(uint32_t address, uint32_t count);
    void (*gpu_list_walk_packet)(uint32_t address, uint32_t count);
    void (*gpu_list_walk_restore)(uint32_t value);
};

// The live table (registered at bring-up).
extern BusDevicePorts bus_devices KORV_FLOOR_TABLE;
