// Save-state requests and their service at the guest's safe points (see savestate.h). A save
// looks for a PC the guest can be resumed at, defers for up to two seconds while there is none
// and writes the slot file, its thumbnail and its texture residency. A load first takes a raw
// safety copy of the running machine, then loads the slot (or a pending in-memory image) and
// resumes the guest at the loaded PC; a load that fails once it has changed the machine puts
// the safety copy back, so a refused state never leaves the machine changed.
//
// The service runs inside the interrupt check and leaves it through resume_guest_at after a
// successful load: no object with a destructor lives in the service's frames.
#include "state/savestate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/assets.h"
#include "cdrom/cdrom.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/thread.h"
#include "core/timing.h"
#include "mods/mods.h"
#include "platform/files.h"
#include "platform/text_files.h"
#include "state/host_links.h"
#include "state/savestate_internal.h"
#include "state/state.h"
#include "state/state_format.h"

namespace {

// Queues save and load requests in the shared module state and carries them out later, when
// savestate_service_requests is called with a guest context. The queue functions check and record
// a slot; the service takes the save ahead of the load, and a save that is still deferring holds
// the load back. Outcomes go to the status fields, a host notice and stderr. An in-memory image
// belongs to the module state from load_blob until drop_blob frees it, and a load that succeeds
// ends in resume_guest_at, so its cleanup has to come before that call.
constexpr double k_deferral_limit_ms = 2000.0;
// The largest residency file restore_hdres reads, 64 MiB; a bigger one is ignored, as a file that
// cannot be read is.
constexpr size_t k_hdres_max = 0x4000000;

SavestateModule& S = g_savestate;

// The frame pump's notices of a save or load (state/host_links.h; a null slot posts none).
void notify_result(int is_load, int slot, int ok)
{
    if (state_host_links.notify_savestate_result) state_host_links.notify_savestate_result(is_load, slot, ok);
}
void notify_text(int slot, const char* text)
{
    if (state_host_links.notify_savestate_text) state_host_links.notify_savestate_text(0, uint32_t(slot), text);
}

// The number a slot is called by in what a player reads: 1 to 12, as the save-state menu and
// the notices count (the slot files and the debug protocol keep the index, 0 to 11).
int shown(int32_t slot)
{
    return int(slot) + 1;
}

// Marks an operation as outstanding. last_ok and generation keep the values of the previous
// operation until finish_status runs.
void record_status(bool load, int32_t slot)
{
    S.pending = 1;
    S.last_op_load = load;
    S.last_slot = slot;
}

// Ends the outstanding operation. The generation goes up on failure as well as success, so a
// poller that remembers the old number can tell that a new result is in last_ok.
void finish_status(bool ok)
{
    S.pending = 0;
    S.last_ok = ok ? 1 : 0;
    S.generation++;
}

// Clearing the pointer matters beyond the free: service_load takes a non-null blob as the sign to
// load from memory instead of from the slot file.
void drop_blob()
{
    std::free(S.blob);
    S.blob = nullptr;
    S.blob_size = 0;
}

// The refusals both queue functions share; 0 when the request may be recorded.
int refuse_request(int32_t slot)
{
    // The mode refusals come before the configuration check, so the player reads the reason that
    // applies to the mode even when no configuration exists yet.
    const char* text = nullptr;
    if (S.disabled) text = "Save states are unavailable in this game mode";
    else if (netplay_is_active() && !title_profile_allows_savestates())
        text = "Save states are unavailable in this netplay mode";
    if (text) {
        std::fprintf(stderr, "savestate: %s\n", text);
        notify_text(slot, text);
        return 1;
    }
    if (!S.configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        notify_text(slot, "Save states are not available yet");
        return 1;
    }
    // A slot outside 0 to 11 is refused without a message or notice.
    return slot < 0 || slot >= k_savestate_slots ? 1 : 0;
}

// Stands in front of the savestate_request functions alone. The queue functions do not ask it, so
// a caller that goes to them directly can still record a request during a netplay session.
bool netplay_refuses()
{
    if (!netplay_is_active()) return false;
    std::fprintf(stderr, netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                           : "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

// ---- saving ----

bool usable_pc(uint32_t pc)
{
    // A resume PC must be non-zero and word aligned, and must not be one of the MIPS exception
    // vectors, where the guest would restart inside exception entry instead of in its own code.
    // is_resumable_pc has the last word.
    return pc != 0 && (pc & 3) == 0 && pc != 0xBFC00180u && pc != 0x80000000u && pc != 0x80000080u &&
           is_resumable_pc(pc);
}

// The candidate PCs seen at one service call, with the one chosen. The unchosen ones are kept so
// that a deferral or failure message can show why no place was found.
struct ResumeChoice {
    uint32_t site, hint, cpu, compiled, last, sticky, ra;
    uint32_t pc;
    int safe;
    uint32_t site_kind;
};

void choose_resume_pc(const CpuContext* ctx, uint32_t hint, ResumeChoice* c)
{
    c->site_kind = irq_check_site_kind();
    // Without a check site the candidate is 0, which usable_pc rejects, so the search moves on to
    // the hint.
    c->site = c->site_kind ? irq_check_site_pc() : 0;
    c->hint = hint;
    c->cpu = ctx->pc;
    c->compiled = irq_branch_hint();
    c->last = irq_last_check_pc();
    c->sticky = netplay_engine_sticky_pc();
    c->ra = ctx->gpr[31];
    // The order is the priority: the first usable address wins, and the return address register
    // comes last because it tells where the current function returns to, not where the guest is
    // now.
    const uint32_t candidates[] = {c->site, c->hint, c->cpu, c->compiled, c->last, c->sticky, c->ra};
    c->pc = 0;
    for (uint32_t pc : candidates)
        if (usable_pc(pc)) {
            c->pc = pc;
            break;
        }
    // The switch test is made for the chosen PC alone. When it says no, later candidates are not
    // tried; service_save defers and chooses afresh at the next call.
    c->safe = c->pc ? (irq_switch_allowed_at(c->pc) ? 1 : 0) : 0;
}

// The texture residency beside the slot: written when a pack session has one, else removed.
void write_hdres(int32_t slot)
{
    char path[600];
    if (!savestate_hdres_path(slot, path, sizeof path)) return;
    uint8_t* blob = nullptr;
    size_t size = 0;
    // Only a result of 1 with a buffer is written out. A negative result is reported as a failure,
    // while other results without a saved buffer remove the old file silently.
    const int saved = texture_pack_residency_save(&blob, &size);
    if (saved != 1 || !blob) {
        // An older slot's residency must not stay beside the new state.
        if (saved < 0)
            std::fprintf(stderr,
                         "savestate: slot %d HD texture residency not saved (upload tracking could not be written); "
                         "replacements resume on new uploads after a load\n",
                         shown(slot));
        platform_remove(path);
        return;
    }
    std::string error;
    if (platform_publish_file(path, blob, size, &error) != 0) {
        std::fprintf(stderr, "savestate: %s\n", error.c_str());
        // When publishing fails, the file of an earlier save may still be there; it describes
        // other textures than the state just written, so it goes too.
        platform_remove(path);
    }
    std::free(blob);
}

void restore_hdres(int32_t slot)
{
    char path[600];
    if (!savestate_hdres_path(slot, path, sizeof path)) return;
    std::FILE* f = std::fopen(path, "rb");
    // A slot without a residency file is normal, since write_hdres removes the file when there is
    // nothing to keep; hence no message.
    if (!f) return;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    uint8_t* buf = nullptr;
    // size stays -1 when seeking or telling fails, so the lower bound catches those failures
    // together with an empty file.
    bool ok = size >= 1 && size_t(size) <= k_hdres_max && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    ok = ok && buf && std::fread(buf, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (ok && !texture_pack_residency_load(buf, size_t(size)))
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     shown(slot));
    std::free(buf);
}

void print_choice(const char* head, int32_t slot, const ResumeChoice& c)
{
    std::fprintf(stderr,
                 "savestate: %s slot %d \xe2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                 "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 head, shown(slot), c.hint, c.cpu, c.compiled, c.last, c.sticky, c.ra, c.safe, int(c.site_kind));
}

// Handles the pending save once. It either returns with pending_save still set, which means the
// save is deferring, or clears it and finishes the status as a success or a failure.
void service_save(CpuContext* ctx, uint32_t hint)
{
    const int32_t slot = S.pending_save;
    ResumeChoice c;
    choose_resume_pc(ctx, hint, &c);
    // With a hint of 0 the fallback PC counts only when it is the address the CPU is at. The mask
    // drops the segment bits, so 0x80012340 and 0x00012340 both become 0x00012340 and match, while
    // 0x80012344 does not.
    const bool go = c.pc != 0 && c.safe && (hint != 0 || (c.pc & 0x1FFFFFFFu) == (ctx->pc & 0x1FFFFFFFu));
    if (!go) {
        const double now = state_now_ms();
        // The clock starts at the first refusal for this slot, and the message is printed once
        // there rather than at every service call.
        if (S.deferral_slot != slot) {
            S.deferral_slot = slot;
            S.deferral_start_ms = now;
            print_choice("deferring", slot, c);
        }
        // pending_save is left set, so the next service call tries again. A first refusal at 5000
        // ms keeps deferring up to 7000 ms, where the save fails.
        if (now - S.deferral_start_ms < k_deferral_limit_ms) return;
        S.pending_save = -1;
        S.deferral_slot = -1;
        S.last_save_pc = 0;
        S.save_failed = true;
        finish_status(false);
        std::fprintf(stderr,
                     "savestate: SAVE FAILED slot %d \xe2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
                     "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     shown(slot), c.hint, c.cpu, c.compiled, c.last, c.sticky, c.ra, c.safe, int(c.site_kind));
        notify_result(0, slot, 0);
        return;
    }
    S.pending_save = -1;
    S.deferral_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xe2\x80\x94 using fallback pc=0x%08X\n", shown(slot), c.pc);
    char path[600];
    bool ok = false;
    const bool have_path = savestate_slot_path(slot, path, sizeof path) != 0;
    if (have_path) {
        // The chosen PC goes into a copy, so the file resumes there while the running guest keeps
        // its own PC.
        CpuContext copy = *ctx;
        copy.pc = c.pc;
        ok = state_write_file(&copy, S.bios_id, S.entry_pc, path) != 0;
    }
    if (ok) {
        S.saves_written++;
        S.last_save_pc = c.pc;
        S.save_failed = false;
        // The companions are written only once the state file is in place. Their failures are
        // reported on their own and do not turn the save into a failed one.
        savestate_write_thumbnail(slot);
        write_hdres(slot);
    } else {
        S.last_save_pc = 0;
        S.save_failed = true;
    }
    finish_status(ok);
    if (have_path)
        std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", shown(slot), c.pc,
                     path);
    notify_result(0, slot, ok ? 1 : 0);
}

// ---- loading ----

bool resumable_after_load(uint32_t pc) { return usable_pc(pc); }

// Shared end of both load failures. It takes ownership of the safety copy and frees it, so a
// caller must restore from the copy before calling and not touch it afterwards; null is accepted.
void load_failed(int32_t slot, uint8_t* safety)
{
    S.load_failed = true;
    notify_result(1, slot, 0);
    std::free(safety);
    finish_status(false);
}

void service_load(CpuContext* ctx)
{
    const int32_t slot = S.pending_load;
    // Cleared before any work, so a failed load is not tried again at the next service call.
    S.pending_load = -1;
    const double t0 = state_now_ms();
    uint8_t* safety = nullptr;
    size_t safety_size = 0;
    // A failed safety copy does not stop the load; safety is then null and the restores below are
    // skipped.
    if (!state_write_blob(ctx, S.bios_id, S.entry_pc, &safety, &safety_size)) safety = nullptr;
    const bool from_blob = S.blob != nullptr;
    StateLoadResult result;
    bool ok = false;
    char path[600];
    if (from_blob) {
        ok = state_load_image(S.blob, S.blob_size, S.bios_id, S.entry_pc, ctx, &result) != 0;
        if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", S.blob_size,
                         unsigned(S.entry_pc));
        drop_blob();
    } else if (S.configured && savestate_slot_path(slot, path, sizeof path)) {
        ok = state_load_file(path, S.bios_id, S.entry_pc, ctx, &result) != 0;
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", shown(slot), path);
    } else {
        // Nothing was attempted on this path, and the failure branch below reads this field to
        // decide on a restore.
        result.applied_any = 0;
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", shown(slot));
    }
    const char* suffix = from_blob ? " [blob]" : "";
    if (!ok) {
        // A device refused its payload after others were applied: the machine goes back to
        // where the request was serviced.
        if (result.applied_any && safety && boot_state_load(safety, safety_size, S.bios_id, S.entry_pc, ctx))
            std::fprintf(stderr, "savestate: slot %d left the machine as it was (safety copy restored)\n", shown(slot));
        load_failed(slot, safety);
        return;
    }
    const uint32_t pc = ctx->pc;
    // The image was accepted and is already in the machine, so this late refusal restores the
    // safety copy without asking applied_any.
    if (!resumable_after_load(pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d \xe2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n",
                     shown(slot), pc, suffix);
        if (safety) boot_state_load(safety, safety_size, S.bios_id, S.entry_pc, ctx);
        load_failed(slot, safety);
        return;
    }
    // resume_guest_at does not come back here after a successful load, so the copy has to be freed
    // now.
    std::free(safety);
    const double t1 = state_now_ms();
    timing_reset(ctx);
    irq_reset_for_load();
    cdrom_arm_post_load_boost();
    S.load_completed = true;
    finish_status(true);
    if (state_host_links.on_savestate_loaded) state_host_links.on_savestate_loaded();
    // VRAM came back without the history of its uploads: the texture-pack trackers start again
    // from the uploads they remember, then the slot's residency file restores the rest.
    hd_restage_after_state_load();
    // An in-memory image has no slot of its own, and slot 0's residency file would belong to a
    // different state.
    if (!from_blob) restore_hdres(slot);
    const double t2 = state_now_ms();
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 shown(from_blob ? 0 : slot), pc, t1 - t0, t2 - t1, t2 - t0, suffix);
    notify_result(1, from_blob ? 0 : slot, 1);
    resume_guest_at(pc);
}

}  // namespace

// A new request replaces a save that is still pending. Resetting deferral_slot gives it the full
// two seconds, even when the slot is the same as before.
int savestate_queue_save(int32_t slot)
{
    if (refuse_request(slot)) return 0;
    S.save_failed = false;
    S.last_save_pc = 0;
    S.deferral_slot = -1;
    S.pending_save = slot;
    record_status(false, slot);
    return 1;
}

int savestate_queue_load(int32_t slot)
{
    if (refuse_request(slot)) return 0;
    // Checked at queue time, so a run without that scheduler is refused at once and nothing is
    // left pending.
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr,
                     "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
        notify_text(slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    S.load_failed = false;
    S.load_completed = false;
    S.pending_load = slot;
    record_status(true, slot);
    return 1;
}

int savestate_request_save(int32_t slot) { return netplay_refuses() ? 0 : savestate_queue_save(slot); }
int savestate_request_load(int32_t slot) { return netplay_refuses() ? 0 : savestate_queue_load(slot); }
int savestate_save_slot(int32_t slot) { return savestate_queue_save(slot); }

int savestate_load_slot(int32_t slot)
{
    // A pending image would win over the slot file in service_load, so it is dropped first. It is
    // gone even if the queue then refuses the slot.
    drop_blob();
    return savestate_queue_load(slot);
}

int load_blob(const uint8_t* image, size_t size)
{
    if (S.disabled || (netplay_is_active() && !title_profile_allows_savestates())) {
        // Called for its message and notice; the mode test above has already settled the refusal,
        // and -1 stands for no slot.
        refuse_request(-1);
        return 0;
    }
    if (!S.configured) {
        std::fprintf(stderr, "savestate: load_blob \xe2\x80\x94 not configured\n");
        return 0;
    }
    if (!image || size == 0 || size > k_state_max_bytes) return 0;
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    std::memcpy(copy, image, size);
    // The old image is dropped only after the new copy exists, so a failed allocation leaves an
    // earlier pending image and its request intact.
    drop_blob();
    S.blob = copy;
    S.blob_size = size;
    S.load_failed = false;
    S.load_completed = false;
    // Slot 0 here just makes the request pending; the non-null blob decides where the data comes
    // from.
    S.pending_load = 0;
    return 1;
}

// Writes at once rather than queuing, and does not inspect the image; the header is checked when
// the slot is checked or loaded.
int write_slot(int32_t slot, const uint8_t* image, size_t size)
{
    if (!image || size == 0) return 0;
    char path[600];
    if (slot < 0 || slot >= k_savestate_slots || !S.configured || !savestate_slot_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     int(slot), S.slot_dir, S.configured ? 1 : 0);
        return 0;
    }
    savestate_mkdirs(S.slot_dir);
    std::string error;
    if (platform_publish_file(path, image, size, &error) != 0) {
        std::fprintf(stderr, "savestate: write_slot('%s') failed: %s\n", path, error.c_str());
        return 0;
    }
    savestate_menu_invalidate();
    return 1;
}

bool savestate_request_pending() { return S.pending_save >= 0 || S.pending_load >= 0; }

void savestate_set_disabled(int32_t disabled)
{
    S.disabled = disabled != 0;
    if (!S.disabled) return;
    // Requests dropped by the switch are flagged as failed, so code waiting on the take functions
    // gets an answer.
    if (S.pending_save >= 0 || S.deferral_slot >= 0) S.save_failed = true;
    if (S.pending_load >= 0) S.load_failed = true;
    S.pending_save = S.pending_load = S.deferral_slot = -1;
    S.last_save_pc = 0;
    S.pending = 0;
    drop_blob();
}

bool savestate_is_disabled() { return S.disabled; }

void savestate_service_requests(CpuContext* ctx, uint32_t pc)
{
    // While a mod hook is active the requests stay pending and are looked at again at a later
    // call.
    if ((S.pending_save < 0 && S.pending_load < 0) || !ctx || mod_hook_active()) return;
    if (S.pending_save >= 0) {
        if (S.pending_save >= k_savestate_slots || !S.configured) {
            const int32_t slot = S.pending_save;
            S.pending_save = S.deferral_slot = -1;
            S.last_save_pc = 0;
            // A request that cannot be served is finished as failed instead of being left pending
            // for good.
            S.save_failed = true;
            finish_status(false);
            notify_result(0, slot, 0);
        } else {
            service_save(ctx, pc);
            if (S.pending_save >= 0) return;  // deferring: a pending load waits with it
        }
    }
    if (S.pending_load >= 0) service_load(ctx);
}
