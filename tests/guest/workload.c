/* A CPU-bound workload without interrupts, for comparing interpreted and translated runs
 * and for measuring guest instruction rates: a bitwise CRC-32 over pseudo-random bytes, an
 * insertion sort, integer matrix products and a BIOS memcpy.
 * Result slots: 1 CRC-32, 2 sorted words in order (1), 3 sum of sorted words weighted by
 * position, 4 matrix checksum, 5 memcpy checksum, 6 rounds run. */
#include "bios.h"

#define ROUNDS 1
#define BYTES 4096
#define WORDS 256
#define N 8

static unsigned char data[BYTES];
static unsigned char copy[BYTES];
static unsigned int words[WORDS];
static int a[N][N], b[N][N], c[N][N];

static unsigned int lcg(unsigned int* s)
{
    *s = *s * 1103515245u + 12345u;
    return *s >> 8;
}

static unsigned int crc32(const unsigned char* p, unsigned int n)
{
    unsigned int crc = 0xFFFFFFFFu, i, k;
    for (i = 0; i < n; ++i) {
        crc ^= p[i];
        for (k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static void sort(unsigned int* w, unsigned int n)
{
    unsigned int i, j;
    for (i = 1; i < n; ++i) {
        unsigned int v = w[i];
        for (j = i; j > 0 && w[j - 1] > v; --j) w[j] = w[j - 1];
        w[j] = v;
    }
}

int main(void)
{
    unsigned int seed = 1, i, j, k, r, crc = 0, ordered = 1, weighted = 0, msum = 0, csum = 0;
    for (r = 0; r < ROUNDS; ++r) {
        for (i = 0; i < BYTES; ++i) data[i] = (unsigned char)lcg(&seed);
        crc ^= crc32(data, BYTES);

        for (i = 0; i < WORDS; ++i) words[i] = lcg(&seed);
        sort(words, WORDS);
        for (i = 0; i < WORDS; ++i) {
            if (i && words[i - 1] > words[i]) ordered = 0;
            weighted += words[i] * (i + 1);
        }

        for (i = 0; i < N; ++i)
            for (j = 0; j < N; ++j) {
                a[i][j] = (int)(lcg(&seed) & 0xFF) - 128;
                b[i][j] = (int)(lcg(&seed) & 0xFF) - 128;
            }
        for (i = 0; i < N; ++i)
            for (j = 0; j < N; ++j) {
                int s = 0;
                for (k = 0; k < N; ++k) s += a[i][k] * b[k][j];
                c[i][j] = s;
            }
        for (i = 0; i < N; ++i)
            for (j = 0; j < N; ++j) msum = msum * 31 + (unsigned int)c[i][j];

        bios_memcpy(copy, data, BYTES);
        for (i = 0; i < BYTES; ++i) csum = csum * 33 + copy[i];
    }
    RESULT(1) = crc;
    RESULT(2) = ordered;
    RESULT(3) = weighted;
    RESULT(4) = msum;
    RESULT(5) = csum;
    RESULT(6) = ROUNDS;
    bios_printf("workload: crc %08x sort %u matrix %08x copy %08x\n", crc, ordered, msum, csum);
    RESULT(0) = GUEST_RESULT_MAGIC;
    return 0;
}
