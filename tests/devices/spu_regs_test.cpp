// SPU registers, the transfer FIFO, DMA words, the IRQ address test, key-on/off and the voice
// event ring.
#include "spu_fixture.h"

namespace {

using SpuRegs = SpuTest;

// With bit 15 clear a volume write sets the level at once to twice the written value, so 0x1234
// gives 0x2468. With bit 15 set it starts a sweep from the current level, which is why the level
// survives the second write.
TEST_F(SpuRegs, VolumeWritesSetOrRestartSweeps)
{
    voice_wr(2, SPU_VREG_VOL_L, 0x1234);
    EXPECT_EQ(g_spu.sweeps[2][0].level, 0x2468);
    EXPECT_EQ(rd(2 * 16 + 0), 0x1234);                       // stored value
    // The window holds four bytes per voice, left level first and right level two bytes later, so
    // voice 2 starts at offset 8.
    EXPECT_EQ(spu_read_register(0x1F801E00 + 2 * 4), 0x2468);  // current volume window
    // A nonzero counter is planted so that the zero after the next write proves the sweep was
    // restarted.
    g_spu.sweeps[2][0].counter = 0x1234;
    voice_wr(2, SPU_VREG_VOL_L, 0x8000 | 0x7F);                // sweep mode, rate 127
    EXPECT_EQ(g_spu.sweeps[2][0].level, 0x2468);
    EXPECT_EQ(g_spu.sweeps[2][0].counter, 0);
    EXPECT_EQ(rd(2 * 16 + 0), 0x2468);  // sweep mode reads the current level back

    // Twice 0x4000 is 0x8000, which is -32768 in a signed 16-bit level and reads back as 0x8000.
    voice_wr(2, SPU_VREG_VOL_R, 0x4000);  // bit 15 clear: -32768, inverted
    EXPECT_EQ(g_spu.sweeps[2][1].level, -32768);
    EXPECT_EQ(spu_read_register(0x1F801E00 + 2 * 4 + 2), 0x8000);

    wr(0x180, 0x2000);
    EXPECT_EQ(g_spu.main_sweeps[0].level, 0x4000);
    EXPECT_EQ(rd(0x1B8), 0x4000);
    EXPECT_EQ(rd(0x180), 0x2000);
}

// The offset counts from 0x1F801C00; a row passes when the register reads back the given value
// after the write.
struct ReadCase {
    uint32_t off;
    uint16_t write;
    uint16_t read;
};

TEST_F(SpuRegs, ReadBackTable)
{
    const ReadCase cases[] = {
        {0x004, 0x1000, 0x1000},  // pitch
        {0x006, 0x0200, 0x0200},  // start
        {0x008, 0xBEEF, 0xBEEF},  // ADSR1
        {0x00A, 0x1234, 0x1234},  // ADSR2
        {0x00C, 0x5555, 0x0000},  // current level: the envelope, not the stored value
        {0x00E, 0x0003, 0x0003},  // repeat
        {0x184, 0x7000, 0x7000},  // reverb volume
        {0x190, 0xFFFF, 0xFFFF},  // PMON is stored only
        {0x194, 0x00F0, 0x00F0},  // NON
        {0x1AC, 0x0004, 0x0004},  // transfer control
        {0x1B4, 0x1111, 0x1111},  // external volume
        {0x1C0, 0x00E3, 0x00E3},  // reverb configuration
        {0x1FE, 0x8000, 0x8000},
        {0x19C, 0xFFFF, 0x0000},  // ENDX reads the end flags
        {0x19E, 0xFFFF, 0x0000},
    };
    // The rows share one SPU state. No voice is keyed on here, so the envelope level and the end
    // flags read 0 whatever was written to them.
    for (const ReadCase& c : cases) {
        wr(c.off, c.write);
        EXPECT_EQ(rd(c.off), c.read) << std::hex << c.off;
    }
    // 24 voices of four bytes take 0x60 bytes, so 0x1F801E60 is the first address after the
    // window.
    EXPECT_EQ(spu_read_register(0x1F801E60), 0);  // past the volume window
    EXPECT_EQ(spu_read_register(0x1F801BFE), 0);
    spu_write_register(0x1F801E00, 0x1234);  // the window is read-only
    EXPECT_EQ(spu_read_register(0x1F801E00), 0);
}

TEST_F(SpuRegs, StatusMirrorsControlAndIrq)
{
    wr(0x1AA, 0x003F);
    EXPECT_EQ(rd(0x1AE), 0x003F | 0x0080);  // bits 0..5, bit 7 = control bit 5
    wr(0x1AA, 0x0005);
    EXPECT_EQ(rd(0x1AE), 0x0005);
    // A capture position of 0x200 shows up as status bit 11 (0x0800), added to the control bits
    // still mirrored from the last write.
    g_spu.capture_pos = 0x200;
    EXPECT_EQ(rd(0x1AE), 0x0805);
}

// Address registers count in units of 8 bytes while ADPCM blocks are 16 bytes long. A value of 3
// means byte 0x18, which is rounded down to the block at 0x10.
TEST_F(SpuRegs, RepeatAddressIsBlockAligned)
{
    voice_wr(0, SPU_VREG_REPEAT, 0x0003);
    EXPECT_EQ(g_spu.voices[0].repeat_addr, 0x10u);
    voice_wr(0, SPU_VREG_START, 0x0003);
    wr(0x188, 0x0001);
    EXPECT_EQ(g_spu.voices[0].repeat_addr, 0x10u);
    EXPECT_EQ(g_spu.voices[0].cur_addr, 0x10u);
}

TEST_F(SpuRegs, KeyOnKeyOffAndEvents)
{
    spu_events_clear();
    voice_wr(17, SPU_VREG_START, 0x0100);
    voice_wr(17, SPU_VREG_PITCH, 0x0800);
    // All end flags start set, so the test can see that key-on clears the bit of voice 17 and
    // leaves the others.
    g_spu.endx = 0xFFFFFF;
    wr(0x18A, 0x0002);  // voice 17
    const SpuVoice& v = g_spu.voices[17];
    EXPECT_EQ(v.active, 1);
    // A block has samples 0 to 27, so index 28 stands just past its end.
    EXPECT_EQ(v.index, 28);
    EXPECT_EQ(v.cur_addr, 0x800u);
    EXPECT_EQ(v.env_phase, ADSR_ATTACK);
    EXPECT_EQ(g_spu.endx, 0xFFFFFFu & ~(1u << 17));
    EXPECT_EQ(g_spu.key_on_count, 1u);
    // The shadow joins both key-on halves: bit 1 of the high half becomes bit 17.
    EXPECT_EQ(g_spu.kon_shadow, 0x00020000u);

    wr(0x18C, 0x0001);  // key-off of inactive voice 0: nothing recorded
    wr(0x18E, 0x0002);  // key-off of voice 17
    EXPECT_EQ(v.env_phase, ADSR_RELEASE);
    // The shadow keeps the bit of voice 0 although that key-off produced no event.
    EXPECT_EQ(g_spu.koff_shadow, 0x00020001u);

    SpuEvent ev[4];
    ASSERT_EQ(spu_events_read(ev, 4), 2u);
    EXPECT_EQ(ev[0].kind, SPU_EVENT_KEYON);
    EXPECT_EQ(ev[0].voice, 17);
    EXPECT_EQ(ev[0].pitch, 0x0800);
    EXPECT_EQ(ev[0].addr, 0x800u);
    EXPECT_EQ(ev[1].kind, SPU_EVENT_KEYOFF);
    EXPECT_EQ(ev[1].seq, 1u);
    EXPECT_STREQ(spu_event_kind_name(ev[1].kind), "KEYOFF");
    EXPECT_STREQ(spu_event_kind_name(9), "?");
}

// Counting and reading must work without a ring. The ring is released first, since one allocated
// earlier would hide the allocation made by the key-on below.
TEST_F(SpuRegs, EventRingAllocatedByFirstEvent)
{
    spu_events_release();
    spu_reset();
    EXPECT_FALSE(spu_events_allocated());
    EXPECT_EQ(spu_event_count(), 0u);
    SpuEvent ev;
    EXPECT_EQ(spu_events_read(&ev, 1), 0u);
    wr(0x188, 0x0001);
    EXPECT_TRUE(spu_events_allocated());
    EXPECT_EQ(spu_events_read(&ev, 1), 1u);
}

TEST_F(SpuRegs, EventRingWraps)
{
    spu_events_clear();
    // Three events more than the ring holds overwrite the oldest three, so the first one left has
    // sequence number 3. The event count still includes the overwritten ones.
    for (uint32_t i = 0; i < k_spu_event_ring_entries + 3; ++i) spu_event_record(SPU_EVENT_IRQ, 0xFF, i);
    EXPECT_EQ(spu_event_count(), uint64_t(k_spu_event_ring_entries) + 3);
    // The buffer is larger than the ring, so the returned count shows the limit set by the ring
    // and not by the caller.
    std::vector<SpuEvent> ev(k_spu_event_ring_entries + 10);
    ASSERT_EQ(spu_events_read(ev.data(), uint32_t(ev.size())), k_spu_event_ring_entries);
    EXPECT_EQ(ev[0].seq, 3u);
    EXPECT_EQ(ev[0].addr, 3u);
    EXPECT_EQ(ev[k_spu_event_ring_entries - 1].addr, k_spu_event_ring_entries + 2);
}

TEST_F(SpuRegs, FifoWritesAndWraps)
{
    wr(0x1A6, 0x0010);  // 0x80
    wr(0x1A8, 0x1234);
    wr(0x1A8, 0xABCD);
    EXPECT_EQ(spu_ram()[0x80], 0x34);
    EXPECT_EQ(spu_ram()[0x81], 0x12);
    EXPECT_EQ(spu_ram()[0x82], 0xCD);
    EXPECT_EQ(spu_transfer_address(), 0x84u);

    // The address is set directly because the register can express just multiples of 8. The
    // dropped halfword still advances it by 2, from 0x7FFFF to 0x80001, which wraps to 1.
    g_spu.transfer_addr = 0x7FFFF;  // the last byte: the word would run past the end
    spu_ram()[0x7FFFF] = 0x5A;
    wr(0x1A8, 0xFFFF);
    EXPECT_EQ(spu_ram()[0x7FFFF], 0x5A);
    EXPECT_EQ(spu_transfer_address(), 0x00001u);

    // Four halfwords fill the last 8 bytes exactly. The fourth, 0x4444, lands at 0x7FFFE and the
    // address wraps to 0.
    wr(0x1A6, 0xFFFF);  // 0x7FFF8
    for (int i = 0; i < 4; ++i) wr(0x1A8, uint16_t(0x1111 * (i + 1)));
    EXPECT_EQ(spu_ram()[0x7FFFE], 0x44);
    EXPECT_EQ(spu_transfer_address(), 0u);
}

TEST_F(SpuRegs, DmaWordsRoundTrip)
{
    wr(0x1A6, 0x0100);
    for (uint32_t i = 0; i < 8; ++i) spu_dma_write_word(0x01020304u * (i + 1));
    EXPECT_EQ(spu_transfer_address(), 0x820u);
    EXPECT_EQ(spu_ram()[0x800], 0x04);
    EXPECT_EQ(spu_ram()[0x803], 0x01);
    // Reads and writes move the same transfer address, so it must be set back before reading.
    wr(0x1A6, 0x0100);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(spu_dma_read_word(), 0x01020304u * (i + 1));

    g_spu.transfer_addr = 0x7FFFE;  // past the end: nothing written, 0 read, wraps
    spu_dma_write_word(0xFFFFFFFF);
    EXPECT_EQ(spu_ram()[0x7FFFE], 0);
    EXPECT_EQ(spu_transfer_address(), 0x00002u);
    g_spu.transfer_addr = 0x7FFFE;
    // The planted byte would make the result nonzero if the read returned the part of the word
    // that still fits.
    spu_ram()[0x7FFFE] = 0x77;
    EXPECT_EQ(spu_dma_read_word(), 0u);

    uint8_t buf[8];
    // A read is cut at the end of sound RAM: 4 of the 8 bytes remain from 0x7FFFC, and none from
    // 0x80000.
    EXPECT_EQ(spu_ram_read(0x7FFFC, buf, 8), 4u);
    EXPECT_EQ(spu_ram_read(0x80000, buf, 8), 0u);
    EXPECT_EQ(spu_ram_read(0, nullptr, 8), 0u);
    EXPECT_EQ(spu_ram_size(), 0x80000u);
}

// Gives the SPU's bit of the interrupt status as 0 or 1. This bit is separate from g_spu.irq_flag,
// so tests clear the two independently.
uint32_t line9() { return (irq_stat_value() >> 9) & 1; }

TEST_F(SpuRegs, DmaTouchRaisesIrqOnce)
{
    wr(0x1A4, 0x0100);  // unit 0x100: byte 0x800
    wr(0x1AA, k_ctrl_irq);
    // The first word covers 0x7FC to 0x7FF and stops just short of the IRQ unit; the second starts
    // on it.
    g_spu.transfer_addr = 0x7FC;
    spu_events_clear();
    spu_dma_write_word(0);
    EXPECT_EQ(line9(), 0u);
    spu_dma_write_word(0);  // 0x800
    EXPECT_EQ(line9(), 1u);
    EXPECT_EQ(rd(0x1AE) & 0x40, 0x40);
    SpuEvent ev;
    ASSERT_EQ(spu_events_read(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, SPU_EVENT_IRQ);
    EXPECT_EQ(ev.voice, 0xFF);
    EXPECT_EQ(ev.addr, 0x800u);
    // Clearing the interrupt status leaves the SPU's own flag set, and while that flag is set a
    // further touch raises no interrupt and records no event.
    irq_set_stat_value(0);
    g_spu.transfer_addr = 0x800;
    spu_dma_write_word(0);  // not acknowledged yet: nothing
    EXPECT_EQ(line9(), 0u);
    EXPECT_EQ(spu_event_count(), 1u);
    wr(0x1AA, 0);  // acknowledge
    EXPECT_EQ(rd(0x1AE) & 0x40, 0);
    wr(0x1AA, k_ctrl_irq);
    g_spu.transfer_addr = 0x804;
    spu_dma_write_word(0);
    EXPECT_EQ(line9(), 1u);
}

struct IrqCase {
    uint16_t irq_unit;
    uint16_t ctrl;
    uint32_t address, length;
    bool fires;
};

// A range fires when it overlaps the 8-byte IRQ unit. Unit 0x100 covers 0x800 to 0x807, so two
// bytes at 0x806 match and two at 0x808 do not.
TEST_F(SpuRegs, IrqAddressTable)
{
    const IrqCase cases[] = {
        {0x0100, k_ctrl_irq, 0x800, 2, true},
        {0x0100, k_ctrl_irq, 0x806, 2, true},
        {0x0100, k_ctrl_irq, 0x808, 2, false},
        {0x0100, k_ctrl_irq, 0x7FE, 2, false},
        {0x0100, k_ctrl_irq, 0x7F8, 16, true},    // a block spanning the unit
        {0x0100, k_ctrl_irq, 0x7F0, 16, false},
        {0x0100, 0, 0x800, 2, false},             // interrupts disabled
        {0x0000, k_ctrl_irq, 0x80000, 2, true},   // addresses wrap into sound RAM
        {0xFFFF, k_ctrl_irq, 0x7FFF8, 8, true},
    };
    for (const IrqCase& c : cases) {
        // A flag left by an earlier row would suppress the next interrupt. The registers are set
        // directly because writes through the interface run an address check of their own.
        g_spu.irq_flag = 0;
        g_spu.regs[SPU_REG_IRQ_ADDR] = c.irq_unit;
        g_spu.regs[SPU_REG_CTRL] = c.ctrl;
        irq_set_stat_value(0);
        spu_irq_check(c.address, c.length);
        EXPECT_EQ(line9() != 0, c.fires) << std::hex << c.address;
        EXPECT_EQ(g_spu.irq_flag != 0, c.fires);
    }
}

TEST_F(SpuRegs, IrqFromRegisterWrites)
{
    wr(0x1A6, 0x0040);  // transfer address 0x200
    wr(0x1AA, k_ctrl_irq);
    wr(0x1A4, 0x0040);  // the IRQ address written onto the transfer address
    EXPECT_EQ(line9(), 1u);
    // Both sides are reset before the next trigger: the control write clears the SPU's flag, the
    // next line the interrupt status.
    wr(0x1AA, 0);
    irq_set_stat_value(0);
    wr(0x1AA, k_ctrl_irq);  // control write with bit 6 checks the transfer address
    EXPECT_EQ(line9(), 1u);
    wr(0x1AA, 0);
    irq_set_stat_value(0);
    wr(0x1AA, k_ctrl_irq);
    irq_set_stat_value(0);
    wr(0x1AA, 0);
    wr(0x1AA, k_ctrl_irq);
    EXPECT_EQ(line9(), 1u);
    wr(0x1AA, 0);
    // The transfer address moves away while interrupts are off, so enabling them finds no match
    // and the interrupt checked below comes from the address write.
    wr(0x1A6, 0x0000);
    wr(0x1AA, k_ctrl_irq);
    irq_set_stat_value(0);
    wr(0x1A6, 0x0040);  // transfer address set onto the IRQ address
    EXPECT_EQ(line9(), 1u);
}

TEST_F(SpuRegs, RegisterWritesRecordAudioEvents)
{
    // The count is compared with its value before the write, so earlier events do not matter.
    const uint64_t before = audio_event_count();
    wr(0x1AA, 0x8000);
    EXPECT_EQ(audio_event_count(), before + 1);
    AudioEvent ev;
    ASSERT_EQ(audio_events_read(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, AUDIO_EVENT_REG);
    EXPECT_EQ(ev.a, 0x1F801DAAu);
    EXPECT_EQ(ev.b, 0x8000u);
    spu_write_register(0x1F801E00, 1);  // ignored, not recorded
    EXPECT_EQ(audio_event_count(), before + 1);
}

TEST_F(SpuRegs, Snapshots)
{
    enable();
    // Bit 15 puts the left volume of voice 5 in sweep mode, which sets bit 5 (0x20) in the left
    // sweep mask.
    voice_wr(5, SPU_VREG_VOL_L, 0x8000);
    wr(0x188, 0x0020);
    SpuStatusSnapshot st;
    spu_get_status(&st);
    EXPECT_EQ(st.ctrl, 0x8000);
    EXPECT_EQ(st.active_mask, 0x20u);
    EXPECT_EQ(st.main_l, 0x7FFE / 2);  // the current volume, halved
    EXPECT_EQ(st.key_on_count, 1u);
    SpuRegsSnapshot rs;
    spu_get_voices(&rs);
    EXPECT_EQ(rs.sweep_l_mask, 0x20u);
    EXPECT_EQ(rs.kon, 0x20u);
    SpuVoiceSnapshot vs;
    spu_get_voice(5, &vs);
    EXPECT_EQ(vs.active, 1);
    EXPECT_EQ(vs.sample_idx, 28);
    // Voices run from 0 to 23. The snapshot still holds active = 1 from voice 5, so the 0 proves
    // that an out-of-range index overwrites it.
    spu_get_voice(24, &vs);
    EXPECT_EQ(vs.active, 0);
    // A null destination must be accepted; the check is that the call returns.
    spu_get_status(nullptr);
}

} // namespace
