// The GTE register moves with their common registers in line, for callers that know the
// register where they make the move (translated code: the choice folds away at compile time):
// a plain word, or a sign- or zero-extended halfword; every other register (the screen FIFO,
// the colour registers, the leading-bit count, FLAG) goes through gte_write_data,
// gte_write_control, gte_read_data or gte_read_control. The results are theirs.
#pragma once

#include <cstdint>

#include "core/cpu_context.h"
#include "geometry/gte.h"

// MTC2 / LWC2 of data register n (0..31).
inline void gte_move_to_data(CpuContext* ctx, uint32_t n, uint32_t value)
{
    switch (n) {
    case 0: case 2: case 4: case 6: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27:
        ctx->gte_data[n] = value;
        return;
    case 1: case 3: case 5: case 8:
        ctx->gte_data[n] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
        return;
    case 7: case 16: case 17: case 18: case 19:
        ctx->gte_data[n] = value & 0xFFFFu;
        return;
    default:
        gte_write_data(ctx, n, value);
        return;
    }
}

// CTC2 of control register n (0..31): RT33, L33, LB3, H, DQA, ZSF3 and ZSF4 hold one signed
// halfword.
inline void gte_move_to_control(CpuContext* ctx, uint32_t n, uint32_t value)
{
    switch (n) {
    case 31:
        gte_write_control(ctx, n, value);
        return;
    case 4: case 12: case 20: case 26: case 27: case 29: case 30:
        ctx->gte_ctrl[n] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
        return;
    default:
        ctx->gte_ctrl[n & 31] = value;
        return;
    }
}

// MFC2 / SWC2 of data register n (0..31).
inline uint32_t gte_move_from_data(const CpuContext* ctx, uint32_t n)
{
    const uint32_t* d = ctx->gte_data;
    switch (n) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11:
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(d[n])));
    case 7: case 16: case 17: case 18: case 19:
        return d[n] & 0xFFFFu;
    case 15:
        return d[14];
    case 28: case 29: case 31:
        return gte_read_data(ctx, n);
    default:
        return d[n & 31];
    }
}

// CFC2 of control register n (0..31).
inline uint32_t gte_move_from_control(const CpuContext* ctx, uint32_t n)
{
    switch (n) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30:
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(ctx->gte_ctrl[n])));
    default:
        return ctx->gte_ctrl[n & 31];
    }
}
