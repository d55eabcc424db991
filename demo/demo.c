/* Korvinale demo: a small interactive program of our own that shows the whole runtime at work.
 *
 * Title screen: a picture decoded by the MDEC (encoded at build time), "PRESS START", and
 * the disc's CD-DA track (track 2) playing. Start, or TITLE_FRAMES frames without input,
 * leaves it.
 * Main screen: a textured cube lit by one light, transformed by the GTE (RTPT/RTPS, NCLIP,
 * AVSZ4, NCCS) and drawn with GP0 packets through an ordering table sent by DMA channel 2,
 * under a text overlay. The SPU loops the tune on voice 0; Cross plays the button sound on
 * voice 1. The D-pad rotates the cube, Start pauses. The rotation is saved to memory card 1
 * whenever it has changed and the D-pad is let go (and when pausing), and loaded from there
 * at the next start. Select plays a short movie: MOVIE_FRAMES frames of 24-bit colour made by
 * the CPU and sent to the shown buffer while the display is in 24-bit mode, then the main
 * screen again.
 *
 * Every frame waits for VBLANK through a kernel event and polls the pads register by
 * register (a digital pad, or an analog one whose left stick also turns the cube). The
 * program never returns. TTY lines ("demo: ...") tell what it does.
 * Result slots: 1 frames drawn, 2 rotation pitch, 3 yaw, 4 1 when a save was loaded,
 * 5 card saves written, 6 sounds played, 7 screen (0 title, 1 main, 2 paused). */
#include "gpu_io.h"
#include "guest_cdrom.h"
#include "guest_mdec.h"
#include "guest_sio.h"
#include "demo_tables.h"
#include "demo_assets.h"

#define IO16(a) (*(volatile unsigned short*)(a))
#define IO8(a) (*(volatile unsigned char*)(a))

/* ---- screen and VRAM layout ---- */
#define SCREEN_W 320
#define SCREEN_H 240
#define BUFFER_Y(i) ((i) * 256)
#define TEX_X 640            /* texture page 10: the cube texture, the font, the title */
#define CUBE_TEX_U 0         /* 64 x 64 at (640, 0) */
#define FONT_U 64            /* 16 x 4 glyphs of 8 x 8 at (704, 0) */
#define TITLE_Y 256          /* the decoded title at (640, 256): page 10 + 16 */
#define TPAGE_CUBE (10 | 2 << 7)
#define TPAGE_TITLE (10 | 1 << 4 | 2 << 7)
#define TITLE_FRAMES 150

/* ---- pad bits (active low in the reply; inverted here) ---- */
#define PAD_SELECT 0x0001
#define PAD_START 0x0008
#define PAD_UP 0x0010
#define PAD_RIGHT 0x0020
#define PAD_DOWN 0x0040
#define PAD_LEFT 0x0080
#define PAD_CROSS 0x4000
#define PAD_DPAD (PAD_UP | PAD_RIGHT | PAD_DOWN | PAD_LEFT)

/* ---- SPU ---- */
#define SPU_VOICE(v, r) IO16(0x1F801C00 + 16 * (v) + (r))
#define SPU_MAIN_L IO16(0x1F801D80)
#define SPU_MAIN_R IO16(0x1F801D82)
#define SPU_KON_LO IO16(0x1F801D88)
#define SPU_KOFF_LO IO16(0x1F801D8C)
#define SPU_CD_L IO16(0x1F801DB0)
#define SPU_CD_R IO16(0x1F801DB2)
#define SPU_TRANSFER_ADDR IO16(0x1F801DA6)
#define SPU_CTRL IO16(0x1F801DAA)
#define SPU_TRANSFER_CTRL IO16(0x1F801DAC)
#define SPU_TUNE_ADDR 0x1000u
#define SPU_SFX_ADDR (SPU_TUNE_ADDR + ((DEMO_TUNE_BYTES + 63) & ~63u))

/* ---- MDEC ---- */
#define MDEC_CTRL IO32(0x1F801824)

/* ---- the ordering table and the packets ---- */
#define OT_LEN 256
#define PACKET_WORDS 4096

static unsigned int ot[2][OT_LEN];
static unsigned int packets[2][PACKET_WORDS];
static unsigned int* packet_next;
static unsigned int* packet_end;
static unsigned int* ot_cur;

/* ---- program state ---- */
static int pitch = 32, yaw = 40;   /* cube rotation in 1/256 turns */
static unsigned int frame, saves, sounds, buttons, pressed;
static int card_loaded, paused, dirty, screen;

/* ===================================================================== GTE */
#define GTE_CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))
#define GTE_CMD(c) __asm__ volatile("nop\n\tnop\n\tc2 " #c "\n\tnop\n\tnop" : : : "memory")

static int isin(int a) { return demo_sine[a & 255]; }
static int icos(int a) { return demo_sine[(a + 64) & 255]; }
static unsigned int pack16(int lo, int hi) { return ((unsigned int)hi << 16) | ((unsigned int)lo & 0xFFFF); }

static void gte_init(void)
{
    unsigned int sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u; /* COP2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
    GTE_CTC2(0u, 5);                            /* translation: 480 units ahead */
    GTE_CTC2(0u, 6);
    GTE_CTC2(480u, 7);
    GTE_CTC2((unsigned int)(SCREEN_W / 2) << 16, 24); /* screen centre */
    GTE_CTC2((unsigned int)(SCREEN_H / 2 - 8) << 16, 25);
    GTE_CTC2(300u, 26);                         /* projection plane distance */
    GTE_CTC2(OT_LEN * 4096u / 4u / 2048u, 30);  /* ZSF4: four z values over 2048 -> OT */
    /* One white light; the light colour matrix has it in its first column. */
    GTE_CTC2(pack16(4096, 0), 16);
    GTE_CTC2(pack16(0, 4096), 17);
    GTE_CTC2(pack16(0, 0), 18);
    GTE_CTC2(pack16(4096, 0), 19);
    GTE_CTC2(0u, 20);
    GTE_CTC2(1100u, 13); /* ambient */
    GTE_CTC2(1100u, 14);
    GTE_CTC2(1300u, 15);
}

/* Rotation Ry(yaw) * Rx(pitch) into the GTE, and the light matrix L * R so that normals in
 * the cube's own space are lit from a fixed direction in the world. */
static void gte_set_rotation(int p, int y)
{
    static const int light[3] = {1693, 2878, 2370}; /* the way the light goes: from the top left */
    int sx = isin(p), cx = icos(p), sy = isin(y), cy = icos(y);
    int m[3][3], l[3];
    int i;
    m[0][0] = cy;
    m[0][1] = (sy * sx) >> 12;
    m[0][2] = (sy * cx) >> 12;
    m[1][0] = 0;
    m[1][1] = cx;
    m[1][2] = -sx;
    m[2][0] = -sy;
    m[2][1] = (cy * sx) >> 12;
    m[2][2] = (cy * cx) >> 12;
    GTE_CTC2(pack16(m[0][0], m[0][1]), 0);
    GTE_CTC2(pack16(m[0][2], m[1][0]), 1);
    GTE_CTC2(pack16(m[1][1], m[1][2]), 2);
    GTE_CTC2(pack16(m[2][0], m[2][1]), 3);
    GTE_CTC2((unsigned int)(m[2][2] & 0xFFFF), 4);
    for (i = 0; i < 3; ++i) l[i] = (light[0] * m[0][i] + light[1] * m[1][i] + light[2] * m[2][i]) >> 12;
    GTE_CTC2(pack16(-l[0], -l[1]), 8);
    GTE_CTC2(pack16(-l[2], 0), 9);
    GTE_CTC2(0u, 10);
    GTE_CTC2(0u, 11);
    GTE_CTC2(0u, 12);
}

/* ===================================================================== packets */
static void frame_begin(int buf)
{
    packet_next = packets[buf];
    packet_end = packets[buf] + PACKET_WORDS;
    ot_cur = ot[buf];
    ot_clear(ot_cur, OT_LEN);
}

/* A packet of n words linked into ordering-table slot z (0 is drawn last). */
static unsigned int* packet(unsigned int z, unsigned int n)
{
    unsigned int* p = packet_next;
    if (p + n + 1 > packet_end) return 0;
    if (z >= OT_LEN) z = OT_LEN - 1;
    packet_next += n + 1;
    p[0] = n << 24 | (ot_cur[z] & 0xFFFFFF);
    ot_cur[z] = (unsigned int)p & 0xFFFFFF;
    return p + 1;
}

static void frame_send(void)
{
    dma_wait(2);
    GP1 = 0x04000002;
    DMA_MADR(2) = (unsigned int)&ot_cur[OT_LEN - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401;
    dma_wait(2);
}

/* Drawing area, offset and texture page of buffer buf, and a clear of it: the list's first
 * packets. */
static void frame_setup(int buf, unsigned int bg)
{
    unsigned int* p;
    frame_begin(buf);
    p = packet(OT_LEN - 1, 8);
    if (!p) return;
    p[0] = 0xE1000000 | TPAGE_CUBE | 1 << 9 | 1 << 10; /* dither, draw to the display area */
    p[1] = 0xE3000000 | (unsigned int)BUFFER_Y(buf) << 10;
    p[2] = 0xE4000000 | (SCREEN_W - 1) | (unsigned int)(BUFFER_Y(buf) + SCREEN_H - 1) << 10;
    p[3] = 0xE5000000 | (unsigned int)BUFFER_Y(buf) << 11;
    p[4] = 0xE6000000;
    p[5] = 0x02000000 | bg;
    p[6] = XY(0, BUFFER_Y(buf));
    p[7] = XY(SCREEN_W, SCREEN_H);
}

/* ===================================================================== text */
/* The ASCII character of a full-width Shift-JIS code (what the text translation writes, as a
   Japanese game's text would hold it): digits, letters and the space; 0 (not drawn) for
   anything else. */
static int full_width_char(unsigned int code)
{
    if (code >= 0x824F && code <= 0x8258) return (int)('0' + code - 0x824F);
    if (code >= 0x8260 && code <= 0x8279) return (int)('A' + code - 0x8260);
    if (code >= 0x8281 && code <= 0x829A) return (int)('A' + code - 0x8281);
    return 0; /* the full-width space 0x8140 and punctuation leave a blank */
}

/* Kept a function of its own: its string argument is where the text translation meets the
   demo's strings (the hook looks at the arguments of every function entered). */
static void __attribute__((noinline)) text(int x, int y, const char* s, unsigned int rgb)
{
    unsigned int* p;
    for (; *s; ++s, x += 7) {
        int c = (unsigned char)*s;
        if ((c == 0x81 || c == 0x82) && s[1]) {
            c = full_width_char((unsigned int)c << 8 | (unsigned char)s[1]);
            ++s;
        }
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c <= 32 || c > 95) continue;
        c -= 32;
        p = packet(0, 3);
        if (!p) return;
        p[0] = 0x74000000 | rgb; /* 8 x 8 textured sprite, blended with rgb */
        p[1] = XY(x, y);
        p[2] = (unsigned int)(FONT_U + (c & 15) * 8) | (unsigned int)((c >> 4) * 8) << 8;
    }
}

static char* put_uint(char* o, unsigned int v)
{
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *o++ = tmp[--n];
    *o = 0;
    return o;
}

static char* put_str(char* o, const char* s)
{
    while (*s) *o++ = *s++;
    *o = 0;
    return o;
}

/* ===================================================================== VRAM uploads */
static void upload(int x, int y, int w, int h, const unsigned int* words)
{
    unsigned int i, n = (unsigned int)(w * h) / 2;
    GP0 = 0x01000000;
    GP0 = 0xA0000000;
    GP0 = XY(x, y);
    GP0 = XY(w, h);
    for (i = 0; i < n; ++i) GP0 = words[i];
}

/* ===================================================================== the movie */
#define MOVIE_FRAMES 45
extern unsigned int __bss_end[];
static unsigned int movie_left; /* frames still to show; 0 while none plays */

/* Frame t of the movie into buffer buf: 24-bit colour stripes drifting with t, made by the CPU
 * in the free RAM above the program (written whole every frame, so it needs no clearing at
 * start-up) and sent as one image of SCREEN_W * 3 / 2 VRAM words a row. The program image is
 * exactly 40 sectors: what is added here must stay that small. */
static void movie_frame(unsigned int t, int buf)
{
    unsigned int *p = __bss_end, x, y, v;
    for (y = 0; y < SCREEN_H; ++y)
        for (x = 0, v = (y << 17) + (t << 12); x < SCREEN_W * 3 / 4; ++x, v += 0x00030507u) *p++ = v;
    upload(0, BUFFER_Y(buf), SCREEN_W * 3 / 2, SCREEN_H, __bss_end);
}

static unsigned int scratch[64 * 64 / 2];

/* The cube texture: a tiled pattern with a bright frame and a diagonal, all opaque. */
static void upload_cube_texture(void)
{
    int x, y;
    unsigned short* px = (unsigned short*)scratch;
    for (y = 0; y < 64; ++y) {
        for (x = 0; x < 64; ++x) {
            int edge = x < 3 || y < 3 || x > 60 || y > 60;
            int diag = (x - y) < 3 && (y - x) < 3;
            int tile = ((x >> 3) ^ (y >> 3)) & 1;
            unsigned int r = edge ? 31 : diag ? 30 : tile ? 8 : 4;
            unsigned int g = edge ? 28 : diag ? 20 : tile ? 16 : 10;
            unsigned int b = edge ? 10 : diag ? 6 : tile ? 28 : 20;
            px[y * 64 + x] = (unsigned short)(r | g << 5 | b << 10 | 0x8000);
        }
    }
    upload(TEX_X + CUBE_TEX_U, 0, 64, 64, scratch);
}

/* The font: white glyph pixels, transparent (0) elsewhere. */
static void upload_font(void)
{
    int c, x, y;
    unsigned short* px = (unsigned short*)scratch;
    for (c = 0; c < 64; ++c) {
        for (y = 0; y < 8; ++y) {
            unsigned int bits = demo_font[c * 8 + y];
            for (x = 0; x < 8; ++x) px[((c >> 4) * 8 + y) * 128 + (c & 15) * 8 + x] = (bits & (0x80 >> x)) ? 0x7FFF : 0;
        }
    }
    upload(TEX_X + FONT_U, 0, 128, 32, scratch);
}

/* ===================================================================== MDEC title */
#define MDEC_OUT_WORDS (DEMO_TITLE_W * DEMO_TITLE_H / 2)

/* The picture sits in one texture page at (640, 256). */
typedef char demo_title_fits[DEMO_TITLE_W <= 256 && DEMO_TITLE_H <= 256 && DEMO_TITLE_W % 16 == 0 ? 1 : -1];

static unsigned int mdec_in[MDEC_IN_WORDS(DEMO_TITLE_WORDS)];
static unsigned int mdec_out[MDEC_OUT_WORDS];

/* Decodes the title picture into 15-bit pixels (channels 0 and 1) and uploads it to VRAM one
 * 16-pixel column of macroblocks at a time (channel 2). Returns the columns uploaded. */
static unsigned int decode_title(void)
{
    MDEC_CTRL = 0x80000000;
    MDEC_CTRL = 0x60000000;
    mdec_load_tables(demo_title_quant, demo_idct);
    mdec_decode(mdec_in, demo_title, DEMO_TITLE_WORDS, 0x02000000u, mdec_out, MDEC_OUT_WORDS);
    return mdec_upload_columns(mdec_out, DEMO_TITLE_W, DEMO_TITLE_H, TEX_X, TITLE_Y);
}

/* ===================================================================== CD-ROM (CD-DA) */
/* Plays track 2 (the CD-DA track) at full volume into the SPU's CD input. */
static int cdda_play(void)
{
    static const unsigned char mode = 0x01; /* CD-DA */
    static const unsigned char track = 0x02;
    CD_REG(0) = 2;
    CD_REG(2) = 0x80; /* left to left */
    CD_REG(3) = 0x00;
    CD_REG(0) = 3;
    CD_REG(1) = 0x80; /* right to right */
    CD_REG(2) = 0x00;
    CD_REG(3) = 0x20; /* apply */
    if (cd_command(0x0E, &mode, 1) != 3) return 0;
    return cd_command(0x03, &track, 1) == 3;
}

static void cdda_stop(void)
{
    if (cd_command(0x09, 0, 0) == 3) cd_wait();
}

/* ===================================================================== SPU */
/* Moves n words (whole 16-word blocks: mkpack.py pads every sound) to sound RAM at addr. */
static void spu_upload(unsigned int addr, const unsigned int* words, unsigned int n)
{
    SPU_CTRL = 0xC001;
    SPU_TRANSFER_CTRL = 0x0004;
    SPU_TRANSFER_ADDR = (unsigned short)(addr / 8);
    SPU_CTRL = 0xC021; /* DMA write */
    DMA_MADR(4) = (unsigned int)words;
    DMA_BCR(4) = (n / 16) << 16 | 16;
    DMA_CHCR(4) = 0x01000201;
    dma_wait(4);
    SPU_CTRL = 0xC001;
}

static void spu_voice(unsigned int v, unsigned int addr, unsigned int pitch_reg, unsigned int vol)
{
    SPU_VOICE(v, 0) = (unsigned short)vol;
    SPU_VOICE(v, 2) = (unsigned short)vol;
    SPU_VOICE(v, 4) = (unsigned short)pitch_reg;
    SPU_VOICE(v, 6) = (unsigned short)(addr / 8);
    SPU_VOICE(v, 8) = 0x00FF;  /* fastest attack, sustain at the top */
    SPU_VOICE(v, 10) = 0x0000;
}

static void spu_init(void)
{
    SPU_CTRL = 0x0000;
    spu_upload(SPU_TUNE_ADDR, demo_tune, DEMO_TUNE_BYTES / 4);
    spu_upload(SPU_SFX_ADDR, demo_sfx, DEMO_SFX_BYTES / 4);
    SPU_MAIN_L = 0x3FFF;
    SPU_MAIN_R = 0x3FFF;
    SPU_CD_L = 0x7FFF;
    SPU_CD_R = 0x7FFF;
    spu_voice(0, SPU_TUNE_ADDR, 0x0800, 0x2800); /* 22,050 Hz samples */
    spu_voice(1, SPU_SFX_ADDR, 0x0800, 0x3000);
    SPU_CTRL = 0xC001; /* on, unmuted, CD audio in */
}

static void play_sound(unsigned int voice)
{
    SPU_KON_LO = (unsigned short)(1u << voice);
}

/* ===================================================================== pads and card */
static unsigned char sio_rx[9];

/* The pressed buttons of pad 1 (1 = pressed), 0 when no pad answered. An analog pad's left
 * stick, pushed past half way, counts as the D-pad. */
static unsigned int pad_read(void)
{
    static const unsigned char poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    unsigned int n = sio_exchange(0, poll, sio_rx, 9), b;
    if (n < 5) return 0;
    b = ~(unsigned int)(sio_rx[3] | sio_rx[4] << 8) & 0xFFFF;
    if (n == 9 && sio_rx[1] == 0x73) {
        if (sio_rx[7] < 0x40) b |= PAD_LEFT;
        if (sio_rx[7] > 0xC0) b |= PAD_RIGHT;
        if (sio_rx[8] < 0x40) b |= PAD_UP;
        if (sio_rx[8] > 0xC0) b |= PAD_DOWN;
    }
    return b;
}

/* Frames of memory card 1: 1 when written / read with a good checksum. */
static unsigned int card_write(unsigned int f, const unsigned char* data) { return sio_card_write(0, f, data, 0, 0) == 0x47; }
static unsigned int card_read(unsigned int f, unsigned char* out) { return sio_card_read(0, f, out, 0) == 0x47; }

/* The save: block 1 of card 1 with its directory entry (frame 1), the block's title frame
 * (frame 64) and the data (frame 65): "KORVDEMO", pitch, yaw and a check byte. */
#define SAVE_NAME "BAKORV-00039DEMO"
static unsigned char card_frame[128];

static void frame_checksum(unsigned char* f)
{
    unsigned int i, x = 0;
    for (i = 0; i < 127; ++i) x ^= f[i];
    f[127] = (unsigned char)x;
}

static void card_clear(void)
{
    unsigned int i;
    for (i = 0; i < 128; ++i) card_frame[i] = 0;
}

static int save_rotation(void)
{
    const char* name = SAVE_NAME;
    const char* title = "KORVINALE DEMO ROTATION";
    unsigned int i;
    int ok = 1;
    card_clear();
    card_frame[0] = 0x51; /* in use, first block of a file */
    card_frame[5] = 0x20; /* 8,192 bytes */
    card_frame[8] = card_frame[9] = 0xFF;
    for (i = 0; name[i]; ++i) card_frame[10 + i] = (unsigned char)name[i];
    frame_checksum(card_frame);
    ok &= card_write(1, card_frame);
    card_clear();
    card_frame[0] = 'S';
    card_frame[1] = 'C';
    card_frame[2] = 0x11;
    card_frame[3] = 1;
    for (i = 0; title[i]; ++i) card_frame[4 + i] = (unsigned char)title[i];
    ok &= card_write(64, card_frame);
    card_clear();
    for (i = 0; i < 8; ++i) card_frame[i] = (unsigned char)"KORVDEMO"[i];
    card_frame[8] = (unsigned char)pitch;
    card_frame[9] = (unsigned char)yaw;
    card_frame[10] = (unsigned char)(pitch ^ yaw ^ 0xA5);
    ok &= card_write(65, card_frame);
    if (ok) ++saves;
    return ok;
}

static int load_rotation(void)
{
    unsigned int i;
    if (!card_read(65, card_frame)) return 0;
    for (i = 0; i < 8; ++i)
        if (card_frame[i] != (unsigned char)"KORVDEMO"[i]) return 0;
    if ((card_frame[8] ^ card_frame[9] ^ 0xA5) != card_frame[10]) return 0;
    pitch = card_frame[8];
    yaw = card_frame[9];
    return 1;
}

/* ===================================================================== the cube */
#define CUBE 64
static const short cube_v[8][3] = {
    {-CUBE, -CUBE, -CUBE}, {CUBE, -CUBE, -CUBE}, {-CUBE, CUBE, -CUBE}, {CUBE, CUBE, -CUBE},
    {-CUBE, -CUBE, CUBE},  {CUBE, -CUBE, CUBE},  {-CUBE, CUBE, CUBE},  {CUBE, CUBE, CUBE},
};
/* Each face as the GPU's quad order (top left, top right, bottom left, bottom right) seen
 * from outside, with its outward normal. */
static const unsigned char cube_f[6][4] = {
    {0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7},
};
static const short cube_n[6][3] = {
    {0, 0, -4096}, {0, 0, 4096}, {-4096, 0, 0}, {4096, 0, 0}, {0, -4096, 0}, {0, 4096, 0},
};

static void load_vertex(unsigned int slot, const short* v)
{
    unsigned int xy = pack16(v[0], v[1]), z = (unsigned int)(unsigned short)v[2];
    if (slot == 0) {
        GTE_MTC2(xy, 0);
        GTE_MTC2(z, 1);
    } else if (slot == 1) {
        GTE_MTC2(xy, 2);
        GTE_MTC2(z, 3);
    } else {
        GTE_MTC2(xy, 4);
        GTE_MTC2(z, 5);
    }
}

static unsigned int draw_cube(void)
{
    unsigned int f, drawn = 0;
    gte_set_rotation(pitch, yaw);
    for (f = 0; f < 6; ++f) {
        const unsigned char* q = cube_f[f];
        unsigned int s0, s1, s2, s3, otz, rgb;
        int clip;
        unsigned int* p;
        load_vertex(0, cube_v[q[0]]);
        load_vertex(1, cube_v[q[1]]);
        load_vertex(2, cube_v[q[2]]);
        GTE_CMD(0x0280030); /* RTPT */
        GTE_CMD(0x1400006); /* NCLIP */
        GTE_MFC2(clip, 24);
        if (clip <= 0) continue;
        GTE_MFC2(s0, 12);
        GTE_MFC2(s1, 13);
        GTE_MFC2(s2, 14);
        load_vertex(0, cube_v[q[3]]);
        GTE_CMD(0x0180001); /* RTPS */
        GTE_MFC2(s3, 14);
        GTE_CMD(0x168002E); /* AVSZ4 */
        GTE_MFC2(otz, 7);
        /* The face's light: its normal through the light matrix, lit on a neutral grey. */
        GTE_MTC2(pack16(cube_n[f][0], cube_n[f][1]), 0);
        GTE_MTC2((unsigned int)(unsigned short)cube_n[f][2], 1);
        GTE_MTC2(0x2C808080u, 6);
        GTE_CMD(0x108041B); /* NCCS */
        GTE_MFC2(rgb, 22);
        p = packet(otz + 8, 9);
        if (!p) break;
        p[0] = 0x2C000000 | (rgb & 0xFFFFFF); /* textured quad, blended with the light */
        p[1] = s0;
        p[2] = CUBE_TEX_U | 0 << 8;
        p[3] = s1;
        p[4] = (unsigned int)TPAGE_CUBE << 16 | (CUBE_TEX_U + 63);
        p[5] = s2;
        p[6] = CUBE_TEX_U | 63 << 8;
        p[7] = s3;
        p[8] = (CUBE_TEX_U + 63) | 63 << 8;
        ++drawn;
    }
    return drawn;
}

/* ===================================================================== frames */
static unsigned int ev_vblank;
static int buffer;

static void wait_vblank(void) { bios_wait_event(ev_vblank); }

static void show_buffer(int buf)
{
    GP1 = 0x05000000 | (unsigned int)BUFFER_Y(buf) << 10;
}

static void draw_title(void)
{
    unsigned int* p;
    frame_setup(buffer, 0x200808);
    p = packet(8, 5);
    if (p) {
        p[0] = 0xE1000000 | TPAGE_TITLE;
        p[1] = 0x64808080; /* the picture as a textured rectangle */
        p[2] = XY((SCREEN_W - DEMO_TITLE_W) / 2, 24);
        p[3] = 0;
        p[4] = XY(DEMO_TITLE_W, DEMO_TITLE_H);
    }
    p = packet(1, 1);
    if (p) p[0] = 0xE1000000 | TPAGE_CUBE;
    text(SCREEN_W / 2 - 7 * 7, 196, "KORVINALE", 0xC0C0C0);
    if ((frame / 30) & 1) text(SCREEN_W / 2 - 11 * 7 / 2, 212, "PRESS START", 0x80FFFF);
}

static void draw_main(void)
{
    char line[48];
    char* o;
    unsigned int* p;
    frame_setup(buffer, 0x301810);
    draw_cube();
    p = packet(1, 1);
    if (p) p[0] = 0xE1000000 | TPAGE_CUBE;
    text(8, 8, "KORVINALE DEMO", 0xFFFFFF);
    o = put_str(line, "ROT ");
    o = put_uint(o, (unsigned int)pitch);
    o = put_str(o, " ");
    o = put_uint(o, (unsigned int)yaw);
    o = put_str(o, card_loaded ? "  CARD LOADED" : "");
    text(8, 20, line, 0xA0A0A0);
    o = put_str(line, "SAVES ");
    o = put_uint(o, saves);
    o = put_str(o, "  SOUNDS ");
    put_uint(o, sounds);
    text(8, 32, line, 0xA0A0A0);
    text(8, SCREEN_H - 16, "D-PAD ROTATE  X SOUND  START PAUSE", 0x90C0FF);
    if (paused) text(SCREEN_W / 2 - 6 * 7 / 2, SCREEN_H / 2 - 4, "PAUSED", 0xFFFF40);
}

static void update_main(void)
{
    if ((pressed & PAD_SELECT) && !movie_left) {
        movie_left = MOVIE_FRAMES;
        GP1 = 0x08000011; /* 320 x 240, NTSC, 24-bit */
        bios_puts("demo: movie\n");
    }
    if (pressed & PAD_START) {
        paused = !paused;
        bios_printf("demo: %s at frame %u\n", paused ? "paused" : "resumed", frame);
        if (paused && dirty && save_rotation()) {
            dirty = 0;
            bios_printf("demo: saved rotation %d %d\n", pitch, yaw);
        }
    }
    if (pressed & PAD_CROSS) {
        play_sound(1);
        ++sounds;
        bios_printf("demo: sound at frame %u\n", frame);
    }
    if (paused) return;
    if (buttons & PAD_UP) pitch = (pitch - 1) & 255;
    if (buttons & PAD_DOWN) pitch = (pitch + 1) & 255;
    if (buttons & PAD_LEFT) yaw = (yaw + 1) & 255;
    if (buttons & PAD_RIGHT) yaw = (yaw - 1) & 255;
    if (buttons & PAD_DPAD) dirty = 1;
    else if (dirty && save_rotation()) {
        dirty = 0;
        bios_printf("demo: saved rotation %d %d\n", pitch, yaw);
    }
}

static void start_main(void)
{
    cdda_stop();
    screen = 1;
    play_sound(0);
    bios_printf("demo: main screen at frame %u\n", frame);
}

int main(void)
{
    unsigned int last = 0, now, columns;

    DPCR = DPCR | 0x08088888; /* channels 0..4 and 6 on */
    I_MASK = I_MASK & ~0x84u; /* pads, cards and the drive are polled */
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000 | 0x260 | (0x260 + SCREEN_W * 8) << 12;
    GP1 = 0x07000000 | 16 | (16 + SCREEN_H) << 10;
    show_buffer(0);
    sio_init();

    gte_init();
    upload_cube_texture();
    upload_font();
    columns = decode_title();
    spu_init();
    card_loaded = load_rotation();
    bios_printf("demo: start, title columns %u, card %s, rotation %d %d\n", columns,
                card_loaded ? "loaded" : "empty", pitch, yaw);
    bios_printf("demo: cd-da %s\n", cdda_play() ? "playing" : "failed");

    ev_vblank = bios_open_event(GUEST_EV_CLASS_RCNT + 3, GUEST_EV_KIND_IRQ, GUEST_EV_MODE_READY, 0);
    bios_enable_event(ev_vblank);
    bios_start_rcnt(GUEST_EV_CLASS_RCNT + 3);
    /* The BIOS starts the program inside a critical section: with the VBLANK event ready,
     * interrupts go on (without this, the first WaitEvent waits for ever). */
    bios_exit_critical();
    GP1 = 0x03000000; /* display on */

    for (;;) {
        wait_vblank();
        ++frame;
        now = pad_read();
        pressed = now & ~last;
        buttons = now;
        last = now;
        if (screen == 0) {
            if ((pressed & PAD_START) || frame >= TITLE_FRAMES) start_main();
        } else {
            update_main();
        }
        buffer ^= 1;
        if (movie_left) {
            movie_frame(movie_left, buffer);
            if (--movie_left == 0) GP1 = 0x08000001; /* back to 15-bit */
        } else {
            if (screen == 0) draw_title();
            else draw_main();
            frame_send();
        }
        show_buffer(buffer);
        RESULT(1) = frame;
        RESULT(2) = (unsigned int)pitch;
        RESULT(3) = (unsigned int)yaw;
        RESULT(4) = (unsigned int)card_loaded;
        RESULT(5) = saves;
        RESULT(6) = sounds;
        RESULT(7) = screen == 0 ? 0u : paused ? 2u : 1u;
    }
    return 0;
}
